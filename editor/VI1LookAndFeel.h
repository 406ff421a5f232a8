#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vi1
{
// The editor's look and feel: the framework's dark scheme, with "Segoe UI" as
// the default sans-serif and knobs drawn as a thin ring and a short value
// pointer only (the knob bodies are part of the editor's artwork).
//
// Fonts: where the system has no "Segoe UI" (Linux, macOS), JUCE 7 does not
// substitute a missing typeface and its text would draw with no ink, so
// "Segoe UI" and the default sans-serif resolve to the compiled-in Open Sans
// (regular and bold). The framework resolves every font through the default
// look and feel, so while any VI1LookAndFeel exists one of them is the
// process's default (message thread only).
class VI1LookAndFeel : public juce::LookAndFeel_V4
{
public:
    VI1LookAndFeel();
    ~VI1LookAndFeel() override;

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

    // A tooltip opens centred under the caption (or other component) it
    // belongs to, or over it where there is no room below, never beside the
    // pointer where it could be read as a neighbour's.
    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;

    // Where a tooltip of `size` goes for an owner at `owner`, both in the
    // coordinates of `parentArea`, which it stays inside.
    static juce::Rectangle<int> tooltipPlace (juce::Rectangle<int> owner, juce::Point<int> size,
                                              juce::Rectangle<int> parentArea);

    // The name the editor's texts ask for.
    static const char* const typefaceName;

    // "Segoe UI" at a height in pixels, plain or bold: the font of every text
    // the editor and its forms draw themselves.
    static juce::Font uiFont (float height, bool bold = false);

    // True when the system itself provides "Segoe UI"; otherwise it is the
    // compiled-in Open Sans that draws it.
    static bool systemHasSegoeUi();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VI1LookAndFeel)
};

}  // namespace vi1
