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
    auto stream = ServiceTransport::createPostStream (ServiceTransport::feedbackPath, payload);
    recordStream (stream.get());
    const bool connected = ServiceTransport::connectStream (*stream);

    if (shouldStop())
    {
        recordStream (nullptr);
        postSelfDeletion();
        return;
    }

    if (! connected)
    {
        recordStream (nullptr);
        deliverResult ({ false, "network_unreachable" });
        return;
    }

    juce::String body;
    const bool complete = ServiceTransport::readBody (*stream, maxResponseBytes, body);
    recordStream (nullptr);

    if (shouldStop())
    {
        postSelfDeletion();
        return;
    }

    deliverResult (complete ? judgeResponse (body) : Result { false, "bad_response" });
    // The stream is deleted here, closing the connection.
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
