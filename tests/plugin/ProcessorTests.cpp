// The processor through its real boundaries: bus layouts, parameters,
// processBlock and its channel rules, the output stage, hostile samples.

#include "tests/support/LayoutCases.h"
#include "tests/support/ProcessorHarness.h"
#include "tests/support/ProcessorProbe.h"
#include "tests/support/TestSignals.h"

#include "engine/OutputStage.h"

#include <gtest/gtest.h>

using namespace vi1;

namespace
{
using juce::AudioChannelSet;

// Builds a layout with exactly one input bus and one output bus, the form in which every layout
// case is checked.
juce::AudioProcessor::BusesLayout layoutOf (AudioChannelSet in, AudioChannelSet out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}
}  // namespace

// Each case from layoutCases carries its own expected verdict, and describe() names the case that
// fails.
TEST (Processor, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    RuriVoruvivAudioProcessor processor;
    for (const auto& c : layoutCases())
        EXPECT_EQ (processor.checkBusesLayoutSupported (layoutOf (c.in, c.out)), c.accepted) << c.describe();
}

// A fresh instance is stereo in and out, takes and makes no MIDI, and has no tail.
TEST (Processor, FreshInstanceIdentityAndPrograms)
{
    RuriVoruvivAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "VI-1");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "");
    EXPECT_EQ (processor.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (processor.getMainBusNumOutputChannels(), 2);

    // The program calls have nothing to act on. There is one program, its name is always empty,
    // and setting or renaming it leaves the saved state byte for byte the same.
    juce::MemoryBlock before, after;
    processor.getStateInformation (before);
    processor.setCurrentProgram (0);
    processor.changeProgramName (0, "renamed");
    processor.getStateInformation (after);
    EXPECT_EQ (before, after);
    EXPECT_EQ (processor.getProgramName (0), "");
}

// The processor exposes ten parameters in a fixed order, each with version hint 10, and their
// defaults are read straight from the value tree.
TEST (Processor, ParametersInOrderWithDefaultsAndShared0To100Range)
{
    RuriVoruvivAudioProcessor processor;
    struct Expected
    {
        const char* id;
        const char* name;
        float value;
    };
    const Expected expected[] = {
        { "dry", "DRY", 50 },         { "sub1", "SUB 1", 50 },    { "sub2", "SUB 2", 50 },
        { "sens", "SENS", 50 },       { "growl", "GROWL", 0 },    { "gate", "GATE", 50 },
        { "tone1", "TONE 1", 100 },   { "tone2", "TONE 2", 100 }, { "contour", "CONTOUR", 50 },
        { "isLearning", "LEARN", 0 },
    };

    const auto& parameters = processor.getParameters();
    ASSERT_EQ (parameters.size(), 10);
    // The loop index doubles as the position in the expected table, so this check also fixes the
    // order.
    for (int i = 0; i < 10; ++i)
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getParameterID(), expected[i].id);
        EXPECT_EQ (parameter->getName (64), expected[i].name);
        EXPECT_EQ (processor.getParameterTree().getRawParameterValue (expected[i].id)->load(), expected[i].value);
        EXPECT_EQ (parameter->getVersionHint(), 10);

        // The first nine parameters share a 0 to 100 range with a 0.1 step. The normalised value
        // is the default divided by 100, so 50 becomes 0.5. The text shows one decimal place, so
        // 50 reads "50.0".
        if (i < 9)
        {
            const auto& range = parameter->getNormalisableRange();
            EXPECT_EQ (range.start, 0.0f);
            EXPECT_EQ (range.end, 100.0f);
            EXPECT_FLOAT_EQ (range.interval, 0.1f);
            EXPECT_FLOAT_EQ (parameter->getValue(), expected[i].value / 100.0f);
            EXPECT_EQ (parameter->getText (parameter->getValue(), 32), juce::String (expected[i].value, 1));
        }
        else
        {
            EXPECT_EQ (parameter->getText (parameter->getValue(), 32), "Off");
            EXPECT_TRUE (parameter->isAutomatable());
        }
    }
}

