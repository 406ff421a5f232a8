// The online services against the maker's reference service on loopback,
// over real sockets: feedback through the editor and straight from the
// client, every way the peer can fail, the update check and its state file,
// HTTPS with a certificate nobody trusts, and exchanges cut short when the
// last plug-in instance goes. Built only in trees with the service test
// hooks (the sanitizer trees).

#include "tests/support/EditorProbe.h"
#include "tests/support/ReferenceService.h"

#include "editor/StatusBanner.h"
#include "services/FeedbackClient.h"
#include "services/ServiceExchange.h"
#include "services/ServiceTransport.h"
#include "services/UpdateCheckClient.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace vi1
{
namespace
{
using namespace ServiceTesting;
using namespace EditorTesting;

// Every exchange a test started has been deleted (its one message has run).
void expectNoExchangeLeft()
{
    EXPECT_TRUE (pumpUntil ([] { return ServiceExchange::countLive() == 0; }))
        << ServiceExchange::countLive() << " exchanges left";
}

// One feedback sent straight through the client; its result, if one came.
std::optional<FeedbackClient::Result> sendFeedback (const juce::String& payload)
{
    // Shared with the callback, which may outlive this call if no result comes in time.
    auto outcome = std::make_shared<std::optional<FeedbackClient::Result>>();
    auto* client = new FeedbackClient (payload, [outcome] (FeedbackClient::Result r) { *outcome = r; });
    client->startThread();
    pumpUntil ([&] { return outcome->has_value(); });
    expectNoExchangeLeft();
    return *outcome;
}

// The help button clicked, the form filled in and Send clicked, as a player
// does; the form, or null if it did not open.
FeedbackDialog* sendFromTheForm (RuriVoruvivAudioProcessorEditor& editor, const juce::String& text, int categoryItem)
{
    clickAt (editor, { 211, 22 });
    auto* form = EditorProbe::feedbackDialog (editor);
    if (form == nullptr)
        return nullptr;
    DialogProbe::type (*form, text);
    DialogProbe::category (*form).setSelectedId (categoryItem);
    auto& send = DialogProbe::send (*form);
    EXPECT_TRUE (send.isEnabled());
    const auto event = mouseEventAt (send, send.getLocalBounds().getCentre().toFloat());
    static_cast<juce::Component&> (send).mouseDown (event);
    static_cast<juce::Component&> (send).mouseUp (event);
    return form;
}

TEST (ServiceExchange, FeedbackFromTheFormReachesTheService)
{
    ReferenceService service;
    EditorFixture fixture;
    auto& editor = *fixture.editor;
    ASSERT_NE (sendFromTheForm (editor, "  Sub 2 is great,\nbut the low B wobbles  \n", 2), nullptr);

    auto& banner = EditorProbe::statusBanner (editor);
    ASSERT_TRUE (pumpUntil ([&] { return banner.isVisible(); }));
    EXPECT_EQ (BannerProbe::kind (banner), StatusBanner::success);
    EXPECT_EQ (BannerProbe::message (banner), "Feedback sent. Thank you!");
    EXPECT_EQ (EditorProbe::feedbackDialog (editor), nullptr);
    expectNoExchangeLeft();

    const auto stored = service.storedFeedback();
    ASSERT_EQ (stored.size(), 1);
    EXPECT_EQ (stored[0]["category"].toString(), "bug");
    EXPECT_EQ (stored[0]["message"].toString(), "Sub 2 is great,\nbut the low B wobbles");
    EXPECT_EQ (stored[0]["plugin_name"].toString(), "VI-1");
    EXPECT_EQ (stored[0]["plugin_version"].toString(), "1.0.1");

    // The request as it arrived: the six keys in order, in the framework's
    // multi-line layout.
    const auto raw = stored[0]["raw_body"].toString();
    const char* keys[] = { "\"category\"",       "\"message\"", "\"plugin_name\"",
                           "\"plugin_version\"", "\"os_name\"", "\"daw_name\"" };
    int last = -1;
    for (const auto* key : keys)
    {
        const int at = raw.indexOf (key);
        EXPECT_GT (at, last) << key;
        last = at;
    }
    EXPECT_TRUE (raw.containsChar ('\n'));
}

TEST (ServiceExchange, EveryWayThePeerFailsEndsInOneResult)
{
    struct Case
    {
        juce::StringArray arguments;
        bool accepted;
        const char* message;
    };
    const Case cases[] = {
        { {}, true, "Thank you for your feedback." },
        { { "--misbehave", "refuse-500" }, false, "Service temporarily unavailable" },  // a signed refusal
        { { "--misbehave", "status-caps" }, false, "Thank you for your feedback." },
        { { "--misbehave", "no-message" }, false, "" },
        { { "--misbehave", "unsigned" }, false, "bad_signature" },
        { { "--misbehave", "bad-signature" }, false, "bad_signature" },
        { { "--misbehave", "array" }, false, "bad_signature" },
        { { "--misbehave", "empty" }, false, "bad_response" },
        { { "--misbehave", "null" }, false, "bad_response" },
        { { "--misbehave", "oversized" }, false, "bad_response" },  // 70,000 bytes: no answer
    };
    const auto payload = FeedbackClient::buildFeedbackPayload ("other", "Tracks my five-string fine",
                                                               juce::PluginHostType().getHostDescription());
    for (const auto& c : cases)
    {
        ReferenceService service (c.arguments);
        const auto result = sendFeedback (payload);
        ASSERT_TRUE (result.has_value()) << c.arguments.joinIntoString (" ");
        EXPECT_EQ (result->accepted, c.accepted) << c.arguments.joinIntoString (" ");
        EXPECT_EQ (result->message, c.message) << c.arguments.joinIntoString (" ");
    }

    // The service's own refusal of bad input, signed, with its reason.
    {
        ReferenceService service;
        const auto result = sendFeedback (
            FeedbackClient::buildFeedbackPayload ("praise", "Lovely", juce::PluginHostType().getHostDescription()));
        ASSERT_TRUE (result.has_value());
        EXPECT_FALSE (result->accepted);
        EXPECT_TRUE (result->message.contains ("category")) << result->message;
        EXPECT_EQ (service.storedFeedback().size(), 0);
    }

    // Nobody listening (port 1 is reserved and unused).
    {
        const ScopedEnvironment pointer ("VI1_TEST_SERVICE_URL", "http://127.0.0.1:1");
        const auto result = sendFeedback (payload);
        ASSERT_TRUE (result.has_value());
        EXPECT_FALSE (result->accepted);
        EXPECT_EQ (result->message, "network_unreachable");
    }
}

TEST (ServiceExchange, HttpsWithACertificateNobodyTrustsIsUnreachable)
{
    ReferenceService service ({}, true);
    ASSERT_TRUE (service.baseUrl.startsWith ("https://"));
    const auto result = sendFeedback (
        FeedbackClient::buildFeedbackPayload ("other", "hello", juce::PluginHostType().getHostDescription()));
    ASSERT_TRUE (result.has_value());
    EXPECT_FALSE (result->accepted);
    EXPECT_EQ (result->message, "network_unreachable");
    EXPECT_EQ (service.storedFeedback().size(), 0);
}

TEST (ServiceExchange, ASilentServiceIsGivenUpAfterTheTimeOut)
{
    ReferenceService service ({ "--misbehave", "hang" });
    const ScopedEnvironment shortTimeout ("VI1_TEST_SERVICE_TIMEOUT_MS", "1500");
    const auto result = sendFeedback (
        FeedbackClient::buildFeedbackPayload ("other", "anyone there?", juce::PluginHostType().getHostDescription()));
    ASSERT_TRUE (result.has_value());
    EXPECT_FALSE (result->accepted);
    EXPECT_EQ (result->message, "network_unreachable");
}

TEST (ServiceExchange, AFailedSendKeepsTheFormWithThePlayersWords)
{
    ReferenceService service ({ "--misbehave", "array" });  // an answer that is no object
    EditorFixture fixture;
    auto& editor = *fixture.editor;
    auto* form = sendFromTheForm (editor, "Tracks my five-string", 3);
    ASSERT_NE (form, nullptr);

    auto& banner = EditorProbe::statusBanner (editor);
    ASSERT_TRUE (pumpUntil ([&] { return banner.isVisible(); }));
    EXPECT_EQ (BannerProbe::kind (banner), StatusBanner::error);
    EXPECT_EQ (BannerProbe::message (banner), "Failed to send feedback (the service answered wrongly)");
    ASSERT_EQ (EditorProbe::feedbackDialog (editor), form);
    EXPECT_EQ (DialogProbe::text (*form).getText(), "Tracks my five-string");
    EXPECT_EQ (DialogProbe::category (*form).getSelectedId(), 3);
    EXPECT_TRUE (DialogProbe::send (*form).isEnabled());
    expectNoExchangeLeft();
    EXPECT_EQ (service.storedFeedback().size(), 0);
}

TEST (ServiceExchange, AResultForAClosedEditorIsDroppedAndTheClientStillDeleted)
{
    ReferenceService service ({ "--misbehave", "hang" });
    ProcessorHarness harness;
    {
        auto editor = std::make_unique<RuriVoruvivAudioProcessorEditor> (*harness.processor);
        editor->setVisible (true);
        clickAt (*editor, { 211, 22 });
        auto* form = EditorProbe::feedbackDialog (*editor);
        ASSERT_NE (form, nullptr);
        ASSERT_TRUE (form->onSend != nullptr);
        form->onSend ("bug", "sent, then the window closed");
        ASSERT_TRUE (pumpUntil ([] { return ServiceExchange::countRunning() == 1; }));
    }
    service.stop();  // the answer that comes now has nowhere to go
    expectNoExchangeLeft();
}

//==============================================================================
struct UpdateCheckFixture : ::testing::Test
{
    juce::File stateFile = UpdateCheckClient::getStateFile();
    juce::String saved = stateFile.loadFileAsString();
    ~UpdateCheckFixture() override { stateFile.replaceWithText (saved); }

    // One check as the editor starts it; the result it delivered, if any.
    std::optional<UpdateCheckClient::Result> check (const juce::String& currentVersion = "1.0.1")
    {
        std::optional<UpdateCheckClient::Result> outcome;
        UpdateCheckClient::checkForUpdateAsync (currentVersion,
                                                [&outcome] (const UpdateCheckClient::Result& r) { outcome = r; });
        expectNoExchangeLeft();
        return outcome;
    }

    juce::int64 secondsAgo (juce::int64 seconds) { return juce::Time::currentTimeMillis() / 1000 - seconds; }
};

TEST_F (UpdateCheckFixture, ReportsANewerVersionOnceADayUnlessDismissed)
{
    {
        ReferenceService service ({ "--latest-version", "1.0.1" });
        stateFile.deleteFile();
        EXPECT_FALSE (check().has_value());  // the same version: nothing to report
        const auto state = juce::JSON::parse (stateFile);
        ASSERT_TRUE (state.getDynamicObject() != nullptr);
        EXPECT_EQ (state.getDynamicObject()->getProperties().size(), 1);  // "lastCheckTimestamp" only
        EXPECT_GE ((juce::int64) state["lastCheckTimestamp"], secondsAgo (5));
    }

    const auto page = "https://downloads." + ServiceTransport::getReleaseDomain() + "/vi-1/1.0.2";
    ReferenceService service (juce::StringArray { "--latest-version", "1.0.2", "--release-url", page });

    UpdateCheckClient::saveState (new juce::DynamicObject());
    auto result = check();
    ASSERT_TRUE (result.has_value());
    EXPECT_TRUE (result->updateAvailable);
    EXPECT_EQ (result->latestVersion, "1.0.2");
    EXPECT_EQ (result->releaseUrl, page);

    // A successful check less than a day back: no request at all.
    EXPECT_FALSE (check().has_value());
    stateFile.replaceWithText ("{\"lastCheckTimestamp\": " + juce::String (secondsAgo (23 * 3600)) + "}");
    EXPECT_FALSE (check().has_value());
    stateFile.replaceWithText ("{\"lastCheckTimestamp\": " + juce::String (secondsAgo (-3600)) + "}");  // future
    EXPECT_FALSE (check().has_value());
    // More than a day ahead was not written by the plug-in: it would stop
    // every check until then, so it reads as no check at all.
    for (const juce::String& farAhead :
         { juce::String (secondsAgo (-2 * 86400)), juce::String ("99999999999"), juce::String ("\"9999999999\"") })
    {
        stateFile.replaceWithText ("{\"lastCheckTimestamp\": " + farAhead + "}");
        EXPECT_TRUE (check().has_value()) << farAhead;
    }
    stateFile.replaceWithText ("{\"lastCheckTimestamp\": " + juce::String (secondsAgo (25 * 3600)) + "}");
    EXPECT_TRUE (check().has_value());

    // The dismissed version is not reported again (the check still counts);
    // the next one is.
    stateFile.replaceWithText ("{\"dismissedVersion\": \"1.0.2\"}");
    EXPECT_FALSE (check().has_value());
    EXPECT_GT (UpdateCheckClient::loadLastCheckTimestamp(), 0);
    EXPECT_EQ (UpdateCheckClient::loadDismissedVersion(), "1.0.2");

    ReferenceService later ({ "--latest-version", "1.0.3" });
    stateFile.replaceWithText ("{\"dismissedVersion\": \"1.0.2\"}");
    result = check();
    ASSERT_TRUE (result.has_value());
    EXPECT_EQ (result->latestVersion, "1.0.3");
}

TEST_F (UpdateCheckFixture, AnAnswerThatIsNotAnOkIsIgnoredWithoutATrace)
{
    const char* kinds[] = { "refuse-500", "oversized", "status-caps",   "empty", "null",
                            "hang",       "unsigned",  "bad-signature", "array" };
    const ScopedEnvironment shortTimeout ("VI1_TEST_SERVICE_TIMEOUT_MS", "1500");
    for (const auto* kind : kinds)
    {
        ReferenceService service ({ "--misbehave", kind, "--latest-version", "9.9.9" });
        stateFile.replaceWithText ("not json");
        EXPECT_FALSE (check().has_value()) << kind;
        EXPECT_EQ (UpdateCheckClient::loadLastCheckTimestamp(), 0) << kind;
    }
}

TEST_F (UpdateCheckFixture, AReleasePageOffTheReleaseDomainIsReplaced)
{
    const auto fallback = "https://" + ServiceTransport::getServiceHost() + "/vi-1";
    const juce::String offered[] = { "http://" + ServiceTransport::getReleaseDomain() + "/vi-1",
                                     "https://evil.example/vi-1" };
    for (const auto& page : offered)
    {
        ReferenceService service (juce::StringArray { "--latest-version", "1.0.2", "--release-url", page });
        stateFile.deleteFile();
        const auto result = check();
        ASSERT_TRUE (result.has_value()) << page;
        EXPECT_EQ (result->releaseUrl, fallback) << page;
    }
}

TEST_F (UpdateCheckFixture, OpeningTheEditorShowsTheNotice)
{
    ReferenceService service ({ "--latest-version", "1.0.2" });
    stateFile.deleteFile();
    EditorFixture fixture;
    auto& banner = EditorProbe::statusBanner (*fixture.editor);
    ASSERT_TRUE (pumpUntil ([&] { return banner.isVisible(); }));
    EXPECT_EQ (BannerProbe::message (banner), "VI-1 v1.0.2 is available");
    expectNoExchangeLeft();
}

//==============================================================================
TEST (ServiceExchange, ACancelBeforeTheStreamExistsStillStopsIt)
{
    ReferenceService service ({ "--misbehave", "hang" });
    for (int i = 0; i < 5; ++i)
    {
        auto harness = std::make_unique<ProcessorHarness>();
        (new FeedbackClient (
             FeedbackClient::buildFeedbackPayload ("other", "x", juce::PluginHostType().getHostDescription()), {}))
            ->startThread();
        harness.reset();  // at once: the client may not have its stream yet
        EXPECT_EQ (ServiceExchange::countRunning(), 0) << i;
        expectNoExchangeLeft();
    }
}

// Editors opened while a check runs join it: one exchange, and every one of
// them receives its result.
TEST_F (UpdateCheckFixture, EditorsOpenedDuringACheckShareIt)
{
    ReferenceService service ({ "--latest-version", "1.0.2" });
    stateFile.deleteFile();
    constexpr int editors = 6;
    int delivered = 0;
    for (int i = 0; i < editors; ++i)
        UpdateCheckClient::checkForUpdateAsync ("1.0.1", [&delivered] (const UpdateCheckClient::Result& r)
                                                { delivered += r.latestVersion == "1.0.2" ? 1 : 0; });
    EXPECT_LE (ServiceExchange::countRunning(), 1);
    expectNoExchangeLeft();
    EXPECT_EQ (delivered, editors);

    // The next editor, a day's check done, starts nothing.
    UpdateCheckClient::checkForUpdateAsync ("1.0.1", [&delivered] (const UpdateCheckClient::Result&) { ++delivered; });
    EXPECT_EQ (ServiceExchange::countRunning(), 0);
    expectNoExchangeLeft();
    EXPECT_EQ (delivered, editors);
}

// Instances in one host writing the state file at once keep each other's
// keys: a dismissal is never lost to another instance's check.
TEST_F (UpdateCheckFixture, ConcurrentWritersKeepEachOthersKeys)
{
    constexpr int rounds = 20, writers = 8;
    for (int round = 0; round < rounds; ++round)
    {
        stateFile.deleteFile();
        std::vector<std::thread> threads;
        for (int i = 0; i < writers; ++i)
            threads.emplace_back (
                [i]
                {
                    if (i % 2 == 0)
                        UpdateCheckClient::dismissVersion ("1.0." + juce::String (i));
                    else
                        UpdateCheckClient::recordCheckTime();
                });
        for (auto& t : threads)
            t.join();
        EXPECT_TRUE (UpdateCheckClient::loadDismissedVersion().startsWith ("1.0.")) << "round " << round;
        EXPECT_GT (UpdateCheckClient::loadLastCheckTimestamp(), 0) << "round " << round;
    }
}

TEST (ServiceExchange, TheLastInstanceGoingCancelsExchangesInFlight)
{
    ReferenceService service ({ "--misbehave", "hang" });
    {
        const auto stateFile = UpdateCheckClient::getStateFile();
        const auto saved = stateFile.loadFileAsString();
        stateFile.deleteFile();

        auto harness = std::make_unique<ProcessorHarness>();
        std::optional<FeedbackClient::Result> outcome;
        (new FeedbackClient (
             FeedbackClient::buildFeedbackPayload ("other", "x", juce::PluginHostType().getHostDescription()),
             [&outcome] (FeedbackClient::Result r) { outcome = r; }))
            ->startThread();
        UpdateCheckClient::checkForUpdateAsync ("1.0.1", [] (const UpdateCheckClient::Result&) {});
        ASSERT_TRUE (pumpUntil ([] { return ServiceExchange::countRunning() == 2; }));
        pumpMessages (200);  // both are waiting for the silent service
        EXPECT_EQ (ServiceExchange::countRunning(), 2);

        harness.reset();  // the last instance: returns once both threads have ended
        EXPECT_EQ (ServiceExchange::countRunning(), 0);

        expectNoExchangeLeft();
        EXPECT_FALSE (outcome.has_value());  // a cancelled exchange reports nothing
        stateFile.replaceWithText (saved);
    }
}

}  // namespace
}  // namespace vi1
