// Any bytes as an answer of the maker's service and as the update state file:
// the answer path (parse, signature, judgement) and the state reader never
// crash, and whatever parses survives being written and parsed again.

#include "FuzzHarness.h"

#include "services/FeedbackClient.h"
#include "services/ServiceTransport.h"
#include "services/UpdateCheckClient.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The state file lives under HOME: a scratch one, never the user's.
    static const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                 .getNonexistentChildFile ("vi1_fuzz_service_answer", "", false);
    home.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    std::atexit ([] { home.deleteRecursively(); });
    FuzzHarness::initialiseFramework();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto text = juce::String::createStringFromData (data, (int) juce::jmin (size, (size_t) 1 << 20));

    const auto answer = vi1::ServiceTransport::parseResponseObject (text);
    if (! answer.isVoid())
    {
        juce::ignoreUnused (vi1::ServiceTransport::hasValidSignature (answer));
        const auto again = vi1::ServiceTransport::parseResponseObject (juce::JSON::toString (answer));
        FuzzHarness::check (! again.isVoid(), "a parsed answer, written again, no longer parses");
    }
    juce::ignoreUnused (vi1::FeedbackClient::judgeResponse (text));

    const auto stateFile = vi1::UpdateCheckClient::getStateFile();
    stateFile.getParentDirectory().createDirectory();
    stateFile.replaceWithData (data, size);
    juce::ignoreUnused (vi1::UpdateCheckClient::loadLastCheckTimestamp());
    vi1::UpdateCheckClient::dismissVersion ("1.0.2");
    FuzzHarness::check (vi1::UpdateCheckClient::loadDismissedVersion() == "1.0.2",
                        "a dismissal written over any state file did not read back");
    return 0;
}
