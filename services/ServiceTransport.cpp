#include "ServiceTransport.h"

#include "ServiceSettings.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cstring>
#include <limits>

namespace vi1
{
namespace
{
constexpr int hmacBlockSize = 64;
[[maybe_unused]] constexpr int sha256Size = 32;  // checked in debug builds
constexpr juce::uint8 innerPad = 0x36;
constexpr juce::uint8 outerPad = 0x5c;
}  // namespace

juce::String ServiceTransport::unscramble (const unsigned char* table, int size)
{
    juce::String text;
    for (int i = 0; i < size; ++i)
    {
        const auto code = (juce::juce_wchar) (table[i] ^ ServiceSettings::scrambleMask);
        if (code != 0)
            text += juce::String::charToString (code);
    }
    return text;
}

juce::String ServiceTransport::getServiceHost()
{
    return unscramble (ServiceSettings::serviceHostTable, ServiceSettings::serviceHostSize);
}

juce::String ServiceTransport::getBaseUrl()
{
#if VI1_SERVICE_TEST_HOOKS
    // Test trees only: the tests' reference service on loopback.
    const auto testUrl = juce::SystemStats::getEnvironmentVariable ("VI1_TEST_SERVICE_URL", {});
    if (testUrl.isNotEmpty())
        return testUrl;
#endif
    return "https://" + getServiceHost();
}

juce::String ServiceTransport::getSigningKey()
{
    return unscramble (ServiceSettings::signingKeyTable, ServiceSettings::signingKeySize);
}

juce::String ServiceTransport::getReleaseDomain()
{
    return unscramble (ServiceSettings::releaseDomainTable, ServiceSettings::releaseDomainSize);
}

juce::String ServiceTransport::getHomepageUrl()
{
    return unscramble (ServiceSettings::homepageTable, ServiceSettings::homepageSize);
}

juce::String ServiceTransport::getCommunityUrl()
{
    return unscramble (ServiceSettings::communityTable, ServiceSettings::communitySize);
}

std::unique_ptr<juce::WebInputStream> ServiceTransport::createPostStream (const juce::String& path,
                                                                          const juce::String& jsonText)
{
    const auto utf8 = jsonText.toUTF8();
    const juce::MemoryBlock body (utf8.getAddress(), utf8.sizeInBytes() - 1);  // without the terminating zero
    const auto url = juce::URL (getBaseUrl() + path).withPOSTData (body);

    auto stream = std::make_unique<juce::WebInputStream> (url, true);
    stream->withExtraHeaders ("Content-Type: application/json");
    int timeoutMs = connectionTimeoutMs;
#if VI1_SERVICE_TEST_HOOKS
    // Test trees only: a shorter time-out, so that a silent service is given up quickly.
    timeoutMs = juce::SystemStats::getEnvironmentVariable ("VI1_TEST_SERVICE_TIMEOUT_MS", juce::String (timeoutMs))
                    .getIntValue();
#endif
    stream->withConnectionTimeout (timeoutMs);
    // The service answers where it was asked: a redirect would carry the
    // user's text elsewhere, perhaps unencrypted.
    stream->withNumRedirectsToFollow (0);
    return stream;
}

ServiceTransport::Reply ServiceTransport::exchange (const juce::String& path, const juce::String& jsonText,
                                                    const std::function<void (juce::WebInputStream*)>& recordStream,
                                                    const std::function<bool()>& shouldStop)
{
    Reply reply;
    auto stream = createPostStream (path, jsonText);
    recordStream (stream.get());
    reply.connected = connectStream (*stream);
    if (reply.connected)
        reply.status = stream->getStatusCode();
    if (reply.connected && ! shouldStop())
        reply.complete = readBody (*stream, maxAnswerBytes, reply.body);
    recordStream (nullptr);
    return reply;
    // The stream is deleted here, closing the connection.
}

bool ServiceTransport::connectStream (juce::WebInputStream& stream)
{
    return stream.connect (nullptr) && ! stream.isError();
}

bool ServiceTransport::readBody (juce::InputStream& stream, int maxBytes, juce::String& body)
{
    juce::MemoryBlock data;
    constexpr int chunkBytes = 8192;
    char chunk[chunkBytes];
    while ((int) data.getSize() <= maxBytes)
    {
        const int wanted = juce::jmin (chunkBytes, maxBytes + 1 - (int) data.getSize());
        const int got = stream.read (chunk, wanted);
        if (got <= 0)
            break;
        data.append (chunk, (size_t) got);
    }
    if ((int) data.getSize() > maxBytes)
        return false;
    body = juce::String::createStringFromData (data.getData(), (int) data.getSize());
    return true;
}

juce::var ServiceTransport::parseBoundedJson (const juce::String& text)
{
    // Text that is not valid UTF-8 is no answer and no state file of ours;
    // the framework's character iteration could run past its end.
    const char* raw = text.toRawUTF8();
    const auto bytes = std::strlen (raw);
    if (bytes > (size_t) std::numeric_limits<int>::max() || ! juce::CharPointer_UTF8::isValidString (raw, (int) bytes))
        return {};

    // Byte by byte (brackets, quotes, digits and the backslash are ASCII, and
    // no byte of a multi-byte character equals one). Brackets inside strings
    // do not nest; a backslash escapes the next character of a string. The
    // framework also reads a number's digits into a 64-bit integer without a
    // bound (signed overflow): more digits in a row than one holds safely are
    // refused too; a time in seconds has ten.
    constexpr int longestDigitRun = 18;
    int depth = 0, digitRun = 0;
    bool inString = false, escaped = false;
    for (const char* p = raw; *p != 0; ++p)
    {
        const char c = *p;
        digitRun = ! inString && c >= '0' && c <= '9' ? digitRun + 1 : 0;
        if (digitRun > longestDigitRun)
            return {};
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            if (++depth > maxJsonDepth)
                return {};
        }
        else if (c == ']' || c == '}')
            --depth;
    }
    return juce::JSON::parse (text);
}

