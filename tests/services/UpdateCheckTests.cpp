// The update check without a network: the version rule, the release
// addresses it accepts, and its state file.

#include "services/ServiceTransport.h"
#include "services/UpdateCheckClient.h"

#include <gtest/gtest.h>

namespace vi1
{
namespace
{
TEST (UpdateCheck, VersionsCompareNumericallyPartByPart)
{
    struct Case
    {
        const char* latest;
        const char* current;
        bool newer;
    };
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
    for (const auto& c : cases)
        EXPECT_EQ (UpdateCheckClient::isNewerVersion (c.latest, c.current), c.newer) << c.latest << " vs " << c.current;
}

// An accepted address comes back unchanged. Any other address comes back as the fallback.
TEST (UpdateCheck, ReleasePageMustBeHttpsOnTheReleaseDomain)
{
    const auto domain = ServiceTransport::getReleaseDomain();
    // The single answer for every refused case: the service host's own release page.
    const auto fallback = "https://" + ServiceTransport::getServiceHost() + "/vi-1";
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
    for (const auto& [offered, accepted] : cases)
        EXPECT_EQ (UpdateCheckClient::chooseReleaseUrl (offered), accepted ? offered : fallback) << offered;
}

// The state file under the tests' temporary HOME, restored afterwards.
struct StateFileFixture : ::testing::Test
{
    // Resolved before each test. Its contents are saved here and written back by the destructor,
    // so the tests leave the user's state as they found it.
    juce::File file = UpdateCheckClient::getStateFile();
    juce::String saved = file.loadFileAsString();
    ~StateFileFixture() override { file.replaceWithText (saved); }
};

// The file sits two folders below the user's application data directory.
TEST_F (StateFileFixture, LivesUnderTheUsersApplicationData)
{
    EXPECT_EQ (file.getFileName(), "UpdateState.json");
    EXPECT_EQ (file.getParentDirectory().getFileName(), "VI-1");
    EXPECT_EQ (file.getParentDirectory().getParentDirectory().getFileName(), "WREN AUDIO");
    EXPECT_TRUE (file.isAChildOf (juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)));
}

// Each case reads as a last check of 0, including an object whose timestamp is text and a file
// with valid content padded past the size limit. dismissVersion then has to rewrite the file as an
// object that reads back the dismissed version.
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
    for (const auto& contents : unreadable)
    {
        file.replaceWithText (contents);
        const auto shown = contents.substring (0, 60);
        EXPECT_EQ (UpdateCheckClient::loadLastCheckTimestamp(), 0) << shown;
        UpdateCheckClient::dismissVersion ("1.0.3");
        const auto reread = juce::JSON::parse (file);
        EXPECT_TRUE (reread.getDynamicObject() != nullptr) << shown;
        EXPECT_EQ (UpdateCheckClient::loadDismissedVersion(), "1.0.3") << shown;
    }

    // A missing file and a folder in place of the file both load as no state. The folder is
    // removed afterwards so the fixture's destructor can write the file back.
    file.deleteFile();
    EXPECT_TRUE (UpdateCheckClient::loadState().isVoid());
    file.createDirectory();  // a folder where the file should be
    EXPECT_TRUE (UpdateCheckClient::loadState().isVoid());
    file.deleteRecursively();
}

// Dismissing merges into the existing object. The timestamp and an unrelated array survive, and
// dismissedVersion is added beside them.
TEST_F (StateFileFixture, DismissingKeepsTheOtherKeys)
{
    file.replaceWithText ("{\"lastCheckTimestamp\": 1700000000, \"somethingElse\": [1, 2]}");
    UpdateCheckClient::dismissVersion ("1.0.2");
    const auto state = juce::JSON::parse (file);
    // The cast pins both sides to 64-bit integers, so the check compares numbers, not a var
    // against an int.
    EXPECT_EQ ((juce::int64) state["lastCheckTimestamp"], (juce::int64) 1700000000);
    EXPECT_EQ (state["dismissedVersion"].toString(), "1.0.2");
    EXPECT_TRUE (state["somethingElse"].isArray());
    EXPECT_EQ (UpdateCheckClient::loadLastCheckTimestamp(), (juce::int64) 1700000000);
}

}  // namespace
}  // namespace vi1
