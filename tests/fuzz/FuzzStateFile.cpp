// Any bytes as the render tool's --state-in file: the check never crashes,
// refuses with a message, and what it accepts is a host state document that
// the same check accepts again unchanged (so the hosted plug-in only ever sees
// a block of its own).

#include "FuzzHarness.h"

#include "tools/host/StateFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    juce::MemoryBlock hostState;
    juce::String error;
    if (! StateFile::toHostState (data, size, hostState, error))
    {
        FuzzHarness::check (error.isNotEmpty(), "a refused state file gave no message");
        return 0;
    }

    juce::MemoryBlock again;
    juce::String againError;
    FuzzHarness::check (StateFile::toHostState (hostState.getData(), hostState.getSize(), again, againError),
                        "the host state made from an accepted file is refused by the same check");
    FuzzHarness::check (again == hostState, "checking the host state made from an accepted file changes it");
    return 0;
}
