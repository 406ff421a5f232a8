// The built VI-1.lv2 in LV2 hosts from Debian (lv2info, lv2apply from
// lilv-utils, lv2_validate from lv2-dev) and in a small lilv host of our own
// (Lv2Host: parameters, state), compared with the built VI-1.vst3.

#include "FactoryPresets.h"
#include "Lv2Host.h"

#include "engine/OctaverProfile.h"
#include "plugin/Controls.h"
#include "plugin/StateBlock.h"
#include "tests/support/WavFiles.h"
#include "tools/host/AudioFile.h"
#include "tools/host/Vst3Host.h"

#include <lv2/patch/patch.h>

#include <algorithm>

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

namespace
{
const juce::File bundle (VI1_LV2_BUNDLE);
const juce::String pluginUri (VI1_LV2_URI);
constexpr double sampleRate = 44100.0;  // the demo phrase's rate
constexpr int blockSize = 512;

// Two renders of the same code path may differ by float rounding at most.
constexpr float renderTolerance = 1.0e-6f;

struct CommandRun
{
    int exitCode = -1;
    juce::String output;
};

// Runs a command with LV2_PATH naming the folder of the built bundle only.
CommandRun runWithLv2Path (const juce::StringArray& command)
{
    juce::StringArray withPath { "env", "LV2_PATH=" + bundle.getParentDirectory().getFullPathName() };
    withPath.addArray (command);
    juce::ChildProcess process;
    CommandRun run;
    if (! process.start (withPath, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return run;
    run.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (-1);
    run.exitCode = (int) process.getExitCode();
    return run;
}

struct ScratchFolder
{
    ScratchFolder() { folder.createDirectory(); }
    ~ScratchFolder() { folder.deleteRecursively(); }
    juce::File operator/ (const char* name) const { return folder.getChildFile (name); }

    const juce::File folder =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vi1-lv2-", "");
};

// The demo phrase, mono, after `leadInSeconds` of silence. A lead-in lets a
// plug-in whose parameters were changed after it was prepared glide to them
// while nothing sounds, so its output can be compared with one prepared with
// them.
juce::AudioBuffer<float> demoPhrase (double leadInSeconds = 0.0)
{
    juce::AudioBuffer<float> phrase;
    double rate = 0.0;
    juce::String error;
    EXPECT_TRUE (AudioFile::read (juce::File (VI1_SOURCE_DIR "/demo/demo_bass.wav"), phrase, rate, error)) << error;
    EXPECT_EQ (rate, sampleRate);
    const int leadIn = (int) (leadInSeconds * sampleRate);
    juce::AudioBuffer<float> withLeadIn (1, leadIn + phrase.getNumSamples());
    withLeadIn.clear();
    withLeadIn.copyFrom (0, leadIn, phrase, 0, 0, phrase.getNumSamples());
    return withLeadIn;
}

juce::AudioBuffer<float> toStereo (const juce::AudioBuffer<float>& mono)
{
    juce::AudioBuffer<float> stereo (2, mono.getNumSamples());
    for (int ch = 0; ch < 2; ++ch)
        stereo.copyFrom (ch, 0, mono, 0, 0, mono.getNumSamples());
    return stereo;
}

juce::File writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    juce::String error;
    EXPECT_TRUE (AudioFile::writeWav (file, audio, sampleRate, error)) << error;
    return file;
}

// Renders `input` through the built VST3 with the render tool.
juce::AudioBuffer<float> renderVst3 (const juce::File& input, const juce::File& output, juce::StringArray options)
{
    juce::StringArray command { VI1_RENDER_TOOL,          "render",   VI1_VST3_BUNDLE, input.getFullPathName(),
                                output.getFullPathName(), "--layout", "stereo" };
    command.addArray (options);
    juce::ChildProcess process;
    EXPECT_TRUE (process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    const auto log = process.readAllProcessOutput();
    process.waitForProcessToFinish (-1);
    EXPECT_EQ (process.getExitCode(), 0u) << log;
    return readWav (output);
}

float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float largest = 0.0f;
    for (int ch = 0; ch < std::min (a.getNumChannels(), b.getNumChannels()); ++ch)
        for (int i = 0; i < std::min (a.getNumSamples(), b.getNumSamples()); ++i)
            largest = std::max (largest, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
    return largest;
}

// The same render, not the input passed through: the sub voices sound.
void expectSameRender (const juce::AudioBuffer<float>& lv2, const juce::AudioBuffer<float>& vst3,
                       const juce::AudioBuffer<float>& input)
{
    ASSERT_EQ (lv2.getNumChannels(), 2);
    ASSERT_EQ (vst3.getNumChannels(), 2);
    ASSERT_EQ (lv2.getNumSamples(), input.getNumSamples());
    ASSERT_EQ (vst3.getNumSamples(), input.getNumSamples());
    EXPECT_LE (largestDifference (lv2, vst3), renderTolerance);
    EXPECT_GT (largestDifference (lv2, toStereo (input)), 0.1f);
}

// The field `name` of lv2info's output ("\tName:   VI-1"), or empty.
juce::String lv2infoField (const juce::String& output, const juce::String& name)
{
    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.trimStart().startsWith (name + ":"))
            return line.fromFirstOccurrenceOf (":", false, false).trim();
    return {};
}

// Decodes the state property the plug-in stores (its state block, base64).
std::unique_ptr<juce::XmlElement> decodeState (const juce::String& text)
{
    juce::MemoryBlock block;
    if (! block.fromBase64Encoding (text))
        return nullptr;
    return vi1::StateBlock::decode (block.getData(), (int) block.getSize());
}

std::map<juce::String, float> parameterValuesIn (const juce::XmlElement& state)
{
    std::map<juce::String, float> values;
    for (auto* param : state.getChildWithTagNameIterator ("PARAM"))
        values[param->getStringAttribute ("id")] = (float) param->getDoubleAttribute ("value");
    return values;
}

// Runs silent blocks, as a host's audio thread keeps running, until `done`
// holds; gives up after a long while (the plug-in's own timers drive what is
// waited for).
template <typename Done>
bool runSilenceUntil (Lv2Host& host, Done done)
{
    constexpr int pauseMs = 10, giveUpAfterMs = 30000;
    for (int waited = 0; waited < giveUpAfterMs; waited += pauseMs)
    {
        host.runSilence (blockSize);
        if (done())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (pauseMs));
    }
    return false;
}
}  // namespace

