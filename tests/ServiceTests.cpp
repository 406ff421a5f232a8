// The online services without a network: the signature and the judging of
// answers, the update check's version rule, release addresses and state file,
// the status banner, the feedback form, and how the editor wires them.

#include "EditorProbe.h"
#include "MessageLoop.h"

#include "editor/FeedbackDialog.h"
#include "editor/StatusBanner.h"
#include "services/BrowserLauncher.h"
#include "services/FeedbackClient.h"
#include "services/ServiceTransport.h"
#include "services/UpdateCheckClient.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vi1
{
namespace
{
using namespace EditorTesting;

// Builds a block of `count` bytes that all hold `value`, the form the HMAC key cases below need
// for keys such as twenty equal bytes.
juce::MemoryBlock repeated (int value, int count)
{
    juce::MemoryBlock block ((size_t) count);
    block.fillWith ((juce::uint8) value);
    return block;
}

// The bytes of a C string without its terminating zero, so the digest covers exactly `strlen`
// bytes and an empty literal gives an empty block.
juce::MemoryBlock text (const char* t)
{
    return juce::MemoryBlock (t, std::strlen (t));
}

// An answer as the service writes it, signed with the plug-in's own key.
juce::String signedAnswer (const juce::String& status, const juce::String& message, bool withMessage = true)
{
    // The keys go in the order status, message, user, signature. The signed text is status,
    // message and an empty user joined by "|".
    auto object = juce::DynamicObject::Ptr (new juce::DynamicObject());
    object->setProperty ("status", status);
    if (withMessage)
        object->setProperty ("message", message);
    object->setProperty ("user", "");
    // Signed under the build's own key, so these answers pass exactly the checks a real answer
    // from the service would pass. Without a message the signed text still has an empty middle
    // part, so the signature matches what the judging test expects.
    object->setProperty ("signature",
                         ServiceTransport::hmacSha256Hex (ServiceTransport::getSigningKey(),
                                                          status + "|" + (withMessage ? message : "") + "|"));
    // Returned as JSON text, so each case goes through the same parse a received body does.
    return juce::JSON::toString (object.get());
}

//==============================================================================
TEST (ServiceTransport, HmacSha256MatchesKnownAnswers)
{
    // One known-answer case: a name for the failure output, raw key and message bytes, and the
    // expected digest in lowercase.
    struct Case
    {
        const char* name;
        juce::MemoryBlock key, message;
        const char* digest;
    };
    // Both overlong-key cases use 131 bytes, more than the 64-byte block, so they run the
    // hash-the-key-first path. The "64-byte key" case sits exactly at the block size, and the
    // empty case runs with neither key nor message.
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
    // The block overload is checked directly. Exact string equality also proves the digest is
    // lowercase, and streaming the name shows which case failed.
    for (const auto& c : cases)
        EXPECT_EQ (ServiceTransport::hmacSha256Hex (c.key, c.message), c.digest) << c.name;

    // The text form signs UTF-8: "é" is two bytes, so this key is 66 bytes long.
    EXPECT_EQ (ServiceTransport::hmacSha256Hex (
                   juce::String::repeatedString ("x", 64) + juce::String::fromUTF8 ("\xc3\xa9"), "ok||"),
               "9ae0ad71281929acd8f41110947037b4cac32294dc0d73c32a26048691f46d4d");
}

// The settings come out of scrambled tables at run time. These checks compare them with values the
// build passes in through its compile definitions.
TEST (ServiceTransport, SettingsAreRebuiltFromTheirTables)
{
    EXPECT_EQ (ServiceTransport::getBaseUrl(), "https://" + ServiceTransport::getServiceHost());
    EXPECT_EQ (ServiceTransport::getSigningKey().length(), 64);
    // The unscrambled key must equal the trimmed contents of the file the build names. A wrong
    // mask or table therefore fails here, not at the first exchange with the service.
    EXPECT_EQ (ServiceTransport::getSigningKey(), juce::File (VI1_SIGNING_KEY_FILE).loadFileAsString().trim());
    EXPECT_EQ (ServiceTransport::getServiceHost(), VI1_EXPECTED_SERVICE_HOST);

    // Each byte exclusive-or the mask; a byte that unscrambles to 0 adds nothing.
    const unsigned char table[] = { (unsigned char) ('h' ^ 0xa7), 0xa7, (unsigned char) ('i' ^ 0xa7) };
    // The middle byte equals the mask, so it unscrambles to zero and is skipped. Three bytes in
    // give two characters out, "hi".
    EXPECT_EQ (ServiceTransport::unscramble (table, 3), "hi");
}

// JSON scalars such as `null`, numbers, strings and booleans parse without error, but they are no
// answer, so only objects and arrays come through as non-void.
TEST (ServiceTransport, OnlyObjectsAndArraysPassTheParse)
{
    const std::pair<const char*, bool> cases[] = {
        { "{}", true },      { "[]", true },    { "{\"status\": \"ok\"}", true },
        { "", false },       { "null", false }, { "42", false },
        { "\"ok\"", false }, { "true", false }, { "not json", false },
    };
    // The expectation is that the result is not void, because `parseResponseObject` signals
    // refusal with a void var.
    for (const auto& [body, passes] : cases)
        EXPECT_EQ (! ServiceTransport::parseResponseObject (body).isVoid(), passes) << body;
}

// A hostile answer nested deep enough would overflow the parsing thread's
// stack (64 KiB of "[" fit under the answer cap); it reads as no answer. The
// depth counts only brackets outside strings.
TEST (ServiceTransport, DeeplyNestedJsonIsRefusedBeforeTheParserSeesIt)
{
    // Builds `levels` opening brackets followed by as many closing ones, so `nested(bound)` is
    // nested exactly `maxJsonDepth` deep.
    const auto nested = [] (int levels)
    { return juce::String::repeatedString ("[", levels) + juce::String::repeatedString ("]", levels); };
    // The refusal boundary sits between 32 and 33 levels, and both sides are tested.
    const auto bound = ServiceTransport::maxJsonDepth;
    // The cases cover several things. Depth is counted only outside strings, so brackets inside a
    // message, including after an escaped quote, do not count. An unclosed text the size of the
    // whole answer cap is refused, and so are 100000 nested objects. Bytes that are not valid
    // UTF-8 are refused. A 22-digit number is refused while an 18-digit one is kept, and the same
    // digits inside a string are plain text.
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
    // Only the first 80 characters go into the failure message, because some bodies here are tens
    // of thousands of characters long.
    for (const auto& [body, passes] : cases)
        EXPECT_EQ (! ServiceTransport::parseResponseObject (body).isVoid(), passes) << body.substring (0, 80);
}

// Two signature checks are compared: the strict one must find a matching "signature", the lenient
// one accepts an answer with none.
TEST (ServiceTransport, SignatureCheckIsCaseBlindAndOnlyTheStrictOneNeedsASignature)
{
    // A freshly signed answer passes the strict check before any changes are made.
    auto answer = juce::JSON::parse (signedAnswer ("ok", "Thank you"));
    EXPECT_TRUE (ServiceTransport::hasValidSignature (answer));

    // The var holds a reference to this object, so changing its properties below changes `answer`
    // in place.
    auto* object = answer.getDynamicObject();
    // Only the case of the hexadecimal digits changes, and the answer still passes because digest
    // comparison ignores case.
    object->setProperty ("signature", object->getProperty ("signature").toString().toUpperCase());
    EXPECT_TRUE (ServiceTransport::hasValidSignature (answer));

    // Changing one character of a signed field breaks both checks, because the lenient one still
    // compares a signature that is present.
    object->setProperty ("message", "Thank you!");  // any signed part changed
    EXPECT_FALSE (ServiceTransport::hasValidSignature (answer));
    EXPECT_FALSE (ServiceTransport::verifyResponseSignature (answer));

    // With the signature gone, only the strict check refuses the answer.
    object->removeProperty ("signature");
    EXPECT_TRUE (ServiceTransport::verifyResponseSignature (answer));  // the lenient rule
    EXPECT_FALSE (ServiceTransport::hasValidSignature (answer));

    // `digestsMatch` fails on a single differing digit, on a difference in length and on an empty
    // received digest, and it still ignores case.
    EXPECT_TRUE (ServiceTransport::digestsMatch ("00ff", "00FF"));
    EXPECT_FALSE (ServiceTransport::digestsMatch ("00ff", "00fe"));
    EXPECT_FALSE (ServiceTransport::digestsMatch ("00ff", "00ff0"));
    EXPECT_FALSE (ServiceTransport::digestsMatch ("00ff", ""));
}

// `judgeResponse` turns a body into acceptance plus a message. When the body is refused before its
// content is read, the message is "bad_signature" or "bad_response".
TEST (FeedbackClient, AnswersAreJudgedByTheirBodyAndSignature)
{
    struct Case
    {
        juce::String body;
        bool accepted;
        juce::String message;
    };
    // This signature belongs to "ok|Thanks|". It is reused in the hand-written bodies below to
    // show that it stops matching once the message differs.
    const auto signature = juce::JSON::parse (signedAnswer ("ok", "Thanks"))["signature"].toString();
    // A body that does not parse as an object or array gives "bad_response". An array parses but
    // carries no signature, so it gives "bad_signature". A correctly signed answer passes on to
    // its status: only "ok" and "success", in exactly that case, are acceptance, and its message
    // is passed through either way.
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
    // Both fields are checked for every case, so a refused answer must also carry the expected
    // reason.
    for (const auto& c : cases)
    {
        const auto result = FeedbackClient::judgeResponse (c.body);
        EXPECT_EQ (result.accepted, c.accepted) << c.body;
        EXPECT_EQ (result.message, c.message) << c.body;
    }
}

// The payload is the JSON text the feedback client sends, built from category, message and host
// description.
TEST (FeedbackClient, PayloadHasTheSixKeysInOrder)
{
    // The test binary's own host description stands in here for the host a plug-in would report.
    const auto json =
        FeedbackClient::buildFeedbackPayload ("bug", "Line one\nline two", juce::PluginHostType().getHostDescription());
    const auto parsed = juce::JSON::parse (json);
    auto* object = parsed.getDynamicObject();
    ASSERT_NE (object, nullptr);

    // The framework's object keeps properties in insertion order, so this checks the exact order
    // in which the payload was built.
    const char* expectedKeys[] = { "category", "message", "plugin_name", "plugin_version", "os_name", "daw_name" };
    const auto& properties = object->getProperties();
    // Exactly six properties: anything extra or missing fails before the per-key checks run.
    ASSERT_EQ (properties.size(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (properties.getName (i).toString(), expectedKeys[i]);
    EXPECT_EQ (parsed["category"].toString(), "bug");
    EXPECT_EQ (parsed["message"].toString(), "Line one\nline two");
    EXPECT_EQ (parsed["plugin_name"].toString(), "VI-1");
    // The version reported is the build's own, so this line moves with each release.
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
    // The input holds BEL, 0x01 and ESC between ordinary words, then a tab and a CR LF pair.
    const auto json = FeedbackClient::buildFeedbackPayload (
        "bug", juce::String ("ring\a the\x01 bell\x1b\tthen\r\nstop"), juce::PluginHostType().getHostDescription());
    // The framework's "\a" escape must not appear, because the service rejects it as JSON.
    EXPECT_FALSE (json.contains ("\\a")) << json;
    for (auto c : json)
        EXPECT_TRUE (c >= 0x20 || c == '\n' || c == '\r') << (int) c;  // the layout's own line breaks only
    // Once parsed, only the three control characters are gone: "bell", ESC and tab become "bell"
    // and tab, and CR LF survives.
    EXPECT_EQ (juce::JSON::parse (json)["message"].toString(), "ring the bell\tthen\r\nstop");
}

//==============================================================================
TEST (UpdateCheck, VersionsCompareNumericallyPartByPart)
{
    // One comparison: whether `latest` counts as newer than `current`.
    struct Case
    {
        const char* latest;
        const char* current;
        bool newer;
    };
    // Worked examples of the part-by-part rule. For "..1" against "0.0.0", the empty parts read as
    // 0, giving 0,0,1 against 0,0,0, so it is newer. A part past the end of the shorter list reads
    // as 0. " 2" skips its space and reads as 2. "abc" reads as 0, which equals 0. Twenty nines
    // stop at 2147483647, which is still above 2147483646.
    const Case cases[] = {
        { "1.0.2", "1.0.1", true },
        { "1.0.1", "1.0.1", false },
        { "1.0.0", "1.0.1", false },
        { "1.0.10", "1.0.9", true },
        { "1.1", "1.0.1", true },
        { "1.0.1.0", "1.0.1", false },
        { "1.0.1", "1.0.1.0", false },
        { "1.0.1.1", "1.0.1", true },
        { "2.0-beta", "2.0", false },
        { "2.0-beta", "1.9", true },
        { "", "", false },
        { "", "1.0.1", false },
        { "..1", "0.0.0", true },
        { " 2", "1", true },
        { "-1", "0", false },
        { "abc", "0", false },
        { "99999999999999999999", "2147483646", true },
    };
    // Both versions go into the failure message, so the failing pair shows up at once.
    for (const auto& c : cases)
        EXPECT_EQ (UpdateCheckClient::isNewerVersion (c.latest, c.current), c.newer) << c.latest << " vs " << c.current;
}

// The release link may go only to https on the release domain or one of its subdomains, and the
// browser's reading of the host must agree with the framework's.
TEST (UpdateCheck, ReleasePageMustBeHttpsOnTheReleaseDomain)
{
    const auto domain = ServiceTransport::getReleaseDomain();
    // Any refused address is replaced by this page on the service's host.
    const auto fallback = "https://" + ServiceTransport::getServiceHost() + "/vi-1";
    // Upper-case host letters pass because hosts are compared in lower case, but the scheme must
    // be exactly "https". A numeric port passes. Suffix tricks such as "evil" written straight in
    // front of the domain are refused. A "#", "?" or "\" ends the browser's host before the
    // domain. User information before "@" is refused, and so is an empty port.
    const std::pair<juce::String, bool> cases[] = {
        { "https://" + domain + "/vi-1/1.0.2", true },
        { "https://downloads." + domain + "/vi-1", true },
        { "https://" + domain.toUpperCase() + "/vi-1", true },
        { "https://" + domain + ":8443/vi-1", true },
        { "HTTPS://" + domain + "/vi-1", false },
        { "http://" + domain + "/vi-1", false },
        { "ftp://" + domain + "/vi-1", false },
        { "https://evil" + domain + "/vi-1", false },
        { "https://" + domain + ".evil.example/vi-1", false },
        { "https://evil.example#." + domain, false },  // a browser would go to evil.example
        { "https://evil.example?." + domain, false },
        { "https://evil.example\\." + domain, false },
        { "https://" + domain + "@evil.example/", false },
        { "https://" + domain + ":x@evil.example/", false },  // the framework's domain rule stops at ":"
        { "https://" + domain + ":443@evil.example/", false },
        { "https://" + domain + ":/vi-1", false },
        { "", false },
        { "not a url", false },
    };
    // Either the offered address comes back unchanged or the fallback does; no partial rewrite is
    // acceptable.
    for (const auto& [offered, accepted] : cases)
        EXPECT_EQ (UpdateCheckClient::chooseReleaseUrl (offered), accepted ? offered : fallback) << offered;
}

// The state file under the tests' temporary HOME, restored afterwards.
struct StateFileFixture : ::testing::Test
{
    // Path and contents are captured when the fixture is built, before the test body touches the
    // file.
    juce::File file = UpdateCheckClient::getStateFile();
    juce::String saved = file.loadFileAsString();
    // The contents captured at the start are written back, so every test leaves the state file as
    // it found it.
    ~StateFileFixture() override { file.replaceWithText (saved); }
};

// The state file's name and its two enclosing folders are fixed, and the file must sit under the
// user's application-data folder.
TEST_F (StateFileFixture, LivesUnderTheUsersApplicationData)
{
    EXPECT_EQ (file.getFileName(), "UpdateState.json");
    EXPECT_EQ (file.getParentDirectory().getFileName(), "VI-1");
    EXPECT_EQ (file.getParentDirectory().getParentDirectory().getFileName(), "WREN AUDIO");
    EXPECT_TRUE (file.isAChildOf (juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)));
}

// Every unreadable file reads as no last check. A following dismissal must then turn it into a
// readable object that holds the dismissed version.
TEST_F (StateFileFixture, UnreadableFilesReadAsEmptyAndAreReplacedByAnObject)
{
    // Besides junk: a file nested deep enough to overflow the parser's stack,
    // and one larger than any this system writes (read no further).
    const juce::String unreadable[] = {
        "",
        "[]",
        "not json",
        "42",
        "{\"lastCheckTimestamp\": \"soon\"}",
        juce::String::repeatedString ("[", 1000000),
        "{\"lastCheckTimestamp\": 1700000000, \"pad\": \"" + juce::String::repeatedString ("x", 5000) + "\"}",
    };
    // The loop covers several kinds of file. The text "soon" reads as a timestamp of 0, but that
    // file is still an object whose keys survive. "[]" and "42" are replaced by a new object. Both
    // the million brackets and the padded file are larger than 4096 bytes, so they are refused
    // before any parse.
    for (const auto& contents : unreadable)
    {
        file.replaceWithText (contents);
        const auto shown = contents.substring (0, 60);
        // A file that cannot be read means checking is due again.
        EXPECT_EQ (UpdateCheckClient::loadLastCheckTimestamp(), 0) << shown;
        UpdateCheckClient::dismissVersion ("1.0.3");
        // The file is read back with the framework's own parser to confirm that what the dismissal
        // wrote is a JSON object.
        const auto reread = juce::JSON::parse (file);
        EXPECT_TRUE (reread.getDynamicObject() != nullptr) << shown;
        EXPECT_EQ (UpdateCheckClient::loadDismissedVersion(), "1.0.3") << shown;
    }

    // A missing file and a folder in the file's place both read as void, because `loadState` needs
    // an existing regular file.
    file.deleteFile();
    EXPECT_TRUE (UpdateCheckClient::loadState().isVoid());
    file.createDirectory();  // a folder where the file should be
    EXPECT_TRUE (UpdateCheckClient::loadState().isVoid());
    // The folder is removed so that the fixture's destructor can write the saved contents back to
    // a plain file.
    file.deleteRecursively();
}

TEST_F (StateFileFixture, DismissingKeepsTheOtherKeys)
{
    // An extra key the client does not know must survive the read, change and replace that a
    // dismissal performs.
    file.replaceWithText ("{\"lastCheckTimestamp\": 1700000000, \"somethingElse\": [1, 2]}");
    UpdateCheckClient::dismissVersion ("1.0.2");
    const auto state = juce::JSON::parse (file);
    // Both the timestamp and the unrelated array come through the rewrite unchanged.
    EXPECT_EQ ((juce::int64) state["lastCheckTimestamp"], (juce::int64) 1700000000);
    EXPECT_EQ (state["dismissedVersion"].toString(), "1.0.2");
    EXPECT_TRUE (state["somethingElse"].isArray());
    // 1700000000 lies in the past, far from more than a day ahead of the clock, so it reads back
    // as written.
    EXPECT_EQ (UpdateCheckClient::loadLastCheckTimestamp(), (juce::int64) 1700000000);
}

//==============================================================================
// A fake xdg-open first on PATH records the arguments it is given.
struct BrowserFixture : ::testing::Test
{
    // The temporary file serves only to get a unique path, where a folder is created.
    juce::TemporaryFile folderName;
    juce::File folder = folderName.getFile();
    juce::File record = folder.getChildFile ("opened.txt");
    // The original PATH is kept so the destructor can put it back.
    juce::String savedPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});

    BrowserFixture()
    {
        folder.createDirectory();
        const auto script = folder.getChildFile ("xdg-open");
        // The script writes its argument count, then its first argument, one per line. It is
        // written as plain text with line feeds only, so the "#!" line is the first thing in the
        // file.
        script.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" + record.getFullPathName() + "'\n", false,
                                false, "\n");
        script.setExecutePermission (true);
        // Putting the folder first makes this script the "xdg-open" that is found, ahead of any
        // real one.
        setenv ("PATH", (folder.getFullPathName() + ":" + savedPath).toRawUTF8(), 1);
    }
    ~BrowserFixture() override
    {
        setenv ("PATH", savedPath.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    // The arguments the browser was started with, once it has run.
    juce::StringArray opened()
    {
        // The launcher returns before the script has run, so this waits up to 200 × 10 ms, two
        // seconds, for the record file to appear.
        for (int i = 0; i < 200 && ! record.existsAsFile(); ++i)
            juce::Thread::sleep (10);
        juce::Thread::sleep (20);  // let the script finish writing
        // Trimming the final newline leaves exactly two lines: the count and the argument.
        return juce::StringArray::fromLines (record.loadFileAsString().trimEnd());
    }
};

TEST_F (BrowserFixture, AnAddressReachesTheBrowserAsOneArgumentWithoutAShell)
{
    const auto marker = folder.getChildFile ("ran");
    // The address ends in a quote, a "$(...)" and a backtick command. Any shell that interpreted
    // it would create the marker file.
    const auto hostile = "https://x." + ServiceTransport::getReleaseDomain() + "/\"$(touch " + marker.getFullPathName()
                         + ")`touch " + marker.getFullPathName() + "`";
    ASSERT_TRUE (BrowserLauncher::open (hostile));
    const auto args = opened();
    // A count of "1" with the exact address as that argument shows it arrived as one argument,
    // unsplit.
    ASSERT_EQ (args.size(), 2);
    EXPECT_EQ (args[0], "1");
    EXPECT_EQ (args[1], hostile);
    // No marker means neither command substitution ran.
    EXPECT_FALSE (marker.exists());
}

//==============================================================================
juce::Component* childAt (juce::Component& parent, juce::Point<int> p)
{
    // `getComponentAt` respects each child's hit test, so it shows whether the banner takes a
    // click or lets it through.
    return parent.getComponentAt (p);
}

void click (juce::Button& button)
{
    const auto centre = button.getLocalBounds().getCentre().toFloat();
    const auto event = mouseEventAt (button, centre);
    // The button's mouse handlers are reached through the Component base, where they are public,
    // so the button's own handling runs.
    auto& component = static_cast<juce::Component&> (button);  // as the window delivers it
    // A press then a release at the centre, inside the bounds, counts as one click.
    component.mouseDown (event);
    component.mouseUp (event);
}

TEST (StatusBanner, ShowsHidesAndLaysOutItsButtons)
{
    StatusBanner banner;
    // The banner gets the editor's 400 × 22 size, which the layout numbers below depend on.
    banner.setBounds (0, 0, 400, 22);
    EXPECT_FALSE (banner.isVisible());

    int actions = 0;
    int dismissals = 0;
    // The arguments are the kind, the text, the action label, the action, the dismissal, and an
    // auto-hide delay of 0. The later test shows that a delay of 0 leaves the notice up.
    banner.show (
        StatusBanner::success, "VI-1 v1.0.2 is available", "Download", [&] { ++actions; }, [&] { ++dismissals; }, 0);
    EXPECT_TRUE (banner.isVisible());
    // With 400 pixels of width, the dismiss button is 18 square and 4 from the right edge, 400 − 4
    // − 18 = 378. The action is 96 wide and ends 4 before it, at 278. The text runs from 10 to
    // 266, stopping 12 short of the action.
    EXPECT_EQ (BannerProbe::dismiss (banner).getBounds(), juce::Rectangle<int> (378, 2, 18, 18));
    EXPECT_EQ (BannerProbe::action (banner).getBounds(), juce::Rectangle<int> (278, 2, 96, 18));
    EXPECT_EQ (BannerProbe::textArea (banner), juce::Rectangle<int> (10, 0, 256, 22));
    EXPECT_EQ (BannerProbe::dismiss (banner).getButtonText(), juce::String::charToString (0x00d7));
    EXPECT_EQ (BannerProbe::dismiss (banner).getTooltip(), "Dismiss");

    // The action runs once and leaves the banner showing.
    click (BannerProbe::action (banner));
    EXPECT_EQ (actions, 1);
    EXPECT_TRUE (banner.isVisible());  // the action leaves the notice up

    // Dismissing runs the dismissal, hides the banner and resets its kind and message.
    click (BannerProbe::dismiss (banner));
    EXPECT_EQ (dismissals, 1);
    EXPECT_FALSE (banner.isVisible());
    EXPECT_EQ (BannerProbe::kind (banner), StatusBanner::none);
    EXPECT_TRUE (BannerProbe::message (banner).isEmpty());

    // An action button needs both a text and an action.
    banner.show (StatusBanner::success, "text", "Download", {}, {}, 0);
    // Without an action the button stays hidden, and the text widens to 358, ending 10 pixels
    // before the dismiss button at 378.
    EXPECT_FALSE (BannerProbe::action (banner).isVisible());
    EXPECT_EQ (BannerProbe::textArea (banner), juce::Rectangle<int> (10, 0, 358, 22));
    // An action with an empty label is also not shown.
    banner.show (
        StatusBanner::success, "text", "", [] {}, {}, 0);
    EXPECT_FALSE (BannerProbe::action (banner).isVisible());
    banner.hide();
}

TEST (StatusBanner, AutoHideSparesAMessageOfAnotherKind)
{
    // The delay is kept short so the test runs quickly. The waits below are fractions and
    // multiples of it.
    constexpr int shortDelayMs = 400;
    StatusBanner banner;
    banner.setBounds (0, 0, 400, 22);

    banner.show (StatusBanner::success, "Feedback sent. Thank you!", {}, {}, {}, shortDelayMs);
    // After a quarter of the delay the notice is still showing, and after three more delays it has
    // gone.
    pumpMessages (shortDelayMs / 4);
    EXPECT_TRUE (banner.isVisible());
    pumpMessages (shortDelayMs * 3);
    EXPECT_FALSE (banner.isVisible());

    // Replaced by another kind: the earlier delay leaves it alone.
    banner.show (StatusBanner::success, "sent", {}, {}, {}, shortDelayMs);
    // An error message replaces the success message before its delay ends. That earlier delay must
    // then leave the error alone.
    banner.show (StatusBanner::error, "Failed to send feedback (x)", {}, {}, {}, 0);
    pumpMessages (shortDelayMs * 3);
    EXPECT_TRUE (banner.isVisible());
    EXPECT_EQ (BannerProbe::kind (banner), StatusBanner::error);

    // Replaced by the same kind (an update notice after "sent"): hidden when
    // the earlier delay ends.
    banner.show (StatusBanner::success, "sent", {}, {}, {}, shortDelayMs);
    // A success message replaced by another success message is still hidden when the first delay
    // ends, even though the replacement asked for no delay.
    banner.show (
        StatusBanner::success, "VI-1 v1.0.2 is available", "Download", [] {}, {}, 0);
    pumpMessages (shortDelayMs * 2);
    EXPECT_FALSE (banner.isVisible());

    // A delay outliving its banner does nothing.
    {
        // The banner is destroyed 133 ms into its delay. Pumping messages afterwards must not
        // touch the destroyed object.
        StatusBanner shortLived;
        shortLived.show (StatusBanner::success, "gone", {}, {}, {}, shortDelayMs / 3);
    }
    pumpMessages (shortDelayMs);
}

TEST (StatusBanner, KindsTintTheBoxAndClicksPassThroughItsBackground)
{
    // Each kind has its own tint, and kind 7, which is none of the named ones, is drawn grey.
    const std::pair<int, juce::Colour> kinds[] = {
        { StatusBanner::success, juce::Colour (90, 216, 104) },
        { StatusBanner::warning, juce::Colour (232, 192, 64) },
        { StatusBanner::error, juce::Colour (240, 58, 58) },
        { 7, juce::Colour (136, 136, 136) },
    };
    for (const auto& [kind, colour] : kinds)
    {
        StatusBanner banner;
        banner.setBounds (0, 0, 400, 22);
        // An empty text keeps the centre pixel clear of lettering.
        banner.show (kind, "", {}, {}, {}, 0);
        juce::Image image (juce::Image::ARGB, 400, 22, true);
        {
            juce::Graphics g (image);
            g.fillAll (juce::Colours::black);
            // The banner is painted over black, so each expected colour is black overlaid with the
            // tint at the banner's alpha.
            banner.paintEntireComponent (g, true);
        }
        const auto fill = image.getPixelAt (200, 11);  // clear of text and buttons
        const auto expected = juce::Colours::black.overlaidWith (colour.withAlpha (StatusBanner::fillAlpha));
        // The fill must match within 2 per channel. The top row is the outline, checked within 40
        // because its edge is anti-aliased.
        EXPECT_TRUE (near (fill, expected, 2)) << kind << ": " << fill.toDisplayString (true);
        const auto edge = image.getPixelAt (200, 0);
        EXPECT_TRUE (near (edge, juce::Colours::black.overlaidWith (colour.withAlpha (StatusBanner::outlineAlpha)), 40))
            << kind;
    }

    // Over another component, shown or hidden, the banner's background lets
    // the click through; its buttons take theirs.
    juce::Component parent, beneath;
    // Parent and banner use the editor's sizes, with the banner at (200, 36).
    parent.setBounds (0, 0, 800, 436);
    parent.setVisible (true);
    beneath.setBounds (parent.getLocalBounds());
    StatusBanner banner;
    parent.addAndMakeVisible (beneath);
    // Added as a child but not made visible, so at first the point belongs to the component
    // beneath.
    parent.addChildComponent (banner);
    banner.setBounds (200, 36, 400, 22);
    EXPECT_EQ (childAt (parent, { 300, 47 }), &beneath);
    banner.show (
        StatusBanner::success, "VI-1 v1.0.2 is available", "Download", [] {}, {}, 0);
    // Shown, the banner's background at x = 300 still passes the click to the component beneath.
    // Its buttons take clicks inside their own bounds: 386 lies in 378–396 and 300 lies in
    // 278–374.
    EXPECT_EQ (childAt (parent, { 300, 47 }), &beneath);
    EXPECT_EQ (childAt (parent, { 200 + 386, 47 }), &BannerProbe::dismiss (banner));
    EXPECT_EQ (childAt (parent, { 200 + 300, 47 }), &BannerProbe::action (banner));
}

//==============================================================================
TEST (FeedbackDialog, StartsEmptyAndLaysOutItsFields)
{
    FeedbackDialog dialog;
    dialog.setSize (460, 340);

    // The form opens with item 1, "Feature request", selected.
    EXPECT_EQ (DialogProbe::category (dialog).getSelectedId(), 1);
    EXPECT_EQ (DialogProbe::category (dialog).getText(), "Feature request");
    EXPECT_TRUE (DialogProbe::text (dialog).isEmpty());
    EXPECT_EQ (DialogProbe::text (dialog).getTextToShowWhenEmpty(),
               "Tell us your feedback or describe a bug (max 4000 chars)");
    // With no text, Send is disabled.
    EXPECT_FALSE (DialogProbe::send (dialog).isEnabled());
    EXPECT_EQ (DialogProbe::cancel (dialog).getButtonText(), "Cancel");
    // The form is not opaque, so whatever lies behind it shows through.
    EXPECT_FALSE (dialog.isOpaque());

    // The layout uses 14-pixel margins on 460 × 340. Fields are 432 wide, 460 − 28. The category
    // box ends at 446. Cancel ends 8 pixels before Send, which ends at 446. The buttons end at
    // 326, 340 − 14.
    const std::pair<juce::Component*, juce::Rectangle<int>> layout[] = {
        { &DialogProbe::label (dialog), { 14, 46, 70, 28 } },
        { &DialogProbe::category (dialog), { 84, 46, 362, 28 } },
        { &DialogProbe::text (dialog), { 14, 82, 432, 136 } },
        { &DialogProbe::homepage (dialog), { 14, 262, 120, 26 } },
        { &DialogProbe::discord (dialog), { 142, 262, 120, 26 } },
        { &DialogProbe::cancel (dialog), { 278, 296, 80, 30 } },
        { &DialogProbe::send (dialog), { 366, 296, 80, 30 } },
    };
    for (const auto& [component, bounds] : layout)
        EXPECT_EQ (component->getBounds(), bounds) << component->getName();
    EXPECT_EQ (DialogProbe::infoArea (dialog), juce::Rectangle<int> (14, 226, 432, 28));

    // Too small to hold it all: nothing gets a negative size.
    dialog.setSize (40, 30);
    for (auto* child : dialog.getChildren())
        EXPECT_TRUE (child->getWidth() >= 0 && child->getHeight() >= 0);
}

TEST (FeedbackDialog, SendFollowsTheTrimmedTextAndHandsOverCategoryAndText)
{
    FeedbackDialog dialog;
    dialog.setSize (460, 340);
    // The form is made visible before any typing is simulated.
    dialog.setVisible (true);
    std::vector<std::pair<juce::String, juce::String>> sent;
    int closes = 0;
    dialog.onSend = [&] (const juce::String& category, const juce::String& message) {
        sent.push_back ({ category, message });
    };
    dialog.onClose = [&] { ++closes; };

    // Text made only of white space leaves Send disabled.
    DialogProbe::type (dialog, "  \n\t \n");
    EXPECT_FALSE (DialogProbe::send (dialog).isEnabled());

    DialogProbe::type (dialog, "Sub 2 wobbles on the low B\n  ");
    EXPECT_TRUE (DialogProbe::send (dialog).isEnabled());

    // Item 2 is the bug category, which is handed over as "bug".
    DialogProbe::category (dialog).setSelectedId (2);
    click (DialogProbe::send (dialog));
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].first, "bug");
    EXPECT_EQ (sent[0].second, "Sub 2 wobbles on the low B");  // inner line break kept, ends trimmed
    // After a send, Send is disabled until the text changes, and Cancel becomes Close.
    EXPECT_FALSE (DialogProbe::send (dialog).isEnabled());
    EXPECT_EQ (DialogProbe::cancel (dialog).getButtonText(), "Close");

    // Editing again allows a second, independent send; "Close" stays.
    DialogProbe::type (dialog, " and E");
    EXPECT_TRUE (DialogProbe::send (dialog).isEnabled());
    click (DialogProbe::send (dialog));
    EXPECT_EQ (sent.size(), 2u);
    EXPECT_EQ (DialogProbe::cancel (dialog).getButtonText(), "Close");

    // Close runs `onClose` once.
    click (DialogProbe::cancel (dialog));
    EXPECT_EQ (closes, 1);

    // Item 0, meaning no selection, falls back to "other" like item 3 does.
    const std::pair<int, const char*> categories[] = { { 1, "feature" }, { 2, "bug" }, { 3, "other" }, { 0, "other" } };
    for (const auto& [item, category] : categories)
        EXPECT_EQ (FeedbackDialog::categoryForItem (item), category);
}

