#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vi1
{
// A small "?" in a circle, right of the maker's wordmark; it brightens under
// the mouse and more while pressed. The editor gives it its click handler.
class HelpButton : public juce::Button
{
public:
    HelpButton();

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HelpButton)
};

}  // namespace vi1
