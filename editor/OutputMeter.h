#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vi1
{
// The output meter: 14 LEDs in one column over the artwork, spanning -60 dB
// ... 0 dB, green to red from the bottom up. The editor hands it the
// published output peak every tick; it repaints only when what it shows
// changes. It draws over the editor's artwork, never takes clicks.
class OutputMeter : public juce::Component
{
public:
    OutputMeter();

    // Takes a new linear peak. Small falls are not worth a repaint; any rise
    // is shown at once.
    void setLevel (float peak);
    float getLevel() const noexcept { return level; }

    void paint (juce::Graphics& g) override;

    // Where the meter sits in the editor: the column of LEDs with a margin.
    static const juce::Rectangle<int> editorBounds;

    // Lit LEDs for a linear peak.
    static int litLedCount (float level);

    static constexpr int ledCount = 14;

private:
    float level = 0.0f;  // the linear peak shown

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OutputMeter)
};

}  // namespace vi1
