// Tone cascades, contour and growl: measured responses, not restated code.

#include "tests/support/TestSignals.h"

#include "engine/FastTanh.h"
#include "engine/OctaverDsp.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace vi1;

namespace
{
// Steady-state gain (dB) of `count` stages in a row for a sine at hz.
double cascadeGainDb (const BiquadStage* stages, double hz, double fs, int count = 4)
{
    std::vector<BiquadStage> copy (stages, stages + count);
    for (auto& s : copy)
        s.clearMemories();

    const int n = (int) fs;
    const auto input = TestSignals::sine (hz, fs, n, 0.5f);
    std::vector<float> output ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        float x = input[(size_t) i];
        for (auto& s : copy)
            x = s.process (x);
        output[(size_t) i] = x;
    }
    return TestSignals::decibels (TestSignals::rms (output, n / 2) / TestSignals::rms (input, n / 2));
}

OctaverDsp& preparedWith (OctaverDsp& dsp, float tone, float contour, float growl = 0.0f)
{
    dsp.prepare (48000.0);
    EngineBlockParameters p;
    p.growl = growl;
    dsp.setBlockParameters (p);
    dsp.shaper.designToneFilters (tone, tone, contour);
    return dsp;
}

std::vector<float> shapeSub1 (OctaverDsp& dsp, const std::vector<float>& raw)
{
    std::vector<float> out;
    for (float x : raw)
        out.push_back (dsp.shaper.shape (x, 0.0f).sub1);
    return out;
}

// The voice path as it is defined, one voice at a time in scalar code: on
// every 32nd sample both cascades are designed afresh from the smoothed
// controls with designLowPass, each stage sums in BiquadStage's order, and
// the four tanh are FastTanh's. The engine runs the two voices side by side
// in SIMD lanes and skips designs that would repeat themselves; neither may
// change a voice by a single bit.
struct ReferenceVoices
{
    static constexpr double stageQ = 0.707;  // every stage's quality
    double fs, baseHz;
    BiquadStage sub1[4], sub2[4];
    LinearSmoother tone1, tone2, contour;
    int sinceDesign = 0;
    float previous1 = 0.0f, previous2 = 0.0f;
    ControlLaws::GrowlDrive growl = ControlLaws::growlDrive (0.0f);

    ReferenceVoices (double sampleRate, double toneBaseHz) : fs (sampleRate), baseHz (toneBaseHz)
    {
        for (auto* smoother : { &tone1, &tone2, &contour })
        {
            smoother->reset (fs, 0.03);
            smoother->setCurrentAndTargetValue (50.0f);
        }
        design (50.0f, 50.0f, 50.0f);
    }

    void design (float t1, float t2, float c)
    {
        double spread[4];
        ControlLaws::contourMultipliers (c, spread);
        for (int i = 0; i < 4; ++i)
        {
            designLowPass (sub1[i], ControlLaws::toneCutoffHz (t1, baseHz) * spread[i], stageQ, fs);
            designLowPass (sub2[i], ControlLaws::toneCutoffHz (t2, baseHz) * spread[i], stageQ, fs);
        }
    }

    void setControls (float t1, float t2, float c, float growlPosition)
    {
        setSmoothedTarget (tone1, t1);
        setSmoothedTarget (tone2, t2);
        setSmoothedTarget (contour, c);
        growl = ControlLaws::growlDrive (growlPosition);
    }

    SubVoices process (float raw1, float raw2)
    {
        const float t1 = tone1.getNextValue(), t2 = tone2.getNextValue(), c = contour.getNextValue();
        if (++sinceDesign == 32)
        {
            sinceDesign = 0;
            design (t1, t2, c);
        }
        float f1 = raw1, f2 = raw2;
        for (int i = 0; i < 4; ++i)
        {
            f1 = sub1[i].process (f1);
            f2 = sub2[i].process (f2);
        }
        return { shape (f1, previous1), shape (f2, previous2) };
    }

    float shape (float f, float& previous) const
    {
        const float v = f * growl.driveB * growl.driveA;
        const float halfway = FastTanh::tanh (0.5f * (v + previous));
        previous = v;
        return 0.5f * (FastTanh::tanh (v) + halfway) / growl.norm * growl.makeup;
    }
};
}  // namespace

