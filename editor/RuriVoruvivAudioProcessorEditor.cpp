#include "RuriVoruvivAudioProcessorEditor.h"

#include "BinaryData.h"

#include "plugin/Controls.h"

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

// A knob's bounds from its place: integer division that truncates, as the
// artwork's knob bodies were placed.
juce::Rectangle<int> boundsOf (KnobPlace place)
{
    return { place.centreX - place.size / 2, place.centreY - place.size / 2, place.size, place.size };
}

constexpr KnobPlace learnPlace { 702, 137, 98 };
constexpr float learnHitRadius = 30.0f;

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

}  // namespace

RuriVoruvivAudioProcessorEditor::RuriVoruvivAudioProcessorEditor (RuriVoruvivAudioProcessor& processorToView)
    : AudioProcessorEditor (processorToView), octaver (processorToView), tooltipWindow (this, tooltipDelayMilliseconds)
{
    // Decoded once per process and shared by every editor.
    backgroundImage = juce::ImageCache::getFromMemory (BinaryData::artwork_png, BinaryData::artwork_pngSize);

    setResizable (false, false);
    setSize (editorWidth, editorHeight);
    setLookAndFeel (&customLookAndFeel);

    addAndMakeVisible (meter);

    for (const auto& row : controlTable)
        if (row.knob.size > 0)
            addKnob (row);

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

    // Over everything else, so that the feedback form covers the knobs.
    addAndMakeVisible (servicesPanel);
    shownLearnFailures = octaver.getLearnController().failureCount();  // only what happens from now on
    resized();
}

RuriVoruvivAudioProcessorEditor::~RuriVoruvivAudioProcessorEditor()
{
    stopTimer();
    setLookAndFeel (nullptr);
}

void RuriVoruvivAudioProcessorEditor::addKnob (const ControlRow& row)
{
    auto knob = std::make_unique<Knob>();
    knob->control = row.control;
    auto& slider = knob->slider;
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    slider.setRotaryParameters (rotaryStartAngle, rotaryEndAngle, true);
    // Double-click (and Alt-click) resets to the parameter's default.
    slider.setDoubleClickReturnValue (true, row.defaultValue, juce::ModifierKeys::altModifier);
    slider.setNumDecimalPlacesToDisplay (0);
    slider.setTextValueSuffix (row.knobSuffix);
    // The bubble is drawn inside the editor, with the parameter's own text.
    slider.setPopupDisplayEnabled (true, false, this, popupHoverTimeoutMilliseconds);
    addAndMakeVisible (slider);

    // A parameter missing from the tree leaves the knob working unattached.
    auto& tree = octaver.getParameterTree();
    if (tree.getParameter (row.id) != nullptr)
        knob->attachment =
            std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (tree, row.id, slider);

    knobs.push_back (std::move (knob));
}

void RuriVoruvivAudioProcessorEditor::resized()
{
    for (auto& knob : knobs)
        knob->slider.setBounds (boundsOf (controlRow (knob->control).knob));
    learnButton.setBounds (boundsOf (learnPlace));
    meter.setBounds (OutputMeter::editorBounds);
    servicesPanel.setBounds (getLocalBounds());
}

void RuriVoruvivAudioProcessorEditor::paint (juce::Graphics& g)
{
    if (backgroundImage.isValid())
        g.drawImage (backgroundImage, getLocalBounds().toFloat());
    else
        g.fillAll (juce::Colour (missingArtworkColour));
}

void RuriVoruvivAudioProcessorEditor::timerCallback()
{
    meter.setLevel (octaver.getOutputPeak());

    const auto& analyser = octaver.getAnalyser();
    const float captured = (float) analyser.capturedSamples();
    const float toCapture = (float) std::max (analyser.samplesToCapture(), 1);
    learnButton.show (analyser.isActive(), octaver.getStoredProfile().isValid(),
                      juce::jlimit (0.0f, 1.0f, captured / toCapture));

    const auto& learn = octaver.getLearnController();
    if (learn.failureCount() != shownLearnFailures)
    {
        shownLearnFailures = learn.failureCount();
        servicesPanel.showNotice (StatusBanner::error, learnFailureText (learn.lastFailure()));
    }
}

juce::String RuriVoruvivAudioProcessorEditor::learnFailureText (LearnController::Failure failure)
{
    switch (failure)
    {
        case LearnController::Failure::tooLittlePlaying:
            return "Learn heard too little playing: play single notes across your range.";
        case LearnController::Failure::tooQuiet:
            return "Playing too quiet to learn: play louder, single notes across your range.";
        case LearnController::Failure::noClearNotes:
        case LearnController::Failure::none:
        default:
            return "Learn found no clear notes: play single notes across your range.";
    }
}

}  // namespace vi1

// The processor makes its editor here, so that the processor's code needs to
// know nothing of the editor.
juce::AudioProcessorEditor* vi1::RuriVoruvivAudioProcessor::createEditor()
{
    return new RuriVoruvivAudioProcessorEditor (*this);
}
