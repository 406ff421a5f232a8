#include "FeedbackClient.h"

#include "ServiceTransport.h"

#include "PluginIdentity.h"

namespace vi1
{
FeedbackClient::FeedbackClient (const juce::String& payloadText, std::function<void (Result)> resultCallback)
    : ServiceExchange ("VI1_FeedbackClient"), payload (payloadText), onResult (std::move (resultCallback))
{
}

FeedbackClient::~FeedbackClient()
{
    stopExchangeThread();
}

juce::String FeedbackClient::buildFeedbackPayload (const juce::String& category, const juce::String& message,
                                                   const juce::String& hostName)
{
    // Control characters other than tab and line breaks are left out of the
    // text: they mean nothing in feedback, and the framework writes BEL as
    // "\a", which is not JSON, so the service would refuse the whole message.
    juce::String text;
    for (auto c : message)
        if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r')
            text += juce::String::charToString (c);

    auto object = juce::DynamicObject::Ptr (new juce::DynamicObject());
    object->setProperty ("category", category);
    object->setProperty ("message", text);
    object->setProperty ("plugin_name", PluginIdentity::name);
    object->setProperty ("plugin_version", PluginIdentity::version);
    object->setProperty ("os_name", juce::SystemStats::getOperatingSystemName());
    object->setProperty ("daw_name", hostName);
    return juce::JSON::toString (juce::var (object.get()));
}

FeedbackClient::Result FeedbackClient::judgeResponse (const juce::String& body)
{
    const auto response = ServiceTransport::parseResponseObject (body);
    if (response.isVoid())
        return { false, "bad_response" };

    // A missing signature is no signature: anyone answering in the service's
    // place could otherwise skip the check by leaving it out.
    if (! ServiceTransport::hasValidSignature (response))
        return { false, "bad_signature" };

    const auto status = response["status"].toString();
    return { status == "ok" || status == "success", response["message"].toString() };
}

void FeedbackClient::run()
{
    // The HTTP status is not looked at: refusals come signed, with a status
    // of their own, and are shown as the service words them.
    const auto reply = ServiceTransport::exchange (
        ServiceTransport::feedbackPath, payload, [this] (juce::WebInputStream* stream) { recordStream (stream); },
        [this] { return shouldStop(); });

    if (shouldStop())
    {
        postSelfDeletion();
        return;
    }

    if (! reply.connected)
        deliverResult ({ false, "network_unreachable" });
    else
        deliverResult (reply.complete ? judgeResponse (reply.body) : Result { false, "bad_response" });
}

void FeedbackClient::deliverResult (Result result)
{
    postToMessageThread (
        [callback = onResult, result]
        {
            if (callback)
                callback (result);
        });
}

void FeedbackClient::postSelfDeletion()
{
    postToMessageThread ({});
}

}  // namespace vi1
