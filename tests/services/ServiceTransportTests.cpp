// The exchange's one shape without a network: the signature (HMAC-SHA-256
// against published answers), the scrambled settings, and the bounded JSON
// parse every answer and state file goes through.

#include "SignedAnswer.h"

#include "services/ServiceTransport.h"

#include <cstring>

#include <gtest/gtest.h>

namespace vi1
{
namespace
{
juce::MemoryBlock repeated (int value, int count)
{
    juce::MemoryBlock block ((size_t) count);
    block.fillWith ((juce::uint8) value);
    return block;
}

juce::MemoryBlock text (const char* t)
{
    return juce::MemoryBlock (t, std::strlen (t));
}

TEST (ServiceTransport, HmacSha256MatchesKnownAnswers)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock key, message;
        const char* digest;
    };
    const Case cases[] = {
        // RFC 4231, test cases 1, 2, 6 and 7 (6 and 7: a 131-byte key, hashed first).
        { "rfc4231 #1", repeated (0x0b, 20), text ("Hi There"),
          "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7" },
        { "rfc4231 #2", text ("Jefe"), text ("what do ya want for nothing?"),
          "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843" },
        { "rfc4231 #6", repeated (0xaa, 131), text ("Test Using Larger Than Block-Size Key - Hash Key First"),
          "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54" },
        { "rfc4231 #7", repeated (0xaa, 131),
          text ("This is a test using a larger than block-size key and a larger than block-size data. The key needs "
                "to be hashed before being used by the HMAC algorithm."),
          "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2" },
        // A key of exactly one block is used as it is; 66 bytes are hashed
        // (values from Python's hmac module).
        { "64-byte key", text ("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"),
          text ("ok|Thank you|"), "b8a4201fb64a4bc4cad75198acf1f171802a874dfc8dc6e77352afbdbe7f79d8" },
        { "empty key and text", {}, {}, "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ServiceTransport::hmacSha256Hex (c.key, c.message), c.digest) << c.name;

    // The text form signs UTF-8: "é" is two bytes, so this key is 66 bytes long.
    EXPECT_EQ (ServiceTransport::hmacSha256Hex (
                   juce::String::repeatedString ("x", 64) + juce::String::fromUTF8 ("\xc3\xa9"), "ok||"),
               "9ae0ad71281929acd8f41110947037b4cac32294dc0d73c32a26048691f46d4d");
}

TEST (ServiceTransport, SettingsAreRebuiltFromTheirTables)
{
    EXPECT_EQ (ServiceTransport::getBaseUrl(), "https://" + ServiceTransport::getServiceHost());
    EXPECT_EQ (ServiceTransport::getSigningKey().length(), 64);
    EXPECT_EQ (ServiceTransport::getSigningKey(), juce::File (VI1_SIGNING_KEY_FILE).loadFileAsString().trim());
    EXPECT_EQ (ServiceTransport::getServiceHost(), VI1_EXPECTED_SERVICE_HOST);

    // Each byte exclusive-or the mask; a byte that unscrambles to 0 adds nothing.
    const unsigned char table[] = { (unsigned char) ('h' ^ 0xa7), 0xa7, (unsigned char) ('i' ^ 0xa7) };
    EXPECT_EQ (ServiceTransport::unscramble (table, 3), "hi");
}

TEST (ServiceTransport, OnlyObjectsAndArraysPassTheParse)
{
    const std::pair<const char*, bool> cases[] = {
        { "{}", true },      { "[]", true },    { "{\"status\": \"ok\"}", true },
        { "", false },       { "null", false }, { "42", false },
        { "\"ok\"", false }, { "true", false }, { "not json", false },
    };
    for (const auto& [body, passes] : cases)
        EXPECT_EQ (! ServiceTransport::parseResponseObject (body).isVoid(), passes) << body;
}

// A hostile answer nested deep enough would overflow the parsing thread's
// stack (64 KiB of "[" fit under the answer cap); it reads as no answer. The
// depth counts only brackets outside strings.
TEST (ServiceTransport, DeeplyNestedJsonIsRefusedBeforeTheParserSeesIt)
{
    const auto nested = [] (int levels)
    { return juce::String::repeatedString ("[", levels) + juce::String::repeatedString ("]", levels); };
    const auto bound = ServiceTransport::maxJsonDepth;
    const std::pair<juce::String, bool> cases[] = {
        { nested (bound), true },
        { nested (bound + 1), false },
        { juce::String::repeatedString ("[", 65536), false },  // the whole answer cap, unclosed
        { juce::String::repeatedString ("{\"a\":", 100000), false },
        { "{\"message\": \"" + juce::String::repeatedString ("[{", 1000) + "\", \"status\": \"ok\"}", true },
        { "{\"message\": \"a \\\" [[[\", \"status\": \"ok\"}", true },  // an escaped quote stays inside
        // Not UTF-8 (a lead byte whose sequence runs past the end, a stray
        // continuation byte): the framework's character iteration could read
        // past the text.
        { juce::String (juce::CharPointer_UTF8 ("{\"message\": \"\xf7\"}")), false },
        { juce::String (juce::CharPointer_UTF8 ("{\"sig\x87nature\": \"ab\"}")), false },
        { juce::String (juce::CharPointer_UTF8 ("{\"message\": \"caf\xc3\xa9\"}")), true },
        // Digits the parser would add up past 64 bits (signed overflow); in a
        // string they are text.
        { "{\"lastCheckTimestamp\": 1702222222222222222222}", false },
        { "{\"lastCheckTimestamp\": 170222222222222222}", true },
        { "{\"message\": \"1702222222222222222222\"}", true },
    };
    for (const auto& [body, passes] : cases)
        EXPECT_EQ (! ServiceTransport::parseResponseObject (body).isVoid(), passes) << body.substring (0, 80);
}

TEST (ServiceTransport, SignatureCheckIsCaseBlindAndOnlyTheStrictOneNeedsASignature)
{
    auto answer = juce::JSON::parse (signedAnswer ("ok", "Thank you"));
    EXPECT_TRUE (ServiceTransport::hasValidSignature (answer));

    auto* object = answer.getDynamicObject();
    object->setProperty ("signature", object->getProperty ("signature").toString().toUpperCase());
    EXPECT_TRUE (ServiceTransport::hasValidSignature (answer));

    object->setProperty ("message", "Thank you!");  // any signed part changed
    EXPECT_FALSE (ServiceTransport::hasValidSignature (answer));
    EXPECT_FALSE (ServiceTransport::verifyResponseSignature (answer));

    object->removeProperty ("signature");
    EXPECT_TRUE (ServiceTransport::verifyResponseSignature (answer));  // the lenient rule
    EXPECT_FALSE (ServiceTransport::hasValidSignature (answer));

    EXPECT_TRUE (ServiceTransport::digestsMatch ("00ff", "00FF"));
    EXPECT_FALSE (ServiceTransport::digestsMatch ("00ff", "00fe"));
    EXPECT_FALSE (ServiceTransport::digestsMatch ("00ff", "00ff0"));
    EXPECT_FALSE (ServiceTransport::digestsMatch ("00ff", ""));
}

}  // namespace
}  // namespace vi1
