// Any bytes as the render tool's input audio file: reading never crashes,
// never asks for more memory than the file could describe, and a file it
// accepts gives a usable buffer and sample rate.

#include "FuzzHarness.h"

#include "tools/host/AudioFile.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace
{
// One scratch folder per fuzzing process, removed at exit. The reader picks
// the format by the file's extension, so AIFF data ("FORM" first) gets an
// AIFF name.
struct ScratchFolder
{
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("vi1_fuzz_wav_reader", "", false);

    ScratchFolder() { folder.createDirectory(); }
    ~ScratchFolder() { folder.deleteRecursively(); }
};

juce::File scratchFile (bool aiff)
{
    static const ScratchFolder scratch;
    return scratch.folder.getChildFile (aiff ? "input.aiff" : "input.wav");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const bool aiff = size >= 4 && std::memcmp (data, "FORM", 4) == 0;
    const auto file = scratchFile (aiff);
    FuzzHarness::check (file.replaceWithData (data, size), "cannot write the scratch file");

    juce::AudioBuffer<float> buffer;
    double sampleRate = 0.0;
    juce::String error;
    const bool read = AudioFile::read (file, buffer, sampleRate, error);

    if (read)
    {
        FuzzHarness::check (buffer.getNumChannels() >= 1 && buffer.getNumSamples() >= 1,
                            "an accepted file gave an empty buffer");
        FuzzHarness::check (std::isfinite (sampleRate) && sampleRate > 0.0,
                            "an accepted file gave no usable sample rate");
    }
    else
    {
        FuzzHarness::check (error.isNotEmpty(), "a refused file gave no message");
    }
    return 0;
}
