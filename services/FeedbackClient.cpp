#include "FeedbackClient.h"

#include "ServiceTransport.h"

#include "plugin/PluginIdentity.h"

#include <juce_audio_processors/juce_audio_processors.h>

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

juce::String FeedbackClient::buildFeedbackPayload (const juce::String& category, const juce::String& message)
{
    auto object = juce::DynamicObject::Ptr (new juce::DynamicObject());
    object->setProperty ("category", category);
    object->setProperty ("message", message);
    object->setProperty ("plugin_name", PluginIdentity::name);
    object->setProperty ("plugin_version", PluginIdentity::version);
    object->setProperty ("os_name", juce::SystemStats::getOperatingSystemName());
    object->setProperty ("daw_name", juce::PluginHostType().getHostDescription());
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
