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
    feedbackDialog->onClose = [this] { feedbackDialog.reset(); };
    feedbackDialog->onSend = [panel = juce::Component::SafePointer<ServicesPanel> (this)] (const juce::String& category,
                                                                                           const juce::String& message)
    { sendFeedback (panel, category, message); };
    feedbackDialog->setBounds ((getWidth() - feedbackFormWidth) / 2, (getHeight() - feedbackFormHeight) / 2,
                               feedbackFormWidth, feedbackFormHeight);
    addAndMakeVisible (*feedbackDialog);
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
        [panel] (FeedbackClient::Result result) { showFeedbackResult (panel, result); });
    if (! client->startThread())
        delete client;
}

void ServicesPanel::showFeedbackResult (juce::Component::SafePointer<ServicesPanel> panel,
                                        const FeedbackClient::Result& result)
{
    if (panel == nullptr)
        return;  // the editor has closed: nowhere to report

    panel->feedbackDialog.reset();
    if (result.accepted)
        panel->statusBanner.show (StatusBanner::success, "Feedback sent. Thank you!", {}, {}, {}, feedbackSentHideMs);
    else
        panel->statusBanner.show (StatusBanner::error, "Failed to send feedback (" + result.message + ")", {}, {}, {},
                                  0);
}

void ServicesPanel::showUpdateNotice (juce::Component::SafePointer<ServicesPanel> panel,
                                      const UpdateCheckClient::Result& result)
{
    if (panel == nullptr || ! result.updateAvailable)
        return;

    const auto releaseUrl = result.releaseUrl;
    const auto version = result.latestVersion;
    panel->statusBanner.show (
        StatusBanner::success, juce::String (PluginIdentity::name) + " v" + version + " is available", "Download",
        [releaseUrl] { BrowserLauncher::open (releaseUrl); },
        [version] { UpdateCheckClient::dismissVersion (version); }, 0);
}

}  // namespace vi1
