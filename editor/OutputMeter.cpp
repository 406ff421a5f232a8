#include "OutputMeter.h"

#include <algorithm>
#include <cmath>

namespace vi1
{
namespace
{
// The column is centred on x = 702 of the editor and runs from y = 395 upward
// over 151 pixels; the component's bounds hold it with a margin.
constexpr float centreX = 702.0f;
constexpr float bottomY = 395.0f;
constexpr float columnHeight = 151.0f;
constexpr float cellPitch = columnHeight / (float) OutputMeter::ledCount;
constexpr float ledDiameter = 0.8f * cellPitch;
constexpr float highlightDiameter = 0.45f * ledDiameter;
constexpr float floorLevel = 0.00001f;  // -100 dB: log10 stays finite
constexpr float rangeDb = 60.0f;
constexpr float changeThreshold = 0.001f;  // smaller falls are not shown
constexpr juce::uint32 highlightColour = 0x80ffffff;
constexpr juce::uint8 unlitAlpha = 0x1a;

juce::Colour ledColour (int index)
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
}  // namespace

const juce::Rectangle<int> OutputMeter::editorBounds { 691, 234, 22, 171 };

OutputMeter::OutputMeter()
{
    setInterceptsMouseClicks (false, false);
}

// Its place between -60 dB and 0 dB, times 14, rounded to nearest with halves
// to even.
int OutputMeter::litLedCount (float peak)
{
    const float clamped = juce::jlimit (0.0f, 1.0f, peak);
    const float c =
        juce::jlimit (0.0f, 1.0f, (20.0f * std::log10 (std::max (clamped, floorLevel)) + rangeDb) / rangeDb);
    return (int) std::nearbyint (c * (float) ledCount);
}

void OutputMeter::setLevel (float peak)
{
    if (std::abs (peak - level) > changeThreshold || peak > level)
    {
        level = peak;
        repaint();
    }
}

void OutputMeter::paint (juce::Graphics& g)
{
    // Drawn in the editor's coordinates, where the column's figures are.
    g.setOrigin (-getPosition());

    const int lit = litLedCount (level);
    for (int i = 0; i < ledCount; ++i)
    {
        const float centreY = bottomY - ((float) i + 0.5f) * cellPitch;
        const auto led = juce::Rectangle<float> (ledDiameter, ledDiameter).withCentre ({ centreX, centreY });
        const auto colour = ledColour (i);

        if (i < lit)
        {
            g.setColour (colour);
            g.fillEllipse (led);
            g.setColour (juce::Colour (highlightColour));
            g.fillEllipse (
                juce::Rectangle<float> (highlightDiameter, highlightDiameter).withCentre ({ centreX, centreY }));
        }
        else
        {
            g.setColour (colour.withAlpha (unlitAlpha));
            g.fillEllipse (led);
        }
    }
}

}  // namespace vi1
