#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace vi1
{
// The editor's one-line notice strip: a tinted rounded box with a white text,
// an optional action button and a dismiss button ("×"). Hidden until a
// message is shown. Clicks on its background reach whatever lies beneath;
// only its buttons take clicks. Message thread only.
class StatusBanner : public juce::Component, private juce::Timer
{
public:
    enum Kind
    {
        none = 0,
        success = 1,
        warning = 2,
        error = 3
    };

    StatusBanner();
    ~StatusBanner() override;

    // Replaces whatever is shown. The action button shows only with both an
    // action text and an action. autoHideMs <= 0 keeps the message until it
    // is dismissed, hidden or replaced; otherwise it hides after that time
    // unless a message of another kind has replaced it meanwhile (a message
    // of the same kind goes when the delay ends).
    void show (int kind, const juce::String& message, const juce::String& actionText, std::function<void()> onAction,
               std::function<void()> onDismiss, int autoHideMs);
    void hide();

    void paint (juce::Graphics& g) override;
    void resized() override;

    // Fill and outline colours of a kind.
    static juce::Colour kindColour (int kind);
    static constexpr juce::uint8 fillAlpha = 0x33;
    static constexpr juce::uint8 outlineAlpha = 0xa6;

private:
    friend struct BannerProbe;  // the tests' view of the state and the text area

    juce::Rectangle<int> textArea() const;
    void timerCallback() override;

    int kind = none;
    int autoHideKind = none;  // the kind the running hide delay was started for
    juce::String message;
    std::function<void()> onAction;
    std::function<void()> onDismiss;
    juce::TextButton actionButton;
    juce::TextButton dismissButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StatusBanner)
};

}  // namespace vi1
