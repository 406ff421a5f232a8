#include "RuriVoruvivAudioProcessorEditor.h"

#include "BinaryData.h"

#include "plugin/Parameters.h"
#include "plugin/PluginIdentity.h"
#include "services/BrowserLauncher.h"

#include <algorithm>
#include <cmath>

namespace vi1
{
namespace
{
constexpr int tooltipDelayMilliseconds = 600;
constexpr int timerIntervalMilliseconds = 33;
constexpr int popupHoverTimeoutMilliseconds = 2000;
constexpr juce::uint32 missingArtworkColour = 0xff1a1a1c;

// The pointer sweeps 270 degrees clockwise, from 7:30 to 4:30.
constexpr float rotaryStartAngle = 1.25f * juce::MathConstants<float>::pi;
constexpr float rotaryEndAngle = 2.75f * juce::MathConstants<float>::pi;

// A knob is placed by its centre and its size (width = height), both in editor pixels.
struct KnobPlace
{
    int centreX, centreY, size;

    // Integer division that truncates, as the artwork's knob bodies were placed.
    juce::Rectangle<int> bounds() const { return { centreX - size / 2, centreY - size / 2, size, size }; }
};

constexpr KnobPlace sub2Place { 120, 121, 57 };
constexpr KnobPlace sub1Place { 120, 234, 59 };
constexpr KnobPlace dryPlace { 120, 345, 57 };
constexpr KnobPlace tone1Place { 340, 121, 57 };
constexpr KnobPlace growlPlace { 483, 121, 57 };
constexpr KnobPlace tone2Place { 341, 222, 58 };
constexpr KnobPlace contourPlace { 483, 222, 57 };
constexpr KnobPlace sensPlace { 340, 353, 57 };
constexpr KnobPlace gatePlace { 483, 353, 57 };

// Double-click (and Alt-click) resets: the parameters' defaults.
constexpr double defaultReturnValue = 50.0;
constexpr double growlReturnValue = 0.0;
constexpr double toneReturnValue = 100.0;

constexpr KnobPlace learnPlace { 702, 137, 98 };
constexpr float learnHitRadius = 30.0f;
const juce::Rectangle<int> helpButtonBounds { 203, 14, 16, 16 };
const juce::Rectangle<int> statusBannerBounds { 200, 36, 400, 22 };
constexpr int feedbackFormWidth = 460;
constexpr int feedbackFormHeight = 340;
constexpr int feedbackSentHideMs = 4000;

struct HoverAreaRow
{
    int x, y, width, height;
    const char* tooltip;
};

// Over the captions of the artwork; SUB 2, SUB 1 and DRY have none.
constexpr HoverAreaRow hoverAreaRows[] = {
    { 302, 161, 77, 18, "LPF for the SUB 1" },
    { 439, 161, 90, 18, "Harmonics / saturation amount" },
    { 296, 261, 89, 17, "LPF for the SUB 2" },
    { 446, 261, 76, 17, "Overall midrange contour" },
    { 304, 392, 74, 17, "Pitch detection sensitivity" },
    { 447, 392, 73, 17, "Noise gate threshold (octave signals only)" },
    { 661, 194, 83, 17, "Analyze 8 seconds of bass and auto-tune tracking" },
};

// The output meter: 14 LEDs in one column centred on x = 702, running from
// y = 395 upward over 151 pixels, spanning -60 dB ... 0 dB.
constexpr int meterLedCount = 14;
constexpr float meterCentreX = 702.0f;
constexpr float meterBottomY = 395.0f;
constexpr float meterColumnHeight = 151.0f;
constexpr float meterCellPitch = meterColumnHeight / (float) meterLedCount;
constexpr float meterLedDiameter = 0.8f * meterCellPitch;
constexpr float meterHighlightDiameter = 0.45f * meterLedDiameter;
constexpr float meterFloorLevel = 0.00001f;  // -100 dB: log10 stays finite
constexpr float meterRangeDb = 60.0f;
constexpr float meterChangeThreshold = 0.001f;  // smaller falls are not shown
constexpr juce::uint32 meterHighlightColour = 0x80ffffff;
constexpr juce::uint8 meterUnlitAlpha = 0x1a;
const juce::Rectangle<int> meterRepaintRegion { 691, 234, 22, 171 };

juce::Colour meterLedColour (int index)
{
    constexpr int lastGreen = 8;
    constexpr int lastOrange = 10;
    constexpr int lastAmber = 12;
    if (index <= lastGreen)
        return juce::Colour (0xff5ad868);
    if (index <= lastOrange)
        return juce::Colour (0xffe8842c);
    if (index <= lastAmber)
        return juce::Colour (0xffe8c040);
    return juce::Colour (0xfff03a3a);
}

// Lit LEDs for a linear peak: its place between -60 dB and 0 dB, times 14,
// rounded to nearest with halves to even.
int litLedCount (float level)
{
    const float clamped = juce::jlimit (0.0f, 1.0f, level);
    const float c = juce::jlimit (
        0.0f, 1.0f, (20.0f * std::log10 (std::max (clamped, meterFloorLevel)) + meterRangeDb) / meterRangeDb);
    return (int) std::nearbyint (c * (float) meterLedCount);
}
}  // namespace

RuriVoruvivAudioProcessorEditor::RuriVoruvivAudioProcessorEditor (RuriVoruvivAudioProcessor& processorToView)
    : AudioProcessorEditor (processorToView), octaver (processorToView), tooltipWindow (this, tooltipDelayMilliseconds)
{
    // Decoded once per process and shared by every editor.
    backgroundImage = juce::ImageCache::getFromMemory (BinaryData::artwork_png, BinaryData::artwork_pngSize);

    setResizable (false, false);
    setSize (editorWidth, editorHeight);
    setLookAndFeel (&customLookAndFeel);

    setUpKnob (sub2Knob, ParameterIds::sub2, defaultReturnValue, sub2Attachment);
    setUpKnob (sub1Knob, ParameterIds::sub1, defaultReturnValue, sub1Attachment);
    setUpKnob (dryKnob, ParameterIds::dry, defaultReturnValue, dryAttachment);
    setUpKnob (sensKnob, ParameterIds::sens, defaultReturnValue, sensAttachment);
    setUpKnob (growlKnob, ParameterIds::growl, growlReturnValue, growlAttachment);
    setUpKnob (gateKnob, ParameterIds::gate, defaultReturnValue, gateAttachment);
    setUpKnob (tone2Knob, ParameterIds::tone2, toneReturnValue, tone2Attachment);
    setUpKnob (tone1Knob, ParameterIds::tone1, toneReturnValue, tone1Attachment);
    setUpKnob (contourKnob, ParameterIds::contour, defaultReturnValue, contourAttachment);

    addAndMakeVisible (learnButton);
    learnButton.hitRadius = learnHitRadius;

    // Clicking LEARN toggles "isLearning"; the learn controller reacts to it.
    auto& tree = octaver.getParameterTree();
    if (tree.getParameter (ParameterIds::isLearning) != nullptr)
        learnAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
            tree, ParameterIds::isLearning, learnButton);

