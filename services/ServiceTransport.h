#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace vi1
{
// Every exchange with the maker's web service has one shape: POST one JSON
// object over HTTPS, read back one JSON object whose "status", "message" and
// "user" are signed with HMAC-SHA-256 under a key shared with the service.
// Stateless; callable from any thread (the clients call it from their own).
class ServiceTransport
{
public:
    ServiceTransport() = delete;

    static constexpr const char* feedbackPath = "/v1/vi1/feedback";
    static constexpr const char* latestVersionPath = "/v1/vi1/latest-version";

    // A service that accepts a connection and then says nothing must not hold
    // a thread for ever: connecting gives up after this, and so does a read
    // that receives less than 100 bytes per second for this long.
    static constexpr int connectionTimeoutMs = 10000;

    // The texts the build stores scrambled (each byte exclusive-or the mask).
    static juce::String unscramble (const unsigned char* table, int size);
    static juce::String getServiceHost();
    static juce::String getBaseUrl();  // "https://" + host, no trailing "/"
    static juce::String getSigningKey();
    static juce::String getReleaseDomain();
    static juce::String getHomepageUrl();
    static juce::String getCommunityUrl();

    // A POST stream for base URL + path carrying the JSON text, with the one
    // header "Content-Type: application/json"; not yet connected.
    static std::unique_ptr<juce::WebInputStream> createPostStream (const juce::String& path,
                                                                   const juce::String& jsonText);

    // True when connect() reached the service: JUCE's curl stream also returns
    // true from connect() when the transfer failed, and says so in isError().
    static bool connectStream (juce::WebInputStream& stream);

    // Reads the body into `body` (decoded as the framework reads text) unless
    // it is larger than maxBytes: false then, after reading at most one byte
    // more, so that an endless answer cannot fill the memory.
    static bool readBody (juce::InputStream& stream, int maxBytes, juce::String& body);

    // Answers are a few hundred bytes; a body beyond this is no answer.
    static constexpr int maxAnswerBytes = 65536;

    // One exchange, as both clients make it: POST the JSON text to base URL +
    // path and read the answer's body, at most maxAnswerBytes. The stream is
    // handed to recordStream while it connects and reads (and nullptr after),
    // so that another thread can cancel it; once shouldStop() says so after
    // connecting, the body is not read.
    struct Reply
    {
        bool connected = false;  // the service was reached and answered
        int status = 0;          // the HTTP status, when connected
        bool complete = false;   // the whole body was read, within the bound
        juce::String body;

        bool isSuccessStatus() const { return status >= 200 && status <= 299; }
    };
    static Reply exchange (const juce::String& path, const juce::String& jsonText,
                           const std::function<void (juce::WebInputStream*)>& recordStream,
                           const std::function<bool()>& shouldStop);

    // The parsed body when it is a JSON object (or array), else a void var.
    static juce::var parseResponseObject (const juce::String& body);

    // JSON text parsed by the framework, or a void var when its arrays and
    // objects nest deeper than maxJsonDepth, when it is not UTF-8, or when a
    // number has more digits than the parser can add up without overflow. The framework's parser recurses
    // once per level, so a text of a few thousand "[" would overflow the
    // stack of the thread that parses it; everything this system reads is
    // flat, so the bound never refuses a real answer or state file.
    static juce::var parseBoundedJson (const juce::String& text);
    static constexpr int maxJsonDepth = 32;

    // Lenient check: passes when "signature" is missing or empty, or matches.
    static bool verifyResponseSignature (const juce::var& response);

    // Strict check: "signature" must be present and match.
    static bool hasValidSignature (const juce::var& response);

    // HMAC-SHA-256 (RFC 2104) of the text's UTF-8 bytes under the key's, as 64
    // lowercase hexadecimal digits.
    static juce::String hmacSha256Hex (const juce::String& key, const juce::String& text);
    static juce::String hmacSha256Hex (const juce::MemoryBlock& key, const juce::MemoryBlock& message);

    // "status|message|user" of a response, the text the service signs.
    static juce::String signedText (const juce::var& response);

    // Case-insensitive comparison of two hexadecimal digests whose time does
    // not depend on where they differ.
    static bool digestsMatch (const juce::String& computed, const juce::String& received);
};

}  // namespace vi1
