/*
 * Builds the feedback form and keeps its state in step with the user's actions. The constructor
 * wires each child control to a handler. Typing enables or disables Send through
 * updateSendEnabled. sendClicked checks the trimmed text, puts the form into its sent state and
 * only then hands category and text to onSend. showSendFailed undoes that state and stores a
 * message that paint shows. paint draws into infoArea, which only resized sets, so the form must
 * be laid out before its note appears. Combo item ids and category strings map both ways through
 * categoryForItem and itemForCategory.
 */
#include "FeedbackDialog.h"

#include "services/BrowserLauncher.h"
#include "services/ServiceTransport.h"

#include "VI1LookAndFeel.h"
#include "services/PluginIdentity.h"

namespace vi1
{
namespace
{
constexpr juce::uint32 backgroundColour = 0xff2a2a2c;
constexpr juce::uint32 borderColour = 0xff5aa8ff;
constexpr juce::uint32 infoColour = 0xff999999;
constexpr juce::uint32 failureColour = 0xffff8a80;
constexpr juce::uint32 labelColour = 0xffbbbbbb;
constexpr juce::uint32 placeholderColour = 0xff888888;

constexpr float titleHeight = 16.0f;
constexpr float infoHeight = 10.5f;
constexpr float labelHeight = 11.0f;
constexpr float editorTextHeight = 13.0f;
constexpr float borderCorner = 8.0f;
constexpr float borderThickness = 1.5f;

// Layout, in pixels: an inset on every side, then rows carved from the
// bottom and the top of what is left.
constexpr int inset = 14;
// Worked through resized for a 460 x 340 form: inner area 432 x 312 at (14, 14); Cancel at x 278
// and Send at x 366, both at y 296; links at y 262; info at y 226; category at y 46; the message
// editor gets (14, 82, 432, 136).
constexpr int titleRow = 32;
constexpr int buttonRow = 30;
constexpr int dialogButtonWidth = 80;
constexpr int gap = 8;
constexpr int linkRow = 26;
constexpr int linkButtonWidth = 120;
constexpr int infoRow = 28;
constexpr int categoryRow = 28;
constexpr int categoryLabelWidth = 70;
// Lines drawFittedText may use for the note or the failure before it squashes or truncates the
// text.
constexpr int infoMaxLines = 2;

// Ids start at 1 because a JUCE ComboBox reserves 0 for no selection.
enum CategoryItem
{
    featureItem = 1,
    bugItem = 2,
    otherItem = 3
};
}  // namespace

FeedbackDialog::FeedbackDialog()
{
    setOpaque (false);

    categoryLabel.setText ("Category", juce::dontSendNotification);
    categoryLabel.setFont (VI1LookAndFeel::uiFont (labelHeight));
    categoryLabel.setColour (juce::Label::textColourId, juce::Colour (labelColour));
    addAndMakeVisible (categoryLabel);

    categoryBox.addItem ("Feature request", featureItem);
    categoryBox.addItem ("Bug report", bugItem);
    categoryBox.addItem ("Other", otherItem);
    // No notification is sent, so no change handler fires while the form is still being built.
    categoryBox.setSelectedId (featureItem, juce::dontSendNotification);
    addAndMakeVisible (categoryBox);

    messageEditor.setMultiLine (true);
    messageEditor.setReturnKeyStartsNewLine (true);
    messageEditor.setTextToShowWhenEmpty ("Tell us your feedback or describe a bug (max 4000 chars)",
                                          juce::Colour (placeholderColour));
    messageEditor.setFont (VI1LookAndFeel::uiFont (editorTextHeight));
    // Caps the text at maxMessageLength characters, whether typed or pasted.
    messageEditor.setInputRestrictions (maxMessageLength, "");
    messageEditor.onTextChange = [this] { updateSendEnabled(); };
    addAndMakeVisible (messageEditor);

    homepageButton.setButtonText ("Visit Homepage");
    // These lambdas capture nothing, so they do not depend on the form still existing when they
    // run.
    homepageButton.onClick = [] { BrowserLauncher::open (ServiceTransport::getHomepageUrl()); };
    addAndMakeVisible (homepageButton);

    discordButton.setButtonText ("Join Discord");
    discordButton.onClick = [] { BrowserLauncher::open (ServiceTransport::getCommunityUrl()); };
    addAndMakeVisible (discordButton);

    sendButton.setButtonText ("Send");
    // Send starts disabled because the editor starts empty; the text-change handler enables it
    // later.
    sendButton.setEnabled (false);
    sendButton.onClick = [this] { sendClicked(); };
    addAndMakeVisible (sendButton);

    cancelButton.setButtonText ("Cancel");
    cancelButton.onClick = [this]
    {
        // Destroys this form: nothing of it may be touched afterwards.
        if (onClose)
            onClose();
    };
    addAndMakeVisible (cancelButton);
}

FeedbackDialog::~FeedbackDialog() = default;

// Any id not listed, including 0 for no selection, is sent as "other".
juce::String FeedbackDialog::categoryForItem (int itemId)
{
    switch (itemId)
    {
        case featureItem:
            return "feature";
        case bugItem:
            return "bug";
        default:
            return "other";
    }
}

// Inverts categoryForItem by trying each item. The comparison is exact, so "bug" gives 2, while
// "Bug" or an unknown string gives otherItem.
int FeedbackDialog::itemForCategory (const juce::String& category)
{
    for (int item : { featureItem, bugItem, otherItem })
        if (categoryForItem (item) == category)
            return item;
    return otherItem;
}

void FeedbackDialog::setContents (const juce::String& category, const juce::String& message)
{
    categoryBox.setSelectedId (itemForCategory (category), juce::dontSendNotification);
    // True asks for a change notification, so onTextChange re-evaluates Send for the restored
    // text.
    messageEditor.setText (message, true);
}

void FeedbackDialog::showSendFailed (const juce::String& why)
{
    // The stored failure replaces the info note in paint until the next sendClicked clears it.
    failure = why;
    cancelButton.setButtonText ("Cancel");
    // Send comes back only if the kept text still has something besides whitespace.
    updateSendEnabled();
    repaint();
}

void FeedbackDialog::updateSendEnabled()
{
    // Whitespace-only text keeps Send disabled, matching the check in sendClicked.
    sendButton.setEnabled (messageEditor.getText().trim().isNotEmpty());
}

void FeedbackDialog::sendClicked()
{
    // With no handler set, the click changes nothing and Send stays enabled.
    if (! onSend)
        return;
    const auto category = categoryForItem (categoryBox.getSelectedId());
    const auto message = messageEditor.getText().trim();
    if (message.isEmpty())
        return;

    // The form enters its sent state before onSend runs. A showSendFailed called from within
    // onSend therefore overrides these changes rather than being overwritten by them.
    sendButton.setEnabled (false);
    cancelButton.setButtonText ("Close");
    failure.clear();
    repaint();
    onSend (category, message);
}

void FeedbackDialog::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    g.fillAll (juce::Colour (backgroundColour));

