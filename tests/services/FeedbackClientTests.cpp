// The feedback client without a network: how an answer is judged and what
// the request carries.

#include "SignedAnswer.h"

#include "services/FeedbackClient.h"
#include "services/ServiceTransport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

namespace vi1
{
namespace
{
TEST (FeedbackClient, AnswersAreJudgedByTheirBodyAndSignature)
{
    struct Case
    {
        juce::String body;
        bool accepted;
        juce::String message;
    };
    const auto signature = juce::JSON::parse (signedAnswer ("ok", "Thanks"))["signature"].toString();
    const Case cases[] = {
        { signedAnswer ("ok", "Thanks"), true, "Thanks" },
        { signedAnswer ("success", ""), true, "" },
        { signedAnswer ("OK", "Thanks"), false, "Thanks" },  // status is case-sensitive
        { signedAnswer ("error", "Message too long"), false, "Message too long" },
        { signedAnswer ("error", "", false), false, "" },
        { "{\"status\": \"ok\", \"message\": \"Thanks\"}", false, "bad_signature" },  // unsigned
        { "{\"status\": \"ok\", \"message\": \"Thanks\", \"user\": \"\", \"signature\": \"" + signature.toUpperCase()
              + "\"}",
          true, "Thanks" },
        { "{\"status\": \"ok\", \"message\": \"Thanks!\", \"user\": \"\", \"signature\": \"" + signature + "\"}", false,
          "bad_signature" },
        { "{\"status\": 1, \"message\": \"\", \"user\": \"\", \"signature\": \""
              + ServiceTransport::hmacSha256Hex (ServiceTransport::getSigningKey(), "1||") + "\"}",
          false, "" },  // a number reads as its text and is never acceptance
        { "[]", false, "bad_signature" },
        { "", false, "bad_response" },
        { "null", false, "bad_response" },
        { "<html>Bad gateway</html>", false, "bad_response" },
    };
    for (const auto& c : cases)
    {
        const auto result = FeedbackClient::judgeResponse (c.body);
        EXPECT_EQ (result.accepted, c.accepted) << c.body;
        EXPECT_EQ (result.message, c.message) << c.body;
    }
}

TEST (FeedbackClient, PayloadHasTheSixKeysInOrder)
{
    const auto json =
        FeedbackClient::buildFeedbackPayload ("bug", "Line one\nline two", juce::PluginHostType().getHostDescription());
    const auto parsed = juce::JSON::parse (json);
    auto* object = parsed.getDynamicObject();
    ASSERT_NE (object, nullptr);

    const char* expectedKeys[] = { "category", "message", "plugin_name", "plugin_version", "os_name", "daw_name" };
    const auto& properties = object->getProperties();
    ASSERT_EQ (properties.size(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (properties.getName (i).toString(), expectedKeys[i]);
    EXPECT_EQ (parsed["category"].toString(), "bug");
    EXPECT_EQ (parsed["message"].toString(), "Line one\nline two");
    EXPECT_EQ (parsed["plugin_name"].toString(), "VI-1");
    EXPECT_EQ (parsed["plugin_version"].toString(), "1.0.1");
    EXPECT_EQ (parsed["os_name"].toString(), juce::SystemStats::getOperatingSystemName());
    EXPECT_EQ (parsed["daw_name"].toString(), "Unknown");  // a test binary is no host the framework knows
    EXPECT_TRUE (json.containsChar ('\n'));                // the framework's multi-line layout
}

// The framework writes BEL as "\a", which is not JSON: the service refused
// any message holding one. Control characters leave the text; tab and line
// breaks stay.
TEST (FeedbackClient, ControlCharactersLeaveTheTextAndTheJsonStaysValid)
{
    const auto json = FeedbackClient::buildFeedbackPayload (
        "bug", juce::String ("ring\a the\x01 bell\x1b\tthen\r\nstop"), juce::PluginHostType().getHostDescription());
    EXPECT_FALSE (json.contains ("\\a")) << json;
    for (auto c : json)
        EXPECT_TRUE (c >= 0x20 || c == '\n' || c == '\r') << (int) c;  // the layout's own line breaks only
    EXPECT_EQ (juce::JSON::parse (json)["message"].toString(), "ring the bell\tthen\r\nstop");
}

}  // namespace
}  // namespace vi1