TEST (VoiceShaping, BothVoicesAreBitForBitTheScalarDefinition)
{
    // Controls (tone 1, tone 2, contour, growl) changed every 0.1 s: equal
    // and different tones, a repeat (nothing to redesign), the extremes.
    struct Controls
    {
        float tone1, tone2, contour, growl;
    };
    const Controls changes[] = { { 100.0f, 100.0f, 50.0f, 0.0f }, { 30.0f, 80.0f, 20.0f, 60.0f },
                                 { 30.0f, 80.0f, 20.0f, 60.0f },  { 75.0f, 75.0f, 100.0f, 100.0f },
                                 { 0.0f, 100.0f, 0.0f, 25.0f },   { 100.0f, 0.0f, 65.0f, 5.0f } };
    // The engine sample by sample (process), and in blocks (processBlock)
    // of sizes that cut across the 32-sample design period and the block
    // path's 128-sample runs.
    const int sampleBySample[] = { 0 };
    const int blockSizes[] = { 1, 3, 32, 77, 128, 200, 1000 };
    struct Driving
    {
        const char* name;
        const int* sizes;
        size_t count;
    };
    for (const auto& driving : { Driving { "sample by sample", sampleBySample, 1 },
                                 Driving { "in blocks", blockSizes, std::size (blockSizes) } })
    {
        for (double fs : { 44100.0, 96000.0 })
        {
            SCOPED_TRACE (testing::Message() << driving.name << " at " << fs);
            OctaverDsp dsp;
            dsp.prepare (fs);
            ReferenceVoices reference (fs, dsp.shaper.tone1BaseHz);

            const int perChange = (int) (0.1 * fs);
            const int n = perChange * (int) std::size (changes);
            // Raw voices as the divider makes them: low notes with some noise.
            auto raw1 = TestSignals::sine (55.0, fs, n, 0.8f), raw2 = TestSignals::sine (27.5, fs, n, 0.6f);
            const auto noise = TestSignals::noise (n, 0.1f, 5);
            for (int i = 0; i < n; ++i)
            {
                raw1[(size_t) i] += noise[(size_t) i];
                raw2[(size_t) i] -= noise[(size_t) i];
            }

            std::vector<float> sub1 ((size_t) n), sub2 ((size_t) n);
            for (int start = 0, block = 0; start < n; ++block)
            {
                if (start % perChange == 0)
                {
                    const auto& c = changes[start / perChange];
                    dsp.shaper.setControls (c.tone1, c.tone2, c.contour, c.growl);
                }
                const int size = driving.sizes[(size_t) block % driving.count];
                const int length = std::min (size == 0 ? 1 : size, perChange - start % perChange);
                if (size == 0)
                {
                    const auto voices = dsp.shaper.process (raw1[(size_t) start], raw2[(size_t) start]);
                    sub1[(size_t) start] = voices.sub1;
                    sub2[(size_t) start] = voices.sub2;
                }
                else
                {
                    dsp.shaper.processBlock (raw1.data() + start, raw2.data() + start, sub1.data() + start,
                                             sub2.data() + start, length);
                }
                start += length;
            }

            for (int i = 0; i < n; ++i)
            {
                if (i % perChange == 0)
                {
                    const auto& c = changes[i / perChange];
                    reference.setControls (c.tone1, c.tone2, c.contour, c.growl);
                }
                const auto expected = reference.process (raw1[(size_t) i], raw2[(size_t) i]);
                ASSERT_EQ (sub1[(size_t) i], expected.sub1) << "sample " << i;
                ASSERT_EQ (sub2[(size_t) i], expected.sub2) << "sample " << i;
            }
        }
    }
}

TEST (VoiceShaping, DefaultCascadePassesTheSubsAndStopsTheHighs)
{
    OctaverDsp dsp;
    preparedWith (dsp, 100.0f, 50.0f);
    EXPECT_NEAR (cascadeGainDb (dsp.shaper.sub1Filters, 55.0, 48000.0), 0.0, 0.1);
    EXPECT_LT (cascadeGainDb (dsp.shaper.sub1Filters, 1000.0, 48000.0), -60.0);
    EXPECT_NEAR (cascadeGainDb (dsp.shaper.sub2Filters, 55.0, 48000.0), 0.0, 0.1);
}

TEST (VoiceShaping, ContourSetsTheSpreadOfTheStages)
{
    struct Case
    {
        float contour;
        double mul[4];
        double dbAt230, tolerance;
    };
    const Case cases[] = {
        { 0.0f, { 1.0, 0.55, 0.40, 0.30 }, -17.0, 1.0 },
        { 25.0f, { 1.0, 0.675, 0.525, 0.40 }, -9.6, 1.5 },
        { 50.0f, { 1.0, 0.80, 0.65, 0.50 }, -5.0, 0.7 },
        { 100.0f, { 1.0, 0.95, 0.90, 0.85 }, -1.5, 0.5 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.contour);
        OctaverDsp dsp;
        preparedWith (dsp, 100.0f, c.contour);
        // Each stage is 3 dB down at its own cutoff: 460 Hz (tone 100) spread by the contour.
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR (cascadeGainDb (&dsp.shaper.sub1Filters[i], 460.0 * c.mul[i], 48000.0, 1), -3.01, 0.05)
                << "stage " << i;
        EXPECT_NEAR (cascadeGainDb (dsp.shaper.sub1Filters, 230.0, 48000.0), c.dbAt230, c.tolerance);
    }
}