    for (const auto& row : hoverAreaRows)
    {
        auto area = std::make_unique<LabelHoverArea>();
        area->setBounds (row.x, row.y, row.width, row.height);
        area->setTooltip (row.tooltip);
        addAndMakeVisible (*area);
        hoverAreas.push_back (std::move (area));
    }

    startTimer (timerIntervalMilliseconds);

    helpButton.onClick = [this] { openFeedbackDialog(); };
    addAndMakeVisible (helpButton);
    addChildComponent (statusBanner);  // shown by the first notice

    // At most once a day; a newer version becomes a notice in the banner.
    UpdateCheckClient::checkForUpdateAsync (
        PluginIdentity::version, [editor = juce::Component::SafePointer<RuriVoruvivAudioProcessorEditor> (this)] (
                                     const UpdateCheckClient::Result& result) { showUpdateNotice (editor, result); });
}

RuriVoruvivAudioProcessorEditor::~RuriVoruvivAudioProcessorEditor()
{
    stopTimer();
    setLookAndFeel (nullptr);
}

void RuriVoruvivAudioProcessorEditor::setUpKnob (
    juce::Slider& knob, const char* parameterId, double returnValue,
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>& attachment)
{
    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    knob.setRotaryParameters (rotaryStartAngle, rotaryEndAngle, true);
    knob.setDoubleClickReturnValue (true, returnValue, juce::ModifierKeys::altModifier);
    knob.setNumDecimalPlacesToDisplay (0);
    knob.setTextValueSuffix (" %");
    // The bubble is drawn inside the editor, with the parameter's own text.
    knob.setPopupDisplayEnabled (true, false, this, popupHoverTimeoutMilliseconds);
    addAndMakeVisible (knob);

    // A parameter missing from the tree leaves the knob working unattached.
    auto& tree = octaver.getParameterTree();
    if (tree.getParameter (parameterId) != nullptr)
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (tree, parameterId, knob);
}

void RuriVoruvivAudioProcessorEditor::resized()
{
    sub2Knob.setBounds (sub2Place.bounds());
    sub1Knob.setBounds (sub1Place.bounds());
    dryKnob.setBounds (dryPlace.bounds());
    tone1Knob.setBounds (tone1Place.bounds());
    growlKnob.setBounds (growlPlace.bounds());
    tone2Knob.setBounds (tone2Place.bounds());
    contourKnob.setBounds (contourPlace.bounds());
    sensKnob.setBounds (sensPlace.bounds());
    gateKnob.setBounds (gatePlace.bounds());
    learnButton.setBounds (learnPlace.bounds());
    helpButton.setBounds (helpButtonBounds);
    statusBanner.setBounds (statusBannerBounds);
}