TEST (FeedbackDialog, TextStopsAtFourThousandCharacters)
{
    FeedbackDialog dialog;
    dialog.setSize (460, 340);
    // Of 5000 typed characters, only `maxMessageLength` are kept.
    DialogProbe::type (dialog, juce::String::repeatedString ("a", 5000));
    EXPECT_EQ (DialogProbe::text (dialog).getText().length(), FeedbackDialog::maxMessageLength);
}

//==============================================================================
TEST (EditorServices, HelpButtonOpensOneFormInTheMiddle)
{
    EditorFixture fixture;
    auto& editor = *fixture.editor;
    EXPECT_EQ (EditorProbe::feedbackDialog (editor), nullptr);

    // The point (211, 22) is where the editor's help button sits.
    clickAt (editor, { 211, 22 });  // the help button
    auto* form = EditorProbe::feedbackDialog (editor);
    ASSERT_NE (form, nullptr);
    // The form is centred: (800 − 460) / 2 = 170 and (436 − 340) / 2 = 48, the editor being 800 ×
    // 436.
    EXPECT_EQ (form->getBounds(), juce::Rectangle<int> (170, 48, 460, 340));
    EXPECT_TRUE (form->isVisible());
    // In front of every other child, at each level up to the editor (only the
    // always-on-top tooltip window may follow).
    for (juce::Component* c = form; c != &editor && c != nullptr; c = c->getParentComponent())
    {
        const auto& siblings = c->getParentComponent()->getChildren();
        for (int i = siblings.indexOf (c) + 1; i < siblings.size(); ++i)
            EXPECT_TRUE (siblings[i]->isAlwaysOnTop()) << i;
    }
    EXPECT_TRUE (editor.isParentOf (form));

    DialogProbe::type (*form, "first words");
    // A second click keeps the same form and its typed text.
    click (EditorProbe::helpButton (editor));  // a second click changes nothing
    EXPECT_EQ (EditorProbe::feedbackDialog (editor), form);
    EXPECT_EQ (DialogProbe::text (*form).getText(), "first words");

    // Cancel removes the form, and the editor no longer holds it.
    click (DialogProbe::cancel (*form));
    EXPECT_EQ (EditorProbe::feedbackDialog (editor), nullptr);

    // Opening the form again gives a fresh, empty one.
    clickAt (editor, { 211, 22 });  // a new form starts empty
    ASSERT_NE (EditorProbe::feedbackDialog (editor), nullptr);
    EXPECT_TRUE (DialogProbe::text (*EditorProbe::feedbackDialog (editor)).isEmpty());
}

