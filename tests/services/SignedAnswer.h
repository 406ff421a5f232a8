#pragma once

#include "services/ServiceTransport.h"

#include <juce_core/juce_core.h>

namespace vi1
{
// An answer as the service writes it, signed with the plug-in's own key.
inline juce::String signedAnswer (const juce::String& status, const juce::String& message, bool withMessage = true)
{
    auto object = juce::DynamicObject::Ptr (new juce::DynamicObject());
    object->setProperty ("status", status);
    if (withMessage)
        object->setProperty ("message", message);
    object->setProperty ("user", "");
    object->setProperty ("signature",
                         ServiceTransport::hmacSha256Hex (ServiceTransport::getSigningKey(),
                                                          status + "|" + (withMessage ? message : "") + "|"));
    return juce::JSON::toString (object.get());
}

}  // namespace vi1
