// The octaver on a sampled bass (FluidR3 finger bass, rendered by
// tools/fixtures/make_fixtures.sh): tracking accuracy per note, a legato
// line, seamless splices in the sub voices, and the output against the one
// the tracker's previous (KissFFT) transforms give.

#include "KissNsdf.h"
#include "tests/support/ProcessorHarness.h"
#include "tests/support/ProcessorProbe.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace vi1;

namespace
{
struct Note
{
    const char* name;
    double hz;
};

// B0 to G2: the open strings of a five-string bass.
const Note notes[] = { { "B0", 30.868 }, { "E1", 41.203 }, { "A1", 55.0 }, { "D2", 73.416 }, { "G2", 97.999 } };

// Each fixture starts at the note's onset; the note is held 1.2 s. The
// steady part leaves out the attack and the release.
constexpr double steadyFrom = 0.3, steadyTo = 1.1;
constexpr double toleranceCents = 50.0;

struct Tracked
{
    double seconds;
    float f0Hz, clarity;
};

std::vector<Tracked> trackThroughProcessor (const std::vector<float>& bass, double fs)
{
    ProcessorHarness harness (fs, 1, 64);
    std::vector<Tracked> hops;
    const auto& tracker = ProcessorProbe::dsp (*harness.processor).tracker;
    juce::AudioBuffer<float> block (1, 1);
    juce::MidiBuffer midi;
    for (size_t i = 0; i < bass.size(); ++i)
    {
        block.setSample (0, 0, bass[i]);
        harness.processor->processBlock (block, midi);
        if (tracker.hopCounter == 0)
            hops.push_back ({ (double) (i + 1) / fs, tracker.f0Hz, tracker.clarity });
    }
    return hops;
}

bool within (float f0, double hz, double cents)
{
    return f0 > 0.0f && std::abs (TestSignals::centsBetween (f0, hz)) <= cents;
}

// The processor's chain at the plug-in's default settings, sample by sample
// as processBlock runs it (a mono input), with the tracker's analysis done by
// `analyse` when a hop completes.
template <typename Analyse>
std::vector<float> renderWith (const std::vector<float>& input, double fs, Analyse&& analyse)
{
    const juce::ScopedNoDenormals noDenormals;
    OctaverDsp dsp;
    dsp.prepare (fs);
    EngineBlockParameters defaults;
    defaults.tone1 = defaults.tone2 = 100.0f;
    dsp.setBlockParameters (defaults);
    OutputStage output;
    const float dry = ControlLaws::dryGain (50.0f), sub = ControlLaws::subGain (50.0f);
    output.prepare (fs, dry, sub, sub);

    std::vector<float> out;
    out.reserve (input.size());
    for (float x : input)
    {
        const float y = dsp.input.process (x);
        if (dsp.tracker.write (y * dsp.trackerInputGain))
            analyse (dsp.tracker);
        float raw1 = 0.0f, raw2 = 0.0f;
        dsp.generator.process (y, dsp.tracker.f0Hz, dsp.tracker.clarity, raw1, raw2);
        const auto voices = dsp.shaper.process (raw1, raw2);
        float left = 0.0f, right = 0.0f;
        output.process (x, x, false, voices.sub1, voices.sub2, left, right);
        out.push_back (left);
    }
    return out;
}

bool octaveOff (float f0, double hz)
{
    if (f0 <= 0.0f)
        return false;
    const double cents = std::abs (TestSignals::centsBetween (f0, hz));
    return std::abs (cents - 1200.0) < 100.0 || std::abs (cents - 2400.0) < 100.0;
}
}  // namespace

TEST (SampledBass, TracksEverySingleNoteWithin50Cents)
{
    for (const auto& note : notes)
    {
        SCOPED_TRACE (note.name);
        double fs = 0.0;
        const auto bass = TestSignals::readFixture (juce::String ("tests/fixtures/note_") + note.name + ".wav", fs);
        ASSERT_FALSE (bass.empty());
        const auto hops = trackThroughProcessor (bass, fs);

        double firstWithin = -1.0;
        int steady = 0, steadyWithin = 0, octaveErrors = 0;
        for (const auto& hop : hops)
        {
            if (firstWithin < 0.0 && within (hop.f0Hz, note.hz, toleranceCents))
                firstWithin = hop.seconds;
            if (hop.seconds >= steadyFrom && hop.seconds <= steadyTo)
            {
                ++steady;
                steadyWithin += within (hop.f0Hz, note.hz, toleranceCents) ? 1 : 0;
                octaveErrors += octaveOff (hop.f0Hz, note.hz) ? 1 : 0;
            }
        }

        std::printf ("[ figures  ] %s (%.2f Hz): first estimate within 50 cents after %.0f ms, "
                     "steady frames within 50 cents %d/%d, octave errors %d\n",
                     note.name, note.hz, firstWithin * 1000.0, steadyWithin, steady, octaveErrors);

        EXPECT_GT (firstWithin, 0.0);
        EXPECT_LT (firstWithin, 0.15);  // three periods of B0 and a window to fill
        EXPECT_EQ (steadyWithin, steady);
        EXPECT_EQ (octaveErrors, 0);
    }
}

TEST (SampledBass, FollowsALegatoLine)
{
    // E1 F#1 G1 A1 B1 D2, one every 0.5 s, then E2 held.
    const double line[] = { 41.203, 46.249, 48.999, 55.0, 61.735, 73.416, 82.407 };
    double fs = 0.0;
    const auto bass = TestSignals::readFixture ("tests/fixtures/legato_line.wav", fs);
    const auto hops = trackThroughProcessor (bass, fs);

    for (int n = 0; n < 7; ++n)
    {
        SCOPED_TRACE (n);
        int checked = 0;
        for (const auto& hop : hops)
        {
            // The middle of each note: 150 ms after its start to its end.
            const double t = hop.seconds - 0.5 * n;
            if (t >= 0.15 && t <= 0.49)
            {
                ++checked;
                EXPECT_TRUE (within (hop.f0Hz, line[n], toleranceCents)) << hop.seconds << " s: " << hop.f0Hz;
            }
        }
        EXPECT_GT (checked, 30);
    }
}