TEST (Lv2Hosts, Lv2infoListsThePluginWithItsPorts)
{
    const auto run = runWithLv2Path ({ "lv2info", pluginUri });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    EXPECT_EQ (lv2infoField (run.output, "Name"), "VI-1");
    EXPECT_EQ (lv2infoField (run.output, "Author"), "Wren Audio");
    EXPECT_EQ (lv2infoField (run.output, "Author Email"), "") << "no empty address shown as a file";
    EXPECT_EQ (lv2infoField (run.output, "Extension Data"), "http://lv2plug.in/ns/ext/state#interface");
    for (const auto* symbol : { "audio_in_1", "audio_in_2", "audio_out_1", "audio_out_2", "in", "out" })
        EXPECT_EQ (run.output.indexOf ("Symbol:      " + juce::String (symbol) + "\n") >= 0, true) << symbol;
}

TEST (Lv2Hosts, TurtleFilesPassLv2Validate)
{
    juce::StringArray command { "lv2_validate" };
    for (const auto& ttl : bundle.findChildFiles (juce::File::findFiles, false, "*.ttl"))
        command.add (ttl.getFullPathName());
    ASSERT_EQ (command.size(), 5) << "manifest, plug-in, editor, factory presets and the command";

    const auto run = runWithLv2Path (command);
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("Found 0 errors")) << run.output;
}

