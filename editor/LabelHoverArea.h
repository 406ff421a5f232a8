#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vi1
{
// An invisible area over a caption of the artwork whose only job is to carry
// a tooltip. It paints nothing but receives the mouse, so the editor's tooltip
// window finds it under the pointer.
class LabelHoverArea : public juce::Component, public juce::SettableTooltipClient
{
public:
    LabelHoverArea();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LabelHoverArea)
};

}  // namespace vi1
