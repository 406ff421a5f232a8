// Learn mode through the processor: profile application, the controller's
// poll, learn mode end to end, and the lifecycle faults a host can cause.

#include "tests/support/HostObserver.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/ProcessorHarness.h"
#include "tests/support/ProcessorProbe.h"
#include "tests/support/TestSignals.h"

#include "engine/ControlLaws.h"

#include <gtest/gtest.h>

#include <thread>

#include <cstdio>

using namespace vi1;

namespace
{
OctaverProfile profileWith (float f0Min, float f0Max, float f0Median, float nfDb, float riseMs, float bright)
{
    return { f0Min, f0Max, f0Median, nfDb, riseMs, bright, true };
}
}  // namespace

// Each part drives a fresh engine or pure control law with made-up profiles, so every expected
// value comes from one profile field.
TEST (ProfileApplication, TargetsAndTrackerSettings)
{
    struct GateCase
    {
        float nfDb, gate;
    };
    // The positions rise by about 37.7 for each 20 dB (-80 → 11.32, -60 → 49.06, -40 → 86.79), and
    // the two outer cases show the position held within 0...100: -20 dB already gives 100 and -200
    // dB gives 0.
    for (const auto& c : { GateCase { -60.0f, 49.06f }, GateCase { -20.0f, 100.0f }, GateCase { -80.0f, 11.32f },
                           GateCase { -40.0f, 86.79f }, GateCase { -200.0f, 0.0f } })
        EXPECT_NEAR (ControlLaws::learnedGatePosition (profileWith (40, 100, 55, c.nfDb, 25, 1)), c.gate, 0.01f)
            << c.nfDb;

    struct SensCase
    {
        float bright, sens;
    };
    // The three cases fit one line, position = 75 − 25 × bright (1 → 50, 2 → 25, 0.3 → 67.5),
    // checked to 1e-4.
    for (const auto& c : { SensCase { 1.0f, 50.0f }, SensCase { 2.0f, 25.0f }, SensCase { 0.3f, 67.5f } })
        EXPECT_NEAR (ControlLaws::learnedSensitivityPosition (profileWith (40, 100, 55, -60, 25, c.bright)), c.sens,
                     1.0e-4f);

    // What the tracker and the gate generator must hold after applyProfile on an engine prepared
    // at 48 kHz.
    struct ApplyCase
    {
        const char* what;
        OctaverProfile profile;
        int minLag, maxLag;
        float expectedF0, clarityThreshold, gateThreshold, attackSeconds;
    };
    // Worked figures: minLag 160 and 133 are 48000 / (3 × f0_max) truncated (100 Hz, 120 Hz); gate
    // 0.0019953 is 10^(-54/20), nf_db -60 plus 6 dB, while -30 and -90 dB land on 0.05 and 0.0001;
    // attack 0.0075 s is 0.3 × 25 ms. Where f0_min is 5 or less, or f0_max does not exceed f0_min,
    // the lags stay at 96 and 1920. With f0_min 5, expectedF0 is 0 rather than the median.
    const ApplyCase cases[] = {
        { "40 ... 100 Hz", profileWith (40, 100, 55, -60, 25, 1), 160, 1920, 55.0f, 0.65f, 0.0019953f, 0.0075f },
        { "rise 40 ms clamps the attack", profileWith (40, 100, 55, -60, 40, 1), 160, 1920, 55.0f, 0.65f, 0.0019953f,
          0.01f },
        { "f0_min <= 5 keeps the lags", profileWith (5, 100, 8, -30, 1, 2), 96, 1920, 0.0f, 0.8f, 0.05f, 0.0005f },
        { "f0_max <= f0_min keeps the lags", profileWith (80, 80, 80, -90, 25, 0.3f), 96, 1920, 80.0f, 0.51f, 0.0001f,
          0.0075f },
        { "narrow range", profileWith (100, 120, 110, -60, 25, 0.3f), 133, 960, 110.0f, 0.51f, 0.0019953f, 0.0075f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new engine per case, so no case's lags or thresholds carry over into the next.
        OctaverDsp dsp;
        dsp.prepare (48000.0);
        dsp.applyProfile (c.profile);
        EXPECT_EQ (dsp.tracker.minLag, c.minLag);
        EXPECT_EQ (dsp.tracker.maxLag, c.maxLag);
        EXPECT_EQ (dsp.tracker.expectedF0, c.expectedF0);
        EXPECT_FLOAT_EQ (dsp.tracker.clarityThreshold, c.clarityThreshold);
        // Relative tolerance: 1e-4 of each case's own threshold, which spans 0.0001 to 0.05.
        EXPECT_NEAR (dsp.generator.threshold, c.gateThreshold, c.gateThreshold * 1.0e-4f);
        // The attack is a one-pole coefficient exp(-1 / (fs × t)); for 0.0075 s at 48 kHz, fs × t
        // = 360, giving about 0.99722.
        EXPECT_FLOAT_EQ (dsp.generator.attackCoefficient, (float) std::exp (-1.0 / (48000.0 * c.attackSeconds)));
    }
}

//==============================================================================
namespace
{
// A processor learning from the demo phrase, with the poll driven by hand.
struct LearningProcessor
{
    // Plays the fixture mono in 256-sample blocks at the fixture's own rate, read into fs before
    // prepare uses it.
    ProcessorHarness harness;
    std::vector<float> demo;
    double fs = 0.0;

    LearningProcessor()
    {
        demo = TestSignals::readFixture ("demo/demo_bass.wav", fs);
        harness.prepare (fs, 1, 256);
    }

    RuriVoruvivAudioProcessor& processor() { return *harness.processor; }

    // Plays `seconds` of the (looped) phrase in blocks, polling every 50 ms of audio.
    void play (double seconds, size_t& position)
    {
        // At 48 kHz this is 2400 samples, so the poll runs after every tenth block (10 × 256 =
        // 2560), rounding the period up to whole blocks.
        const int pollEvery = (int) (0.05 * fs);
        int sinceLastPoll = 0;
        std::vector<float> block (256);
        // Lengths round up to a whole block, and position is shared by reference, so consecutive
        // calls continue the phrase where the last one stopped.
        for (long played = 0; played < (long) (seconds * fs); played += 256)
        {
            for (auto& s : block)
                s = demo[position++ % demo.size()];
            harness.processMono (block, 256);
            if ((sinceLastPoll += 256) >= pollEvery)
            {
                sinceLastPoll = 0;
                processor().timerCallback();
            }
        }
    }
};
}  // namespace

TEST (Learn, EndToEndThroughTheProcessor)
{
    LearningProcessor learning;
    auto& processor = learning.processor();
    HostObserver host (processor);

    // Learn mode goes on through the parameter; the first poll inside play is what starts the
    // capture.
    learning.harness.set (ParameterIds::isLearning, 1.0f);
    size_t position = 0;
    learning.play (20.0, position);

    // The capture completed, the profile is stored and handed over, the ramp
    // started and learn mode switched itself off, with the host told.
    ASSERT_TRUE (processor.getStoredProfile().isValid());
    const auto profile = processor.getStoredProfile().get();
    EXPECT_EQ (learning.harness.get (ParameterIds::isLearning), 0.0f);
    bool hostSawLearnOff = false;
    for (const auto& [index, value] : host.changes)
        hostSawLearnOff |= index == indexOf (processor, "isLearning") && value == 0.0f;
    EXPECT_TRUE (hostSawLearnOff);
    // Neither active nor done: the poll has taken the result out of the analyser.
    EXPECT_FALSE (processor.getAnalyser().isActive());
    EXPECT_FALSE (processor.getAnalyser().isDone());

    // The profile is in force in the engine.
    const auto& dsp = ProcessorProbe::dsp (processor);
    EXPECT_EQ (dsp.tracker.expectedF0, profile.f0_median);
    EXPECT_FLOAT_EQ (dsp.tracker.clarityThreshold, ControlLaws::learnedClarityThreshold (profile));

    // The ramp moves "gate" and "sens" to their targets (ticked by hand here).
    auto& ramp = ProcessorProbe::ramp (processor);
    ASSERT_TRUE (ramp.isRunning());
    // The ramp is ticked by hand here, so it must reach its targets within these 15 steps.
    for (int k = 0; k < 15; ++k)
        ramp.timerCallback();
    EXPECT_NEAR (learning.harness.get (ParameterIds::gate), ControlLaws::learnedGatePosition (profile), 0.051f);
    EXPECT_NEAR (learning.harness.get (ParameterIds::sens), ControlLaws::learnedSensitivityPosition (profile), 0.051f);
    // The whole glide is one gesture per parameter: one begin and one end, not one per step.
    EXPECT_EQ (host.gestureBegins (indexOf (processor, "gate")), 1);
    EXPECT_EQ (host.gestureEnds (indexOf (processor, "gate")), 1);

    std::printf ("[ figures  ] learned from demo/demo_bass.wav: f0_min %.2f, f0_max %.2f, f0_median %.2f Hz, "
                 "nf_db %.1f dBFS, rise_ms %.0f, bright %.3f, valid %d\n",
                 profile.f0_min, profile.f0_max, profile.f0_median, profile.nf_db, profile.rise_ms, profile.bright,
                 (int) profile.valid);

    // Saved, the state holds exactly one profile element with valid="1".
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    // Ten children come before it and the profile element is the last one, at index 10.
    EXPECT_EQ (xml->getNumChildElements(), 11);
    EXPECT_EQ (xml->getChildElement (10)->getTagName(), "OCTAVER_PROFILE");
    EXPECT_EQ (xml->getChildElement (10)->getStringAttribute ("valid"), "1");
}

TEST (Learn, SwitchingOffAfterHalfASecondChangesNothing)
{
    LearningProcessor learning;
    auto& processor = learning.processor();
    // A value away from the default, so an unwanted ramp or profile would show as a change.
    learning.harness.set (ParameterIds::gate, 37.0f);
    const auto before = std::vector<float> { learning.harness.get ("gate"), learning.harness.get ("sens"),
                                             learning.harness.get ("dry") };

    learning.harness.set (ParameterIds::isLearning, 1.0f);
    size_t position = 0;
    // Half a second of phrase: too short a capture, so switching off must discard it.
    learning.play (0.5, position);
    ASSERT_TRUE (processor.getAnalyser().isActive());
    learning.harness.set (ParameterIds::isLearning, 0.0f);
    learning.play (1.0, position);

    EXPECT_FALSE (processor.getAnalyser().isActive());
    EXPECT_FALSE (processor.getAnalyser().isDone());
    EXPECT_FALSE (processor.getStoredProfile().isValid());
    EXPECT_FALSE (ProcessorProbe::ramp (processor).isRunning());
    EXPECT_EQ (before, (std::vector<float> { learning.harness.get ("gate"), learning.harness.get ("sens"),
                                             learning.harness.get ("dry") }));
    EXPECT_EQ (learning.harness.get (ParameterIds::isLearning), 0.0f);
}

TEST (Learn, ACaptureThatEndsWithoutAProfileSaysWhy)
{
    using Failure = LearnController::Failure;
    struct Case
    {
        const char* description;
        std::vector<float> source;  // looped
        double secondsOn;           // then learn mode is switched off (if still on)
        Failure expected;
    };
    double fs = 0.0;
    const auto demo = TestSignals::readFixture ("demo/demo_bass.wav", fs);
    // Eight seconds of noise, looped, is played for 12 s so the capture has time to end on its own
    // and report why.
    const int eightSeconds = (int) (8.0 * fs);
    const Case cases[] = {
        { "the demo phrase", demo, 20.0, Failure::none },
        { "switched off after half a second", demo, 0.5, Failure::tooLittlePlaying },
        { "eight seconds of noise", TestSignals::noise (eightSeconds, 0.3f), 12.0, Failure::noClearNotes },
        { "eight seconds of faint noise", TestSignals::noise (eightSeconds, 0.003f), 12.0, Failure::tooQuiet },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        LearningProcessor learning;
        // Replacing demo after construction works because play reads the source afresh on every
        // call.
        learning.demo = c.source;
        const auto& controller = learning.processor().getLearnController();
        learning.harness.set (ParameterIds::isLearning, 1.0f);
        size_t position = 0;
        learning.play (c.secondsOn, position);
        learning.harness.set (ParameterIds::isLearning, 0.0f);
        // 0.2 s is about four 50 ms polls, enough for the poll to see learn mode off.
        learning.play (0.2, position);

        // A failing capture counts exactly one failure; the demo phrase counts none.
        EXPECT_EQ (controller.failureCount(), c.expected == Failure::none ? 0u : 1u);
        EXPECT_EQ (controller.lastFailure(), c.expected);
        EXPECT_EQ (learning.processor().getStoredProfile().isValid(), c.expected == Failure::none);
        EXPECT_EQ (learning.harness.get (ParameterIds::isLearning), 0.0f);
    }
}

TEST (Learn, SwitchingOffAfterTwoSecondsFinishesEarly)
{
    LearningProcessor learning;
    auto& processor = learning.processor();
    learning.harness.set (ParameterIds::isLearning, 1.0f);
    size_t position = 0;
    learning.play (3.0, position);  // about two seconds of it is playing
    // More than one second actually captured, so the early stop has material for a profile.
    ASSERT_GT (processor.getAnalyser().capturedSamples(), (int) learning.fs);
    learning.harness.set (ParameterIds::isLearning, 0.0f);
    learning.play (0.2, position);

    EXPECT_TRUE (processor.getStoredProfile().isValid());
    EXPECT_TRUE (ProcessorProbe::ramp (processor).isRunning());
}

TEST (Learn, RestoredStateWithLearningOnStartsACaptureAtTheFirstPoll)
{
    // The source is never prepared, so its state holds learning on without any capture having run.
    ProcessorHarness source;
    source.set (ParameterIds::isLearning, 1.0f);
    juce::MemoryBlock state;
    source.processor->getStateInformation (state);

    ProcessorHarness restored;
    // The state is restored before prepare, the order a host may use when it opens a session.
    restored.processor->setStateInformation (state.getData(), (int) state.getSize());
    restored.prepare (48000.0, 1);
    restored.processor->timerCallback();
    // A block is processed before the check because the capture only shows as active after the
    // audio side has run.
    restored.processMono (std::vector<float> (64, 0.0f), 64);
    EXPECT_TRUE (restored.processor->getAnalyser().isActive());
}

TEST (Learn, RequestBeforePrepareIsHonouredAfterIt)
{
    ProcessorHarness harness;
    harness.set (ParameterIds::isLearning, 1.0f);
    harness.processor->timerCallback();  // before any prepareToPlay
    harness.prepare (48000.0, 1);
    harness.processMono (std::vector<float> (64, 0.0f), 64);
    EXPECT_TRUE (harness.processor->getAnalyser().isActive());
}

TEST (Learn, ToggleFasterThanThePollIsNotSeenAndNothingSticks)
{
    LearningProcessor learning;
    auto& processor = learning.processor();
    learning.harness.set (ParameterIds::isLearning, 1.0f);
    // Both changes land before any poll, so the poll only ever reads off.
    learning.harness.set (ParameterIds::isLearning, 0.0f);  // within one poll period
    size_t position = 0;
    learning.play (0.5, position);
    EXPECT_FALSE (processor.getAnalyser().isActive());

    // The next real switch-on still works.
    learning.harness.set (ParameterIds::isLearning, 1.0f);
    // 0.2 s holds several polls, so the new switch-on is seen and starts a capture.
    learning.play (0.2, position);
    EXPECT_TRUE (processor.getAnalyser().isActive());
}

TEST (Learn, SampleRateChangeRestartsTheCaptureWhichThenCompletes)
{
    // A lit LEARN button must never sit there with nothing running: the
    // capture starts over at the new rate and finishes as usual.
    LearningProcessor learning;
    auto& processor = learning.processor();
    learning.harness.set (ParameterIds::isLearning, 1.0f);
    size_t position = 0;
    learning.play (2.0, position);
    ASSERT_TRUE (processor.getAnalyser().isActive());

    learning.harness.prepare (96000.0, 1, 256);  // the host changes the rate
    EXPECT_TRUE (processor.getAnalyser().isActive());
    EXPECT_EQ (processor.getAnalyser().capturedSamples(), 0);
    // 768000 is 8 s at 96 kHz: the capture length follows the new rate.
    EXPECT_EQ (processor.getAnalyser().samplesToCapture(), 768000);
    EXPECT_EQ (learning.harness.get (ParameterIds::isLearning), 1.0f);

    // Back at the fixture's own rate, so the phrase's pitches are measured as recorded.
    learning.harness.prepare (learning.fs, 1, 256);  // and back: the phrase plays at its own rate
    learning.play (20.0, position);
    EXPECT_TRUE (processor.getStoredProfile().isValid());
    EXPECT_EQ (learning.harness.get (ParameterIds::isLearning), 0.0f);
}

TEST (Learn, AFinishedResultSurvivesPrepareAndALateStop)
{
    // The capture completes; before the poll takes the result, the host
    // prepares again and learn mode is switched off: the result is kept.
    LearningProcessor learning;
    auto& processor = learning.processor();
    learning.harness.set (ParameterIds::isLearning, 1.0f);
    // A poll by hand starts the capture; the loop below processes audio without polling, so the
    // finished result waits.
    processor.timerCallback();

    std::vector<float> block (256);
    size_t position = 0;
    // Bounded at 30 s of audio, so a capture that never finishes fails the assertion below instead
    // of looping forever.
    while (! processor.getAnalyser().isDone() && position < 30 * (size_t) learning.fs)
    {
        for (auto& x : block)
            x = learning.demo[position++ % learning.demo.size()];
        learning.harness.processMono (block, 256);
    }
    ASSERT_TRUE (processor.getAnalyser().isDone());

    // A second prepare at the same rate must not discard the finished result.
    learning.harness.prepare (learning.fs, 1, 256);
    EXPECT_TRUE (processor.getAnalyser().isDone());

    // The stop request reaches the audio thread before the poll sees the result.
    learning.harness.set (ParameterIds::isLearning, 0.0f);
    // The const_cast lets the test call stop directly, so the stop reaches the analyser before any
    // poll.
    auto& analyser = const_cast<LearnAnalyser&> (processor.getAnalyser());
    analyser.stop();
    EXPECT_TRUE (processor.getAnalyser().isDone());

    // Only this poll takes the result: it stores the profile and starts the ramp.
    processor.timerCallback();
    EXPECT_TRUE (processor.getStoredProfile().isValid());
    EXPECT_TRUE (ProcessorProbe::ramp (processor).isRunning());
}

TEST (Learn, ARestoreEndsARunningGlideAndItsGestures)
{
    // From the message thread (at once) and from a host thread (at the next
    // step): the restored values stay, each gesture ends exactly once.
    for (const bool fromHostThread : { false, true })
    {
        SCOPED_TRACE (fromHostThread ? "host thread" : "message thread");
        ProcessorHarness harness;
        auto& processor = *harness.processor;
        HostObserver host (processor);
        auto& ramp = ProcessorProbe::ramp (processor);
        // Two ticks open the gestures and move both values partway before the restore arrives.
        ramp.startRamp ({ { "gate", 95.0f }, { "sens", 10.0f } });
        ramp.timerCallback();
        ramp.timerCallback();

        ProcessorHarness source;
        source.set (ParameterIds::gate, 12.0f);
        source.set (ParameterIds::sens, 88.0f);
        juce::MemoryBlock state;
        source.processor->getStateInformation (state);

        // The restore runs on its own thread, joined at once, so only the next ramp tick can
        // notice it.
        if (fromHostThread)
            std::thread ([&] { processor.setStateInformation (state.getData(), (int) state.getSize()); }).join();
        else
            processor.setStateInformation (state.getData(), (int) state.getSize());

        // Up to 20 ticks, each only while the ramp still runs, so an unended ramp shows as still
        // running below.
        for (int k = 0; k < 20; ++k)
            if (ramp.isRunning())
                ramp.timerCallback();
        EXPECT_FALSE (ramp.isRunning());
        EXPECT_NEAR (harness.get (ParameterIds::gate), 12.0f, 1.0e-4f);
        EXPECT_NEAR (harness.get (ParameterIds::sens), 88.0f, 1.0e-4f);
        // Each gesture the ramp began is ended exactly once, whether the restore or the ramp's own
        // last step ends it.
        for (const char* id : { "gate", "sens" })
        {
            EXPECT_EQ (host.gestureBegins (indexOf (processor, id)), 1) << id;
            EXPECT_EQ (host.gestureEnds (indexOf (processor, id)), 1) << id;
        }
    }
}

TEST (Learn, RealTimersDriveLearnModeOnTheMessageThread)
{
    // The 50 ms poll and the 33 ms ramp run from the message loop, as in a host.
    LearningProcessor learning;
    auto& processor = learning.processor();
    learning.harness.set (ParameterIds::isLearning, 1.0f);
    // Runs the message loop so the real poll timer sees learn mode on before any audio is
    // processed.
    pumpMessages (120);
    size_t position = 0;
    std::vector<float> block (256);
    // The loop stops once the capture is done or after 20 s of audio, whichever comes first.
    while (position < 20 * (size_t) learning.fs && ! processor.getAnalyser().isDone())
    {
        for (auto& s : block)
            s = learning.demo[position++ % learning.demo.size()];
        learning.harness.processMono (block, 256);
    }
    ASSERT_TRUE (processor.getAnalyser().isDone());
    std::printf ("[ figures  ] the capture of demo/demo_bass.wav finished after %.2f s of processed audio\n",
                 (double) position / learning.fs);
    pumpMessages (900);  // the poll picks the result up, the ramp runs its 15 steps

    EXPECT_TRUE (processor.getStoredProfile().isValid());
    EXPECT_FALSE (ProcessorProbe::ramp (processor).isRunning());
    EXPECT_EQ (learning.harness.get (ParameterIds::isLearning), 0.0f);
    // The real 33 ms timer ran the glide to its end, so sens sits at its learned position.
    EXPECT_NEAR (learning.harness.get (ParameterIds::sens),
                 ControlLaws::learnedSensitivityPosition (processor.getStoredProfile().get()), 0.051f);
}

TEST (Learn, DestroyingTheInstanceMidRampOrMidCaptureLeavesNothingBehind)
{
    for (bool midRamp : { true, false })
    {
        SCOPED_TRACE (midRamp ? "mid-ramp" : "mid-capture");
        {
            LearningProcessor learning;
            learning.harness.set (ParameterIds::isLearning, 1.0f);
            pumpMessages (60);
            size_t position = 0;
            // Twelve seconds lets the capture finish and the ramp start; three seconds leaves the
            // capture still running, as the next line checks.
            learning.play (midRamp ? 12.0 : 3.0, position);
            EXPECT_EQ (ProcessorProbe::ramp (learning.processor()).isRunning(), midRamp);
            // More message-loop time before the scope ends and the instance is destroyed while its
            // timers are still due.
            pumpMessages (70);
        }
        // Timers of the destroyed instance must not fire (AddressSanitizer
        // builds turn any use after free into a failure).
        pumpMessages (300);
    }
}