// softClip leaves any magnitude up to 0.7 unchanged and is odd-symmetric. Above the knee it
// compresses, so 0.8 gives about 0.79 and 1.0 about 0.92, and by 10 it has reached ±1 exactly.
TEST (Processor, SoftClipperFigures)
{
    struct Case
    {
        float in, out, tolerance;
    };
    const Case cases[] = {
        { 0.5f, 0.5f, 0.0f },  // untouched below the knee
        { 0.7f, 0.7f, 0.0f },      { -0.6f, -0.6f, 0.0f }, { 0.8f, 0.79f, 0.005f }, { 1.0f, 0.92f, 0.006f },
        { -1.0f, -0.92f, 0.006f }, { 10.0f, 1.0f, 0.0f },  { -10.0f, -1.0f, 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (OutputStage::softClip (c.in), c.out, c.tolerance) << "in " << c.in;

    // Continuous at the knee and never above 1.
    EXPECT_NEAR (OutputStage::softClip (0.7001f), 0.7001f, 2.0e-5f);
    // The sweep checks about 5000 points from 0 to 50 in steps of 0.01. It covers only positive
    // inputs and relies on the odd symmetry shown above.
    for (float x = 0.0f; x < 50.0f; x += 0.01f)
        EXPECT_LE (std::abs (OutputStage::softClip (x)), 1.0f);
}

// In both mono and stereo, a 1 kHz sine of amplitude 0.5 through the dry path alone comes out
// within 0.01 dB of its input level.
TEST (Processor, DefaultsWithSubsOffPassA1kHzSineAtTheSameLevel)
{
    for (int channels : { 1, 2 })
    {
        ProcessorHarness harness (48000.0, channels);
        harness.dryOnly();
        const auto input = TestSignals::sine (1000.0, 48000.0, 48000, 0.5f);
        std::vector<std::vector<float>> audio ((size_t) channels, input);
        // The signal is run in 256-sample blocks, so the result also covers state carried across
        // block boundaries.
        harness.process (audio, 256);

        const int settled = 9600;  // 200 ms: the 5 Hz high-pass has settled
        for (const auto& out : audio)
            EXPECT_NEAR (TestSignals::decibels (TestSignals::rms (out, settled) / TestSignals::rms (input, settled)),
                         0.0, 0.01);
    }
}

// Each case sets gate, sens and growl to the same value. The mapped DSP values are then read back
// after one block. At gate 50 the threshold is 10^-2.675 ≈ 0.0021. sens is linear in dB: 0 gives
// 10^(-12/20) ≈ 0.251. driveA runs from 1.5 to 6 and driveB from 1 to 4, so their product spans
// 1.5 to 24.
TEST (Processor, BlockMappingExtremes)
{
    struct Case
    {
        float value;
        float gateThreshold, sensGain, driveA, driveB, growlMakeup;
    };
    // gate: 10^-4 ... 10^-1.35; sens: -12 ... +12 dB; growl: drive 1.5 ... 24.
    const Case cases[] = {
        { 0.0f, 1.0e-4f, 0.25118864f, 1.5f, 1.0f, 1.0f },
        { 50.0f, 0.0021134890f, 1.0f, 3.75f, 2.5f, 0.38555f },
        { 100.0f, 0.044668359f, 3.9810717f, 6.0f, 4.0f, 0.22991f },
    };
    for (const auto& c : cases)
    {
        ProcessorHarness harness (48000.0, 2);
        harness.set (ParameterIds::gate, c.value);
        harness.set (ParameterIds::sens, c.value);
        harness.set (ParameterIds::growl, c.value);
        // One silent 64-sample block is enough, because the parameter mapping runs once per block
        // whatever the audio holds.
        harness.processMono (std::vector<float> (64, 0.0f), 64);

        const auto& dsp = ProcessorProbe::dsp (*harness.processor);
        EXPECT_NEAR (dsp.generator.threshold, c.gateThreshold, c.gateThreshold * 1.0e-5f) << c.value;
        EXPECT_NEAR (dsp.trackerInputGain, c.sensGain, c.sensGain * 1.0e-5f) << c.value;
        EXPECT_FLOAT_EQ (dsp.shaper.growl.driveA, c.driveA);
        EXPECT_FLOAT_EQ (dsp.shaper.growl.driveB, c.driveB);
        EXPECT_NEAR (dsp.shaper.growl.makeup, c.growlMakeup, 1.0e-3f) << c.value;
    }
}

// DRY is a linear gain with 50 as unity, so gain = dry / 50: 25 gives 0.5 and 100 gives 2. At a
// gain of 2 the 0.3-amplitude sine peaks at 0.6, still below the 0.7 knee, so the clipper does not
// bend the measurement.
TEST (Processor, DryLevelMapsHalfScaleToUnity)
{
    struct Case
    {
        float dry, gain;
    };
    for (const auto& c : { Case { 0.0f, 0.0f }, Case { 25.0f, 0.5f }, Case { 50.0f, 1.0f }, Case { 100.0f, 2.0f } })
    {
        ProcessorHarness harness;
        harness.dryOnly();
        harness.set (ParameterIds::dry, c.dry);
        // The parameter is set before prepare, so the value must already be in force on the first
        // block.
        harness.prepare (48000.0, 1);
        const auto input = TestSignals::sine (1000.0, 48000.0, 24000, 0.3f);
        const auto out = harness.processMono (input);
        EXPECT_NEAR (TestSignals::rms (out, 9600), c.gain * TestSignals::rms (input, 9600), 0.002) << c.dry;
    }
}

// With one input and two outputs, the right channel starts out holding 123.0. It must end sample
// for sample equal to the left, so it is written from the mono result and its old content is never
// used.
TEST (Processor, MonoInputToStereoOutputGivesIdenticalSides)
{
    ProcessorHarness harness (48000.0, 2);
    auto left = TestSignals::sine (110.0, 48000.0, 4096, 0.5f);
    std::vector<float> right (left.size(), 123.0f);  // whatever the host left there
    float* channels[] = { left.data(), right.data() };
    juce::AudioBuffer<float> buffer (channels, 2, (int) left.size());
    ProcessorProbe::renderBlock (*harness.processor, buffer, 1, 2);

    for (size_t i = 0; i < left.size(); ++i)
        ASSERT_EQ (left[i], right[i]) << i;
}

// With two inputs and one output, only the left channel's 110 Hz sine is analysed. The output
// equals that of a mono instance fed the left channel alone, and the tracked pitch stays between
// 100 and 120 Hz, well away from the right channel's 173 Hz.
TEST (Processor, StereoInputToMonoOutputAnalysesTheLeftChannelOnly)
{
    const auto left = TestSignals::sine (110.0, 48000.0, 48000, 0.5f);
    const auto right = TestSignals::sine (173.0, 48000.0, 48000, 0.5f);

    ProcessorHarness stereoIn (48000.0, 2);
    ProcessorHarness monoReference (48000.0, 1);

    auto l = left, r = right;
    float* channels[] = { l.data(), r.data() };
    juce::AudioBuffer<float> buffer (channels, 2, (int) l.size());
    ProcessorProbe::renderBlock (*stereoIn.processor, buffer, 2, 1);

    const auto expected = monoReference.processMono (left, (int) left.size());
    EXPECT_EQ (l, expected);
    EXPECT_EQ (r, right);  // the input's right channel is not an output here: untouched
    EXPECT_GT (ProcessorProbe::dsp (*stereoIn.processor).tracker.f0Hz, 100.0f);
    EXPECT_LT (ProcessorProbe::dsp (*stereoIn.processor).tracker.f0Hz, 120.0f);
}

// Two identical channels each come out bit-identical to a mono run, so the stereo path adds
// nothing that differs between the sides.
TEST (Processor, IdenticalStereoChannelsMatchMonoAndKeepTheDryPerChannel)
{
    const auto signal = TestSignals::sine (82.4, 48000.0, 48000, 0.4f);
    ProcessorHarness stereo (48000.0, 2), mono (48000.0, 1);
    std::vector<std::vector<float>> both { signal, signal };
    stereo.process (both);
    const auto monoOut = mono.processMono (signal);
    EXPECT_EQ (both[0], monoOut);
    EXPECT_EQ (both[1], monoOut);
}

// With zero input channels the outputs are zeroed even though they held ±0.3. The output peak
// keeps the value from the earlier tone rather than dropping to zero.
TEST (Processor, NoInputChannelsClearsOutputsAndKeepsThePeak)
{
    ProcessorHarness harness (48000.0, 2);
    harness.processMono (TestSignals::sine (1000.0, 48000.0, 4800, 0.5f));
    const float peak = harness.processor->getOutputPeak();
    ASSERT_GT (peak, 0.4f);

    std::vector<float> left (512, 0.3f), right (512, -0.3f);
    float* channels[] = { left.data(), right.data() };
    juce::AudioBuffer<float> buffer (channels, 2, 512);
    ProcessorProbe::renderBlock (*harness.processor, buffer, 0, 2);

    for (size_t i = 0; i < left.size(); ++i)
    {
        ASSERT_EQ (left[i], 0.0f);
        ASSERT_EQ (right[i], 0.0f);
    }
    EXPECT_EQ (harness.processor->getOutputPeak(), peak);
}

// Two instances fed the same audio stay bit-identical, even when one of them gets a zero-length
// block between the two halves. The peak reading does not change either.
TEST (Processor, EmptyBlockChangesNothingButTheParameterMapping)
{
    const auto signal = TestSignals::sine (55.0, 48000.0, 9600, 0.5f);
    const std::vector<float> first (signal.begin(), signal.begin() + 4800),
        second (signal.begin() + 4800, signal.end());

    ProcessorHarness plain (48000.0, 1), withEmpty (48000.0, 1);
    const auto a1 = plain.processMono (first);
    const auto b1 = withEmpty.processMono (first);

    juce::AudioBuffer<float> empty (1, 0);
    juce::MidiBuffer midi;
    const float peak = withEmpty.processor->getOutputPeak();
    withEmpty.processor->processBlock (empty, midi);
    EXPECT_EQ (withEmpty.processor->getOutputPeak(), peak);

    EXPECT_EQ (plain.processMono (second), withEmpty.processMono (second));
    EXPECT_EQ (a1, b1);

    // The mapping does run: a new gate value is in force after an empty block.
    withEmpty.set (ParameterIds::gate, 100.0f);
    withEmpty.processor->processBlock (empty, midi);
    // 0.044668359 is the threshold that gate 100 maps to, the same figure as in the mapping test.
    EXPECT_NEAR (ProcessorProbe::dsp (*withEmpty.processor).generator.threshold, 0.044668359f, 1.0e-6f);
}

// Each bad value is tried on its own in a stereo run. The 1001.0 case sets the magnitude limit
// just above the +60 dBFS that is still played as a signal.
TEST (Processor, NonFiniteAndHugeInputIsSilenceAndPoisonsNothing)
{
    // NaN, infinity and magnitudes no real signal reaches (an upstream filter
    // blowing up) all enter as silence.
    const float hostile[] = { std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              1.0e6f,
                              -1.0e20f,
                              3.0e38f,
                              std::numeric_limits<float>::max(),
                              1001.0f };
    for (float bad : hostile)
    {
        const auto tone = TestSignals::sine (110.0, 48000.0, 48000, 0.5f);

        // The same tone, once with a burst of bad samples and once with that
        // burst replaced by silence: the outputs must be identical.
        auto poisoned = tone, silenced = tone;
        // A burst of 100 bad samples at indices 2000 to 2099, well inside the one-second tone.
        for (int i = 2000; i < 2100; ++i)
        {
            poisoned[(size_t) i] = bad;
            silenced[(size_t) i] = 0.0f;
        }

        ProcessorHarness a (48000.0, 2), b (48000.0, 2);
        std::vector<std::vector<float>> pa { poisoned, poisoned }, pb { silenced, silenced };
        a.process (pa, 512);
        b.process (pb, 512);

        for (size_t i = 0; i < tone.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (pa[0][i]) && std::isfinite (pa[1][i])) << "sample " << i;
            // Both sides must be finite, and the left side must match the run in which the burst
            // was silenced, sample for sample.
            ASSERT_EQ (pa[0][i], pb[0][i]) << "sample " << i;
        }
        EXPECT_TRUE (std::isfinite (a.processor->getOutputPeak()));
        // The RMS from sample 24000 on stays above 0.3, so the processor goes on producing normal
        // output after the burst.
        EXPECT_GT (TestSignals::rms (pa[0], 24000), 0.3);  // and normal output afterwards
    }
}

// NaN is stored straight into every raw parameter value, bypassing the normal range. The output
// must stay finite and its RMS within 0.05 of the input sine's RMS.
TEST (Processor, NonFiniteParameterValuesFallBack)
{
    ProcessorHarness harness (48000.0, 1);
    for (const char* id : ParameterIds::all)
        harness.processor->getParameterTree().getRawParameterValue (id)->store (
            std::numeric_limits<float>::quiet_NaN());

    const auto out = harness.processMono (TestSignals::sine (55.0, 48000.0, 24000, 0.5f));
    for (float s : out)
        ASSERT_TRUE (std::isfinite (s));
    EXPECT_NEAR (TestSignals::rms (out, 12000),
                 TestSignals::rms (TestSignals::sine (55.0, 48000.0, 24000, 0.5f), 12000), 0.05);
}

// An amplitude of 1000 is +60 dBFS. It sits right at the limit, just below the 1001 that counts as
// hostile, and is still processed.
TEST (Processor, InputUpToTheLimitIsPlayedNotSilenced)
{
    // +60 dBFS is far above any real signal but still a signal: it is
    // processed (and clipped), not replaced by silence.
    ProcessorHarness loud (48000.0, 1);
    auto tone = TestSignals::sine (110.0, 48000.0, 9600, 1000.0f);
    const auto out = loud.processMono (tone);
    for (float s : out)
        ASSERT_TRUE (std::isfinite (s) && std::abs (s) <= 1.0f);
    // Heavy clipping of a tone this loud keeps the RMS above 0.5 while every sample stays within
    // ±1.
    EXPECT_GT (TestSignals::rms (out, 4800), 0.5);
}

// Each bad rate is followed by a good one in the same harness, which shows that a refused rate
// leaves nothing behind that a later proper prepare cannot fix.
TEST (Processor, UnpreparedOrUnsupportedRatePassesAudioThroughUntouched)
{
    // Some hosts process before prepareToPlay; rates outside 8 ... 768 kHz are
    // refused. Either way the block is a bypass and nothing is touched.
    const double rates[] = { 0.0 /* never prepared */,
                             -48000.0,
                             1.0,
                             7999.0,
                             768001.0,
                             2.0e9,
                             std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity() };
    for (double rate : rates)
    {
        SCOPED_TRACE (rate);
        ProcessorHarness harness;
        // A rate of 0 stands for the case where prepare is never called at all.
        if (rate != 0.0)
            harness.prepare (rate, 2, 512);

        const auto tone = TestSignals::sine (55.0, 48000.0, 4096, 0.5f);
        std::vector<std::vector<float>> audio { tone, tone };
        // The same buffers are processed three times, in blocks of 1, 512 and 4096. Each pass must
        // leave them untouched and the peak at 0.
        for (int block : { 1, 512, 4096 })
            harness.process (audio, block);
        EXPECT_EQ (audio[0], tone);
        EXPECT_EQ (audio[1], tone);
        EXPECT_EQ (harness.processor->getOutputPeak(), 0.0f);

        // A supported rate afterwards prepares it properly.
        harness.prepare (48000.0, 2, 512);
        std::vector<std::vector<float>> again { tone, tone };
        harness.process (again, 512);
        EXPECT_NE (again[0], tone);
        EXPECT_GT (harness.processor->getOutputPeak(), 0.0f);
    }
}

// With only SUB 1 up, a 55 Hz input must give a sub voice at 27.5 Hz, one octave down. This must
// hold at both 8 kHz and 768 kHz.
TEST (Processor, SubVoicesTrackAtBothEndsOfTheRateRange)
{
    for (double rate : { 8000.0, 768000.0 })
    {
        SCOPED_TRACE (rate);
        ProcessorHarness harness (rate, 1, 512);
        harness.set (ParameterIds::dry, 0.0f);
        harness.set (ParameterIds::sub2, 0.0f);
        harness.set (ParameterIds::sub1, 100.0f);

        const auto out = harness.processMono (TestSignals::sine (55.0, rate, (int) rate, 0.5f), 512);
        for (float s : out)
            ASSERT_TRUE (std::isfinite (s) && std::abs (s) <= 1.0f);

        // The last half second, averaged down to 8 kHz, carries SUB 1 at 27.5 Hz.
        const int factor = (int) (rate / 8000.0);
        std::vector<float> tail;
        // The loop averages each group of factor samples from the halfway point on, and drops a
        // final partial group.
        for (size_t i = out.size() / 2; i + (size_t) factor <= out.size(); i += (size_t) factor)
        {
            float sum = 0.0f;
            for (int k = 0; k < factor; ++k)
                sum += out[i + (size_t) k];
            tail.push_back (sum / (float) factor);
        }
        EXPECT_GT (TestSignals::rms (tail), 0.05);
        // The pitch search is limited to 15 to 60 Hz, so the 55 Hz input cannot be mistaken for
        // the sub voice.
        EXPECT_NEAR (TestSignals::nsdfPitch (tail.data(), (int) tail.size(), 8000.0, 15.0, 60.0), 27.5, 0.5);
    }
}
