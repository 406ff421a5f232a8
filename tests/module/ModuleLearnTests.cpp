// Learn mode end to end through the built VI-1.vst3 in the headless host, the
// way a host lives it: the host switches "isLearning" on and streams a bass
// line; the plug-in's timers run on its own message thread (its editor is
// closed), while this thread, the host's, processes, listens and saves state.

#include "tests/support/ModuleHarness.h"

#include "engine/ControlLaws.h"
#include "tests/support/TestSignals.h"
#include "tools/host/StateFile.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

using namespace vi1;

namespace
{
// What the host hears from the plug-in about its parameters. The plug-in
// reports from its own message thread, hence the lock.
struct HostListener : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int index, float value) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        values.push_back ({ index, value });
    }
    void parameterGestureChanged (int index, bool starting) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        gestures.push_back ({ index, starting });
    }
    int gestureCount (int index, bool starting)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return (int) std::count (gestures.begin(), gestures.end(), std::make_pair (index, starting));
    }
    bool sawValue (int index, float value)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return std::find (values.begin(), values.end(), std::make_pair (index, value)) != values.end();
    }

    std::mutex mutex;
    std::vector<std::pair<int, float>> values;
    std::vector<std::pair<int, bool>> gestures;
};

// The plug-in's own state block inside the host's saved state.
std::unique_ptr<juce::XmlElement> pluginStateXml (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock hostState;
    plugin.getStateInformation (hostState);
    return StateFile::pluginStateXml (hostState.getData(), hostState.getSize());
}

int countProfiles (const juce::XmlElement& xml)
{
    int n = 0;
    for (auto* child : xml.getChildIterator())
        n += child->hasTagName ("OCTAVER_PROFILE") ? 1 : 0;
    return n;
}

struct HostedOctaver
{
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::vector<float> bass;
    double fs = 0.0;
    size_t position = 0;

    HostedOctaver()
    {
        bass = TestSignals::readFixture ("demo/demo_bass.wav", fs);
        plugin = ModuleHarness::load (fs, 512);
        if (plugin != nullptr)
        {
            Vst3Host::setChannelLayout (*plugin, 1);
            plugin->prepareToPlay (fs, 512);
        }
    }

    ~HostedOctaver()
    {
        if (plugin != nullptr)
            plugin->releaseResources();
    }

    juce::AudioProcessorParameter& parameter (const char* id) { return *Vst3Host::findParameter (*plugin, id); }

    // Streams `seconds` of the looped bass line, pausing now and then as a
    // real-time host would (the plug-in's timers keep running meanwhile).
    void play (double seconds)
    {
        juce::AudioBuffer<float> block (1, 512);
        juce::MidiBuffer midi;
        const auto blocks = (int) (seconds * fs / 512.0);
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < 512; ++i)
                block.setSample (0, i, bass[position++ % bass.size()]);
            plugin->processBlock (block, midi);
            if (b % 64 == 0)
                Vst3Host::pumpMessages (2);
        }
    }

    // Waits (host messages flowing) until `done` or the timeout.
    template <typename Condition>
    bool waitFor (Condition&& done, int timeoutMs = 5000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        while (! done())
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            Vst3Host::pumpMessages (10);
        }
        return true;
    }
};

}  // namespace

