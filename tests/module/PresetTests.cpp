// The factory presets through the built VI-1.vst3, as a host loads them: each
// .vstpreset file read by the VST3 SDK's preset reader (JUCE's VST3 hosting,
// PresetFile::loadPreset) sets the ten controls to the preset's values, keeps
// a learned profile, and renders the demo phrase at a sensible level; the
// render tool's --preset sets the same values.

#include "FactoryPresets.h"
#include "tests/support/ModuleHarness.h"
#include "tools/host/AudioFile.h"
#include "tools/host/StateFile.h"

#include <cmath>

namespace
{
using vi1::factory::Preset;

juce::File presetFile (const Preset& preset)
{
    return juce::File (VI1_PRESETS_DIR).getChildFile ("vst3").getChildFile (juce::String (preset.name) + ".vstpreset");
}

// Loads a .vstpreset into the hosted plug-in the way hosts do (component
// state, then the controller's), through the hosting layer's VST3 extension.
bool loadPresetFile (juce::AudioPluginInstance& plugin, const juce::File& file)
{
    juce::MemoryBlock contents;
    if (! file.loadFileAsData (contents))
        return false;
    struct Loader : juce::ExtensionsVisitor
    {
        const juce::MemoryBlock* data = nullptr;
        bool loaded = false;
        void visitVST3Client (const VST3Client& client) override { loaded = client.setPreset (*data); }
    } loader;
    loader.data = &contents;
    plugin.getExtensions (loader);
    return loader.loaded;
}

float valueOf (juce::AudioPluginInstance& plugin, const char* id)
{
    auto* parameter = Vst3Host::findParameter (plugin, id);
    EXPECT_NE (parameter, nullptr) << id;
    if (parameter == nullptr)
        return std::nanf ("");
    const auto range = juce::String (id) == "isLearning" ? 1.0f : 100.0f;
    return parameter->getValue() * range;
}

// The plug-in tells the host that its parameters changed once the host's call
// has returned, from the message loop, and the hosting layer reads them again
// then: runs the loop, bounded, until the host shows the preset.
bool hostShowsPreset (juce::AudioPluginInstance& plugin, const Preset& preset)
{
    const auto showsAll = [&]
    {
        for (const auto& [id, value] : preset.values)
            if (std::abs (valueOf (plugin, id) - value) > 0.05f)
                return false;
        return true;
    };
    for (int i = 0; i < 300 && ! showsAll(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    return showsAll();
}

// Somewhere every control is away from the preset's value, so that a value
// read back after loading can only have come from the preset.
void moveAway (juce::AudioPluginInstance& plugin, const Preset& preset)
{
    for (const auto& [id, value] : preset.values)
        if (juce::String (id) != "isLearning")
            ModuleHarness::setValue (plugin, id, value >= 50.0f ? value - 33.3f : value + 33.3f);
}

struct Levels
{
    float peak = 0.0f, rmsDb = -200.0f;
};

Levels levelsOf (const juce::AudioBuffer<float>& audio)
{
    Levels levels;
    double sum = 0.0;
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        const float x = audio.getSample (0, i);
        levels.peak = std::max (levels.peak, std::abs (x));
        sum += (double) x * x;
    }
    levels.rmsDb = (float) (10.0 * std::log10 (sum / audio.getNumSamples() + 1e-30));
    return levels;
}

juce::AudioBuffer<float> renderDemo (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& demo)
{
    auto audio = demo;
    plugin.reset();
    Vst3Host::processInBlocks (plugin, audio, 512);
    return audio;
}

float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float largest = 0.0f;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = std::max (largest, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
    return largest;
}
}  // namespace

TEST (FactoryPresets, EachVstPresetSetsItsValuesAndRendersAtASensibleLevel)
{
    juce::AudioBuffer<float> demo;
    double rate = 0.0;
    juce::String error;
    ASSERT_TRUE (AudioFile::read (juce::File (VI1_SOURCE_DIR).getChildFile ("demo/demo_bass.wav"), demo, rate, error))
        << error;

    auto plugin = ModuleHarness::load (rate, 512);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (Vst3Host::setChannelLayout (*plugin, demo.getNumChannels()));
    plugin->prepareToPlay (rate, 512);
    const auto atDefaults = levelsOf (renderDemo (*plugin, demo));

    ASSERT_GE (vi1::factory::presetCount, 8u);
    for (const auto& preset : vi1::factory::presets)
    {
        SCOPED_TRACE (preset.name);
        moveAway (*plugin, preset);
        ASSERT_TRUE (loadPresetFile (*plugin, presetFile (preset))) << presetFile (preset).getFullPathName();

        EXPECT_TRUE (hostShowsPreset (*plugin, preset));
        for (const auto& [id, value] : preset.values)
            EXPECT_NEAR (valueOf (*plugin, id), value, 0.05f) << id;

        // It sounds as its values say: the same as the values set by hand.
        const auto fromFile = renderDemo (*plugin, demo);
        moveAway (*plugin, preset);
        for (const auto& [id, value] : preset.values)
            ModuleHarness::setValue (*plugin, id, juce::String (id) == "isLearning" ? value * 100.0f : value);
        EXPECT_LT (largestDifference (fromFile, renderDemo (*plugin, demo)), 1.0e-6f);

        // Loud enough to compare with the default and never past full scale
        // (the output stage's soft clipper stops short of it).
        const auto levels = levelsOf (fromFile);
        EXPECT_LT (levels.peak, 1.0f);
        EXPECT_NEAR (levels.rmsDb, atDefaults.rmsDb, 4.0f);
        std::printf ("[ figures  ] %-18s peak %5.1f dBFS, rms %5.1f dBFS (defaults: rms %5.1f dBFS)\n", preset.name,
                     20.0 * std::log10 (levels.peak), levels.rmsDb, atDefaults.rmsDb);
    }
}

// A preset sets the ten controls only: a profile the player has learned stays
// (the preset's state holds no profile, and the processor keeps the one it
// has when a state comes without one).
TEST (FactoryPresets, LoadingOneKeepsTheLearnedProfile)
{
    const auto work = juce::File::createTempFile ("vi1-presets");
    ASSERT_TRUE (work.createDirectory());
    const auto learnedState = work.getChildFile ("learned.state");
    const auto fixture = juce::File (VI1_SOURCE_DIR).getChildFile ("tests/fixtures/legato_line.wav");
    const auto learn = ModuleHarness::runTool ({ "render", ModuleHarness::bundle().getFullPathName(),
                                                 fixture.getFullPathName(), "/dev/null", "--set", "isLearning=on",
                                                 "--state-out", learnedState.getFullPathName() });
    ASSERT_EQ (learn.exitCode, 0) << learn.output;

    auto plugin = ModuleHarness::load();
    ASSERT_NE (plugin, nullptr);
    juce::MemoryBlock contents, hostState, after;
    juce::String error;
    ASSERT_TRUE (learnedState.loadFileAsData (contents));
    ASSERT_TRUE (StateFile::toHostState (contents.getData(), contents.getSize(), hostState, error)) << error;
    plugin->setStateInformation (hostState.getData(), (int) hostState.getSize());

    const auto& preset = vi1::factory::presets[1];
    ASSERT_TRUE (loadPresetFile (*plugin, presetFile (preset)));
    EXPECT_TRUE (hostShowsPreset (*plugin, preset));
    for (const auto& [id, value] : preset.values)
        EXPECT_NEAR (valueOf (*plugin, id), value, 0.05f) << id;

    plugin->getStateInformation (after);
    vi1::OctaverProfile learned, kept;
    ASSERT_TRUE (StateFile::readProfile (hostState.getData(), hostState.getSize(), learned));
    ASSERT_TRUE (StateFile::readProfile (after.getData(), after.getSize(), kept));
    EXPECT_EQ (kept.f0_median, learned.f0_median);
    EXPECT_EQ (kept.nf_db, learned.nf_db);
    work.deleteRecursively();
}

// The render tool: --preset sets the preset's values, a later --set changes
// one of them, and a name it does not know lists the ones it does.
TEST (FactoryPresets, RenderToolAppliesAPresetAndALaterSet)
{
    const auto work = juce::File::createTempFile ("vi1-presets");
    ASSERT_TRUE (work.createDirectory());
    const auto state = work.getChildFile ("preset.state");
    const auto fixture = juce::File (VI1_SOURCE_DIR).getChildFile ("tests/fixtures/note_E1.wav");
    const auto& preset = vi1::factory::presets[2];
    const auto run = ModuleHarness::runTool ({ "render", fixture.getFullPathName(), "/dev/null", "--preset",
                                               juce::String (preset.name).toLowerCase(), "--set", "dry=12.5",
                                               "--state-out", state.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    auto plugin = ModuleHarness::load();
    ASSERT_NE (plugin, nullptr);
    juce::MemoryBlock contents, hostState;
    juce::String error;
    ASSERT_TRUE (state.loadFileAsData (contents));
    ASSERT_TRUE (StateFile::toHostState (contents.getData(), contents.getSize(), hostState, error)) << error;
    plugin->setStateInformation (hostState.getData(), (int) hostState.getSize());
    for (const auto& [id, value] : preset.values)
        EXPECT_NEAR (valueOf (*plugin, id), juce::String (id) == "dry" ? 12.5f : value, 0.05f) << id;

    const auto unknown =
        ModuleHarness::runTool ({ "render", fixture.getFullPathName(), "/dev/null", "--preset", "No Such Preset" });
    EXPECT_EQ (unknown.exitCode, 2);
    for (const auto& known : vi1::factory::presets)
        EXPECT_TRUE (unknown.output.contains (known.name)) << unknown.output;
    work.deleteRecursively();
}
