// The feedback form: its fields, Send following the text, and the length
// limit.

#include "tests/support/EditorProbe.h"

#include "editor/FeedbackDialog.h"

#include <gtest/gtest.h>

namespace vi1
{
namespace
{
using namespace EditorTesting;

// Builds the dialog at 460 by 340 and checks what it shows before anything is typed, then the
// exact bounds of each child at that size.
TEST (FeedbackDialog, StartsEmptyAndLaysOutItsFields)
{
    FeedbackDialog dialog;
    dialog.setSize (460, 340);

    // Item id 1 is the first category and is selected from the start, so a form sent without
    // touching the list reports a feature request.
    EXPECT_EQ (DialogProbe::category (dialog).getSelectedId(), 1);
    EXPECT_EQ (DialogProbe::category (dialog).getText(), "Feature request");
    EXPECT_TRUE (DialogProbe::text (dialog).isEmpty());
    EXPECT_EQ (DialogProbe::text (dialog).getTextToShowWhenEmpty(),
               "Tell us your feedback or describe a bug (max 4000 chars)");
    // Send stays disabled while there is no text to send.
    EXPECT_FALSE (DialogProbe::send (dialog).isEnabled());
    EXPECT_EQ (DialogProbe::cancel (dialog).getButtonText(), "Cancel");
    // A non-opaque component tells JUCE that whatever lies behind it must also be painted.
    EXPECT_FALSE (dialog.isOpaque());

    // The numbers follow a 14-pixel margin: 460 - 2 × 14 = 432 for the text width, the list starts
    // at 14 + 70 = 84, and Send ends at 366 + 80 = 446, which is 460 - 14, with 8 pixels between
    // Cancel and Send.
    const std::pair<juce::Component*, juce::Rectangle<int>> layout[] = {
        { &DialogProbe::label (dialog), { 14, 46, 70, 28 } },
        { &DialogProbe::category (dialog), { 84, 46, 362, 28 } },
        { &DialogProbe::text (dialog), { 14, 82, 432, 136 } },
        { &DialogProbe::homepage (dialog), { 14, 262, 120, 26 } },
        { &DialogProbe::discord (dialog), { 142, 262, 120, 26 } },
        { &DialogProbe::cancel (dialog), { 278, 296, 80, 30 } },
        { &DialogProbe::send (dialog), { 366, 296, 80, 30 } },
    };
    // The component's name is streamed into any failure message, so a wrong rectangle shows which
    // child it belongs to.
    for (const auto& [component, bounds] : layout)
        EXPECT_EQ (component->getBounds(), bounds) << component->getName();
    // The info area fills the gap between the text box, which ends at 82 + 136 = 218, and the link
    // row at 262, with 8 pixels on each side: 226 to 254.
    EXPECT_EQ (DialogProbe::infoArea (dialog), juce::Rectangle<int> (14, 226, 432, 28));

    // Too small to hold it all: nothing gets a negative size.
    dialog.setSize (40, 30);
    // Every child is checked, not only the ones listed above.
    for (auto* child : dialog.getChildren())
        EXPECT_TRUE (child->getWidth() >= 0 && child->getHeight() >= 0);
}

TEST (FeedbackDialog, SendFollowsTheTrimmedTextAndHandsOverCategoryAndText)
{
    FeedbackDialog dialog;
    dialog.setSize (460, 340);
    dialog.setVisible (true);
    std::vector<std::pair<juce::String, juce::String>> sent;
    int closes = 0;
    dialog.onSend = [&] (const juce::String& category, const juce::String& message) {
        sent.push_back ({ category, message });
    };
    dialog.onClose = [&] { ++closes; };

    // After trimming, text made only of spaces, tabs and line breaks is empty, so it does not
    // enable Send.
    DialogProbe::type (dialog, "  \n\t \n");
    EXPECT_FALSE (DialogProbe::send (dialog).isEnabled());

    // The trailing line break and spaces are trimmed, so this text enables Send.
    DialogProbe::type (dialog, "Sub 2 wobbles on the low B\n  ");
    EXPECT_TRUE (DialogProbe::send (dialog).isEnabled());

    // Id 2 maps to "bug", as the table at the end of this test also shows.
    DialogProbe::category (dialog).setSelectedId (2);
    click (DialogProbe::send (dialog));
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].first, "bug");
    EXPECT_EQ (sent[0].second, "Sub 2 wobbles on the low B");  // inner line break kept, ends trimmed
    // A successful send disables Send until the text changes again and relabels Cancel as "Close".
    EXPECT_FALSE (DialogProbe::send (dialog).isEnabled());
    EXPECT_EQ (DialogProbe::cancel (dialog).getButtonText(), "Close");

    // Editing again allows a second, independent send; "Close" stays.
    DialogProbe::type (dialog, " and E");
    EXPECT_TRUE (DialogProbe::send (dialog).isEnabled());
    click (DialogProbe::send (dialog));
    EXPECT_EQ (sent.size(), 2u);
    EXPECT_EQ (DialogProbe::cancel (dialog).getButtonText(), "Close");

    click (DialogProbe::cancel (dialog));
    // Cancel fires onClose once and sends nothing.
    EXPECT_EQ (closes, 1);

    // Id 0, meaning no selection, falls back to "other", like id 3.
    const std::pair<int, const char*> categories[] = { { 1, "feature" }, { 2, "bug" }, { 3, "other" }, { 0, "other" } };
    for (const auto& [item, category] : categories)
        EXPECT_EQ (FeedbackDialog::categoryForItem (item), category);
}

TEST (FeedbackDialog, TextStopsAtFourThousandCharacters)
{
    FeedbackDialog dialog;
    dialog.setSize (460, 340);
    // 5000 characters are typed, which is more than the limit.
    DialogProbe::type (dialog, juce::String::repeatedString ("a", 5000));
    // The text box keeps only maxMessageLength characters; the placeholder gives this limit as
    // 4000.
    EXPECT_EQ (DialogProbe::text (dialog).getText().length(), FeedbackDialog::maxMessageLength);
}

}  // namespace
}  // namespace vi1
