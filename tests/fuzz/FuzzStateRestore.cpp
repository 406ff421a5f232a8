// Any bytes as a saved state, restored the way a host restores a project:
// nothing crashes, what the processor then saves restores into a second
// instance with the same parameter values and profile (and saves to the same
// block again), and the restored instance still produces finite audio within
// full scale.

#include "FuzzHarness.h"

#include "plugin/RuriVoruvivAudioProcessor.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace
{
constexpr double sampleRate = 48000.0;  // Hz
constexpr int blockSize = 64;           // samples
constexpr int channels = 2;             // the default (stereo) layout
constexpr double toneHz = 41.2;         // low E of a bass
constexpr float toneLevel = 1.0f;       // full scale: the hardest case for the output clipper

// NaN counts as equal to NaN here, so a parameter or profile field that is NaN both before and
// after the round trip passes; with plain == any NaN would fail even when it survived unchanged.
bool sameValue (float a, float b)
{
    return a == b || (std::isnan (a) && std::isnan (b));
}

bool sameProfile (const vi1::OctaverProfile& a, const vi1::OctaverProfile& b)
{
    // The profile is compared one field at a time, with the same NaN rule for each float field.
    return a.valid == b.valid && sameValue (a.f0_min, b.f0_min) && sameValue (a.f0_max, b.f0_max)
           && sameValue (a.f0_median, b.f0_median) && sameValue (a.nf_db, b.nf_db) && sameValue (a.rise_ms, b.rise_ms)
           && sameValue (a.bright, b.bright);
}

void checkSameParameters (vi1::RuriVoruvivAudioProcessor& a, vi1::RuriVoruvivAudioProcessor& b)
{
    const auto& parametersA = a.getParameters();
    const auto& parametersB = b.getParameters();
    FuzzHarness::check (parametersA.size() == parametersB.size(), "parameter count differs");

    // Parameters are paired by index, so both instances must list them in the same order. The ID
    // comes from the first instance and is then looked up in both trees.
    for (int i = 0; i < parametersA.size(); ++i)
    {
        auto* withIdA = dynamic_cast<juce::RangedAudioParameter*> (parametersA[i]);
        auto* withIdB = dynamic_cast<juce::RangedAudioParameter*> (parametersB[i]);
        FuzzHarness::check (withIdA != nullptr && withIdB != nullptr, "a parameter without an ID");

        const auto id = withIdA->getParameterID();
        // The raw tree value is the plain, denormalised one, while getValue gives the normalised
        // one. Both must match, so a difference that shows in only one scale is still caught.
        const float valueA = a.getParameterTree().getRawParameterValue (id)->load();
        const float valueB = b.getParameterTree().getRawParameterValue (id)->load();
        if (! sameValue (valueA, valueB) || ! sameValue (parametersA[i]->getValue(), parametersB[i]->getValue()))
        {
            std::fprintf (stderr, "parameter %s: %.9g saved, %.9g restored\n", id.toRawUTF8(), (double) valueA,
                          (double) valueB);
            FuzzHarness::fail ("a saved parameter value did not survive the restore");
        }
    }
}

// The XML text of a state block, for messages.
juce::String textOf (const juce::MemoryBlock& block)
{
    constexpr size_t headerBytes = 8;  // magic and length
    // A block no longer than its header has no text to show, so the message prints an empty
    // string.
    if (block.getSize() <= headerBytes)
        return {};
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + headerBytes,
                                   (int) (block.getSize() - headerBytes));
}

void checkAudio (vi1::RuriVoruvivAudioProcessor& processor)
{
    // The processor is told the rate and block size before prepareToPlay, so its stored details
    // agree with what it prepares for.
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (channels, blockSize);
    for (int n = 0; n < blockSize; ++n)
    {
        // For example, at n = 63 the phase is 2π·41.2·63/48000 ≈ 0.34 rad, so the sample is about
        // 0.33. The whole 64-sample block spans only about 0.055 of a cycle.
        const auto x = toneLevel * (float) std::sin (juce::MathConstants<double>::twoPi * toneHz * n / sampleRate);
        for (int ch = 0; ch < channels; ++ch)
            buffer.setSample (ch, n, x);
    }

    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    for (int ch = 0; ch < channels; ++ch)
        for (int n = 0; n < blockSize; ++n)
        {
            const float y = buffer.getSample (ch, n);
            FuzzHarness::check (std::isfinite (y), "the restored processor produced a non-finite sample");
            // Exactly ±1.0 still passes, because full scale itself is allowed.
            FuzzHarness::check (std::abs (y) <= 1.0f, "the restored processor produced a sample beyond full scale");
        }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    FuzzHarness::initialiseFramework();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) INT_MAX)
        return 0;

    auto restored = std::make_unique<vi1::RuriVoruvivAudioProcessor>();
    // The result of restoring raw bytes is not checked. Whatever state the processor ends up in,
    // valid or default, is what gets saved next.
    restored->setStateInformation (data, (int) size);

    juce::MemoryBlock saved;
    restored->getStateInformation (saved);

    auto second = std::make_unique<vi1::RuriVoruvivAudioProcessor>();
    // The second instance sees only the block saved from the first, never the fuzz input, so what
    // is tested is the save-then-restore round trip.
    second->setStateInformation (saved.getData(), (int) saved.getSize());

    checkSameParameters (*restored, *second);
    FuzzHarness::check (sameProfile (restored->getStoredProfile().get(), second->getStoredProfile().get()),
                        "the saved profile did not survive the restore");

    juce::MemoryBlock savedAgain;
    second->getStateInformation (savedAgain);
    // The two blocks are compared byte for byte. A state saved once after a restore must save to
    // exactly the same bytes again.
    if (savedAgain != saved)
    {
        std::fprintf (stderr, "saved:       %s\nsaved again: %s\n", textOf (saved).toRawUTF8(),
                      textOf (savedAgain).toRawUTF8());
        FuzzHarness::fail ("saving a restored state gives a different block");
    }

    // Audio is checked on the instance restored from the raw input, the one most likely to hold
    // odd values.
    checkAudio (*restored);
    return 0;
}
