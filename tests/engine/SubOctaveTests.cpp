// Gate, voicing, octave divider and fades, driven through the engine record.

#include "tests/support/ProcessorHarness.h"
#include "tests/support/ProcessorProbe.h"
#include "tests/support/TestSignals.h"

#include "engine/OctaverDsp.h"

#include <gtest/gtest.h>

using namespace vi1;

namespace
{
struct RawVoices
{
    std::vector<float> sub1, sub2;
};

// Runs tracker and sub-octave stage (no tone filters) on a signal, as the
// frame does, and returns the raw voices.
RawVoices runRaw (OctaverDsp& dsp, const std::vector<float>& y)
{
    RawVoices out;
    for (float x : y)
    {
        dsp.tracker.step (x);
        float r1 = 0.0f, r2 = 0.0f;
        dsp.generator.process (x, dsp.tracker.f0Hz, dsp.tracker.clarity, r1, r2);
        out.sub1.push_back (r1);
        out.sub2.push_back (r2);
    }
    return out;
}

float peakOf (const std::vector<float>& x, size_t from, size_t to)
{
    float p = 0.0f;
    for (size_t i = from; i < to; ++i)
        p = std::max (p, std::abs (x[i]));
    return p;
}

// A dsp with the tracker locked on 110 Hz and the gate open.
OctaverDsp& lockedOn110 (OctaverDsp& dsp, std::vector<float>& tone)
{
    // Feeds one second (48000 samples) of a 0.5-amplitude 110 Hz sine so the tracker and gate
    // settle. The voices are thrown away and only the state left in dsp matters. The tone is
    // handed back so tests can keep feeding the same signal after the lock.
    dsp.prepare (48000.0);
    tone = TestSignals::sine (110.0, 48000.0, 48000, 0.5f);
    runRaw (dsp, tone);
    return dsp;
}
}  // namespace

TEST (SubOctave, Locked110HzGivesVoicesAtHalfAndQuarterPitchAtInputLevel)
{
    OctaverDsp dsp;
    dsp.prepare (48000.0);
    // 96000 samples is two seconds at 48 kHz. The first second is dropped below, so the peaks and
    // pitches are measured after the fades have settled.
    const auto tone = TestSignals::sine (110.0, 48000.0, 96000, 0.5f);
    const auto voices = runRaw (dsp, tone);

    // The last second: fades settled.
    const std::vector<float> sub1 (voices.sub1.begin() + 48000, voices.sub1.end());
    const std::vector<float> sub2 (voices.sub2.begin() + 48000, voices.sub2.end());
    // Half and a quarter of 110 Hz are 55 and 27.5 Hz. Each pitch search range brackets its own
    // voice, and both peaks must equal the 0.5 input amplitude.
    EXPECT_NEAR (TestSignals::nsdfPitch (sub1.data(), (int) sub1.size(), 48000.0, 20.0, 200.0), 55.0, 0.1);
    EXPECT_NEAR (TestSignals::nsdfPitch (sub2.data(), (int) sub2.size(), 48000.0, 10.0, 100.0), 27.5, 0.1);
    EXPECT_NEAR (peakOf (sub1, 0, sub1.size()), 0.5f, 0.005f);
    EXPECT_NEAR (peakOf (sub2, 0, sub2.size()), 0.5f, 0.005f);
}

TEST (SubOctave, OnsetFadeReaches63PercentAfter400SamplesAtAnyRate)
{
    // Reaching 1 - e^-1 (about 0.632) after 400 steps at every rate means the onset fade's time
    // constant is counted in samples, not seconds.
    for (double fs : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        OctaveDivider divider;
        divider.prepare (fs);
        float r1 = 0.0f, r2 = 0.0f;
        for (int i = 0; i < 400; ++i)
        {
            // Constant input and constant head arguments, so only the fade's own rise changes from
            // step to step.
            divider.write (0.1f);
            divider.stepHeads (100.0f, 1.0f, r1, r2);
        }
        EXPECT_NEAR (divider.voicedFade, 1.0f - std::exp (-1.0f), 0.002f) << fs;
    }
}

TEST (SubOctave, RingHoldsTwoPeriodsOfTheLowestEstimate)
{
    struct Case
    {
        double fs;
        int length;
    };
    for (const auto& c : { Case { 44100.0, 16384 }, Case { 48000.0, 16384 }, Case { 96000.0, 32768 } })
    {
        OctaveDivider divider;
        divider.prepare (c.fs);
        // The ring length is ringMask + 1, a power of two that grows with the rate. Two periods of
        // 12.5 Hz are 7056, 7680 and 15360 samples at the three rates, and each fits.
        EXPECT_EQ (divider.ringMask + 1, c.length);

        // Two periods of the lowest estimate (12.5 Hz) can be read back exactly.
        for (int i = 0; i < c.length; ++i)
            divider.write ((float) i);
        // After writing 0 to length-1, the newest value sits at delay 1, so delay d reads length -
        // d. At 48 kHz that is 16384 - 7680 = 8704.
        const auto twoPeriods = (float) (2.0 * c.fs / 12.5);
        EXPECT_EQ (divider.readDelayed (twoPeriods), (float) c.length - twoPeriods);
    }
}

