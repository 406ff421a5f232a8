// The learn analyser on the audio thread: what eight seconds of playing
// measure, and how a capture starts, stops, finishes and hands its result on.

#include "tests/support/TestSignals.h"

#include "engine/OctaverDsp.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vi1;

namespace
{
// Runs the engine with a capture active, as the frame does, and returns the
// number of samples after which the capture finished (-1: it did not).
long runCapture (OctaverDsp& dsp, const std::vector<float>& signal)
{
    for (size_t i = 0; i < signal.size(); ++i)
    {
        dsp.processSample (signal[i]);
        if (dsp.analyser.isDone())
            return (long) i + 1;
    }
    return -1;
}
}  // namespace

TEST (LearnAnalyser, SteadyToneCompletesAfter400ActiveBlocks)
{
    OctaverDsp dsp;
    dsp.prepare (48000.0);
    EXPECT_EQ (dsp.analyser.blockSamples(), 960);
    EXPECT_EQ (dsp.analyser.samplesToCapture(), 384000);

    // The tone has been playing for a second when learning starts, so the DC
    // blocker's start-up transient does not raise the crest factor.
    const auto tone = TestSignals::sine (55.0, 48000.0, 448000, std::pow (10.0f, -12.0f / 20.0f));
    for (int i = 0; i < 48000; ++i)
        dsp.processSample (tone[(size_t) i]);
    dsp.analyser.start();
    EXPECT_EQ (runCapture (dsp, std::vector<float> (tone.begin() + 48000, tone.end())), 400 * 960);

    const auto& r = dsp.analyser.lastResult();
    EXPECT_TRUE (r.valid);
    EXPECT_FALSE (dsp.analyser.isActive());
    EXPECT_NEAR (r.f0_min, 55.0f, 0.5f);
    EXPECT_NEAR (r.f0_median, 55.0f, 0.1f);
    EXPECT_NEAR (r.f0_max, 55.0f, 0.5f);
    EXPECT_EQ (r.nf_db, -20.0f);  // the quietest block is the tone itself (-15 dB RMS), clamped
    EXPECT_EQ (r.bright, 0.3f);   // a sine's crest factor is 3 dB
    EXPECT_GT (dsp.analyser.pitchSamples().size(), 390u);
}

TEST (LearnAnalyser, WithoutOnsetsTheRiseIs25Ms)
{
    // Below the onset level (0.05) throughout.
    OctaverDsp dsp;
    dsp.prepare (48000.0);
    dsp.analyser.start();
    ASSERT_GT (runCapture (dsp, TestSignals::sine (82.4, 48000.0, 9 * 48000, 0.04f)), 0);
    EXPECT_TRUE (dsp.analyser.riseTimes().empty());
    EXPECT_EQ (dsp.analyser.lastResult().rise_ms, 25.0f);
    EXPECT_TRUE (dsp.analyser.lastResult().valid);
}

TEST (LearnAnalyser, SilenceNeverCompletes)
{
    OctaverDsp dsp;
    dsp.prepare (48000.0);
    dsp.analyser.start();
    EXPECT_EQ (runCapture (dsp, std::vector<float> (9 * 48000, 0.0f)), -1);
    EXPECT_EQ (dsp.analyser.capturedSamples(), 0);
    EXPECT_TRUE (dsp.analyser.isActive());
}

TEST (LearnAnalyser, NoiseOnlyEndsInvalidWithTheDefaults)
{
    OctaverDsp dsp;
    dsp.prepare (48000.0);
    dsp.analyser.start();
    EXPECT_GT (runCapture (dsp, TestSignals::noise (9 * 48000, 0.3f)), 0);

    const auto& r = dsp.analyser.lastResult();
    const OctaverProfile defaults;
    EXPECT_FALSE (r.valid);
    EXPECT_EQ (r.f0_min, 0.0f);
    EXPECT_EQ (r.f0_max, 0.0f);
    EXPECT_EQ (r.f0_median, 0.0f);
    EXPECT_EQ (r.nf_db, -60.0f);
    EXPECT_EQ (r.rise_ms, 30.0f);
    EXPECT_EQ (r.bright, 1.0f);
    EXPECT_EQ (defaults.nf_db, r.nf_db);
}

TEST (LearnAnalyser, OnsetRisesAreMeasuredInWholeBlocks)
{
    // Notes that sit at 0.06 (an onset, but below its 0.1 minimum peak) for
    // 2000 samples and then jump to 0.5: the rise is counted from the first
    // sample above 0.05 and read in whole 20 ms blocks, two of them here.
    // Rests between the notes are silent, so they do not count as playing.
    LearnAnalyser analyser;
    analyser.prepare (48000.0);
    analyser.start();
    int notes = 0;
    while (! analyser.isDone() && notes < 100)
    {
        for (int i = 0; i < 960; ++i)
            analyser.step (0.0f, 73.4f, 0.9f);  // a rest, one block long: inactive
        for (int i = 0; i < 2000; ++i)
            analyser.step (0.06f, 73.4f, 0.9f);
        for (int i = 0; i < 9520; ++i)
            analyser.step (i % 2 == 0 ? 0.5f : -0.5f, 73.4f, 0.9f);
        ++notes;
    }
    ASSERT_TRUE (analyser.isDone());
    EXPECT_EQ (notes, 34);  // notes of 12 active blocks (11520 samples): the 34th reaches 8 s
    ASSERT_FALSE (analyser.riseTimes().empty());
    for (float rise : analyser.riseTimes())
        EXPECT_EQ (rise, 40.0f);
    EXPECT_EQ (analyser.lastResult().rise_ms, 40.0f);
    EXPECT_EQ (analyser.lastResult().f0_median, 73.4f);
    EXPECT_TRUE (analyser.lastResult().valid);
}

TEST (LearnAnalyser, StopFinishesEarlyCancelsOrKeepsAFinishedResult)
{
    struct Case
    {
        const char* description;
        double secondsPlayed;  // of a 55 Hz tone before the stop
        bool finishFirst;      // the capture has already completed
        bool doneAfter, validAfter;
        uint32_t cancelsAfter;  // counted for the message thread to tell
    };
    const Case cases[] = {
        { "half a second is cancelled", 0.5, false, false, false, 1 },
        { "two seconds finish early", 2.0, false, true, true, 0 },
        { "a finished result is kept", 2.0, true, true, true, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        OctaverDsp dsp;
        dsp.prepare (48000.0);
        const auto tone = TestSignals::sine (55.0, 48000.0, (int) (c.secondsPlayed * 48000.0), 0.3f);
        dsp.analyser.start();
        for (float x : tone)
            dsp.processSample (x);
        if (c.finishFirst)
            dsp.analyser.finishAnalysis();

        dsp.analyser.stop();
        EXPECT_FALSE (dsp.analyser.isActive());
        EXPECT_EQ (dsp.analyser.isDone(), c.doneAfter);
        EXPECT_EQ (dsp.analyser.cancelledCaptures(), c.cancelsAfter);
        OctaverProfile taken;
        EXPECT_EQ (dsp.analyser.takeResult (taken), c.doneAfter);
        EXPECT_EQ (taken.valid, c.validAfter);
        EXPECT_FALSE (dsp.analyser.isDone());
    }
}