TEST (VoiceShaping, ToneMovesTheCutoffAnOctaveEachWay)
{
    // tone 0 ... 100 puts the first stage at 115 ... 460 Hz; with contour 100
    // the cascade is at its flattest, so compare the -3 dB points roughly.
    OctaverDsp dark, bright;
    preparedWith (dark, 0.0f, 50.0f);
    preparedWith (bright, 100.0f, 50.0f);
    EXPECT_NEAR (cascadeGainDb (dark.shaper.sub1Filters, 57.5, 48000.0),
                 cascadeGainDb (bright.shaper.sub1Filters, 230.0, 48000.0), 0.3);
}

TEST (VoiceShaping, DesignLowPassClampsTheCutoff)
{
    const double fs = 48000.0;
    struct Case
    {
        double requested, effective;
    };
    for (const auto& c :
         { Case { 1.0, 10.0 }, Case { -50.0, 10.0 }, Case { 30000.0, 0.45 * fs }, Case { 1.0e9, 0.45 * fs } })
    {
        BiquadStage got, expected;
        designLowPass (got, c.requested, 0.707, fs);
        designLowPass (expected, c.effective, 0.707, fs);
        EXPECT_EQ (std::memcmp (&got, &expected, sizeof (got)), 0) << c.requested;
    }

    BiquadStage stage;
    stage.x1 = 0.25f;
    stage.y2 = -0.5f;
    designLowPass (stage, 300.0, 0.707, fs);
    EXPECT_EQ (stage.x1, 0.25f);  // a redesign keeps the memories
    EXPECT_EQ (stage.y2, -0.5f);
}

TEST (VoiceShaping, FullGrowlSquaresAFullScaleSineAtAbout023)
{
    OctaverDsp dsp;
    preparedWith (dsp, 100.0f, 50.0f, 100.0f);
    const auto out = shapeSub1 (dsp, TestSignals::sine (55.0, 48000.0, 48000, 1.0f));
    const std::vector<float> settled (out.begin() + 24000, out.end());
    float peak = 0.0f;
    for (float s : settled)
        peak = std::max (peak, std::abs (s));
    EXPECT_NEAR (peak, 0.23f, 0.01f);
    // Near-square: the RMS is close to the peak (a sine would be at 0.707).
    EXPECT_GT (TestSignals::rms (settled) / peak, 0.9);
}

TEST (VoiceShaping, NoGrowlGivesTheSmallSignalGainOfTheMildShaper)
{
    OctaverDsp dsp;
    preparedWith (dsp, 100.0f, 50.0f, 0.0f);
    const auto input = TestSignals::sine (55.0, 48000.0, 48000, 0.01f);
    const auto out = shapeSub1 (dsp, input);
    EXPECT_NEAR (TestSignals::rms (out, 24000) / TestSignals::rms (input, 24000), 1.66, 0.01);
}

TEST (FastTanh, WithinOneMillionthOfStdTanhOverTheWholeFloatRange)
{
    // Every 61st float bit pattern, positive and negative, including the
    // denormals, the largest finite values and infinity.
    float worst = 0.0f, worstAt = 0.0f;
    for (uint32_t bits = 0; bits < 0x7f800001u; bits += 61)
    {
        for (uint32_t sign : { 0u, 0x80000000u })
        {
            float x;
            const uint32_t pattern = bits | sign;
            std::memcpy (&x, &pattern, sizeof (x));
            const float error = std::abs (FastTanh::tanh (x) - std::tanh (x));
            if (error > worst)
            {
                worst = error;
                worstAt = x;
            }
        }
    }
    EXPECT_LT (worst, 1.0e-6f) << "at " << worstAt;
    EXPECT_EQ (FastTanh::tanh (std::numeric_limits<float>::infinity()), 1.0f);
    EXPECT_EQ (FastTanh::tanh (-std::numeric_limits<float>::infinity()), -1.0f);
    EXPECT_EQ (FastTanh::tanh (0.0f), 0.0f);

    float in[4] = { -3.0f, -0.1f, 0.5f, 20.0f }, out[4];
    FastTanh::tanh4 (in, out);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR (out[i], std::tanh (in[i]), 1.0e-6f);
}
