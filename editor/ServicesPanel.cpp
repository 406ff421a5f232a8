/*
 * Wires the editor's online services together: the help button opens a single feedback form, the
 * form's Send starts a FeedbackClient, and its result returns to showFeedbackResult, which closes
 * the form or keeps it and reports in the status banner. The update check, started at
 * construction, ends in showUpdateNotice. The static handlers receive the panel as a SafePointer,
 * so anything arriving after the editor has closed finds null and is dropped. Every message shown
 * passes through the one StatusBanner, which each new notice replaces.
 */
#include "ServicesPanel.h"

#include "services/BrowserLauncher.h"
#include "services/PluginIdentity.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace vi1
{
namespace
{
const juce::Rectangle<int> helpButtonBounds { 203, 14, 16, 16 };
const juce::Rectangle<int> statusBannerBounds { 200, 36, 400, 22 };
constexpr int feedbackFormWidth = 460;
constexpr int feedbackFormHeight = 340;
constexpr int feedbackSentHideMs = 4000;
}  // namespace

ServicesPanel::ServicesPanel()
{
    setInterceptsMouseClicks (false, true);

    helpButton.onClick = [this] { openFeedbackDialog(); };
    addAndMakeVisible (helpButton);
    addChildComponent (statusBanner);  // shown by the first notice

    // At most once a day; a newer version becomes a notice in the banner.
    UpdateCheckClient::checkForUpdateAsync (
        PluginIdentity::version, [panel = juce::Component::SafePointer<ServicesPanel> (this)] (
                                     const UpdateCheckClient::Result& result) { showUpdateNotice (panel, result); });
}

void ServicesPanel::resized()
{
    helpButton.setBounds (helpButtonBounds);
    statusBanner.setBounds (statusBannerBounds);
}

void ServicesPanel::showNotice (int kind, const juce::String& text)
{
    statusBanner.show (kind, text, {}, {}, {}, 0);
}

void ServicesPanel::openFeedbackDialog()
{
    if (feedbackDialog != nullptr)
        return;  // one form at a time

    feedbackDialog = std::make_unique<FeedbackDialog>();
    // Closing destroys the form; because openFeedbackDialog returns early while one exists, the
    // next help click then builds a fresh, empty form.
    feedbackDialog->onClose = [this] { feedbackDialog.reset(); };
    // The SafePointer goes into the send and on into its result lambda, so a result arriving after
    // the panel is gone is dropped rather than touching freed memory.
    feedbackDialog->onSend = [panel = juce::Component::SafePointer<ServicesPanel> (this)] (const juce::String& category,
                                                                                           const juce::String& message)
    { sendFeedback (panel, category, message); };
    // Centred in the panel: at the editor's 800 x 436 the form sits at (170, 48), 460 x 340.
    feedbackDialog->setBounds ((getWidth() - feedbackFormWidth) / 2, (getHeight() - feedbackFormHeight) / 2,
                               feedbackFormWidth, feedbackFormHeight);
    addAndMakeVisible (*feedbackDialog);
    // Takes keyboard focus so the player can type into the form at once.
    feedbackDialog->toFront (true);
}

void ServicesPanel::sendFeedback (juce::Component::SafePointer<ServicesPanel> panel, const juce::String& category,
                                  const juce::String& message)
{
    if (panel == nullptr)
        return;

    // Owns itself: its one message to the message thread reports and deletes it.
    auto* client = new FeedbackClient (
        FeedbackClient::buildFeedbackPayload (category, message, juce::PluginHostType().getHostDescription()),
        [panel, category, message] (FeedbackClient::Result result)
        { showFeedbackResult (panel, result, category, message); });
    // When the thread cannot start, the client never reaches the message that deletes it, so it is
    // freed here.
    if (! client->startThread())
        delete client;
}

juce::String ServicesPanel::feedbackFailureWords (const juce::String& clientMessage)
{
    if (clientMessage == "network_unreachable")
        return "the service could not be reached";
    if (clientMessage == "bad_response" || clientMessage == "bad_signature")
        return "the service answered wrongly";
    return clientMessage;
}

void ServicesPanel::showFeedbackResult (juce::Component::SafePointer<ServicesPanel> panel,
                                        const FeedbackClient::Result& result, const juce::String& category,
                                        const juce::String& message)
{
    if (panel == nullptr)
        return;  // the editor has closed: nowhere to report

    if (result.accepted)
    {
        panel->feedbackDialog.reset();
        // The success notice hides after 4 s unless a notice of another kind replaces it first.
        panel->statusBanner.show (StatusBanner::success, "Feedback sent. Thank you!", {}, {}, {}, feedbackSentHideMs);
        return;
    }

    // The player's words are kept: in the form still open, or in one opened
    // again if it was closed while sending.
    const auto words = feedbackFailureWords (result.message);
    // Only a non-empty message is worth restoring; the default empty arguments reopen nothing.
    if (panel->feedbackDialog == nullptr && message.isNotEmpty())
    {
        panel->openFeedbackDialog();
        // openFeedbackDialog has just built a form here, since the check above found none, so this
        // pointer is not null.
        panel->feedbackDialog->setContents (category, message);
    }
    if (panel->feedbackDialog != nullptr)
        panel->feedbackDialog->showSendFailed ("Not sent: " + words + ". Your text is kept: Send tries again.");

    // No auto-hide delay: the error stays until it is dismissed or replaced, and it stops a
    // pending success hide of another kind.
    panel->statusBanner.show (StatusBanner::error, "Failed to send feedback (" + words + ")", {}, {}, {}, 0);
    panel->statusBanner.toFront (false);  // over the form's edge
}

void ServicesPanel::showUpdateNotice (juce::Component::SafePointer<ServicesPanel> panel,
                                      const UpdateCheckClient::Result& result)
{
    if (panel == nullptr || ! result.updateAvailable)
        return;

    // Copies, so the lambdas own their values after the result reference has gone.
    const auto releaseUrl = result.releaseUrl;
    const auto version = result.latestVersion;
    panel->statusBanner.show (
        StatusBanner::success, juce::String (PluginIdentity::name) + " v" + version + " is available", "Download",
        [releaseUrl] { BrowserLauncher::open (releaseUrl); },
        [version] { UpdateCheckClient::dismissVersion (version); }, 0);
}

}  // namespace vi1