// The parameters an LV2 host offers are the VST3's: the same names in the same
// order with the same defaults, each over its range in its own units; each is
// a control port whose symbol is its ID (what hosts list, automate and save:
// the defaults are what a host shows before anything changes) and a readable
// property of the same description (what the plug-in reports with patch:Set).
TEST (Lv2Hosts, ParametersAreTheVst3Ones)
{
    LilvWorld* world = lilv_world_new();
    LilvNode* bundleUri = lilv_new_file_uri (world, nullptr, (bundle.getFullPathName() + "/").toRawUTF8());
    lilv_world_load_bundle (world, bundleUri);
    LilvNode* subject = lilv_new_uri (world, pluginUri.toRawUTF8());
    LilvNode* readable = lilv_new_uri (world, LV2_PATCH__readable);
    LilvNode* writable = lilv_new_uri (world, LV2_PATCH__writable);
    LilvNode* inputPort = lilv_new_uri (world, LV2_CORE__InputPort);
    LilvNode* controlPort = lilv_new_uri (world, LV2_CORE__ControlPort);
    LilvNode* label = lilv_new_uri (world, "http://www.w3.org/2000/01/rdf-schema#label");
    LilvNode* defaultValue = lilv_new_uri (world, LV2_CORE__default);
    LilvNode* minimum = lilv_new_uri (world, LV2_CORE__minimum);
    LilvNode* maximum = lilv_new_uri (world, LV2_CORE__maximum);

    juce::PluginDescription description;
    juce::String error;
    auto vst3 = Vst3Host::load (juce::File (VI1_VST3_BUNDLE), sampleRate, blockSize, description, error);
    ASSERT_NE (vst3, nullptr) << error;

    const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), subject);
    ASSERT_NE (plugin, nullptr);
    LilvNodes* parameters = lilv_plugin_get_value (plugin, readable);  // loads the plug-in's data
    EXPECT_EQ (lilv_nodes_size (parameters), std::size (vi1::ParameterIds::all));
    LilvNodes* writableOnes = lilv_plugin_get_value (plugin, writable);
    EXPECT_EQ (lilv_nodes_size (writableOnes), 0u) << "a host would list each parameter twice";
    lilv_nodes_free (writableOnes);
    uint32_t previousPort = 0;
    for (const auto* id : vi1::ParameterIds::all)
    {
        SCOPED_TRACE (id);
        LilvNode* symbol = lilv_new_string (world, id);
        const LilvPort* port = lilv_plugin_get_port_by_symbol (plugin, symbol);
        lilv_node_free (symbol);
        ASSERT_NE (port, nullptr);
        EXPECT_TRUE (lilv_port_is_a (plugin, port, inputPort) && lilv_port_is_a (plugin, port, controlPort));
        EXPECT_GT (lilv_port_get_index (plugin, port), previousPort) << "in the table's order";
        previousPort = lilv_port_get_index (plugin, port);
        LilvNode* parameter = lilv_new_uri (world, (pluginUri + ":" + id).toRawUTF8());
        EXPECT_TRUE (lilv_nodes_contains (parameters, parameter));
        const auto number = [&] (const LilvNode* property)
        {
            LilvNode* node = lilv_world_get (world, parameter, property, nullptr);
            const float value = node != nullptr ? lilv_node_as_float (node) : std::nanf ("");
            lilv_node_free (node);
            return value;
        };
        LilvNode* name = lilv_world_get (world, parameter, label, nullptr);

        auto* hosted = Vst3Host::findParameter (*vst3, id);
        ASSERT_NE (hosted, nullptr);
        EXPECT_EQ (juce::String (name != nullptr ? lilv_node_as_string (name) : ""), hosted->getName (64));
        const float lowest = number (minimum), highest = number (maximum);
        EXPECT_EQ (lowest, 0.0f);
        EXPECT_EQ (highest, juce::String (id) == vi1::ParameterIds::isLearning ? 1.0f : 100.0f);
        EXPECT_NEAR (number (defaultValue), lowest + hosted->getDefaultValue() * (highest - lowest), 1.0e-4f);

        LilvNode *portName = lilv_port_get_name (plugin, port), *portDefault = nullptr, *portMinimum = nullptr,
                 *portMaximum = nullptr;
        lilv_port_get_range (plugin, port, &portDefault, &portMinimum, &portMaximum);
        EXPECT_EQ (juce::String (portName != nullptr ? lilv_node_as_string (portName) : ""), hosted->getName (64));
        for (const auto& [portNumber, number] :
             { std::pair { portDefault, number (defaultValue) }, std::pair { portMinimum, lowest },
               std::pair { portMaximum, highest } })
            EXPECT_EQ (portNumber != nullptr ? lilv_node_as_float (portNumber) : std::nanf (""), number);
        for (auto* node : { portName, portDefault, portMinimum, portMaximum })
            lilv_node_free (node);
        lilv_node_free (name);
        lilv_node_free (parameter);
    }
    lilv_nodes_free (parameters);
    for (auto* node :
         { bundleUri, subject, readable, writable, inputPort, controlPort, label, defaultValue, minimum, maximum })
        lilv_node_free (node);
    lilv_world_free (world);
}

