#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vi1
{
// The circular LEARN control: a ring of 30 dots and a glowing centre over the
// metal cap of the artwork. Three looks, chosen at each paint from the fields
// the editor hands over through show() every 33 ms: learning (blue dots filling clockwise with the
// progress), learned (all green), idle (all dim). Clicking toggles the button's
// state, which the editor's attachment turns into the "isLearning" parameter;
// the toggle state itself is not drawn. Only a disc of hitRadius around the
// centre is clickable.
class LearnButton : public juce::Button
{
public:
    LearnButton();

    bool hitTest (int x, int y) override;
    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    // Takes the learn state; repaints only when the look it gives differs
    // from the one shown. Returns whether it did.
    bool show (bool learningNow, bool hasProfileNow, float progressNow);

    float progress = 0.0f;    // fraction of the learn capture done, 0 ... 1
    bool hasProfile = false;  // a valid learned profile is stored
    bool learning = false;    // a learn capture is running
    float hitRadius = 30.0f;  // pixels from the centre; also sizes the centre light and the pressed shade

    static constexpr int numDots = 30;

private:
    // What a paint draws: the look and, while learning, the lit dots.
    struct Look
    {
        bool learning, hasProfile;
        int litDots;
        bool operator!= (const Look& other) const
        {
            return learning != other.learning || hasProfile != other.hasProfile || litDots != other.litDots;
        }
    };
    Look look() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LearnButton)
};

}  // namespace vi1
