// The pitch tracker: the FFT NSDF against the direct definition, and the
// tracker's behaviour on the cases its design must get right.

#include "TrackerHarness.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace vi1;

namespace
{
// Uses the tracker's own FFT path and returns one record per completed hop. The expected pitch is
// set before any sample is fed.
std::vector<HopRecord> runFast (double fs, const std::vector<float>& signal, float expectedF0 = 0.0f)
{
    PitchTracker tracker;
    tracker.prepare (fs);
    tracker.expectedF0 = expectedF0;
    return trackHops (
        tracker, [&] (float x) { tracker.step (x); }, signal);
}

// The same run through DirectTracker, which computes the NSDF by the direct sum, so the two record
// lists line up hop for hop.
std::vector<HopRecord> runDirect (double fs, const std::vector<float>& signal)
{
    DirectTracker direct;
    direct.prepare (fs);
    return trackHops (
        direct.tracker, [&] (float x) { direct.step (x); }, signal);
}

// a is taken by value and returned summed. b must be at least as long as a.
std::vector<float> mix (std::vector<float> a, const std::vector<float>& b)
{
    for (size_t i = 0; i < a.size(); ++i)
        a[i] += b[i];
    return a;
}

struct Signal
{
    const char* name;
    double fs;
    std::vector<float> samples;
};

// The engine's 20 Hz DC blocker: the tracker only ever sees its output.
std::vector<float> conditioned (std::vector<float> x, double fs)
{
    // Flushing denormals keeps the filter's decaying tail from slowing the loop.
    const juce::ScopedNoDenormals noDenormals;
    // One-pole high-pass y = coef * (x + y[n-1] - x[n-1]) with coef = exp(-2π·20/fs). At 48 kHz,
    // coef is about 0.9974.
    const auto coef = (float) std::exp (-2.0 * juce::MathConstants<double>::pi * 20.0 / fs);
    float previousOut = 0.0f, previousIn = 0.0f;
    for (auto& sample : x)
    {
        const float y = coef * (sample + previousOut - previousIn);
        previousOut = y;
        previousIn = sample;
        sample = y;
    }
    return x;
}

// Sines, noise and the sampled bass notes at the common rates, conditioned
// as the engine conditions the tracker's input. (Fed raw, the 16-bit tail of
// a note that has decayed to a few steps of DC gives exactly flat NSDF
// stretches; the transform's rounding ripples them into spurious key maxima.
// The DC blocker never lets such a signal through.)
std::vector<Signal> nsdfFixtures()
{
    std::vector<Signal> signals;
    for (double fs : { 44100.0, 48000.0, 96000.0 })
    {
        // Each synthetic signal is one second long.
        const int n = (int) fs;
        signals.push_back ({ "sine 110 Hz", fs, TestSignals::sine (110.0, fs, n) });
        signals.push_back ({ "sine 41.2 Hz", fs, TestSignals::sine (41.2, fs, n, 0.9f) });
        // The 20 Hz sine is included even though it lies below the tracker's range (see the
        // low-pitch test).
        signals.push_back ({ "sine 20 Hz", fs, TestSignals::sine (20.0, fs, n) });
        signals.push_back (
            { "two harmonics", fs, mix (TestSignals::sine (200.0, fs, n), TestSignals::sine (100.0, fs, n, 0.05f)) });
        signals.push_back ({ "noise", fs, TestSignals::noise (n, 0.5f, 7) });
        // Noise at 1e-5 exercises the NSDF near its energy floor.
        signals.push_back ({ "quiet noise", fs, TestSignals::noise (n, 1.0e-5f, 8) });
    }
    for (const char* note : { "B0", "E1", "A1", "D2", "G2" })
    {
        double fs = 0.0;
        auto samples = TestSignals::readFixture (juce::String ("tests/fixtures/note_") + note + ".wav", fs);
        signals.push_back ({ note, fs, conditioned (std::move (samples), fs) });
    }
    double fs = 0.0;
    auto legato = TestSignals::readFixture ("tests/fixtures/legato_line.wav", fs);
    signals.push_back ({ "legato line", fs, conditioned (std::move (legato), fs) });
    auto demo = TestSignals::readFixture ("demo/demo_bass.wav", fs);
    signals.push_back ({ "demo phrase", fs, conditioned (std::move (demo), fs) });
    return signals;
}
}  // namespace