// lilv's lv2apply runs the plug-in one frame at a time with no host features
// and its event ports unconnected; with its defaults it renders the demo
// phrase as the VST3 does with its defaults.
TEST (Lv2Hosts, Lv2applyRendersTheDemoPhraseAsTheVst3)
{
    ScratchFolder scratch;
    const auto phrase = demoPhrase();
    const auto input =
        writeFloatWav (scratch / "phrase.wav", phrase);  // a float file: lv2apply writes the input's format

    const auto run = runWithLv2Path (
        { "lv2apply", "-i", input.getFullPathName(), "-o", (scratch / "lv2.wav").getFullPathName(), pluginUri });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    expectSameRender (readWav (scratch / "lv2.wav"), renderVst3 (input, scratch / "vst3.wav", { "--block", "1" }),
                      phrase);
}

// Parameters changed the way hosts change them, through the control ports
// (Ardour's controls and automation) or with patch:Set on the event port,
// reach the sound as the VST3's do.
TEST (Lv2Host, ParameterChangesRenderAsTheVst3)
{
    const std::pair<const char*, float> settings[] = { { "dry", 30.0f },   { "sub1", 85.0f },  { "sub2", 40.0f },
                                                       { "sens", 65.0f },  { "growl", 45.0f }, { "gate", 20.0f },
                                                       { "tone1", 55.0f }, { "tone2", 35.0f }, { "contour", 70.0f } };
    ScratchFolder scratch;
    const auto phrase = demoPhrase (0.1);
    const auto input = writeFloatWav (scratch / "phrase.wav", phrase);
    juce::StringArray sets;
    for (const auto& [id, value] : settings)
        sets.addArray ({ "--set", juce::String (id) + "=" + juce::String (value) });
    const auto vst3 = renderVst3 (input, scratch / "vst3.wav", sets);

    for (const bool throughPorts : { true, false })
    {
        SCOPED_TRACE (throughPorts ? "control ports" : "patch:Set");
        Lv2Host host (bundle, pluginUri, sampleRate, blockSize);
        ASSERT_EQ (host.error(), "");
        for (const auto& [id, value] : settings)
        {
            if (throughPorts)
                host.setControl (id, value);
            else
                host.setParameter (id, value);
        }
        auto lv2 = toStereo (phrase);
        host.process (lv2, blockSize);

        expectSameRender (lv2, vst3, phrase);
    }
}

// A profile learned in the LV2 and the ten parameters are saved by lilv's
// state API into a Turtle file, as hosts save sessions, and restored into a
// new instance: it reports the same values to the host, holds them and the
// profile in its own state, and sounds as the VST3 loaded with that state.
// The factory presets as an LV2 host lists and applies them: each one under
// its name, and applying it sets the ten controls to its values (read back
// from the state the plug-in then saves, and from the host's ports, which the
// preset sets too), whatever they were before.
TEST (Lv2Host, FactoryPresetsAreListedAndSetTheirValues)
{
    Lv2Host host (bundle, pluginUri, sampleRate, blockSize);
    ASSERT_EQ (host.error(), "");
    const auto listed = host.presets();
    EXPECT_EQ (listed.size(), vi1::factory::presetCount);

    for (const auto& preset : vi1::factory::presets)
    {
        SCOPED_TRACE (preset.name);
        const auto found = std::find_if (listed.begin(), listed.end(),
                                         [&] (const auto& uriAndLabel) { return uriAndLabel.second == preset.name; });
        ASSERT_NE (found, listed.end());

        for (const auto& [id, value] : preset.values)
            if (juce::String (id) != vi1::ParameterIds::isLearning)
                host.setParameter (id, value >= 50.0f ? value - 33.3f : value + 33.3f);
        host.runSilence (blockSize);

        juce::String message;
        ASSERT_TRUE (host.applyPreset (found->first, message)) << message;
        host.runSilence (blockSize);
        const auto state = decodeState (host.storedStateText());
        ASSERT_NE (state, nullptr);
        auto values = parameterValuesIn (*state);
        for (const auto& [id, value] : preset.values)
        {
            EXPECT_NEAR (values[id], value, 0.05f) << id;
            EXPECT_EQ (host.control (id), value) << id << ": the host's port";
        }
    }
}

