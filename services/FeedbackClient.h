#pragma once

#include "ServiceExchange.h"

#include <functional>

namespace vi1
{
// Sends one piece of feedback to the maker's service on a thread of its own
// and hands the outcome to the message thread. It owns itself: start it with
// startThread() and forget it; the one message its run posts calls onResult
// (if set) and deletes it.
class FeedbackClient : public ServiceExchange
{
public:
    struct Result
    {
        bool accepted = false;
        // The service's "message" when the answer was signed correctly
        // (accepted or refused), else "network_unreachable", "bad_response" or
        // "bad_signature".
        juce::String message;
    };

    FeedbackClient (const juce::String& payload, std::function<void (Result)> onResult);
    ~FeedbackClient() override;

    void run() override;

    // The request object: "category", "message", "plugin_name",
    // "plugin_version", "os_name", "daw_name", in that order, as JSON text in
    // the framework's multi-line layout. hostName is the host as the plug-in
    // framework detects it ("Unknown" when it does not recognise it).
    static juce::String buildFeedbackPayload (const juce::String& category, const juce::String& message,
                                              const juce::String& hostName);

    // How an answer body is judged (the HTTP status is not looked at).
    static Result judgeResponse (const juce::String& body);

private:
    void deliverResult (Result result);
    void postSelfDeletion();

    const juce::String payload;
    const std::function<void (Result)> onResult;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FeedbackClient)
};

}  // namespace vi1