TEST (FastNsdf, MatchesTheDirectDefinitionAtEveryLag)
{
    float worstOfAll = 0.0f;
    for (const auto& signal : nsdfFixtures())
    {
        SCOPED_TRACE (juce::String (signal.name) + " at " + juce::String (signal.fs));
        ASSERT_FALSE (signal.samples.empty());

        PitchTracker tracker;
        tracker.prepare (signal.fs);
        const int w = tracker.windowLength();
        // Sized baseMaxLag + 1 so that the index is the lag itself.
        std::vector<float> direct ((size_t) tracker.baseMaxLag + 1), fast ((size_t) tracker.baseMaxLag + 1);

        float worst = 0.0f;
        // Every 997th sample position, including partly filled windows at the start.
        for (size_t end = 100; end < signal.samples.size(); end += 997)
        {
            std::vector<float> window ((size_t) w, 0.0f);
            for (int i = 0; i < w; ++i)
            {
                const auto source = (long) end - w + i;
                window[(size_t) i] = source >= 0 ? signal.samples[(size_t) source] : 0.0f;
            }
            TestSignals::directNsdf (window.data(), w, tracker.baseMinLag, tracker.baseMaxLag, direct.data());
            // The fast path reads its input from its own window buffer, so the window must be
            // copied there before compute.
            std::copy (window.begin(), window.end(), tracker.fastNsdf.window());
            tracker.fastNsdf.compute (tracker.baseMinLag, tracker.baseMaxLag, fast.data());

            for (int tau = tracker.baseMinLag; tau <= tracker.baseMaxLag; ++tau)
                worst = std::max (worst, std::abs (fast[(size_t) tau] - direct[(size_t) tau]));
        }
        // Each fixture must stay under 1e-4 on its own. The printed figure is the worst over all
        // fixtures.
        EXPECT_LT (worst, 1.0e-4f);
        worstOfAll = std::max (worstOfAll, worst);
    }
    std::printf ("[ figures  ] largest |fast - direct| NSDF difference over all fixtures: %.2g\n", (double) worstOfAll);
}

TEST (FastNsdf, TrackerSequencesMatchTheDirectTracker)
{
    for (const auto& signal : nsdfFixtures())
    {
        SCOPED_TRACE (juce::String (signal.name) + " at " + juce::String (signal.fs));
        const auto fast = runFast (signal.fs, signal.samples);
        const auto direct = runDirect (signal.fs, signal.samples);
        // Equal hop counts keep the per-hop comparison aligned. One second at 48 kHz with
        // 480-sample hops gives 100 hops, well over 50.
        ASSERT_EQ (fast.size(), direct.size());
        ASSERT_GT (fast.size(), 50u);
        for (size_t h = 0; h < fast.size(); ++h)
        {
            ASSERT_NEAR (fast[h].f0Hz, direct[h].f0Hz, 0.01f) << "hop " << h;
            ASSERT_NEAR (fast[h].clarity, direct[h].clarity, 1.0e-3f) << "hop " << h;
        }
    }
}

TEST (Tracker, PreparedSizesFollowTheRate)
{
    struct Case
    {
        double fs;
        int minLag, maxLag, ring, window, hop;
    };
    // In every row, minLag = fs/500 and maxLag = fs/25 (rounded down, 88 at 44.1 kHz). The window
    // is the next power of two above maxLag, and the ring is twice the window. The hop is fs/100
    // except in the 4 kHz row, where it is 64.
    for (const auto& c : { Case { 44100.0, 88, 1764, 4096, 2048, 441 }, Case { 48000.0, 96, 1920, 4096, 2048, 480 },
                           Case { 96000.0, 192, 3840, 8192, 4096, 960 }, Case { 8000.0, 16, 320, 1024, 512, 80 },
                           Case { 4000.0, 8, 160, 512, 256, 64 } })
    {
        PitchTracker t;
        t.prepare (c.fs);
        EXPECT_EQ (t.minLag, c.minLag);
        EXPECT_EQ (t.maxLag, c.maxLag);
        EXPECT_EQ (t.ringSize, c.ring);
        EXPECT_EQ (t.windowLength(), c.window);
        EXPECT_EQ (t.hopSize, c.hop);
        // NSDF values are stored by lag, from 0 up to maxLag.
        EXPECT_EQ ((int) t.nsdf.size(), c.maxLag + 1);
        EXPECT_EQ (t.clarityThreshold, 0.55f);
    }
}