TEST (EditorServices, FeedbackOutcomeClosesTheFormAndShowsInTheBanner)
{
    EditorFixture fixture;
    auto& editor = *fixture.editor;
    auto& banner = EditorProbe::statusBanner (editor);
    // The banner is centred across the top, at (800 − 400) / 2 = 200.
    EXPECT_EQ (banner.getBounds(), juce::Rectangle<int> (200, 36, 400, 22));
    EXPECT_FALSE (banner.isVisible());

    struct Case
    {
        FeedbackClient::Result result;
        int kind;
        const char* text;
    };
    // The failure text always adds the message in parentheses, even when the message is empty.
    const Case cases[] = {
        { { true, "Thank you for your feedback." }, StatusBanner::success, "Feedback sent. Thank you!" },
        { { false, "Message too long" }, StatusBanner::error, "Failed to send feedback (Message too long)" },
        { { false, "" }, StatusBanner::error, "Failed to send feedback ()" },
        { { false, "network_unreachable" }, StatusBanner::error, "Failed to send feedback (network_unreachable)" },
    };
    for (const auto& c : cases)
    {
        // A form is opened for each case, and each result must close it.
        clickAt (editor, { 211, 22 });
        ASSERT_NE (EditorProbe::feedbackDialog (editor), nullptr);
        EditorProbe::showFeedbackResult (&editor, c.result);
        EXPECT_EQ (EditorProbe::feedbackDialog (editor), nullptr);
        EXPECT_TRUE (banner.isVisible());
        EXPECT_EQ (BannerProbe::kind (banner), c.kind);
        EXPECT_EQ (BannerProbe::message (banner), c.text);
        // Feedback outcomes never carry an action button.
        EXPECT_FALSE (BannerProbe::action (banner).isVisible());
    }

    // Accepted: gone after four seconds.
    EditorProbe::showFeedbackResult (&editor, { true, "" });
    pumpMessages (3000);
    EXPECT_TRUE (banner.isVisible());
    pumpMessages (2000);
    EXPECT_FALSE (banner.isVisible());
}

