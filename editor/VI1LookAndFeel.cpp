#include "VI1LookAndFeel.h"

#include "BinaryData.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vi1
{
const char* const VI1LookAndFeel::typefaceName = "Segoe UI";

juce::Font VI1LookAndFeel::uiFont (float height, bool bold)
{
#if JUCE_MAJOR_VERSION >= 8
    auto options = juce::FontOptions().withName (typefaceName).withHeight (height);
    return juce::Font (bold ? options.withStyle ("Bold") : options);
#else
    return juce::Font (typefaceName, height, bold ? juce::Font::bold : juce::Font::plain);
#endif
}

namespace
{
// The live look and feels, oldest first; the oldest is the process default.
// Touched on the message thread only.
std::vector<VI1LookAndFeel*>& liveLookAndFeels()
{
    static std::vector<VI1LookAndFeel*> live;
    return live;
}

// The default look and feel before the first VI1LookAndFeel took over (null:
// the framework's own), given back when the last one goes.
juce::WeakReference<juce::LookAndFeel>& previousDefault()
{
    static juce::WeakReference<juce::LookAndFeel> previous;
    return previous;
}

// Fonts are resolved and cached process-wide: whenever the resolver changes,
// the cached typefaces have to go.
void makeDefault (juce::LookAndFeel* lookAndFeel)
{
    juce::LookAndFeel::setDefaultLookAndFeel (lookAndFeel);
    juce::Typeface::clearTypefaceCache();
}

juce::Typeface::Ptr embeddedTypeface (bool bold)
{
    // Decoded once per process, shared by every editor.
    static const juce::Typeface::Ptr regular = juce::Typeface::createSystemTypefaceFor (
        BinaryData::OpenSansRegular_ttf, (size_t) BinaryData::OpenSansRegular_ttfSize);
    static const juce::Typeface::Ptr boldFace = juce::Typeface::createSystemTypefaceFor (
        BinaryData::OpenSansBold_ttf, (size_t) BinaryData::OpenSansBold_ttfSize);
    return bold ? boldFace : regular;
}
}  // namespace

bool VI1LookAndFeel::systemHasSegoeUi()
{
    static const bool present = juce::Font::findAllTypefaceNames().contains (typefaceName, true);
    return present;
}

VI1LookAndFeel::VI1LookAndFeel()
{
    setDefaultSansSerifTypefaceName (typefaceName);

    auto& live = liveLookAndFeels();
    live.push_back (this);
    if (live.size() == 1)
    {
        previousDefault() = &juce::LookAndFeel::getDefaultLookAndFeel();
        makeDefault (this);
    }
}

VI1LookAndFeel::~VI1LookAndFeel()
{
    auto& live = liveLookAndFeels();
    const bool wasDefault = ! live.empty() && live.front() == this;
    live.erase (std::remove (live.begin(), live.end(), this), live.end());

    // Hand the fonts over to the next open editor, or back to the default
    // there was before.
    if (wasDefault)
        makeDefault (live.empty() ? previousDefault().get() : live.front());
}

juce::Typeface::Ptr VI1LookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    const auto name = font.getTypefaceName();
    const bool asksForSegoe = name == typefaceName || name == juce::Font::getDefaultSansSerifFontName();

    if (asksForSegoe && ! systemHasSegoeUi())
        return embeddedTypeface (font.isBold());

    return LookAndFeel_V4::getTypefaceForFont (font);
}

void VI1LookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                       float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                                       juce::Slider&)
{
    constexpr juce::uint32 ringColour = 0x60000000;
    constexpr juce::uint32 pointerColour = 0xff050505;
    constexpr float ringThickness = 1.0f;
    // Pointer from 0.55 r to 0.85 r, 0.07 r thick.
    constexpr float pointerInner = 0.55f;
    constexpr float pointerOuter = 0.85f;
    constexpr float pointerThickness = 0.07f;

    const float r = (float) std::min (width, height) * 0.5f - 1.0f;
    const float cx = (float) x + (float) width * 0.5f;
    const float cy = (float) y + (float) height * 0.5f;

    g.setColour (juce::Colour (ringColour));
    g.drawEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r, ringThickness);

    // Radians clockwise from straight up.
    const float a = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);
    const float s = std::sin (a);
    const float c = std::cos (a);
    g.setColour (juce::Colour (pointerColour));
    g.drawLine (cx + pointerInner * r * s, cy - pointerInner * r * c, cx + pointerOuter * r * s,
                cy - pointerOuter * r * c, pointerThickness * r);
}

juce::Rectangle<int> VI1LookAndFeel::tooltipPlace (juce::Rectangle<int> owner, juce::Point<int> size,
                                                   juce::Rectangle<int> parentArea)
{
    constexpr int gapToOwner = 3;
    juce::Rectangle<int> tip (owner.getCentreX() - size.x / 2, owner.getBottom() + gapToOwner, size.x, size.y);
    if (tip.getBottom() > parentArea.getBottom())
        tip.setY (owner.getY() - gapToOwner - size.y);
    return tip.constrainedWithin (parentArea);
}

juce::Rectangle<int> VI1LookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                       juce::Rectangle<int> parentArea)
{
    // The framework's size, beside the pointer: what is left when no owner
    // is found.
    const auto beside = LookAndFeel_V4::getTooltipBounds (tipText, screenPos, parentArea);

    // The tip belongs to the component under the pointer. screenPos is in
    // the tooltip's parent's coordinates (the editor's, for its own tooltip
    // window), so the owner's bounds are moved by the same offset.
    auto mouse = juce::Desktop::getInstance().getMainMouseSource();
    auto* owner = mouse.getComponentUnderMouse();
    if (owner == nullptr || dynamic_cast<juce::TooltipClient*> (owner) == nullptr)
        return beside;
    const auto offset = mouse.getScreenPosition().roundToInt() - screenPos;
    const auto ownerArea = owner->getScreenBounds() - offset;
    return tooltipPlace (ownerArea, { beside.getWidth(), beside.getHeight() }, parentArea);
}

}  // namespace vi1
