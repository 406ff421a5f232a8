// Learn mode across threads, as a real Linux host runs it: the audio thread
// processing (and applying handed-over profiles), the plug-in's own message
// thread polling learn mode, handing profiles over and ramping parameters,
// and the host's thread saving and restoring state at the same time. Built
// with ThreadSanitizer this proves the hand-overs race-free; in any build it
// checks that no profile is ever torn.

#include "tests/support/ProcessorHarness.h"
#include "tests/support/ProcessorProbe.h"
#include "tests/support/TestSignals.h"

#include "plugin/StateBlock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace vi1;

namespace
{
// Profiles whose fields all derive from one number, so a torn copy shows. A
// rise time of 1000 ms and more marks them (learning never measures one).
OctaverProfile consistentProfile (int n)
{
    const auto k = (float) (n % 50);
    return { 30.0f + k, 90.0f + k, 50.0f + k, -70.0f + k * 0.5f, 1000.0f + k, 0.3f + k * 0.01f, true };
}

bool isMarked (const OctaverProfile& p)
{
    return p.rise_ms >= 1000.0f;
}

bool isConsistent (const OctaverProfile& p)
{
    const float k = p.rise_ms - 1000.0f;
    return p.valid && p.f0_min == 30.0f + k && p.f0_max == 90.0f + k && p.f0_median == 50.0f + k
           && p.nf_db == -70.0f + k * 0.5f && p.bright == 0.3f + k * 0.01f;
}

juce::MemoryBlock stateWithProfile (RuriVoruvivAudioProcessor& processor, const OctaverProfile& profile)
{
    auto xml = processor.getParameterTree().copyState().createXml();
    xml->addChildElement (StateBlock::createProfileElement (profile).release());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}
}  // namespace

TEST (LearnConcurrency, AudioPollAndHostStateThreadsShareTheProfileSafely)
{
    double fs = 0.0;
    const auto demo = TestSignals::readFixture ("demo/demo_bass.wav", fs);
    ProcessorHarness harness (fs, 2, 128);
    auto& processor = *harness.processor;

    std::atomic<bool> stop { false };
    std::atomic<int> audioBlocks { 0 }, polls { 0 }, stateCalls { 0 };
    std::atomic<int> tornProfiles { 0 };

    // The audio thread: processes the looped phrase as fast as it can.
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 128);
            juce::MidiBuffer midi;
            size_t position = 0;
            while (! stop.load())
            {
                for (int i = 0; i < 128; ++i, ++position)
                {
                    const float s = demo[position % demo.size()];
                    buffer.setSample (0, i, s);
                    buffer.setSample (1, i, s);
                }
                processor.processBlock (buffer, midi);
                ++audioBlocks;
            }
        });

    // The plug-in's message thread: the 50 ms poll and the 33 ms ramp ticks
    // (faster here), with learn mode switched on again and again.
    std::thread messages (
        [&]
        {
            auto* learn = processor.getParameterTree().getParameter (ParameterIds::isLearning);
            for (int n = 0; ! stop.load(); ++n)
            {
                if (n % 40 == 0)
                    learn->setValueNotifyingHost (1.0f);
                processor.timerCallback();
                if (ProcessorProbe::ramp (processor).isRunning())
                    ProcessorProbe::ramp (processor).timerCallback();
                ++polls;
                std::this_thread::sleep_for (std::chrono::microseconds (500));
            }
        });

    // The host's thread: saves and restores state with profiles of its own.
    std::thread host (
        [&]
        {
            for (int n = 0; ! stop.load(); ++n)
            {
                juce::MemoryBlock saved;
                processor.getStateInformation (saved);
                const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
                OctaverProfile read;
                if (xml != nullptr && StateBlock::readProfileElement (*xml, read) && isMarked (read)
                    && ! isConsistent (read))
                    ++tornProfiles;  // a restored profile came back torn

                const auto block = stateWithProfile (processor, consistentProfile (n));
                processor.setStateInformation (block.getData(), (int) block.getSize());
                ++stateCalls;
                std::this_thread::sleep_for (std::chrono::microseconds (300));
            }
        });

    std::this_thread::sleep_for (std::chrono::milliseconds (1500));
    stop = true;
    audio.join();
    messages.join();
    host.join();

    EXPECT_GT (audioBlocks.load(), 100);
    EXPECT_GT (polls.load(), 100);
    EXPECT_GT (stateCalls.load(), 100);
    EXPECT_EQ (tornProfiles.load(), 0);
    EXPECT_TRUE (processor.getStoredProfile().isValid());

    // Whatever arrived last is applied on the next sample.
    harness.processMono (std::vector<float> (1, 0.0f), 1);
    EXPECT_FALSE (ProcessorProbe::dsp (processor).pendingProfile.isPending());
    const auto stored = processor.getStoredProfile().get();
    EXPECT_TRUE (! isMarked (stored) || isConsistent (stored));
    EXPECT_EQ (ProcessorProbe::dsp (processor).tracker.expectedF0, stored.f0_median);
}

TEST (LearnConcurrency, HandOverNeverTearsAProfile)
{
    // One writer at a time (as the store's lock guarantees), one reader.
    ProfileHandOver handOver;
    std::atomic<bool> stop { false };
    std::atomic<int> taken { 0 }, torn { 0 };

    std::thread reader (
        [&]
        {
            OctaverProfile p;
            while (! stop.load())
            {
                if (handOver.take (p))
                {
                    ++taken;
                    if (! isConsistent (p))
                        ++torn;
                }
            }
        });

    // Runs until 20000 profiles were taken; the deadline only stops a reader
    // that never gets to run (a slow, loaded or instrumented run just takes longer).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (120);
    for (int n = 0; taken.load() < 20000 && std::chrono::steady_clock::now() < deadline; ++n)
        handOver.publish (consistentProfile (n));
    stop = true;
    reader.join();

    EXPECT_GE (taken.load(), 20000);
    EXPECT_EQ (torn.load(), 0);
}