juce::var ServiceTransport::parseResponseObject (const juce::String& body)
{
    auto parsed = parseBoundedJson (body);
    return parsed.isObject() || parsed.isArray() ? parsed : juce::var();
}

juce::String ServiceTransport::signedText (const juce::var& response)
{
    return response["status"].toString() + "|" + response["message"].toString() + "|" + response["user"].toString();
}

juce::String ServiceTransport::hmacSha256Hex (const juce::String& key, const juce::String& text)
{
    const auto keyUtf8 = key.toUTF8();
    const auto textUtf8 = text.toUTF8();
    return hmacSha256Hex (juce::MemoryBlock (keyUtf8.getAddress(), keyUtf8.sizeInBytes() - 1),
                          juce::MemoryBlock (textUtf8.getAddress(), textUtf8.sizeInBytes() - 1));
}

juce::String ServiceTransport::hmacSha256Hex (const juce::MemoryBlock& key, const juce::MemoryBlock& message)
{
    // The key block: the key itself, or its digest when longer than a block,
    // padded with zero bytes.
    juce::uint8 block[hmacBlockSize] = {};
    if (key.getSize() > (size_t) hmacBlockSize)
    {
        const auto digest = juce::SHA256 (key).getRawData();
        std::memcpy (block, digest.getData(), digest.getSize());
    }
    else if (key.getSize() > 0)
    {
        std::memcpy (block, key.getData(), key.getSize());
    }

    // SHA-256 of (key block exclusive-or pad) followed by the data.
    const auto digestOf = [&block] (juce::uint8 pad, const void* data, size_t size)
    {
        juce::MemoryBlock padded (hmacBlockSize);
        auto* bytes = static_cast<juce::uint8*> (padded.getData());
        for (int i = 0; i < hmacBlockSize; ++i)
            bytes[i] = (juce::uint8) (block[i] ^ pad);
        padded.append (data, size);
        return juce::SHA256 (padded).getRawData();
    };

    const auto innerDigest = digestOf (innerPad, message.getData(), message.getSize());
    jassert ((int) innerDigest.getSize() == sha256Size);
    const auto outerDigest = digestOf (outerPad, innerDigest.getData(), innerDigest.getSize());
    return juce::String::toHexString (outerDigest.getData(), (int) outerDigest.getSize(), 0);
}

bool ServiceTransport::digestsMatch (const juce::String& computed, const juce::String& received)
{
    // Both sides lowered first; the lengths are public (64 digits).
    const auto lowerComputed = computed.toLowerCase();
    const auto lowerReceived = received.toLowerCase();
    const auto a = lowerComputed.toUTF8();
    const auto b = lowerReceived.toUTF8();
    const auto size = a.sizeInBytes();
    if (size != b.sizeInBytes())
        return false;
    unsigned difference = 0;
    for (size_t i = 0; i < size; ++i)
        difference |= (unsigned) (a.getAddress()[i] ^ b.getAddress()[i]);
    return difference == 0;
}

bool ServiceTransport::verifyResponseSignature (const juce::var& response)
{
    const auto signature = response["signature"].toString();
    if (signature.isEmpty())
        return true;
    return digestsMatch (hmacSha256Hex (getSigningKey(), signedText (response)), signature);
}

bool ServiceTransport::hasValidSignature (const juce::var& response)
{
    return response["signature"].toString().isNotEmpty() && verifyResponseSignature (response);
}

}  // namespace vi1