TEST (Lv2Host, SavedStateRestoresTheTenParametersAndTheLearnedProfile)
{
    const std::map<juce::String, float> settings { { "dry", 35.0f },   { "sub1", 80.0f },  { "sub2", 20.0f },
                                                   { "sens", 70.0f },  { "growl", 30.0f }, { "gate", 25.0f },
                                                   { "tone1", 60.0f }, { "tone2", 35.0f }, { "contour", 65.0f } };
    ScratchFolder scratch;
    const auto phrase = toStereo (demoPhrase());

    Lv2Host learner (bundle, pluginUri, sampleRate, blockSize);
    ASSERT_EQ (learner.error(), "");
    for (const auto& [id, value] : settings)
        learner.setParameter (id, value);
    learner.setParameter (vi1::ParameterIds::isLearning, 1.0f);
    learner.runSilence (blockSize);
    // The plug-in's learn poll (every 50 ms) sees the switch and asks for a capture.
    std::this_thread::sleep_for (std::chrono::milliseconds (150));
    auto played = phrase;
    learner.process (played, blockSize);

    // The capture completes within the phrase; the plug-in then switches
    // learning off and glides "gate" and "sens" to the profile.
    int quietBlocks = 0;
    auto lastValues = learner.reportedValues();
    const bool settled =
        runSilenceUntil (learner,
                         [&]
                         {
                             const auto& now = learner.reportedValues();
                             quietBlocks = now == lastValues ? quietBlocks + 1 : 0;
                             lastValues = now;
                             const auto learning = now.find (vi1::ParameterIds::isLearning);
                             constexpr int settledBlocks = 30;  // 0.3 s without a change
                             return learning != now.end() && learning->second == 0.0f && quietBlocks >= settledBlocks;
                         });
    ASSERT_TRUE (settled) << "learning did not end";
    ASSERT_TRUE (lastValues.count (vi1::ParameterIds::gate) && lastValues.count (vi1::ParameterIds::sens))
        << "the learned gate and sens were not reported";

    auto expected = settings;
    for (const auto& [id, value] : lastValues)
        expected[id] = value;
    ASSERT_EQ (expected.size(), std::size (vi1::ParameterIds::all));

    const auto learnedXml = decodeState (learner.storedStateText());
    ASSERT_NE (learnedXml, nullptr);
    // The host's view after the plug-in's own changes (the switch turned off,
    // the glide) is what the plug-in holds, for all ten values.
    const auto held = parameterValuesIn (*learnedXml);
    ASSERT_EQ (lastValues.size(), held.size());
    for (const auto& [id, value] : held)
    {
        ASSERT_TRUE (lastValues.count (id)) << id;
        EXPECT_NEAR (lastValues.at (id), value, 1.0e-3f) << id;
    }
    vi1::OctaverProfile learned;
    ASSERT_TRUE (vi1::StateBlock::readProfileElement (*learnedXml, learned)) << "no profile was learned";

    juce::String message;
    ASSERT_TRUE (learner.saveState (scratch.folder, message)) << message;
    ASSERT_TRUE ((scratch / "state.ttl").existsAsFile());

    Lv2Host restored (bundle, pluginUri, sampleRate, blockSize);
    ASSERT_EQ (restored.error(), "");
    const auto defaultsXml = decodeState (restored.storedStateText());
    ASSERT_NE (defaultsXml, nullptr);
    const auto defaults = parameterValuesIn (*defaultsXml);
    ASSERT_EQ (defaults.size(), std::size (vi1::ParameterIds::all));
    ASSERT_TRUE (restored.restoreState (scratch.folder, message)) << message;
    restored.requestValues();  // this host reads the properties, as the learner (which set them) did

    // The phrase, after a lead-in in which the restored values glide in, is the
    // first audio the restored instance runs: its tracker's analysis hops then
    // fall where they fall in a VST3 prepared just before the phrase.
    const auto withLeadIn = demoPhrase (0.1);
    auto lv2 = toStereo (withLeadIn);
    restored.process (lv2, blockSize);

    // What the host is told: every value, those at their defaults too (the
    // host's view after a reload is the plug-in's).
    for (const auto& [id, value] : expected)
    {
        const auto reported = restored.reportedValues().find (id);
        ASSERT_NE (reported, restored.reportedValues().end()) << id;
        EXPECT_NEAR (reported->second, value, 1.0e-3f) << id;
    }

    // What the plug-in holds: all ten values and the profile.
    const auto restoredXml = decodeState (restored.storedStateText());
    ASSERT_NE (restoredXml, nullptr);
    const auto values = parameterValuesIn (*restoredXml);
    for (const auto& [id, value] : expected)
    {
        ASSERT_TRUE (values.count (id)) << id;
        EXPECT_NEAR (values.at (id), value, 1.0e-3f) << id;
    }
    vi1::OctaverProfile profile;
    ASSERT_TRUE (vi1::StateBlock::readProfileElement (*restoredXml, profile));
    EXPECT_EQ (profile.f0_min, learned.f0_min);
    EXPECT_EQ (profile.f0_max, learned.f0_max);
    EXPECT_EQ (profile.f0_median, learned.f0_median);
    EXPECT_EQ (profile.nf_db, learned.nf_db);
    EXPECT_EQ (profile.rise_ms, learned.rise_ms);
    EXPECT_EQ (profile.bright, learned.bright);

    // How it sounds: as the VST3 given the same state block.
    juce::MemoryBlock block;
    ASSERT_TRUE (block.fromBase64Encoding (restored.storedStateText()));
    ASSERT_TRUE ((scratch / "block.vi1state").replaceWithData (block.getData(), block.getSize()));
    const auto input = writeFloatWav (scratch / "phrase.wav", withLeadIn);
    expectSameRender (
        lv2, renderVst3 (input, scratch / "vst3.wav", { "--state-in", (scratch / "block.vi1state").getFullPathName() }),
        withLeadIn);
}