    g.setColour (juce::Colour (borderColour));
    // The half-pixel offset and the reduced size keep the 1.5-pixel stroke inside the bounds. jmax
    // stops a zero-sized form from giving a negative size.
    g.drawRoundedRectangle (0.5f, 0.5f, (float) juce::jmax (0, w - 1), (float) juce::jmax (0, h - 1), borderCorner,
                            borderThickness);

    g.setColour (juce::Colours::white);
    g.setFont (VI1LookAndFeel::uiFont (titleHeight, true));
    g.drawText (
        "Send feedback to WREN AUDIO",
        juce::Rectangle<int> (inset, 0, juce::jmax (0, w - 2 * inset), juce::jmax (0, juce::jmin (h, titleRow))),
        juce::Justification::centredLeft, true);

    g.setFont (VI1LookAndFeel::uiFont (infoHeight));
    // infoArea is empty until resized has run, so the note draws nowhere before the first layout.
    if (failure.isNotEmpty())
    {
        g.setColour (juce::Colour (failureColour));
        g.drawFittedText (failure, infoArea, juce::Justification::centredLeft, infoMaxLines);
    }
    else
    {
        g.setColour (juce::Colour (infoColour));
        g.drawFittedText (juce::String (PluginIdentity::name) + " v" + PluginIdentity::version
                              + ", your OS and DAW name will be sent along with your message.",
                          infoArea, juce::Justification::centredLeft, infoMaxLines);
    }
}

void FeedbackDialog::resized()
{
    // removeFrom... never takes more than is left, so nothing goes negative.
    auto area = getLocalBounds().reduced (inset);
    area.removeFromTop (titleRow);

    auto buttons = area.removeFromBottom (buttonRow);
    sendButton.setBounds (buttons.removeFromRight (dialogButtonWidth));
    buttons.removeFromRight (gap);
    cancelButton.setBounds (buttons.removeFromRight (dialogButtonWidth));
    area.removeFromBottom (gap);

    auto links = area.removeFromBottom (linkRow);
    homepageButton.setBounds (links.removeFromLeft (linkButtonWidth));
    links.removeFromLeft (gap);
    discordButton.setBounds (links.removeFromLeft (linkButtonWidth));
    area.removeFromBottom (gap);

    // Stored for paint, which draws the note or the failure here rather than using a child
    // component.
    infoArea = area.removeFromBottom (infoRow);
    area.removeFromBottom (gap);

    auto categoryRowArea = area.removeFromTop (categoryRow);
    categoryLabel.setBounds (categoryRowArea.removeFromLeft (categoryLabelWidth));
    categoryBox.setBounds (categoryRowArea);
    area.removeFromTop (gap);

    // The message editor takes whatever height is left between the category row and the info row.
    messageEditor.setBounds (area);
}

}  // namespace vi1