TEST (SubOctave, ReadDelayedInterpolatesAndStaysInsideTheRing)
{
    OctaveDivider divider;
    divider.prepare (48000.0);
    for (int i = 0; i < 100; ++i)
        divider.write ((float) i);
    EXPECT_EQ (divider.readDelayed (1.0f), 99.0f);  // the newest sample
    // Delay 2.5 falls halfway between the values 98 and 97, which shows linear interpolation.
    EXPECT_EQ (divider.readDelayed (2.5f), 97.5f);
    // With 100 writes, delay 100 reaches the first value written, 0.
    EXPECT_EQ (divider.readDelayed (100.0f), 0.0f);
    EXPECT_EQ (divider.readDelayed (-3.0f), 0.0f);  // clamped to 0: the slot about to be written
    // Only finiteness is checked for an absurd delay, not which slot is read.
    EXPECT_TRUE (std::isfinite (divider.readDelayed (1.0e9f)));
}

TEST (SubOctave, VoicingLossCutsTheVoicesAtOnce)
{
    struct Case
    {
        const char* what;
        void (*breakIt) (OctaverDsp&);
    };
    // Each case removes voicing in one way after lock: clarity below the cut level, zero pitch, or
    // a gate threshold far above the 0.5 tone. The change is reapplied before every sample.
    const Case cases[] = {
        { "clarity 0.3", [] (OctaverDsp& d) { d.tracker.clarity = 0.3f; } },
        { "no pitch", [] (OctaverDsp& d) { d.tracker.f0Hz = 0.0f; } },
        { "gate closed", [] (OctaverDsp& d) { d.generator.threshold = 10.0f; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        OctaverDsp dsp;
        std::vector<float> tone;
        lockedOn110 (dsp, tone);
        float r1 = 0.0f, r2 = 0.0f;
        dsp.generator.process (tone[100], dsp.tracker.f0Hz, dsp.tracker.clarity, r1, r2);
        // Precondition: the voices are sounding before the break, so the zeros that follow come
        // from the break itself.
        ASSERT_GT (std::abs (r1) + std::abs (r2), 0.0f);

        for (int i = 0; i < 50; ++i)
        {
            c.breakIt (dsp);
            dsp.generator.process (tone[(size_t) (101 + i)], dsp.tracker.f0Hz, dsp.tracker.clarity, r1, r2);
            // An exact zero on the very first broken sample, with no fade-out.
            ASSERT_EQ (r1, 0.0f) << i;
            ASSERT_EQ (r2, 0.0f) << i;
        }
    }
}

TEST (SubOctave, LowClarityFadesOutInsteadOfCutting)
{
    OctaverDsp dsp;
    std::vector<float> tone;
    lockedOn110 (dsp, tone);
    const float fadeBefore = dsp.generator.divider.voicedFade;
    float r1 = 0.0f, r2 = 0.0f;
    // Clarity 0.35 keeps the voices on, unlike 0.3 above, but only lets the fade decay. After 400
    // samples the fade has fallen by e^-1, the same 400-sample constant as the onset, and the
    // output is still nonzero.
    for (int i = 0; i < 400; ++i)
    {
        dsp.tracker.clarity = 0.35f;  // voiced, but below the fade-on clarity
        dsp.generator.process (tone[(size_t) i], dsp.tracker.f0Hz, dsp.tracker.clarity, r1, r2);
    }
    EXPECT_NEAR (dsp.generator.divider.voicedFade, fadeBefore * std::exp (-1.0f), 0.01f);
    EXPECT_GT (std::abs (r1) + std::abs (r2), 0.0f);
}

TEST (SubOctave, NoteFadeRestartsOnlyOnANewNote)
{
    struct Case
    {
        float from, to;
        bool restarts;
    };
    // Pitch ratios 1.5 and 0.7 restart the note fade, while 1.3 and 0.72 do not. Upward the
    // restart ratio lies between 1.3 and 1.5; downward it lies between 100/72 (about 1.39) and
    // 100/70 (about 1.43).
    for (const auto& c : { Case { 100.0f, 150.0f, true }, Case { 100.0f, 130.0f, false }, Case { 100.0f, 70.0f, true },
                           Case { 100.0f, 72.0f, false } })
    {
        OctaverDsp dsp;
        std::vector<float> tone;
        lockedOn110 (dsp, tone);
        float r1 = 0.0f, r2 = 0.0f;
        dsp.tracker.f0Hz = c.from;
        dsp.generator.process (tone[0], dsp.tracker.f0Hz, dsp.tracker.clarity, r1, r2);
        // Precondition: the settled locked state leaves the fade full before the pitch jump.
        ASSERT_EQ (dsp.generator.noteFade, 1.0f);
        dsp.tracker.f0Hz = c.to;
        dsp.generator.process (tone[1], dsp.tracker.f0Hz, dsp.tracker.clarity, r1, r2);
        // A restart sets the fade to 0 and rises by one step in the same sample.
        EXPECT_EQ (dsp.generator.noteFade, c.restarts ? dsp.generator.noteFadeStep : 1.0f) << c.from << " -> " << c.to;
    }
}

TEST (SubOctave, BelowTheGateThereAreNoSubVoicesAndTheDryPassesUnchanged)
{
    // 0.0015 peak stays below the default threshold of 10^-2.675 (0.0021).
    const auto quiet = TestSignals::sine (55.0, 48000.0, 96000, 0.0015f);
    // One harness has both sub levels at 100 and the other plays dry only. With the gate shut,
    // their outputs must match bit for bit and the generator gain must be exactly 0.
    ProcessorHarness withSubs (48000.0, 1), dryOnly (48000.0, 1);
    withSubs.set (ParameterIds::sub1, 100.0f);
    withSubs.set (ParameterIds::sub2, 100.0f);
    dryOnly.dryOnly();
    EXPECT_EQ (withSubs.processMono (quiet), dryOnly.processMono (quiet));
    EXPECT_EQ (ProcessorProbe::dsp (*withSubs.processor).generator.gain, 0.0f);
}

TEST (SubOctave, TheGateNeverTouchesTheDry)
{
    double fs = 0.0;
    const auto bass = TestSignals::readFixture ("tests/fixtures/note_E1.wav", fs);
    ProcessorHarness closed (fs, 1), open (fs, 1);
    closed.dryOnly();
    open.dryOnly();
    // The gate is at its two extremes on processors that play only the dry signal. Identical
    // output shows the gate setting never reaches the dry path.
    closed.set (ParameterIds::gate, 100.0f);
    open.set (ParameterIds::gate, 0.0f);
    EXPECT_EQ (closed.processMono (bass), open.processMono (bass));
}

TEST (SubOctave, ADecayingNoteOpensAndClosesTheGateOnce)
{
    struct Case
    {
        const char* note;
        float gate;
    };
    std::vector<Case> cases;
    // Five notes times three gate settings give 15 cases.
    for (const char* note : { "B0", "E1", "A1", "D2", "G2" })
        for (float gate : { 30.0f, 60.0f, 90.0f })
            cases.push_back ({ note, gate });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.note) + ", gate " + juce::String (c.gate));
        double fs = 0.0;
        auto bass = TestSignals::readFixture (juce::String ("tests/fixtures/note_") + c.note + ".wav", fs);
        // One extra second of zeros (fs samples) so that the gate must close by the end.
        bass.resize (bass.size() + (size_t) fs, 0.0f);  // let the release die away
        ProcessorHarness harness (fs, 1);
        harness.set (ParameterIds::gate, c.gate);

        // Count the changes of direction of the gate gain.
        int openings = 0, closings = 0;
        float previous = 0.0f;
        int direction = 0;  // +1 rising, -1 falling
        // One-sample blocks let the gain be read after every sample.
        juce::AudioBuffer<float> block (1, 1);
        juce::MidiBuffer midi;
        for (float x : bass)
        {
            block.setSample (0, 0, x);
            harness.processor->processBlock (block, midi);
            const float gain = ProcessorProbe::dsp (*harness.processor).generator.gain;
            // Only changes of direction are counted: steady gain changes nothing, and the first
            // rise from the starting 0 counts as the single opening. A gain that fell and rose
            // again would raise both counts above 1.
            if (gain > previous && direction != 1)
            {
                ++openings;
                direction = 1;
            }
            if (gain < previous && direction != -1)
            {
                ++closings;
                direction = -1;
            }
            previous = gain;
        }
        EXPECT_EQ (openings, 1);
        EXPECT_EQ (closings, 1);
        // After the trailing silence the gain must have reached exactly 0, not just be falling.
        EXPECT_EQ (previous, 0.0f);  // closed at the end
    }
}
