/*
 * Shows one notice at a time. Each call to show replaces the kind, text, callbacks and buttons,
 * then lays out and repaints. Layout puts the dismiss button and an optional action button at the
 * right edge. Text fills the room left of the buttons, computed again at every paint. A single
 * timer, tagged with the kind it was started for, hides timed notices; hide clears everything and
 * makes the banner invisible.
 */
#include "StatusBanner.h"

#include "VI1LookAndFeel.h"

namespace vi1
{
namespace
{
constexpr float cornerSize = 4.0f;
constexpr float outlineThickness = 1.0f;
constexpr float textHeight = 12.0f;
constexpr int innerInsetX = 4;
constexpr int innerInsetY = 2;
constexpr int actionGap = 4;
constexpr int actionWidth = 96;
constexpr int textLeft = 10;
constexpr int textSideMargins = 20;
constexpr int textGapBeforeDismiss = 4;
constexpr int textGapBeforeAction = 6;
const juce::String dismissText = juce::String::charToString ((juce::juce_wchar) 0x00d7);  // "×"
}  // namespace

StatusBanner::StatusBanner()
{
    dismissButton.setButtonText (dismissText);
    dismissButton.setTooltip ("Dismiss");
    addChildComponent (actionButton);
    addChildComponent (dismissButton);
    setInterceptsMouseClicks (false, true);

    // The action leaves the banner up; only dismiss or hide takes it away.
    actionButton.onClick = [this]
    {
        if (onAction)
            onAction();
    };
    dismissButton.onClick = [this]
    {
        // The dismiss callback runs before hide clears it.
        if (onDismiss)
            onDismiss();
        hide();
    };
}

StatusBanner::~StatusBanner() = default;

juce::Colour StatusBanner::kindColour (int k)
{
    switch (k)
    {
        case success:
            return juce::Colour::fromRGB (90, 216, 104);
        case warning:
            return juce::Colour::fromRGB (232, 192, 64);
        case error:
            return juce::Colour::fromRGB (240, 58, 58);
        default:
            return juce::Colour::fromRGB (136, 136, 136);
    }
}

void StatusBanner::show (int newKind, const juce::String& newMessage, const juce::String& actionText,
                         std::function<void()> newOnAction, std::function<void()> newOnDismiss, int autoHideMs)
{
    kind = newKind;
    message = newMessage;
    onAction = std::move (newOnAction);
    onDismiss = std::move (newOnDismiss);

    actionButton.setButtonText (actionText);
    actionButton.setVisible (actionText.isNotEmpty() && onAction != nullptr);
    dismissButton.setVisible (true);
    setVisible (true);
    // Called directly because a change in button visibility alone does not trigger resized when
    // the bounds stay the same.
    resized();
    repaint();

    // The delay is the banner's own timer, so that none outlives it.
    if (autoHideMs > 0)
    {
        autoHideKind = newKind;
        startTimer (autoHideMs);
    }
    else if (newKind != autoHideKind)
    {
        // A timed success followed by an untimed error stops the timer, so the error stays; a
        // same-kind untimed notice leaves the timer running and goes with it.
        stopTimer();
    }
}

void StatusBanner::timerCallback()
{
    stopTimer();
    if (kind == autoHideKind)
        hide();
}

void StatusBanner::hide()
{
    stopTimer();
    kind = none;
    message.clear();
    onAction = nullptr;
    onDismiss = nullptr;
    setVisible (false);
    repaint();
}

void StatusBanner::resized()
{
    // For a 400 x 22 banner, inner is (4, 2, 392, 18): dismiss takes x 378 to 396, and the action,
    // after a 4-pixel gap, takes x 278 to 374.
    auto inner = juce::Rectangle<int> (innerInsetX, innerInsetY, juce::jmax (0, getWidth() - 2 * innerInsetX),
                                       juce::jmax (0, getHeight() - 2 * innerInsetY));
    const int h = inner.getHeight();
    if (dismissButton.isVisible())
        dismissButton.setBounds (inner.removeFromRight (juce::jmin (inner.getWidth(), h)));
    if (actionButton.isVisible())
    {
        inner.removeFromRight (actionGap);
        actionButton.setBounds (inner.removeFromRight (actionWidth));
    }
}

juce::Rectangle<int> StatusBanner::textArea() const
{
    // Same banner with both buttons: 400 - 20 = 380, minus 22 = 358, minus 102 = 256, so text runs
    // from x 10 to 266.
    int width = juce::jmax (0, getWidth() - textSideMargins);
    if (dismissButton.isVisible())
        width = juce::jmax (0, width - (dismissButton.getWidth() + textGapBeforeDismiss));
    if (actionButton.isVisible())
        width = juce::jmax (0, width - (actionButton.getWidth() + textGapBeforeAction));
    return { textLeft, 0, width, juce::jmax (0, getHeight()) };
}

void StatusBanner::paint (juce::Graphics& g)
{
    // After hide, kind is none and nothing is drawn.
    if (kind == none)
        return;

    const auto colour = kindColour (kind);
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    g.setColour (colour.withAlpha (fillAlpha));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, cornerSize);
    g.setColour (colour.withAlpha (outlineAlpha));
    // The half-pixel inset keeps the 1-pixel outline inside the bounds and on the pixel grid.
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (0.0f, w - 1.0f), juce::jmax (0.0f, h - 1.0f), cornerSize,
                            outlineThickness);

    g.setColour (juce::Colours::white);
    g.setFont (VI1LookAndFeel::uiFont (textHeight));
    // At most one line; overlong text is squeezed or cut to fit the area.
    g.drawFittedText (message, textArea(), juce::Justification::centredLeft, 1);
}

}  // namespace vi1