TEST (Tracker, LocksOntoA110HzSine)
{
    // 48000 samples with 480-sample hops give 100 records.
    const auto hops = runFast (48000.0, TestSignals::sine (110.0, 48000.0, 48000, 0.5f));
    EXPECT_EQ (hops[0].f0Hz, 0.0f);  // first hop: the window is mostly zeros
    EXPECT_GT (hops[1].f0Hz, 0.0f);  // the first estimate comes at the second hop
    for (size_t h = 3; h < hops.size(); ++h)
        EXPECT_NEAR (hops[h].f0Hz, 110.0f, 0.1f) << "hop " << h + 1;
    for (size_t h = 4; h < hops.size(); ++h)
        EXPECT_NEAR (hops[h].clarity, 1.0f, 1.0e-3f) << "hop " << h + 1;
}

TEST (Tracker, LowAndTooLowPitches)
{
    // A 41.2 Hz period is about 1165 samples, inside maxLag 1920, but it needs several hops of
    // filled window before it settles.
    const auto lowE = runFast (48000.0, TestSignals::sine (41.2, 48000.0, 48000, 0.5f));
    for (size_t h = 8; h < lowE.size(); ++h)
        EXPECT_NEAR (lowE[h].f0Hz, 41.2f, 0.1f) << "hop " << h + 1;

    // A 20 Hz period is 2400 samples, beyond maxLag 1920, so no hop ever reports a pitch.
    for (const auto& hop : runFast (48000.0, TestSignals::sine (20.0, 48000.0, 96000, 0.5f)))
        EXPECT_EQ (hop.f0Hz, 0.0f);
}

TEST (Tracker, ScaleOnlyMattersAtTheEnergyFloor)
{
    // The soft tone is 1/16 of the loud one. The NSDF divides out the level, so the two runs agree
    // hop for hop.
    const auto loud = runFast (48000.0, TestSignals::sine (73.4, 48000.0, 24000, 0.9f));
    const auto soft = runFast (48000.0, TestSignals::sine (73.4, 48000.0, 24000, 0.9f * 0.0625f));
    for (size_t h = 0; h < loud.size(); ++h)
    {
        EXPECT_NEAR (loud[h].f0Hz, soft[h].f0Hz, 1.0e-3f);
        EXPECT_NEAR (loud[h].clarity, soft[h].clarity, 1.0e-4f);
    }
    // Far below the floor nothing is found.
    for (const auto& hop : runFast (48000.0, TestSignals::sine (73.4, 48000.0, 24000, 1.0e-9f)))
        EXPECT_EQ (hop.f0Hz, 0.0f);
}

TEST (Tracker, OctaveCorrectionAgainstTheExpectedPitch)
{
    const double fs = 48000.0;
    const int n = 24000;
    // 200 Hz with a faint 100 Hz: the 200 Hz lag wins, unless 100 Hz is expected.
    const auto octaveHigh = mix (TestSignals::sine (200.0, fs, n), TestSignals::sine (100.0, fs, n, 0.05f));
    // 100 Hz carried by a strong harmonic over a 50 Hz fundamental: the 50 Hz lag
    // wins, unless 100 Hz is expected.
    const auto octaveLow = mix (TestSignals::sine (100.0, fs, n, 0.5f), TestSignals::sine (50.0, fs, n, 0.25f));

    struct Case
    {
        const char* name;
        const std::vector<float>& signal;
        float expected, plain, corrected;
    };
    for (const auto& c :
         { Case { "up", octaveHigh, 100.0f, 200.0f, 100.0f }, Case { "down", octaveLow, 100.0f, 50.0f, 100.0f } })
    {
        SCOPED_TRACE (c.name);
        // Only the last hop counts, after the tracker has settled.
        EXPECT_NEAR (runFast (fs, c.signal).back().f0Hz, c.plain, 0.2f);
        EXPECT_NEAR (runFast (fs, c.signal, c.expected).back().f0Hz, c.corrected, 0.2f);
    }
}