TEST (ModuleLearn, LearnsTheBassLineGlidesTheControlsAndKeepsTheProfile)
{
    HostedOctaver hosted;
    ASSERT_NE (hosted.plugin, nullptr);
    auto& learn = hosted.parameter ("isLearning");
    auto& gate = hosted.parameter ("gate");
    auto& sens = hosted.parameter ("sens");
    HostListener host;
    for (auto* p : hosted.plugin->getParameters())
        p->addListener (&host);

    learn.setValueNotifyingHost (1.0f);
    Vst3Host::pumpMessages (120);  // the plug-in's 50 ms poll sees the switch
    hosted.play (14.0);            // more than eight seconds of it is playing

    // The plug-in switches learning off itself and glides gate and sens.
    ASSERT_TRUE (hosted.waitFor ([&] { return host.gestureCount (sens.getParameterIndex(), false) > 0; }));
    Vst3Host::pumpMessages (100);

    EXPECT_EQ (learn.getValue(), 0.0f);
    EXPECT_TRUE (host.sawValue (learn.getParameterIndex(), 0.0f));
    for (auto* p : { &gate, &sens })
    {
        EXPECT_EQ (host.gestureCount (p->getParameterIndex(), true), 1) << p->getName (32);
        EXPECT_EQ (host.gestureCount (p->getParameterIndex(), false), 1) << p->getName (32);
    }

    // The saved state carries exactly one valid profile, and the controls sit
    // where it puts them.
    const auto xml = pluginStateXml (*hosted.plugin);
    ASSERT_NE (xml, nullptr);
    ASSERT_EQ (countProfiles (*xml), 1);
    const auto* profile = xml->getChildByName ("OCTAVER_PROFILE");
    EXPECT_EQ (profile->getStringAttribute ("valid"), "1");
    OctaverProfile learned;
    learned.nf_db = (float) profile->getDoubleAttribute ("nf_db");
    learned.bright = (float) profile->getDoubleAttribute ("bright");
    EXPECT_NEAR (gate.getValue() * 100.0f, ControlLaws::learnedGatePosition (learned), 0.06f);
    EXPECT_NEAR (sens.getValue() * 100.0f, ControlLaws::learnedSensitivityPosition (learned), 0.06f);
    std::printf ("[ figures  ] profile learned through the VST3: f0_min %s, f0_max %s, f0_median %s, nf_db %s, "
                 "rise_ms %s, bright %s, valid %s; gate -> %.1f, sens -> %.1f\n",
                 profile->getStringAttribute ("f0_min").toRawUTF8(), profile->getStringAttribute ("f0_max").toRawUTF8(),
                 profile->getStringAttribute ("f0_median").toRawUTF8(),
                 profile->getStringAttribute ("nf_db").toRawUTF8(), profile->getStringAttribute ("rise_ms").toRawUTF8(),
                 profile->getStringAttribute ("bright").toRawUTF8(), profile->getStringAttribute ("valid").toRawUTF8(),
                 gate.getValue() * 100.0f, sens.getValue() * 100.0f);

    for (auto* p : hosted.plugin->getParameters())
        p->removeListener (&host);

    // Restored into a fresh instance, the profile is valid there and in force
    // from the first processed sample. The probe: the profile sets the gate
    // threshold 6 dB above the learned noise floor on the first sample, and
    // the "gate" parameter takes over again only at the next block. With
    // "gate" at 0 and a quiet tone between the two thresholds, rendered as
    // one block, SUB 1 stays silent only if the profile was there from the
    // start; a fresh instance plays it.
    juce::MemoryBlock saved;
    hosted.plugin->getStateInformation (saved);

    auto renderQuietTone = [&] (bool restore)
    {
        const auto tone = TestSignals::sine (110.0, hosted.fs, (int) (0.25 * hosted.fs), 0.01f);
        auto plugin = ModuleHarness::load (hosted.fs, (int) tone.size());
        Vst3Host::setChannelLayout (*plugin, 1);
        if (restore)
            plugin->setStateInformation (saved.getData(), (int) saved.getSize());
        ModuleHarness::setValue (*plugin, "gate", 0.0f);
        ModuleHarness::setValue (*plugin, "dry", 0.0f);
        ModuleHarness::setValue (*plugin, "sub1", 100.0f);
        ModuleHarness::setValue (*plugin, "sub2", 0.0f);
        plugin->prepareToPlay (hosted.fs, (int) tone.size());
        juce::AudioBuffer<float> audio (1, (int) tone.size());
        audio.copyFrom (0, 0, tone.data(), (int) tone.size());
        juce::MidiBuffer midi;
        plugin->processBlock (audio, midi);  // one block: the parameter cannot take over
        if (restore)
        {
            const auto restoredXml = pluginStateXml (*plugin);
            EXPECT_NE (restoredXml, nullptr);
            if (restoredXml != nullptr)
                EXPECT_EQ (countProfiles (*restoredXml), 1);
        }
        plugin->releaseResources();
        return audio.getRMSLevel (0, 0, audio.getNumSamples());
    };

    const float learnedFloor = ControlLaws::learnedGateThreshold (learned);
    ASSERT_GT (learnedFloor, 0.01f);  // the tone lies between the two thresholds
    EXPECT_GT (renderQuietTone (false), 0.002f);
    EXPECT_EQ (renderQuietTone (true), 0.0f);
}

TEST (ModuleLearn, SwitchingOffAfterHalfASecondChangesNothing)
{
    HostedOctaver hosted;
    ASSERT_NE (hosted.plugin, nullptr);
    const auto before = pluginStateXml (*hosted.plugin);
    ASSERT_NE (before, nullptr);

    hosted.parameter ("isLearning").setValueNotifyingHost (1.0f);
    Vst3Host::pumpMessages (120);
    hosted.play (0.5);
    hosted.parameter ("isLearning").setValueNotifyingHost (0.0f);
    Vst3Host::pumpMessages (120);
    hosted.play (10.0);  // had the capture gone on, this would complete it
    Vst3Host::pumpMessages (700);

    const auto after = pluginStateXml (*hosted.plugin);
    ASSERT_NE (after, nullptr);
    EXPECT_EQ (countProfiles (*after), 0);
    EXPECT_TRUE (after->isEquivalentTo (before.get(), false)) << after->toString();
}

TEST (ModuleLearn, RestoredStateWithLearningOnStartsACapture)
{
    HostedOctaver source;
    ASSERT_NE (source.plugin, nullptr);
    source.parameter ("isLearning").setValueNotifyingHost (1.0f);
    juce::MemoryBlock state;
    source.plugin->getStateInformation (state);

    HostedOctaver restored;
    restored.plugin->setStateInformation (state.getData(), (int) state.getSize());
    Vst3Host::pumpMessages (120);  // the first poll sees learn mode on
    restored.play (14.0);
    ASSERT_TRUE (restored.waitFor ([&] { return restored.parameter ("isLearning").getValue() == 0.0f; }));
    const auto xml = pluginStateXml (*restored.plugin);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (countProfiles (*xml), 1);
}
