#pragma once

#include "LabelHoverArea.h"
#include "LearnButton.h"
#include "OutputMeter.h"
#include "ServicesPanel.h"
#include "VI1LookAndFeel.h"

#include "plugin/RuriVoruvivAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace vi1
{
// VI-1's window: a fixed 800 x 436 view whose whole look, captions included,
// is one background artwork. Over it: a knob (ring and pointer only) for
// every control that has a place on the artwork, the LEARN button, the output
// meter, seven invisible hover areas that carry the captions' tooltips, and
// the online services' panel (help button, feedback form, status banner).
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

    // A control's knob and its attachment to the parameter.
    struct Knob
    {
        Control control;
        juce::Slider slider;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    };

    void addKnob (const ControlRow& row);

    // What the banner tells the player when a capture ends without a profile.
    static juce::String learnFailureText (LearnController::Failure failure);

    RuriVoruvivAudioProcessor& octaver;
    VI1LookAndFeel customLookAndFeel;
    juce::TooltipWindow tooltipWindow;

    std::vector<std::unique_ptr<Knob>> knobs;  // in controlTable's order
    LearnButton learnButton;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> learnAttachment;
    OutputMeter meter;
    std::vector<std::unique_ptr<LabelHoverArea>> hoverAreas;
    ServicesPanel servicesPanel;
    uint32_t shownLearnFailures = 0;  // the learn controller's count last told

    juce::Image backgroundImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RuriVoruvivAudioProcessorEditor)
};

}  // namespace vi1
