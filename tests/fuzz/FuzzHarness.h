#pragma once

#include <juce_events/juce_events.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// libFuzzer's entry points.
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

// What every fuzz target shares: the framework initialised once on the
// fuzzing thread (which thereby becomes the message thread, as in the unit
// tests), and a check that stops the run with a message where libFuzzer then
// saves the input that broke it.
namespace FuzzHarness
{
// Never shut down: at exit the framework's own statics may already be gone
// when a static initialiser's destructor would run.
inline void initialiseFramework()
{
    static const auto* framework = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (framework);
}

[[noreturn]] inline void fail (const char* what)
{
    std::fprintf (stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline void check (bool condition, const char* what)
{
    if (! condition)
        fail (what);
}
}  // namespace FuzzHarness