TEST_F (BrowserFixture, UpdateNoticeOffersTheDownloadAndRemembersADismissal)
{
    const auto stateFile = UpdateCheckClient::getStateFile();
    // The dismissal below writes to the real state file, so its contents are saved first.
    const auto savedState = stateFile.loadFileAsString();

    EditorFixture fixture;
    auto& editor = *fixture.editor;
    auto& banner = EditorProbe::statusBanner (editor);

    // A result with no update to report shows nothing, whatever else it carries.
    EditorProbe::showUpdateNotice (&editor, { false, "1.0.2", "https://x" });  // nothing to report
    EXPECT_FALSE (banner.isVisible());

    const auto page = "https://" + ServiceTransport::getReleaseDomain() + "/vi-1/1.0.2";
    EditorProbe::showUpdateNotice (&editor, { true, "1.0.2", page });
    EXPECT_TRUE (banner.isVisible());
    EXPECT_EQ (BannerProbe::kind (banner), StatusBanner::success);
    EXPECT_EQ (BannerProbe::message (banner), "VI-1 v1.0.2 is available");
    EXPECT_EQ (BannerProbe::action (banner).getButtonText(), "Download");
    EXPECT_TRUE (BannerProbe::action (banner).isVisible());

    // Download goes through the launcher, so the fixture's script records the page it was given.
    click (BannerProbe::action (banner));
    const auto args = opened();
    ASSERT_EQ (args.size(), 2);
    EXPECT_EQ (args[1], page);
    EXPECT_TRUE (banner.isVisible());

    click (BannerProbe::dismiss (banner));
    EXPECT_FALSE (banner.isVisible());
    // Dismissing the notice records its version as dismissed in the state file.
    EXPECT_EQ (UpdateCheckClient::loadDismissedVersion(), "1.0.2");

    // The saved contents are written back, leaving the state file as it was found.
    stateFile.replaceWithText (savedState);
}

TEST (EditorServices, ResultsForAClosedEditorAreDropped)
{
    ProcessorHarness harness;
    auto editor = std::make_unique<RuriVoruvivAudioProcessorEditor> (*harness.processor);
    // A safe pointer records the editor and reads null once the editor is destroyed.
    juce::Component::SafePointer<RuriVoruvivAudioProcessorEditor> pointer (editor.get());
    editor.reset();
    ASSERT_EQ (pointer.getComponent(), nullptr);
    // Neither may touch the closed editor (the sanitizer builds would see it).
    EditorProbe::showFeedbackResult (pointer, { true, "" });
    EditorProbe::showUpdateNotice (pointer, { true, "1.0.2", "https://x" });
}

}  // namespace
}  // namespace vi1