// A saved session whose control port lags the plug-in (the plug-in changed a
// value the host's port did not follow) gets the plug-in's saved values back:
// the restored state stands over the ports the host restores with it, and
// the host's next change of a port applies again.
TEST (Lv2Host, ARestoredStateStandsOverLaggingPorts)
{
    ScratchFolder scratch;
    juce::String message;
    Lv2Host saved (bundle, pluginUri, sampleRate, blockSize);
    ASSERT_EQ (saved.error(), "");
    saved.setControl ("sub1", 30.0f);
    saved.runSilence (blockSize);
    saved.setParameter ("sub1", 70.0f);  // not through the port, which keeps 30
    saved.runSilence (blockSize);
    ASSERT_TRUE (saved.saveState (scratch.folder, message)) << message;

    Lv2Host restored (bundle, pluginUri, sampleRate, blockSize);
    ASSERT_EQ (restored.error(), "");
    ASSERT_TRUE (restored.restoreState (scratch.folder, message)) << message;
    ASSERT_EQ (restored.control ("sub1"), 30.0f) << "the host restores its port";
    restored.requestValues();  // a host that reads the properties
    const auto heldSub1 = [&]
    {
        restored.runSilence (blockSize);
        const auto xml = decodeState (restored.storedStateText());
        return xml != nullptr ? parameterValuesIn (*xml)["sub1"] : std::nanf ("");
    };
    EXPECT_NEAR (heldSub1(), 70.0f, 1.0e-3f);
    EXPECT_NEAR (restored.reportedValues().at ("sub1"), 70.0f, 1.0e-3f) << "the host is told";
    restored.setControl ("sub1", 20.0f);
    EXPECT_NEAR (heldSub1(), 20.0f, 1.0e-3f);
}

