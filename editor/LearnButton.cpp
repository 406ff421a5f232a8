/*
 * Draws a toggling LEARN control: a ring of numDots dots around a centre light. show receives the
 * learning flag, the profile flag and the progress, and repaints only when the visible look
 * changes. That look is the two flags plus the count of lit dots, so small progress steps between
 * ticks cost no paint. hitTest limits clicks to a circle of hitRadius. paintButton reads the same
 * three fields as look.
 */
#include "LearnButton.h"

#include <algorithm>
#include <cmath>

namespace vi1
{
namespace
{
constexpr juce::uint32 learningBlue = 0xff5aa8ff;
constexpr juce::uint32 learnedGreen = 0xff5ad868;
constexpr juce::uint32 idleBlue = 0xff1a3050;
constexpr juce::uint32 unlitDot = 0x731a3050;  // idleBlue at alpha 0x73
constexpr juce::uint32 dotHighlight = 0x8cffffff;
constexpr juce::uint32 pressedShade = 0x2e000000;
constexpr juce::uint8 glowAlpha = 0x66;

constexpr float edgeInset = 2.0f;          // pixels between the ring of dots and the component's edge
constexpr float dotRadiusFactor = 0.055f;  // dot radius as a fraction of the inset half-size
constexpr float highlightFactor = 0.45f;   // highlight radius as a fraction of the dot radius
constexpr float centreFactor = 0.12f;      // centre light radius as a fraction of hitRadius
constexpr float glowFactor = 2.6f;         // glow radius as a multiple of the centre light radius

void fillCircle (juce::Graphics& g, float cx, float cy, float radius)
{
    g.fillEllipse (cx - radius, cy - radius, 2.0f * radius, 2.0f * radius);
}
}  // namespace

LearnButton::LearnButton() : juce::Button ("LEARN")
{
    setClickingTogglesState (true);
}

bool LearnButton::hitTest (int x, int y)
{
    const float dx = (float) x - (float) getWidth() / 2.0f;
    const float dy = (float) y - (float) getHeight() / 2.0f;
    // Squared distances avoid a square root; a point exactly on the circle still counts as a hit.
    return dx * dx + dy * dy <= hitRadius * hitRadius;
}

LearnButton::Look LearnButton::look() const
{
    int lit = 0;
    // Dot i is lit when i/numDots <= progress, the same test paintButton uses. Dot 0 is therefore
    // lit at any progress of 0 or more, and progress 0.5 lights dots 0 to numDots/2.
    if (learning)
        for (int i = 0; i < numDots; ++i)
            if ((float) i / (float) numDots <= progress)
                ++lit;
    // The profile flag counts only while not learning, because paint shows learning in preference
    // to a profile.
    return { learning, hasProfile && ! learning, lit };
}

bool LearnButton::show (bool learningNow, bool hasProfileNow, float progressNow)
{
    const auto before = look();
    learning = learningNow;
    hasProfile = hasProfileNow;
    progress = progressNow;
    // Comparing looks before and after means repeated calls with unchanged state never repaint;
    // the return value tells the caller whether a paint was requested.
    if (look() != before)
    {
        repaint();
        return true;
    }
    return false;
}

void LearnButton::paintButton (juce::Graphics& g, bool, bool shouldDrawButtonAsDown)
{
    const float w = (float) getWidth();
    const float h = (float) getHeight();
    const float cx = w * 0.5f;
    const float cy = h * 0.5f;
    // For a 100 x 100 button, e is 48, each dot has radius 2.64 and the ring radius is 47, so the
    // outermost dot edge reaches 49.64 and stays inside the bounds.
    const float e = std::min (w, h) * 0.5f - edgeInset;
    const float f = dotRadiusFactor * e;
    const float ringRadius = e - 1.0f;

    for (int i = 0; i < numDots; ++i)
    {
        const float fraction = (float) i / (float) numDots;
        // Subtracting a quarter turn puts dot 0 at the top; with y pointing down, the dots then
        // advance clockwise on screen.
        const float theta = fraction * juce::MathConstants<float>::twoPi - juce::MathConstants<float>::halfPi;
        const float dx = cx + ringRadius * std::cos (theta);
        const float dy = cy + ringRadius * std::sin (theta);

        bool lit = false;
        juce::uint32 colour = idleBlue;
        if (learning)
        {
            lit = fraction <= progress;
            colour = learningBlue;
        }
        else if (hasProfile)
        {
            lit = true;
            colour = learnedGreen;
        }

        if (lit)
        {
            g.setColour (juce::Colour (colour));
            fillCircle (g, dx, dy, f);
            g.setColour (juce::Colour (dotHighlight));
            fillCircle (g, dx, dy, highlightFactor * f);
        }
        else
        {
            g.setColour (juce::Colour (unlitDot));
            fillCircle (g, dx, dy, f);
        }
    }

    // The centre light is sized from hitRadius rather than from the component size.
    const float o = centreFactor * hitRadius;
    const juce::Colour t (learning ? learningBlue : hasProfile ? learnedGreen : idleBlue);

    if (learning || hasProfile)
    {
        const float glowRadius = glowFactor * o;
        // A radial gradient fades from the light's colour to transparent at glowRadius; it is
        // drawn before the centre light so the light sits on top.
        g.setGradientFill (juce::ColourGradient (t.withAlpha (glowAlpha), cx, cy, t.withAlpha ((juce::uint8) 0),
                                                 cx + glowRadius, cy, true));
        fillCircle (g, cx, cy, glowRadius);
    }

    g.setColour (t);
    fillCircle (g, cx, cy, o);

    if (shouldDrawButtonAsDown)
    {
        g.setColour (juce::Colour (pressedShade));
        // The pressed shade covers exactly the clickable circle.
        fillCircle (g, cx, cy, hitRadius);
    }
}

}  // namespace vi1
