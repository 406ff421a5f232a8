// How the editor wires the online services: the help button opens one
// form, outcomes reach the banner, the update notice, and results for a
// closed editor.

#include "tests/support/EditorProbe.h"
#include "tests/support/FakeBrowser.h"
#include "tests/support/MessageLoop.h"

#include "services/FeedbackClient.h"
#include "services/ServiceTransport.h"
#include "services/UpdateCheckClient.h"

#include <gtest/gtest.h>

namespace vi1
{
namespace
{
using namespace EditorTesting;

// The help button sits at (211, 22) in the editor, and the feedback form exists only while it is
// open.
TEST (EditorServices, HelpButtonOpensOneFormInTheMiddle)
{
    EditorFixture fixture;
    auto& editor = *fixture.editor;
    EXPECT_EQ (EditorProbe::feedbackDialog (editor), nullptr);

    clickAt (editor, { 211, 22 });  // the help button
    auto* form = EditorProbe::feedbackDialog (editor);
    ASSERT_NE (form, nullptr);
    // 170 plus half of 460 puts the form's centre at x = 400.
    EXPECT_EQ (form->getBounds(), juce::Rectangle<int> (170, 48, 460, 340));
    EXPECT_TRUE (form->isVisible());
    // In front of every other child, at each level up to the editor (only the
    // always-on-top tooltip window may follow).
    for (juce::Component* c = form; c != &editor && c != nullptr; c = c->getParentComponent())
    {
        // The loop stops at the editor, so c always has a parent here; a sibling later in child
        // order is painted above c, so any later sibling must be always-on-top.
        const auto& siblings = c->getParentComponent()->getChildren();
        for (int i = siblings.indexOf (c) + 1; i < siblings.size(); ++i)
            EXPECT_TRUE (siblings[i]->isAlwaysOnTop()) << i;
    }
    EXPECT_TRUE (editor.isParentOf (form));

    DialogProbe::type (*form, "first words");
    // Clicking while a form is open keeps the same form and what was typed in it.
    click (EditorProbe::helpButton (editor));  // a second click changes nothing
    EXPECT_EQ (EditorProbe::feedbackDialog (editor), form);
    EXPECT_EQ (DialogProbe::text (*form).getText(), "first words");

    // Cancel destroys the form, so the editor's pointer to it goes back to null.
    click (DialogProbe::cancel (*form));
    EXPECT_EQ (EditorProbe::feedbackDialog (editor), nullptr);

    clickAt (editor, { 211, 22 });  // a new form starts empty
    ASSERT_NE (EditorProbe::feedbackDialog (editor), nullptr);
    EXPECT_TRUE (DialogProbe::text (*EditorProbe::feedbackDialog (editor)).isEmpty());
}

TEST (EditorServices, OnlyASuccessClosesTheFormAndTheBannerSaysWhatHappened)
{
    EditorFixture fixture;
    auto& editor = *fixture.editor;
    auto& banner = EditorProbe::statusBanner (editor);
    // The banner is centred the same way: 200 + 400 / 2 = 400. It is hidden until there is an
    // outcome to report.
    EXPECT_EQ (banner.getBounds(), juce::Rectangle<int> (200, 36, 400, 22));
    EXPECT_FALSE (banner.isVisible());

    // Each case holds a client result, the banner kind and text it should produce, and whether the
    // form should stay open.
    struct Case
    {
        FeedbackClient::Result result;
        int kind;
        const char* text;
        bool formStays;
    };
    // A server's error text appears verbatim in parentheses, even when it is empty, which gives
    // "()". The codes network_unreachable, bad_response and bad_signature are replaced by readable
    // phrases, and the last two share one phrase.
    const Case cases[] = {
        { { true, "Thank you for your feedback." }, StatusBanner::success, "Feedback sent. Thank you!", false },
        { { false, "Message too long" }, StatusBanner::error, "Failed to send feedback (Message too long)", true },
        { { false, "" }, StatusBanner::error, "Failed to send feedback ()", true },
        { { false, "network_unreachable" },
          StatusBanner::error,
          "Failed to send feedback (the service could not be reached)",
          true },
        { { false, "bad_response" },
          StatusBanner::error,
          "Failed to send feedback (the service answered wrongly)",
          true },
        { { false, "bad_signature" },
          StatusBanner::error,
          "Failed to send feedback (the service answered wrongly)",
          true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // Each case opens a new form, because the previous case closed its form.
        clickAt (editor, { 211, 22 });
        auto* form = EditorProbe::feedbackDialog (editor);
        ASSERT_NE (form, nullptr);
        DialogProbe::type (*form, "The sub drops out on my low B");
        DialogProbe::category (*form).setSelectedId (2);  // bug report
        // This puts the form into its sending state without any exchange, so the result can be
        // delivered by hand below.
        DialogProbe::sendWithoutExchange (*form);
        EXPECT_FALSE (DialogProbe::send (*form).isEnabled());  // while it is on its way
        EXPECT_EQ (DialogProbe::cancel (*form).getButtonText(), "Close");

        // The outcome is delivered as the client would deliver it, together with the category and
        // text that were sent.
        EditorProbe::showFeedbackResult (&editor, c.result, "bug", "The sub drops out on my low B");
        EXPECT_TRUE (banner.isVisible());
        EXPECT_EQ (BannerProbe::kind (banner), c.kind);
        EXPECT_EQ (BannerProbe::message (banner), c.text);
        // Feedback outcomes never show the banner's action button.
        EXPECT_FALSE (BannerProbe::action (banner).isVisible());
        if (! c.formStays)
        {
            EXPECT_EQ (EditorProbe::feedbackDialog (editor), nullptr);
            continue;
        }

        // The same form, with the player's words and category, Send ready again.
        ASSERT_EQ (EditorProbe::feedbackDialog (editor), form);
        // A failure puts the form back into its editable state, keeping the player's words and
        // category.
        EXPECT_EQ (DialogProbe::text (*form).getText(), "The sub drops out on my low B");
        EXPECT_EQ (DialogProbe::category (*form).getSelectedId(), 2);
        EXPECT_TRUE (DialogProbe::send (*form).isEnabled());
        EXPECT_EQ (DialogProbe::cancel (*form).getButtonText(), "Cancel");
        // The banner is not hidden behind the form.
        const auto& children = banner.getParentComponent()->getChildren();
        // The banner comes later in the parent's child order than the form, so it is painted above
        // the form.
        EXPECT_GT (children.indexOf (&banner), children.indexOf (form));
        // Closing the form here lets the next case start from a fresh one.
        click (DialogProbe::cancel (*form));
    }

    // Closed while sending: a failure opens it again with what was written.
    clickAt (editor, { 211, 22 });
    click (DialogProbe::cancel (*EditorProbe::feedbackDialog (editor)));
    ASSERT_EQ (EditorProbe::feedbackDialog (editor), nullptr);
    // The editor reopens the form from the category and text passed with the failure; "other" maps
    // back to item 3.
    EditorProbe::showFeedbackResult (&editor, { false, "network_unreachable" }, "other", "Lovely tone");
    auto* reopened = EditorProbe::feedbackDialog (editor);
    ASSERT_NE (reopened, nullptr);
    EXPECT_EQ (DialogProbe::text (*reopened).getText(), "Lovely tone");
    EXPECT_EQ (DialogProbe::category (*reopened).getSelectedId(), 3);
    EXPECT_TRUE (DialogProbe::send (*reopened).isEnabled());

    // Accepted: gone after four seconds.
    EditorProbe::showFeedbackResult (&editor, { true, "" });
    // A success closes the reopened form right away.
    EXPECT_EQ (EditorProbe::feedbackDialog (editor), nullptr);
    // The banner is still showing after 3 s and is gone after 5 s, which brackets its four-second
    // timeout.
    pumpMessages (3000);
    EXPECT_TRUE (banner.isVisible());
    pumpMessages (2000);
    EXPECT_FALSE (banner.isVisible());
}

TEST_F (BrowserFixture, UpdateNoticeOffersTheDownloadAndRemembersADismissal)
{
    // The state file on disk is saved here and restored at the end, so the dismissal recorded by
    // this test does not carry over to later runs.
    const auto stateFile = UpdateCheckClient::getStateFile();
    const auto savedState = stateFile.loadFileAsString();

    EditorFixture fixture;
    auto& editor = *fixture.editor;
    auto& banner = EditorProbe::statusBanner (editor);

    // A result whose availability flag is false shows no banner at all.
    EditorProbe::showUpdateNotice (&editor, { false, "1.0.2", "https://x" });  // nothing to report
    EXPECT_FALSE (banner.isVisible());

    // The page is built on the release domain; this is the link that the Download action opens.
    const auto page = "https://" + ServiceTransport::getReleaseDomain() + "/vi-1/1.0.2";
    EditorProbe::showUpdateNotice (&editor, { true, "1.0.2", page });
    EXPECT_TRUE (banner.isVisible());
    EXPECT_EQ (BannerProbe::kind (banner), StatusBanner::success);
    EXPECT_EQ (BannerProbe::message (banner), "VI-1 v1.0.2 is available");
    EXPECT_EQ (BannerProbe::action (banner).getButtonText(), "Download");
    EXPECT_TRUE (BannerProbe::action (banner).isVisible());

    // Download passes the page to the fake browser, which records its arguments; the page is the
    // second one, and the banner stays visible.
    click (BannerProbe::action (banner));
    const auto args = opened();
    ASSERT_EQ (args.size(), 2);
    EXPECT_EQ (args[1], page);
    EXPECT_TRUE (banner.isVisible());

    // Dismissing hides the banner and stores the dismissed version through UpdateCheckClient.
    click (BannerProbe::dismiss (banner));
    EXPECT_FALSE (banner.isVisible());
    EXPECT_EQ (UpdateCheckClient::loadDismissedVersion(), "1.0.2");

    stateFile.replaceWithText (savedState);
}

TEST (EditorServices, ResultsForAClosedEditorAreDropped)
{
    ProcessorHarness harness;
    auto editor = std::make_unique<RuriVoruvivAudioProcessorEditor> (*harness.processor);
    // A SafePointer becomes null once the component it points to is deleted.
    juce::Component::SafePointer<RuriVoruvivAudioProcessorEditor> pointer (editor.get());
    editor.reset();
    ASSERT_EQ (pointer.getComponent(), nullptr);
    // Neither may touch the closed editor (the sanitizer builds would see it).
    EditorProbe::showFeedbackResult (pointer, { true, "" });
    EditorProbe::showUpdateNotice (pointer, { true, "1.0.2", "https://x" });
}

}  // namespace
}  // namespace vi1