// A host that reads the parameters as properties has the plug-in's view from
// the start: every value is reported once it speaks (the defaults of
// plugin/Controls.h for a new instance), and again whenever it asks
// (patch:Get, what generic controls send when they open), not only the
// values that change. A host of control ports alone hears no patch:Set at all
// (Ardour would log a warning for each).
TEST (Lv2Host, TheHostLearnsEveryValue)
{
    struct Case
    {
        const char* what;
        std::map<juce::String, float> hostSets;  // before the host's view is read
        bool asksFirst, hostForgetsAndAsks, portsAlone;
    };
    const Case cases[] = {
        { "a new instance, asked at once", {}, true, false, false },
        { "a patch:Get after changes",
          { { "sub1", 25.8f }, { "growl", 40.0f }, { "tone2", 0.0f } },
          false,
          true,
          false },
        { "a host of ports alone", {}, false, false, true },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.what);
        Lv2Host host (bundle, pluginUri, sampleRate, blockSize);
        ASSERT_EQ (host.error(), "");
        if (test.asksFirst)
            host.requestValues();
        for (const auto& [id, value] : test.hostSets)
            host.setParameter (id, value);
        if (test.portsAlone)
            host.setControl ("growl", 40.0f);
        host.runSilence (blockSize);
        if (test.portsAlone)
        {
            host.runSilence (blockSize);
            EXPECT_TRUE (host.reportedValues().empty());
            continue;
        }
        if (test.hostForgetsAndAsks)
        {
            host.runSilence (blockSize);
            host.forgetReportedValues();
            host.requestValues();
            host.runSilence (blockSize);
        }

        const auto& seen = host.reportedValues();
        EXPECT_EQ (seen.size(), vi1::controlCount);
        for (const auto& row : vi1::controlTable)
        {
            const auto set = test.hostSets.find (row.id);
            const float expected = set != test.hostSets.end() ? set->second : row.defaultValue;
            const auto reported = seen.find (row.id);
            if (reported == seen.end())
                ADD_FAILURE() << row.id << " was not reported";
            else
                EXPECT_NEAR (reported->second, expected, 1.0e-4f) << row.id;
        }
    }
}

// The plug-in's own changes reach a host that knows its parameters only as
// control ports (Ardour's controls, automation and Lua): its editor hands the
// host what the host's ports lack when it opens, and then every change the
// plug-in makes itself, inside the host's gestures (ui:touch). Learning is
// started from the host's port and ended by the plug-in, whose glide then
// moves "gate" and "sens" in one gesture each.
TEST (Lv2Editor, ThePlugInsOwnChangesReachTheHostsPorts)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty() || ! Lv2Host::prepareXServer())
        GTEST_SKIP() << "no X display (ctest runs this under UnderXvfb.sh as lv2.editor_under_xvfb)";

    Lv2Host host (bundle, pluginUri, sampleRate, blockSize);
    ASSERT_EQ (host.error(), "");
    host.setParameter ("sub1", 80.0f);  // through the event port: the host's port still holds the default
    host.runSilence (blockSize);
    ASSERT_EQ (host.control ("sub1"), 50.0f);

    juce::String message;
    ASSERT_TRUE (host.openEditor (message)) << message;
    EXPECT_EQ (host.control ("sub1"), 80.0f) << "the editor did not hand the host the plug-in's value";

    host.setControl (vi1::ParameterIds::isLearning, 1.0f);
    host.runSilence (blockSize);
    std::this_thread::sleep_for (std::chrono::milliseconds (150));
    auto played = toStereo (demoPhrase());
    host.process (played, blockSize);

    juce::String plugInState;
    int quietBlocks = 0;
    const bool settled =
        runSilenceUntil (host,
                         [&]
                         {
                             const auto now = host.storedStateText();
                             quietBlocks = now == plugInState ? quietBlocks + 1 : 0;
                             plugInState = now;
                             return host.control (vi1::ParameterIds::isLearning) == 0.0f && quietBlocks >= 30;
                         });
    ASSERT_TRUE (settled) << "the host's learn switch was not turned off";

    // The host's ports hold what the plug-in holds.
    const auto xml = decodeState (plugInState);
    ASSERT_NE (xml, nullptr);
    for (const auto& [id, value] : parameterValuesIn (*xml))
        EXPECT_NEAR (host.control (id.toStdString()), value, 1.0e-3f) << id;

    // Each glide's writes sit inside one gesture of its parameter.
    for (const auto* id : { vi1::ParameterIds::gate, vi1::ParameterIds::sens })
    {
        SCOPED_TRACE (id);
        std::vector<Lv2Host::EditorEvent::Kind> kinds;
        for (const auto& event : host.editorEvents())
            if (event.symbol == id
                && (event.kind != Lv2Host::EditorEvent::write || kinds.empty() || kinds.back() != event.kind))
                kinds.push_back (event.kind);
        const std::vector<Lv2Host::EditorEvent::Kind> expected { Lv2Host::EditorEvent::write,
                                                                 Lv2Host::EditorEvent::gestureBegin,
                                                                 Lv2Host::EditorEvent::write,
                                                                 Lv2Host::EditorEvent::gestureEnd };
        EXPECT_EQ (kinds, expected) << "(the write on opening, then the glide's writes in one gesture)";
    }
    host.closeEditor();
}