TEST (SampledBass, SubVoiceSplicesAreSeamless)
{
    // Between splices a head reads the ring at half (quarter) speed, so a
    // voice can change per sample by at most half (a quarter) of the largest
    // step of the input. A splice moves the head by exactly one period and
    // lands on the same point of the next cycle, so it can add no more than
    // the largest change of the input from one cycle to the next (measured
    // here over the same stretch). A splice at the wrong place would jump by
    // up to twice the level.
    for (const auto& note : notes)
    {
        SCOPED_TRACE (note.name);
        double fs = 0.0;
        const auto raw = TestSignals::readFixture (juce::String ("tests/fixtures/note_") + note.name + ".wav", fs);

        OctaverDsp dsp;
        dsp.prepare (fs);
        std::vector<float> y, sub1, sub2;
        for (float m : raw)
        {
            const float conditioned = dsp.input.process (m);
            dsp.tracker.step (conditioned);
            float r1 = 0.0f, r2 = 0.0f;
            dsp.generator.process (conditioned, dsp.tracker.f0Hz, dsp.tracker.clarity, r1, r2);
            y.push_back (conditioned);
            sub1.push_back (r1);
            sub2.push_back (r2);
        }

        const auto from = (size_t) (steadyFrom * fs), to = (size_t) (steadyTo * fs);
        const double period = fs / note.hz;
        float inputStep = 0.0f, level = 0.0f, cycleChange = 0.0f, step1 = 0.0f, step2 = 0.0f;
        for (size_t i = from; i < to; ++i)
        {
            inputStep = std::max (inputStep, std::abs (y[i] - y[i - 1]));
            level = std::max (level, std::abs (y[i]));
            const double back = (double) i - period;
            const auto k = (size_t) back;
            const auto t = (float) (back - (double) k);
            cycleChange = std::max (cycleChange, std::abs (y[i] - ((1.0f - t) * y[k] + t * y[k + 1])));
            step1 = std::max (step1, std::abs (sub1[i] - sub1[i - 1]));
            step2 = std::max (step2, std::abs (sub2[i] - sub2[i - 1]));
        }
        std::printf ("[ figures  ] %s: level %.3f, largest input step %.4f, largest cycle-to-cycle change %.4f, "
                     "largest sub 1 step %.4f, sub 2 step %.4f\n",
                     note.name, level, inputStep, cycleChange, step1, step2);

        EXPECT_GT (step1, 0.0f);
        EXPECT_LE (step1, 0.5f * inputStep + cycleChange);
        EXPECT_LE (step2, 0.25f * inputStep + cycleChange);
    }
}

TEST (SampledBass, OutputDiffersFromTheKissFftTrackerOnlyByRounding)
{
    // The engine's FFT rounds differently from KissFFT, so the NSDF and with
    // it f0 can move in their last bits; what comes out must not move more.
    struct Fixture
    {
        const char* name;
        const char* path;
    };
    const Fixture fixtures[] = { { "demo phrase", "demo/demo_bass.wav" },
                                 { "B0", "tests/fixtures/note_B0.wav" },
                                 { "E1", "tests/fixtures/note_E1.wav" },
                                 { "A1", "tests/fixtures/note_A1.wav" },
                                 { "D2", "tests/fixtures/note_D2.wav" },
                                 { "G2", "tests/fixtures/note_G2.wav" },
                                 { "legato line", "tests/fixtures/legato_line.wav" } };
    for (const auto& fixture : fixtures)
    {
        SCOPED_TRACE (fixture.name);
        double fs = 0.0;
        const auto input = TestSignals::readFixture (fixture.path, fs);
        ASSERT_FALSE (input.empty());

        const auto engine = renderWith (input, fs, [] (PitchTracker& tracker) { tracker.analyse(); });
        std::unique_ptr<KissNsdf> kiss;
        const auto reference = renderWith (input, fs,
                                           [&] (PitchTracker& tracker)
                                           {
                                               if (kiss == nullptr)
                                                   kiss = std::make_unique<KissNsdf> (tracker.windowLength());
                                               tracker.copyWindow (kiss->window());
                                               kiss->compute (tracker.minLag, tracker.maxLag, tracker.nsdf.data());
                                               tracker.pickPitch();
                                           });

        // renderWith is the processor's own chain, sample by sample: the
        // processor, running its stages over runs of samples, gives exactly it.
        ProcessorHarness harness (fs, 1, 100);
        const auto processed = harness.processMono (input, 100);
        size_t mismatches = 0;
        for (size_t i = 0; i < input.size(); ++i)
            mismatches += processed[i] != engine[i] ? 1u : 0u;
        EXPECT_EQ (mismatches, 0u);

        std::vector<float> difference (input.size());
        size_t differing = 0;
        for (size_t i = 0; i < input.size(); ++i)
        {
            difference[i] = engine[i] - reference[i];
            differing += difference[i] != 0.0f ? 1u : 0u;
        }
        const double db = TestSignals::decibels (TestSignals::rms (difference) / TestSignals::rms (reference));
        std::printf ("[ figures  ] %s: engine FFT against KissFFT: difference %.1f dB below the output, "
                     "%zu of %zu samples differ\n",
                     fixture.name, -db, differing, input.size());
        EXPECT_LT (db, -90.0);
    }
}