void RuriVoruvivAudioProcessorEditor::openFeedbackDialog()
{
    if (feedbackDialog != nullptr)
        return;  // one form at a time

    feedbackDialog = std::make_unique<FeedbackDialog>();
    feedbackDialog->onClose = [this] { feedbackDialog.reset(); };
    feedbackDialog->onSend = [editor = juce::Component::SafePointer<RuriVoruvivAudioProcessorEditor> (this)] (
                                 const juce::String& category, const juce::String& message)
    { sendFeedback (editor, category, message); };
    feedbackDialog->setBounds ((getWidth() - feedbackFormWidth) / 2, (getHeight() - feedbackFormHeight) / 2,
                               feedbackFormWidth, feedbackFormHeight);
    addAndMakeVisible (*feedbackDialog);
    feedbackDialog->toFront (true);
}

void RuriVoruvivAudioProcessorEditor::sendFeedback (
    juce::Component::SafePointer<RuriVoruvivAudioProcessorEditor> editor, const juce::String& category,
    const juce::String& message)
{
    if (editor == nullptr)
        return;

    // Owns itself: its one message to the message thread reports and deletes it.
    auto* client =
        new FeedbackClient (FeedbackClient::buildFeedbackPayload (category, message),
                            [editor] (FeedbackClient::Result result) { showFeedbackResult (editor, result); });
    if (! client->startThread())
        delete client;
}

void RuriVoruvivAudioProcessorEditor::showFeedbackResult (
    juce::Component::SafePointer<RuriVoruvivAudioProcessorEditor> editor, const FeedbackClient::Result& result)
{
    if (editor == nullptr)
        return;  // the editor has closed: nowhere to report

    editor->feedbackDialog.reset();
    if (result.accepted)
        editor->statusBanner.show (StatusBanner::success, "Feedback sent. Thank you!", {}, {}, {}, feedbackSentHideMs);
    else
        editor->statusBanner.show (StatusBanner::error, "Failed to send feedback (" + result.message + ")", {}, {}, {},
                                   0);
}

void RuriVoruvivAudioProcessorEditor::showUpdateNotice (
    juce::Component::SafePointer<RuriVoruvivAudioProcessorEditor> editor, const UpdateCheckClient::Result& result)
{
    if (editor == nullptr || ! result.updateAvailable)
        return;

    const auto releaseUrl = result.releaseUrl;
    const auto version = result.latestVersion;
    editor->statusBanner.show (
        StatusBanner::success, juce::String (PluginIdentity::name) + " v" + version + " is available", "Download",
        [releaseUrl] { BrowserLauncher::open (releaseUrl); },
        [version] { UpdateCheckClient::dismissVersion (version); }, 0);
}

void RuriVoruvivAudioProcessorEditor::paint (juce::Graphics& g)
{
    if (backgroundImage.isValid())
        g.drawImage (backgroundImage, getLocalBounds().toFloat());
    else
        g.fillAll (juce::Colour (missingArtworkColour));

    const int lit = litLedCount (meterLevel);
    for (int i = 0; i < meterLedCount; ++i)
    {
        const float centreY = meterBottomY - ((float) i + 0.5f) * meterCellPitch;
        const auto led =
            juce::Rectangle<float> (meterLedDiameter, meterLedDiameter).withCentre ({ meterCentreX, centreY });
        const auto colour = meterLedColour (i);

        if (i < lit)
        {
            g.setColour (colour);
            g.fillEllipse (led);
            g.setColour (juce::Colour (meterHighlightColour));
            g.fillEllipse (juce::Rectangle<float> (meterHighlightDiameter, meterHighlightDiameter)
                               .withCentre ({ meterCentreX, centreY }));
        }
        else
        {
            g.setColour (colour.withAlpha (meterUnlitAlpha));
            g.fillEllipse (led);
        }
    }
}

void RuriVoruvivAudioProcessorEditor::timerCallback()
{
    // Small falls are not worth a repaint; any rise is shown at once.
    const float peak = octaver.getOutputPeak();
    if (std::abs (peak - meterLevel) > meterChangeThreshold || peak > meterLevel)
    {
        meterLevel = peak;
        repaint (meterRepaintRegion.getIntersection (getLocalBounds()));
    }

    const auto& analyser = octaver.getAnalyser();
    learnButton.learning = analyser.isActive();
    learnButton.repaint();
    learnButton.hasProfile = octaver.getStoredProfile().isValid();
    learnButton.repaint();
    const float captured = (float) analyser.capturedSamples();
    const float toCapture = (float) std::max (analyser.samplesToCapture(), 1);
    learnButton.progress = juce::jlimit (0.0f, 1.0f, captured / toCapture);
    learnButton.repaint();
}

}  // namespace vi1