// A host's nonsense maximum block length is replaced before the plug-in
// prepares (-1 crashed it, 2^31 set gigabytes of memory), and a block larger
// than prepared for is answered with silence.
TEST (Lv2Host, NonsenseBlockLengthsNeitherCrashNorAllocate)
{
    const auto phrase = toStereo (demoPhrase());
    for (const int32_t announced : { -1, 0, std::numeric_limits<int32_t>::max(), 1 << 30 })
    {
        SCOPED_TRACE (announced);
        Lv2Host host (bundle, pluginUri, sampleRate, blockSize, announced);
        ASSERT_EQ (host.error(), "");
        auto played = phrase;
        host.process (played, blockSize);
        EXPECT_GT (played.getRMSLevel (0, 0, played.getNumSamples()), 0.01f);
    }

    // Told 64, given 512: silence, not a reallocation on the audio thread.
    Lv2Host host (bundle, pluginUri, sampleRate, blockSize, 64);
    ASSERT_EQ (host.error(), "");
    auto played = phrase;
    host.process (played, blockSize);
    EXPECT_EQ (played.getMagnitude (0, played.getNumSamples()), 0.0f);
}

// A saved state whose size prefix no text can hold ("-1." is 2^64 - 1 bytes
// to the framework's decoder, which threw std::bad_alloc through the host) is
// refused, and the plug-in keeps what it had.
TEST (Lv2Host, HostileStateSizesAreRefused)
{
    ScratchFolder scratch;
    Lv2Host saver (bundle, pluginUri, sampleRate, blockSize);
    ASSERT_EQ (saver.error(), "");
    saver.setParameter (vi1::ParameterIds::sub1, 80.0f);
    saver.runSilence (blockSize);
    juce::String message;
    ASSERT_TRUE (saver.saveState (scratch.folder, message)) << message;
    const auto saved = (scratch / "state.ttl").loadFileAsString();
    const auto stored = saver.storedStateText();
    const auto prefix = stored.upToFirstOccurrenceOf (".", true, false);
    ASSERT_TRUE (saved.contains ("\"" + prefix)) << saved;

    for (const char* hostile : { "-1.", "3000000000.", "18446744073709551615.", "99999.", ".", "12" })
    {
        SCOPED_TRACE (hostile);
        (scratch / "state.ttl").replaceWithText (saved.replace ("\"" + prefix, juce::String ("\"") + hostile));
        Lv2Host restored (bundle, pluginUri, sampleRate, blockSize);
        ASSERT_EQ (restored.error(), "");
        restored.setParameter (vi1::ParameterIds::sub1, 20.0f);
        restored.runSilence (blockSize);
        restored.restoreState (scratch.folder, message);
        const auto xml = decodeState (restored.storedStateText());
        ASSERT_NE (xml, nullptr);
        EXPECT_NEAR (parameterValuesIn (*xml).at (vi1::ParameterIds::sub1), 20.0f, 1.0e-3f);
    }

    // The untouched file still restores.
    (scratch / "state.ttl").replaceWithText (saved);
    Lv2Host restored (bundle, pluginUri, sampleRate, blockSize);
    ASSERT_TRUE (restored.restoreState (scratch.folder, message)) << message;
    EXPECT_NEAR (parameterValuesIn (*decodeState (restored.storedStateText())).at (vi1::ParameterIds::sub1), 80.0f,
                 1.0e-3f);
}