TEST (Tracker, FarFromTheExpectedPitchIsRejected)
{
    PitchTracker tracker;
    tracker.prepare (48000.0);
    // 4800 samples are 10 hops of 480. On each hop the 300 Hz candidate is rejected: the held 52
    // Hz stays, and the clarity is multiplied by 0.7, reaching about 0.028 after the tenth hop.
    tracker.expectedF0 = 50.0f;  // a 300 Hz candidate is at ratio 6
    tracker.f0Hz = 52.0f;
    tracker.clarity = 1.0f;

    float expectedClarity = 1.0f;
    const auto tone = TestSignals::sine (300.0, 48000.0, 4800, 0.5f);
    int hops = 0;
    for (float x : tone)
    {
        tracker.step (x);
        if (tracker.hopCounter == 0)
        {
            expectedClarity *= 0.7f;
            ++hops;
            EXPECT_EQ (tracker.f0Hz, 52.0f);
            EXPECT_FLOAT_EQ (tracker.clarity, expectedClarity) << "hop " << hops;
        }
    }
    EXPECT_EQ (hops, 10);
}

TEST (Tracker, GlidesWithinANoteAndJumpsBetweenNotes)
{
    struct Case
    {
        float from, to, firstUpdate;
    };
    // The glide cases move 40% of the way: 100 + 0.4·(140 - 100) = 116 and 100 + 0.4·(70 - 100) =
    // 88. Ratios 1.5 and 100/68 (about 1.47) jump straight to the new pitch.
    for (const auto& c : { Case { 100.0f, 140.0f, 116.0f }, Case { 100.0f, 150.0f, 150.0f },
                           Case { 100.0f, 70.0f, 88.0f }, Case { 100.0f, 68.0f, 68.0f } })
    {
        PitchTracker tracker;
        tracker.prepare (48000.0);
        const auto tone = TestSignals::sine (c.to, 48000.0, tracker.windowLength(), 0.5f);
        // All but the last sample are written and the hop counter is set one short of a hop. The
        // final step then analyses a window full of the new tone, starting from the preset locked
        // pitch.
        for (size_t i = 0; i + 1 < tone.size(); ++i)
            tracker.write (tone[i]);
        tracker.hopCounter = tracker.hopSize - 1;
        tracker.f0Hz = c.from;
        tracker.clarity = 1.0f;
        tracker.step (tone.back());
        EXPECT_NEAR (tracker.f0Hz, c.firstUpdate, 0.05f) << c.from << " -> " << c.to;
    }
}

TEST (Tracker, ClarityDecaysInSilence)
{
    PitchTracker tracker;
    tracker.prepare (48000.0);
    tracker.f0Hz = 110.0f;
    tracker.clarity = 1.0f;
    for (int hop = 1; hop <= 8; ++hop)
    {
        for (int i = 0; i < tracker.hopSize; ++i)
            tracker.step (0.0f);
        EXPECT_EQ (tracker.f0Hz, 110.0f);
        // The pitch is held throughout the silence. The clarity stays at or above 0.3 for seven
        // hops and drops below it on the eighth.
        EXPECT_EQ (tracker.clarity >= 0.3f, hop < 8) << "hop " << hop;
    }
}

TEST (Tracker, NarrowedLagRangeIgnoresPitchesOutsideIt)
{
    PitchTracker tracker;
    tracker.prepare (48000.0);
    tracker.minLag = 300;   // 160 Hz and below
    tracker.maxLag = 1200;  // 40 Hz and above
    // 24000 samples give 50 hops, so the last one is well settled.
    const auto hops = trackHops (
        tracker, [&] (float x) { tracker.step (x); }, TestSignals::sine (300.0, 48000.0, 24000, 0.5f));
    // 300 Hz itself is outside. The range starts inside the positive lobe
    // at two periods, so the search begins after the next rising zero
    // crossing and settles on three periods.
    EXPECT_NEAR (hops.back().f0Hz, 100.0f, 0.5f);
}
