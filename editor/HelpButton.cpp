/*
 * Paints a help button as a ring with a centred "?". The juce::Button base supplies the hover and
 * pressed states. paintButton picks one of three alphas from those states and gives the text the
 * same alpha plus textExtraStrength.
 */
#include "HelpButton.h"

#include "VI1LookAndFeel.h"

#include <algorithm>

namespace vi1
{
namespace
{
constexpr juce::uint32 ringRgb = 0xaaaaaa;
constexpr juce::uint32 textRgb = 0xdddddd;
// Strength (alpha) of the ring in the three states; the text is 0.1 stronger.
constexpr float pressedStrength = 0.85f;
constexpr float highlightedStrength = 0.7f;
constexpr float normalStrength = 0.45f;
constexpr float textExtraStrength = 0.1f;
constexpr float ringThickness = 1.2f;
constexpr float fontHeightFactor = 0.78f;  // of the ring's diameter

// 0xRRGGBB at alpha a (0 ... 1), rounded to nearest with halves to even.
juce::Colour withStrength (juce::uint32 rgb, float a)
{
    // Out-of-range strengths are clamped before scaling. For example, 0.45 gives 114.75, which
    // rounds to 115; pressed text at 0.95 gives 242.25, which rounds to 242.
    const auto alpha = (juce::uint32) std::nearbyint (juce::jlimit (0.0f, 1.0f, a) * 255.0f);
    return juce::Colour ((alpha << 24) | rgb);
}
}  // namespace

HelpButton::HelpButton() : juce::Button ("HelpButton")
{
}

void HelpButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const float a = shouldDrawButtonAsDown          ? pressedStrength
                    : shouldDrawButtonAsHighlighted ? highlightedStrength
                                                    : normalStrength;
    const int w = getWidth();
    const int h = getHeight();
    // A 1-pixel margin on each side keeps the ring's stroke inside the bounds; max stops
    // components smaller than 2 pixels from going negative.
    const float ringWidth = (float) std::max (w - 2, 0);
    const float ringHeight = (float) std::max (h - 2, 0);

    g.setColour (withStrength (ringRgb, a));
    g.drawEllipse (1.0f, 1.0f, ringWidth, ringHeight, ringThickness);

    g.setColour (withStrength (textRgb, a + textExtraStrength));
    const float fontHeight = fontHeightFactor * ringHeight;
    g.setFont (VI1LookAndFeel::uiFont (fontHeight, true));
    g.drawText ("?", juce::Rectangle<int> (0, 0, w, h), juce::Justification::centred, false);
}

}  // namespace vi1
