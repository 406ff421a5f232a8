#pragma once

#include "HelpButton.h"
#include "LabelHoverArea.h"
#include "LearnButton.h"
#include "VI1LookAndFeel.h"

#include "plugin/RuriVoruvivAudioProcessor.h"
#include "services/FeedbackClient.h"
#include "services/FeedbackDialog.h"
#include "services/StatusBanner.h"
#include "services/UpdateCheckClient.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace vi1
{
// VI-1's window: a fixed 800 x 436 view whose whole look, captions included,
// is one background artwork. Over it: nine knobs (ring and pointer only), the
// LEARN button, a 14-LED output meter painted here, a help button that opens
// the feedback form, a status banner for the online services' notices and
// seven invisible hover areas that carry the captions' tooltips.
//
// Message thread only. It reads the processor's parameters through
// attachments and polls the published meter and learn values (atomics) every
// 33 ms; it never calls into the audio path.
class RuriVoruvivAudioProcessorEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit RuriVoruvivAudioProcessorEditor (RuriVoruvivAudioProcessor& processorToView);
    ~RuriVoruvivAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    static constexpr int editorWidth = 800;
    static constexpr int editorHeight = 436;

private:
    friend struct EditorProbe;  // the tests' view of the widgets and the meter

    void timerCallback() override;

    // The online services: the feedback form and what its sending reports,
    // and the update notice.
    void openFeedbackDialog();
    static void sendFeedback (juce::Component::SafePointer<RuriVoruvivAudioProcessorEditor> editor,
                              const juce::String& category, const juce::String& message);
    static void showFeedbackResult (juce::Component::SafePointer<RuriVoruvivAudioProcessorEditor> editor,
                                    const FeedbackClient::Result& result);
    static void showUpdateNotice (juce::Component::SafePointer<RuriVoruvivAudioProcessorEditor> editor,
                                  const UpdateCheckClient::Result& result);
    void setUpKnob (juce::Slider& knob, const char* parameterId, double returnValue,
                    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>& attachment);

    RuriVoruvivAudioProcessor& octaver;
    VI1LookAndFeel customLookAndFeel;
    juce::TooltipWindow tooltipWindow;

    juce::Slider sub2Knob, sub1Knob, dryKnob;
    juce::Slider sensKnob, growlKnob, gateKnob;
    juce::Slider tone2Knob, tone1Knob, contourKnob;

    LearnButton learnButton;
    HelpButton helpButton;
    StatusBanner statusBanner;
    std::unique_ptr<FeedbackDialog> feedbackDialog;  // while the form is open

    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> sub2Attachment, sub1Attachment, dryAttachment,
        sensAttachment, growlAttachment, gateAttachment, tone2Attachment, tone1Attachment, contourAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> learnAttachment;

    float meterLevel = 0.0f;  // the linear peak the meter shows
    juce::Image backgroundImage;
    std::vector<std::unique_ptr<LabelHoverArea>> hoverAreas;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RuriVoruvivAudioProcessorEditor)
};

}  // namespace vi1
