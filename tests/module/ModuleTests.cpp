// The built VI-1.vst3 as a host sees it: loaded from disk, identified,
// configured, run and its state moved between instances.

#include "tests/support/LayoutCases.h"
#include "tests/support/ModuleHarness.h"
#include "tests/support/TestSignals.h"

#include "plugin/Parameters.h"
#include "tools/host/AudioFile.h"
#include "tools/host/ModuleFactory.h"
#include "tools/host/StateFile.h"

#include <pluginterfaces/base/ipluginbase.h>

#include <cstdio>
#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace vi1;

// Exercises the built plug-in bundle the way a host and the command-line render tool meet it. The
// Module tests load the bundle through ModuleHarness or Vst3Host, then check its factory,
// parameter list, bus layouts, unity level and state round trips, including a state whose private
// section is corrupted. The RenderTool tests drive the tool through ModuleHarness::runTool with
// argument lists and check its exit code, its printed output and the files it writes. Many of them
// then load the state the tool saved into a fresh instance to confirm the values. Parameter values
// are passed on the 0 to 100 display scale to setValue and --set, and read back normalised to 0 to
// 1, so 80 comes back as 0.8.
TEST (Module, FactoryIdentity)
{
    ModuleFactoryInfo info;
    juce::String error;
    // Reads the factory and class records straight from the bundle on disk without creating an
    // instance, so identity is checked apart from the JUCE hosting path used later.
    ASSERT_TRUE (readModuleFactory (ModuleHarness::bundle(), info, error)) << error;

    EXPECT_EQ (info.vendor, "Wren Audio");
    EXPECT_EQ (info.url, "");
    EXPECT_EQ (info.email, "");
    // The factory must declare only the Unicode flag; any extra bit set in the flags would fail
    // this equality.
    EXPECT_EQ (info.flags, (int) Steinberg::PFactoryInfo::kUnicode);

    // Exactly two classes, processor first and controller second; the index-based checks below
    // depend on that order.
    ASSERT_EQ (info.classes.size(), 2u);
    const auto& component = info.classes[0];
    EXPECT_EQ (component.category, "Audio Module Class");
    EXPECT_EQ (component.classId,
               (std::array<uint32_t, 4> { 0xABCDEF01, 0x9182FAEB, 0x5772656E /* Wren */, 0x5A493031 /* ZI01 */ }));
    const auto& controller = info.classes[1];
    EXPECT_EQ (controller.category, "Component Controller Class");
    // The controller's class ID shares its first, third and fourth words with the component's ID
    // and differs only in the second.
    EXPECT_EQ (controller.classId, (std::array<uint32_t, 4> { 0xABCDEF01, 0x1234ABCD, 0x5772656E, 0x5A493031 }));

    // Both classes must carry the same name, vendor, version and sub-categories, with no class
    // flags and many instances allowed.
    for (const auto& c : info.classes)
    {
        EXPECT_EQ (c.name, "VI-1");
        EXPECT_EQ (c.vendor, "Wren Audio");
        EXPECT_EQ (c.version, "1.0.1");
        EXPECT_EQ (c.subCategories, "Fx|Pitch Shift");
        EXPECT_EQ (c.classFlags, 0u);
        EXPECT_EQ (c.cardinality, (int32_t) Steinberg::PClassInfo::kManyInstances);
    }
}

// The service's host name and signing key are rebuilt at run time from
// scrambled tables: neither may be readable in the module, and the test trees'
// redirection of the service must not be in it at all.
TEST (Module, HoldsNoServiceTextInTheClear)
{
    // Searches everything under Contents recursively for shared objects, so every architecture
    // folder in the bundle is scanned, not one chosen binary.
    const auto binaries =
        ModuleHarness::bundle().getChildFile ("Contents").findChildFiles (juce::File::findFiles, true, "*.so");
    // An empty list would let the loop below pass without checking anything, so the test fails
    // first.
    ASSERT_FALSE (binaries.isEmpty());
    const auto key = juce::File (VI1_SIGNING_KEY_FILE).loadFileAsString().trim();
    // The key file is trimmed of whitespace and must hold exactly 64 characters; anything else
    // means the wrong file was configured.
    ASSERT_EQ (key.length(), 64);

    for (const auto& binary : binaries)
    {
        juce::MemoryBlock contents;
        ASSERT_TRUE (binary.loadFileAsData (contents));
        // Views the whole binary as raw bytes, so a plain substring search finds a string wherever
        // it sits, in data or code.
        const std::string_view bytes (static_cast<const char*> (contents.getData()), contents.getSize());
        // Three strings are searched for: the expected host name, the signing key and the name of
        // the variable that redirects the service in test builds.
        for (const auto& secret :
             { juce::String (VI1_EXPECTED_SERVICE_HOST), key, juce::String ("VI1_TEST_SERVICE_URL") })
            EXPECT_EQ (bytes.find (secret.toStdString()), std::string_view::npos)
                << binary.getFileName() << " holds " << (secret == key ? juce::String ("the signing key") : secret);
    }
}

TEST (Module, HostSeesElevenParametersInOrder)
{
    juce::PluginDescription description;
    juce::String error;
    // Loads the plug-in at 48 kHz with 512-sample blocks and fills the description the way a
    // scanning host would.
    auto plugin = Vst3Host::load (ModuleHarness::bundle(), 48000.0, 512, description, error);
    ASSERT_NE (plugin, nullptr) << error;

    EXPECT_EQ (description.name, "VI-1");
    EXPECT_EQ (description.manufacturerName, "Wren Audio");
    EXPECT_EQ (description.category, "Fx|Pitch Shift");
    EXPECT_EQ (description.version, "1.0.1");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_EQ (plugin->getLatencySamples(), 0);
    EXPECT_EQ (plugin->getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (plugin->hasEditor());

    struct Expected
    {
        const char* id;
        const char* name;
        const char* defaultText;
    };
    // The ten plug-in parameters in the order the host must see them, each with the text it shows
    // at its default value.
    const Expected expected[] = {
        { "dry", "DRY", "50.0" },         { "sub1", "SUB 1", "50.0" },    { "sub2", "SUB 2", "50.0" },
        { "sens", "SENS", "50.0" },       { "growl", "GROWL", "0.0" },    { "gate", "GATE", "50.0" },
        { "tone1", "TONE 1", "100.0" },   { "tone2", "TONE 2", "100.0" }, { "contour", "CONTOUR", "50.0" },
        { "isLearning", "LEARN", "Off" },
    };

    const auto& parameters = plugin->getParameters();
    // Eleven parameters: the ten listed plus the bypass parameter checked last.
    ASSERT_EQ (parameters.size(), 11);
    for (int i = 0; i < 10; ++i)
    {
        // The cast exposes the ID the host uses for the parameter, which is not the plug-in's own
        // string ID.
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameters[i]);
        ASSERT_NE (hosted, nullptr);
        // The expected host ID is the string's hash code with its sign bit cleared, written as a
        // decimal number, so renaming an ID changes the host-visible ID.
        const auto expectedId = (juce::uint32) juce::String (expected[i].id).hashCode() & 0x7fffffffu;
        EXPECT_EQ (hosted->getParameterID(), juce::String (expectedId)) << expected[i].id;
        EXPECT_EQ (parameters[i]->getName (64), expected[i].name);
        EXPECT_EQ (parameters[i]->getText (parameters[i]->getDefaultValue(), 64), expected[i].defaultText);
        // Checks the current value too, so a freshly loaded instance must already sit at its
        // defaults.
        EXPECT_EQ (parameters[i]->getCurrentValueAsText(), expected[i].defaultText);
        EXPECT_TRUE (parameters[i]->isAutomatable());
    }
    // Only the bypass parameter's name is checked here, not its ID or whether it can be automated.
    EXPECT_EQ (parameters[10]->getName (64), "Bypass");
}

TEST (Module, AcceptsAndRefusesLayouts)
{
    auto plugin = ModuleHarness::load();
    ASSERT_NE (plugin, nullptr);
    for (const auto& c : layoutCases())
    {
        // VST3 lets a host switch buses on and off at will (activateBus), and
        // JUCE's client always agrees; only arrangements can be refused.
        if (c.in.isDisabled() || c.out.isDisabled())
            continue;
        // Each case becomes one input bus and one output bus, and the result of setBusesLayout
        // must match the case's expected acceptance.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (plugin->setBusesLayout (layout), c.accepted) << c.describe();
    }
}

TEST (Module, DefaultsWithSubsOffPassA1kHzSineUnchangedInLevel)
{
    for (int channels : { 1, 2 })
    {
        auto plugin = ModuleHarness::load();
        ASSERT_NE (plugin, nullptr);
        // The channel layout is set before prepareToPlay, so the processor is prepared for the
        // channel count that will actually be used.
        ASSERT_TRUE (Vst3Host::setChannelLayout (*plugin, channels));
        // Both sub voices are silenced and every other control stays at its default, so any level
        // change must come from the dry path.
        ModuleHarness::setValue (*plugin, "sub1", 0.0f);
        ModuleHarness::setValue (*plugin, "sub2", 0.0f);
        plugin->prepareToPlay (48000.0, 512);

        // One second of a 1 kHz sine at 0.5 amplitude, 48000 samples at 48 kHz.
        const auto sine = TestSignals::sine (1000.0, 48000.0, 48000, 0.5f);
        juce::AudioBuffer<float> audio (channels, (int) sine.size());
        for (int ch = 0; ch < channels; ++ch)
            audio.copyFrom (ch, 0, sine.data(), (int) sine.size());
        // Processes in 512-sample blocks, matching the block size given to prepareToPlay.
        Vst3Host::processInBlocks (*plugin, audio, 512);

        for (int ch = 0; ch < channels; ++ch)
        {
            // Skips the first 9600 samples (0.2 s) of the output to step past any settling, and
            // compares the rest with the first 9600 input samples, which a steady sine makes equal
            // in RMS.
            const double ratio =
                TestSignals::rms (audio.getReadPointer (ch) + 9600, 48000 - 9600) / TestSignals::rms (sine, 9600);
            // Within 0.01 dB of unity gain on every channel.
            EXPECT_NEAR (TestSignals::decibels (ratio), 0.0, 0.01) << "channel " << ch;
        }
        // Released per channel count, since each pass loads a fresh instance.
        plugin->releaseResources();
    }
}

TEST (Module, StateSavedFromOneInstanceRestoresAllValuesInAnother)
{
    auto source = ModuleHarness::load();
    auto target = ModuleHarness::load();
    ASSERT_TRUE (source != nullptr && target != nullptr);

    const auto& ids = ParameterIds::all;
    // Values on the 0 to 100 display scale, one for each of the ten plug-in parameters in
    // ParameterIds::all order; the two zeros cover the lowest end, including the switch.
    const float values[] = { 12.3f, 45.6f, 78.9f, 1.0f, 99.9f, 0.0f, 33.3f, 66.6f, 88.8f, 0.0f };
    for (int i = 0; i < 10; ++i)
        ModuleHarness::setValue (*source, ids[i], values[i]);

    juce::MemoryBlock state;
    source->getStateInformation (state);
    // The raw block is handed over untouched, as a host moving a project between instances would.
    target->setStateInformation (state.getData(), (int) state.getSize());

    for (int i = 0; i < 10; ++i)
    {
        auto* parameter = Vst3Host::findParameter (*target, ids[i]);
        ASSERT_NE (parameter, nullptr);
        // getValue is normalised, so it is scaled by 100 and compared within 0.001 of the value
        // that was set.
        EXPECT_NEAR (parameter->getValue() * 100.0f, values[i], 1.0e-3f) << ids[i];
    }
}

TEST (Module, StateWithACorruptPrivateSectionIsIgnoredNotFollowed)
{
    // The framework appends private data with a 64-bit size field before the
    // "JUCEPrivateData" marker; a project file with a wrong size there must
    // not send the plug-in reading outside the block.
    auto source = ModuleHarness::load();
    ASSERT_NE (source, nullptr);
    // Saves with sub1 at 80 so the restored value can tell an applied state from an ignored one.
    ModuleHarness::setValue (*source, "sub1", 80.0f);
    juce::MemoryBlock saved;
    source->getStateInformation (saved);

    // Unwraps the saved block to reach the IComponent element, whose base64 text holds the
    // component state with the private section at its end.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    juce::MemoryBlock component;
    ASSERT_TRUE (component.fromBase64Encoding (xml->getChildByName ("IComponent")->getAllSubText()));
    // Fifteen characters of marker, with the 8-byte size field directly before them.
    constexpr size_t markerLength = 15;  // "JUCEPrivateData"
    // The block must be long enough for the marker plus the 8-byte size field in front of it.
    ASSERT_GT (component.getSize(), markerLength + 8);
    // Confirms the block really ends with the marker before the bytes in front of it are
    // overwritten.
    ASSERT_EQ (
        juce::String::fromUTF8 (static_cast<const char*> (component.getData()) + component.getSize() - markerLength,
                                (int) markerLength),
        "JUCEPrivateData");

    // Builds a copy of the saved state with only the private section's size field replaced, then
    // re-encodes it and wraps it back into the framework's binary format.
    auto withPrivateSize = [&] (juce::uint64 size)
    {
        auto corrupt = component;
        // Writes the 64-bit size in host byte order into the 8 bytes just before the marker.
        std::memcpy (static_cast<char*> (corrupt.getData()) + corrupt.getSize() - markerLength - 8, &size, 8);
        juce::XmlElement state (*xml);
        // The old base64 text is removed before the corrupt one is added, so the element holds one
        // encoding and not two joined together.
        state.getChildByName ("IComponent")->deleteAllTextElements();
        state.getChildByName ("IComponent")->addTextElement (corrupt.toBase64Encoding());
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (state, block);
        return block;
    };

    // Sizes tried: the largest signed 64-bit value, all bits set, the whole component's length
    // (more than the bytes before the field) and 5000, which this small block does not hold
    // either.
    for (const juce::uint64 size : { (juce::uint64) 0x7fffffffffffffffull, ~(juce::uint64) 0,
                                     (juce::uint64) component.getSize(), (juce::uint64) 5000 })
    {
        // Logged as a signed value, so the all-ones case shows as -1.
        SCOPED_TRACE ((juce::int64) size);
        auto target = ModuleHarness::load();
        ASSERT_NE (target, nullptr);
        // Each target starts at 20 so a restore that takes effect, at 80, is distinguishable.
        ModuleHarness::setValue (*target, "sub1", 20.0f);
        const auto block = withPrivateSize (size);
        target->setStateInformation (block.getData(), (int) block.getSize());
        // The expected 0.2 rather than 0.8 means a corrupt size field makes the whole restore
        // leave the instance as it was, not only its private part.
        EXPECT_NEAR (Vst3Host::findParameter (*target, "sub1")->getValue(), 0.2f, 1.0e-4f);
    }

    // The untouched state still restores.
    auto target = ModuleHarness::load();
    // The unmodified block restores sub1 to 0.8, showing that the rejections above came from the
    // size field alone.
    target->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_NEAR (Vst3Host::findParameter (*target, "sub1")->getValue(), 0.8f, 1.0e-4f);
}

TEST (RenderTool, RendersAFileWithParametersAndState)
{
    // A fresh temporary path is made into a directory that holds every file this test writes.
    const auto dir = juce::File::createTempFile ("vi1-render");
    ASSERT_TRUE (dir.createDirectory());
    const auto output = dir.getChildFile ("out.wav"), state = dir.getChildFile ("state.bin");

    // Renders the demo phrase in 128-sample stereo blocks, setting sub1 to 80 and turning learn
    // mode off, and saves the resulting state.
    const auto run =
        ModuleHarness::runTool ({ "render", ModuleHarness::bundle().getFullPathName(),
                                  juce::File (VI1_SOURCE_DIR).getChildFile ("demo/demo_bass.wav").getFullPathName(),
                                  output.getFullPathName(), "--block", "128", "--layout", "stereo", "--set", "sub1=80",
                                  "--set", "isLearning=off", "--state-out", state.getFullPathName() });
    EXPECT_EQ (run.exitCode, 0) << run.output;
    // A successful render prints a real-time factor line.
    EXPECT_TRUE (run.output.contains ("real-time factor")) << run.output;

    juce::AudioBuffer<float> rendered;
    double rate = 0.0;
    juce::String error;
    ASSERT_TRUE (AudioFile::read (output, rendered, rate, error)) << error;
    // The rendered file must come out at 44100 Hz.
    EXPECT_EQ (rate, 44100.0);
    EXPECT_EQ (rendered.getNumChannels(), 2);
    // Asks for an RMS above 0.05 on the first channel, so the render must not be silent.
    EXPECT_GT (rendered.getRMSLevel (0, 0, rendered.getNumSamples()), 0.05f);

    // The saved state carries the value set on the command line.
    juce::MemoryBlock saved;
    ASSERT_TRUE (state.loadFileAsData (saved));
    auto restored = ModuleHarness::load();
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (saved.getData(), (int) saved.getSize());
    // A command-line value of 80 comes back as a normalised 0.8 in a fresh instance.
    EXPECT_NEAR (Vst3Host::findParameter (*restored, "sub1")->getValue(), 0.8f, 1.0e-4f);
    dir.deleteRecursively();
}

TEST (RenderTool, BadInputGetsOneLineErrorAndNonZeroExit)
{
    const auto dir = juce::File::createTempFile ("vi1-render-bad");
    ASSERT_TRUE (dir.createDirectory());
    const auto notAudio = dir.getChildFile ("not-audio.wav");
    // Text that begins like a RIFF header but is no WAV.
    notAudio.replaceWithText ("RIFF but not really");
    // A directory named like a bundle but empty, to reach the tool's check for a real VST3.
    const auto fakeBundle = dir.getChildFile ("Fake.vst3");
    fakeBundle.createDirectory();
    const auto bundle = ModuleHarness::bundle().getFullPathName();
    const auto demo = juce::File (VI1_SOURCE_DIR).getChildFile ("demo/demo_bass.wav").getFullPathName();
    const auto out = dir.getChildFile ("out.wav").getFullPathName();

    // A copy of the phrase that a careless path would overwrite.
    const auto recording = dir.getChildFile ("recording.wav");
    ASSERT_TRUE (juce::File (demo).copyFileTo (recording));
    const auto copy = recording.getFullPathName();
    // A real WAV with a .png name passes the picture's extension check, so only the
    // input-overwrite check can refuse it.
    const auto wavNamedPng = dir.getChildFile ("recording.png").getFullPathName();
    ASSERT_TRUE (recording.copyFileTo (wavNamedPng));
    // A directory with a .wav name passes the extension check and must be refused as an output.
    const auto folderNamedWav = dir.getChildFile ("folder.wav");
    ASSERT_TRUE (folderNamedWav.createDirectory());
    // What stands at an output path and is no file must survive a refusal.
    const auto folderNamedPng = dir.getChildFile ("folder.png"), folderNamedState = dir.getChildFile ("folder.state");
    ASSERT_TRUE (folderNamedPng.createDirectory() && folderNamedState.createDirectory());
    const auto pipeNamedWav = dir.getChildFile ("pipe.wav");
    // A FIFO at an output path; opening it for writing would block until a reader appears, so the
    // tool must refuse it before opening.
    ASSERT_EQ (::mkfifo (pipeNamedWav.getFullPathName().toRawUTF8(), 0600), 0);

    // 16-bit mono WAV headers whose claims the files do not back up.
    auto headerOnlyWav = [&] (const char* name, juce::uint32 claimedDataBytes, juce::uint32 sampleRate)
    {
        juce::MemoryOutputStream wav;
        wav.write ("RIFF", 4);
        // The RIFF size is 36 bytes of header after the size field (4 for WAVE, 24 for the fmt
        // chunk, 8 for the data chunk header) plus the claimed data.
        wav.writeInt ((int) (36 + claimedDataBytes));
        wav.write ("WAVEfmt ", 8);
        wav.writeInt (16);
        wav.writeShort (1);  // PCM
        wav.writeShort (1);  // mono
        wav.writeInt ((int) sampleRate);
        // Byte rate is two bytes per mono 16-bit frame; for the 2 GHz case it is 4,000,000,000,
        // which still fits in 32 bits unsigned.
        wav.writeInt ((int) (sampleRate * 2));
        wav.writeShort (2);
        wav.writeShort (16);
        wav.write ("data", 4);
        wav.writeInt ((int) claimedDataBytes);
        // Whatever the header claims, only 200 bytes of data follow.
        wav.writeRepeatedByte (0, 200);  // 100 frames of silence
        const auto file = dir.getChildFile (name);
        file.replaceWithData (wav.getData(), wav.getDataSize());
        return file.getFullPathName();
    };
    // Claims 40 << 20 = 41,943,040 bytes of data.
    const auto claims40MB = headerOnlyWav ("claims-40MB.wav", 40u << 20, 44100);
    // With 36 added, the RIFF size becomes 0xfffffff4, just under the 32-bit limit, so no field
    // wraps and only the data claim is false.
    const auto claims4GB = headerOnlyWav ("claims-4GB.wav", 0xffffffd0u, 44100);
    // The only dishonest field is the sample rate, which lies far outside the accepted 8000 to
    // 768000 Hz.
    const auto rate2GHz = headerOnlyWav ("rate-2GHz.wav", 200, 2000000000u);
    // Honest but only 100 frames, too little for learn mode to work with.
    const auto silence = headerOnlyWav ("silence.wav", 200, 44100);  // honest: 100 frames
    // Ten seconds of noise, loud and faint: sound to learn from, but no notes.
    auto noiseWav = [&] (const char* name, float amplitude)
    {
        // 441000 samples, ten seconds at 44.1 kHz, written as 24-bit mono.
        const auto samples = TestSignals::noise (441000, amplitude);
        juce::AudioBuffer<float> buffer (1, (int) samples.size());
        buffer.copyFrom (0, 0, samples.data(), (int) samples.size());
        const auto file = dir.getChildFile (name);
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (file.createOutputStream().release(), 44100.0, 1, 24, {}, 0));
        EXPECT_TRUE (writer != nullptr && writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()));
        return file.getFullPathName();
    };
    // A peak of 0.003 is about -50.5 dBFS (20 log10 0.003), which the tool reports as "peak -50
    // dBFS".
    const auto loudNoise = noiseWav ("noise.wav", 0.3f), faintNoise = noiseWav ("faint-noise.wav", 0.003f);
    const auto randomBytes = dir.getChildFile ("random.bin");
    {
        // A fixed seed makes the 4096 random bytes the same on every run.
        juce::Random random (7);
        juce::MemoryBlock bytes (4096);
        random.fillBitsRandomly (bytes.getData(), bytes.getSize());
        randomBytes.replaceWithData (bytes.getData(), bytes.getSize());
    }

    struct Case
    {
        const char* description;
        juce::StringArray arguments;
        const char* message;
    };
    // Each case pairs an argument list with a fragment that the one-line error must contain.
    const Case cases[] = {
        { "missing plug-in",
          { "render", dir.getChildFile ("nope.vst3").getFullPathName(), demo, out },
          "no such plug-in" },
        { "not a VST3", { "render", demo, demo, out }, "not a VST3" },
        { "empty bundle", { "render", fakeBundle.getFullPathName(), demo, out }, "VST3" },
        { "unreadable WAV", { "render", bundle, notAudio.getFullPathName(), out }, "cannot read audio" },
        { "missing WAV",
          { "render", bundle, dir.getChildFile ("none.wav").getFullPathName(), out },
          "no such audio file" },
        { "unknown parameter", { "render", bundle, demo, out, "--set", "wobble=3" }, "unknown parameter ID: wobble" },
        { "value out of range", { "render", bundle, demo, out, "--set", "sub1=101" }, "outside" },
        { "value not a number", { "render", bundle, demo, out, "--set", "sub1=loud" }, "not a number" },
        { "bad switch value", { "render", bundle, demo, out, "--set", "isLearning=7" }, "is not one of" },
        { "unwritable output", { "render", bundle, demo, "/proc/vi1/out.wav" }, "cannot write" },
        { "output is a folder", { "render", bundle, demo, folderNamedWav.getFullPathName() }, "cannot write" },
        { "output named for another format",
          { "render", bundle, demo, dir.getChildFile ("out.flac").getFullPathName() },
          "must end in .wav" },
        { "picture named for another format",
          { "render", bundle, demo, out, "--picture", dir.getChildFile ("picture.jpg").getFullPathName() },
          "must end in .png" },
        { "screenshot named for another format",
          { "screenshot", bundle, dir.getChildFile ("shot.bmp").getFullPathName() },
          "must end in .png" },
        { "two plug-ins for info", { "info", bundle, bundle }, "one plug-in path at most" },
        { "picture is a folder",
          { "render", bundle, demo, out, "--picture", folderNamedPng.getFullPathName() },
          "not a regular file" },
        { "state-out is a folder",
          { "render", bundle, demo, out, "--state-out", folderNamedState.getFullPathName() },
          "not a regular file" },
        { "output is a pipe", { "render", bundle, demo, pipeNamedWav.getFullPathName() }, "not a regular file" },
        { "screenshot onto a folder",
          { "screenshot", bundle, folderNamedPng.getFullPathName() },
          "not a regular file" },
        { "state file without end", { "render", bundle, demo, out, "--state-in", "/dev/zero" }, "larger than" },
        { "state file is a folder",
          { "render", bundle, demo, out, "--state-in", folderNamedState.getFullPathName() },
          "it is a folder" },
        { "bad layout", { "render", bundle, demo, out, "--layout", "quad" }, "mono or stereo" },
        { "bad block", { "render", bundle, demo, out, "--block", "-4" }, "whole number" },
        { "bad click",
          { "screenshot", bundle, dir.getChildFile ("shot.png").getFullPathName(), "--click", "2;3" },
          "--click needs <x>,<y>" },
        { "missing state file",
          { "render", bundle, demo, out, "--state-in", dir.getChildFile ("none.bin").getFullPathName() },
          "cannot read state file" },
        { "info of a non-module", { "info", demo }, "not a VST3" },
        { "header claims 40 MB", { "render", bundle, claims40MB, out }, "more than the file holds" },
        { "header claims 4 GB", { "render", bundle, claims4GB, out }, "more than the file holds" },
        { "2 GHz sample rate", { "render", bundle, rate2GHz, out }, "is outside 8000 ... 768000 Hz" },
        { "output is the input", { "render", bundle, copy, copy }, "would be overwritten" },
        { "picture is the input",
          { "render", bundle, wavNamedPng, out, "--picture", wavNamedPng },
          "would be overwritten" },
        { "state-out is the input", { "render", bundle, copy, out, "--state-out", copy }, "would be overwritten" },
        { "state file is a WAV", { "render", bundle, copy, out, "--state-in", copy }, "not a VI-1 state file" },
        { "state file is random bytes",
          { "render", bundle, copy, out, "--state-in", randomBytes.getFullPathName() },
          "not a VI-1 state file" },
        { "block size that wraps", { "render", bundle, copy, out, "--block", "4294967808" }, "whole number" },
        { "block size too large", { "render", bundle, copy, out, "--block", "65537" }, "whole number" },
        { "value with trailing junk", { "render", bundle, copy, out, "--set", "sub1=1-2" }, "not a number" },
        { "learning from silence", { "render", bundle, silence, out, "--set", "isLearning=on" }, "too little playing" },
        { "learning from noise",
          { "render", bundle, loudNoise, out, "--set", "isLearning=on" },
          "found no clear pitched notes" },
        { "learning from faint noise",
          { "render", bundle, faintNoise, out, "--set", "isLearning=on" },
          "the playing is too quiet (peak -50 dBFS" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        const auto run = ModuleHarness::runTool (c.arguments);
        // Every case needs a nonzero exit code other than -1.
        EXPECT_NE (run.exitCode, 0);
        EXPECT_NE (run.exitCode, -1);
        // The error line starts with the tool's name and "error:".
        EXPECT_TRUE (run.output.startsWith ("vi1-render: error: ")) << run.output;
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
        // After trailing whitespace is trimmed, no newline may remain, so the error is exactly one
        // line.
        EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << run.output;
    }

    // Nothing overwrote the recording, and nothing that stood at an output
    // path was removed.
    EXPECT_TRUE (recording.hasIdenticalContentTo (juce::File (demo)));
    // Folders at output paths must still exist after each refusal.
    for (const auto& folder : { folderNamedWav, folderNamedPng, folderNamedState })
        EXPECT_TRUE (folder.isDirectory()) << folder.getFullPathName();
    struct stat pipeInfo
    {
    };
    // The pipe must still be a FIFO, not replaced by a regular file.
    EXPECT_TRUE (::stat (pipeNamedWav.getFullPathName().toRawUTF8(), &pipeInfo) == 0 && S_ISFIFO (pipeInfo.st_mode));
    dir.deleteRecursively();
}

// Outputs replace a file whole, and a character device (as /dev/null is, to
// time a render) is written to, not replaced by a file.
TEST (RenderTool, OutputsReplaceFilesAndWriteIntoDevices)
{
    const auto dir = juce::File::createTempFile ("vi1-render-outputs");
    ASSERT_TRUE (dir.createDirectory());
    const auto bundle = ModuleHarness::bundle().getFullPathName();
    const auto demo = juce::File (VI1_SOURCE_DIR).getChildFile ("demo/demo_bass.wav").getFullPathName();

    const auto existing = dir.getChildFile ("existing.wav");
    // A short text file stands where the render will go, to show that it is replaced whole.
    ASSERT_TRUE (existing.replaceWithText ("an older render"));
    const auto run = ModuleHarness::runTool ({ "render", bundle, demo, existing.getFullPathName() });
    EXPECT_EQ (run.exitCode, 0) << run.output;
    // More than a million bytes means the render replaced the text and did not stop partway.
    EXPECT_GT (existing.getSize(), 1000000);
    // Only one visible entry may remain in the directory: the replaced output.
    EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    // No hidden entry may remain either, so any temporary file used while writing must be gone.
    EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories, ".*"), 0);  // no temporary left

    // A device node of its own (the null device's numbers), so that a fault
    // here can never cost the machine its /dev/null; making one needs root.
    const auto device = dir.getChildFile ("null");
    // Runs only when mknod succeeds, which needs root; otherwise the device half of the test is
    // skipped without failing.
    if (::mknod (device.getFullPathName().toRawUTF8(), S_IFCHR | 0666, makedev (1, 3)) == 0)
    {
        // The device is tried once as the audio output and once as the state output.
        for (const auto& arguments :
             { juce::StringArray { "render", bundle, demo, device.getFullPathName() },
               juce::StringArray { "render", bundle, demo, dir.getChildFile ("out.wav").getFullPathName(),
                                   "--state-out", device.getFullPathName() } })
        {
            const auto toDevice = ModuleHarness::runTool (arguments);
            EXPECT_EQ (toDevice.exitCode, 0) << toDevice.output;
            struct stat info
            {
            };
            // After each run the node must still be a character device, written into and not
            // replaced by a regular file.
            EXPECT_TRUE (::stat (device.getFullPathName().toRawUTF8(), &info) == 0 && S_ISCHR (info.st_mode));
        }
    }
    dir.deleteRecursively();
}

// A WAV's XML metadata nested deep enough overflowed the stack of the
// framework's XML parser (100,000 elements fit in 700 KB); the tools read a
// file for its audio and never parse that chunk.
TEST (RenderTool, DeeplyNestedXmlMetadataInAWavIsNotParsed)
{
    // Each opening tag is 3 bytes and each closing tag 4, so 100,000 levels make 700,000 bytes of
    // XML.
    constexpr int levels = 100000, frames = 100;
    juce::MemoryOutputStream xml;
    for (int i = 0; i < levels; ++i)
        xml << "<a>";
    for (int i = 0; i < levels; ++i)
        xml << "</a>";

    for (const char* chunk : { "axml", "iXML" })
    {
        juce::MemoryOutputStream wav;
        const auto xmlBytes = (int) xml.getDataSize();
        wav.write ("RIFF", 4);
        // RIFF size: 4 for WAVE, the 8-byte header and 16-byte body of fmt, the XML chunk and the
        // data chunk; the XML length is even, so no pad byte is needed.
        wav.writeInt (4 + (8 + 16) + (8 + xmlBytes) + (8 + frames * 2));
        wav.write ("WAVEfmt ", 8);
        wav.writeInt (16);
        wav.writeShort (1);  // PCM
        wav.writeShort (1);  // mono
        wav.writeInt (44100);
        wav.writeInt (44100 * 2);
        wav.writeShort (2);
        wav.writeShort (16);
        // The XML chunk sits before the data chunk, so a reader must get past it to reach the
        // audio.
        wav.write (chunk, 4);
        wav.writeInt (xmlBytes);
        wav << xml.getMemoryBlock();
        wav.write ("data", 4);
        wav.writeInt (frames * 2);
        for (int i = 0; i < frames; ++i)
            wav.writeShort ((short) (i * 100));

        const auto file = juce::File::createTempFile (".wav");
        ASSERT_TRUE (file.replaceWithData (wav.getData(), wav.getDataSize()));
        juce::AudioBuffer<float> audio;
        double rate = 0.0;
        juce::String error;
        // Reading must succeed and return all 100 frames without parsing the metadata.
        EXPECT_TRUE (AudioFile::read (file, audio, rate, error)) << chunk << ": " << error;
        EXPECT_EQ (audio.getNumSamples(), frames) << chunk;
        // Sample 10 holds 1000, which as 16-bit audio reads as 1000 / 32768.
        EXPECT_NEAR (audio.getSample (0, 10), 1000.0f / 32768.0f, 1.0e-6f) << chunk;
        file.deleteFile();
    }
}

// What a newcomer types first: the version, the help with every parameter's
// ID, range and default, and the commands without a plug-in path, which then
// use the bundle of the tool's own build tree.
TEST (RenderTool, ExplainsItselfAndFindsItsPlugin)
{
    const auto version = ModuleHarness::runTool ({ "--version" });
    EXPECT_EQ (version.exitCode, 0);
    // The version line starts with the tool's name and a major version of 1.
    EXPECT_TRUE (version.output.startsWith ("vi1-render 1.")) << version.output;

    const auto help = ModuleHarness::runTool ({ "--help" });
    EXPECT_EQ (help.exitCode, 0);
    juce::StringArray lines;
    lines.addLines (help.output);
    // Every parameter ID must start a help line, indented by two spaces and followed by a space,
    // on a line that also shows a range with " ... ".
    for (const char* id : ParameterIds::all)
    {
        bool listedWithRange = false;
        for (const auto& line : lines)
            listedWithRange =
                listedWithRange || (line.startsWith (juce::String ("  ") + id + " ") && line.contains (" ... "));
        EXPECT_TRUE (listedWithRange) << id << "\n" << help.output;
    }
    // Pins the exact column layout of one line: ID, name, range, then default.
    EXPECT_TRUE (help.output.contains ("sub1        SUB 1     0.0 ... 100.0    50.0")) << help.output;

    // No plug-in path is given, so the tool falls back to the bundle of its own build tree.
    const auto info = ModuleHarness::runTool ({ "info" });
    EXPECT_EQ (info.exitCode, 0) << info.output;
    EXPECT_TRUE (info.output.contains ("vendor: Wren Audio")) << info.output;

    const auto dir = juce::File::createTempFile ("vi1-render-default");
    ASSERT_TRUE (dir.createDirectory());
    const auto output = dir.getChildFile ("out.wav");
    // Only input and output are given, so the default bundle is used for rendering as well.
    const auto render = ModuleHarness::runTool (
        { "render", juce::File (VI1_SOURCE_DIR).getChildFile ("demo/demo_bass.wav").getFullPathName(),
          output.getFullPathName(), "--set", "sub2=0" });
    EXPECT_EQ (render.exitCode, 0) << render.output;
    EXPECT_GT (output.getSize(), 1000000);
    dir.deleteRecursively();
}

TEST (RenderTool, LearnsFromTheInputAndSavesTheProfile)
{
    const auto dir = juce::File::createTempFile ("vi1-render-learn");
    ASSERT_TRUE (dir.createDirectory());
    const auto state = dir.getChildFile ("learned.bin");
    // Learn mode is turned on and the state saved, so the learned profile can be read from the
    // file.
    const auto run =
        ModuleHarness::runTool ({ "render", ModuleHarness::bundle().getFullPathName(),
                                  juce::File (VI1_SOURCE_DIR).getChildFile ("demo/demo_bass.wav").getFullPathName(),
                                  dir.getChildFile ("out.wav").getFullPathName(), "--set", "isLearning=on",
                                  "--state-out", state.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("learned: pitch")) << run.output;

    juce::MemoryBlock saved;
    ASSERT_TRUE (state.loadFileAsData (saved));
    OctaverProfile profile;
    ASSERT_TRUE (StateFile::readProfile (saved.getData(), saved.getSize(), profile));
    // The learned median pitch must sit within half a hertz of 41.4 Hz.
    EXPECT_NEAR (profile.f0_median, 41.4f, 0.5f);  // the phrase sits around E1
    // The lowest learned pitch must sit within half a hertz of 31 Hz.
    EXPECT_NEAR (profile.f0_min, 31.0f, 0.5f);

    // Learn mode switched itself off and the controls glided to the profile.
    auto restored = ModuleHarness::load();
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (saved.getData(), (int) saved.getSize());
    // The saved state has learn mode off.
    EXPECT_EQ (Vst3Host::findParameter (*restored, "isLearning")->getValue(), 0.0f);
    // Gate no longer sits at its default of 0.5, so the learned profile moved it.
    EXPECT_NE (Vst3Host::findParameter (*restored, "gate")->getValue(), 0.5f);
    dir.deleteRecursively();
}

TEST (RenderTool, AcceptsThePluginsOwnStateBlock)
{
    const auto dir = juce::File::createTempFile ("vi1-render-raw");
    ASSERT_TRUE (dir.createDirectory());
    const juce::String xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Parameters><PARAM id=\"sub1\" value=\"80.0\"/>"
        "<OCTAVER_PROFILE f0_min=\"40\" f0_max=\"100\" f0_median=\"55\" nf_db=\"-50\" rise_ms=\"20\" "
        "bright=\"1.5\" valid=\"1\"/></Parameters>";
    juce::MemoryOutputStream block;
    // Written in little-endian order, so the bytes spell the magic given in the comment.
    block.writeInt (0x21324356);  // "VC2!"
    // The XML length in UTF-8 bytes, followed by the text and a terminating zero byte.
    block.writeInt ((int) xml.getNumBytesAsUTF8());
    block << xml;
    block.writeByte (0);
    const auto raw = dir.getChildFile ("raw.bin"), state = dir.getChildFile ("state.bin");
    raw.replaceWithData (block.getData(), block.getDataSize());

    // The raw block is given as --state-in, so the tool must take this bare format as well as a
    // full host state.
    const auto run =
        ModuleHarness::runTool ({ "render", ModuleHarness::bundle().getFullPathName(),
                                  juce::File (VI1_SOURCE_DIR).getChildFile ("demo/demo_bass.wav").getFullPathName(),
                                  dir.getChildFile ("out.wav").getFullPathName(), "--state-in", raw.getFullPathName(),
                                  "--state-out", state.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    juce::MemoryBlock saved;
    ASSERT_TRUE (state.loadFileAsData (saved));
    OctaverProfile profile;
    ASSERT_TRUE (StateFile::readProfile (saved.getData(), saved.getSize(), profile));
    // The profile's median pitch from the raw block survives into the saved state exactly.
    EXPECT_EQ (profile.f0_median, 55.0f);
    auto restored = ModuleHarness::load();
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_NEAR (Vst3Host::findParameter (*restored, "sub1")->getValue(), 0.8f, 1.0e-4f);
    dir.deleteRecursively();
}

TEST (RenderTool, SubVoicesOfSampledNotesSitOneAndTwoOctavesDown)
{
    struct Note
    {
        const char* name;
        double hz;
    };
    // Five sampled bass notes with their fundamentals in hertz, each rendered once per sub voice.
    const Note notes[] = { { "B0", 30.868 }, { "E1", 41.203 }, { "A1", 55.0 }, { "D2", 73.416 }, { "G2", 97.999 } };
    const auto dir = juce::File::createTempFile ("vi1-subs");
    ASSERT_TRUE (dir.createDirectory());

    for (const auto& note : notes)
    {
        for (int voice : { 1, 2 })
        {
            SCOPED_TRACE (juce::String (note.name) + " SUB " + juce::String (voice));
            const auto input =
                juce::File (VI1_SOURCE_DIR).getChildFile (juce::String ("tests/fixtures/note_") + note.name + ".wav");
            const auto output = dir.getChildFile (juce::String (note.name) + "_" + juce::String (voice) + ".wav");
            // Dry and growl are off and only the sub voice under test is at full level, so the
            // output holds that voice alone.
            const auto run = ModuleHarness::runTool (
                { "render", ModuleHarness::bundle().getFullPathName(), input.getFullPathName(),
                  output.getFullPathName(), "--set", "dry=0", "--set", "growl=0", "--set",
                  voice == 1 ? "sub1=100" : "sub1=0", "--set", voice == 2 ? "sub2=100" : "sub2=0" });
            ASSERT_EQ (run.exitCode, 0) << run.output;

            juce::AudioBuffer<float> rendered;
            double fs = 0.0;
            juce::String error;
            ASSERT_TRUE (AudioFile::read (output, rendered, fs, error)) << error;

            // The held part of the note: 0.3 s to 1.1 s.
            const int from = (int) (0.3 * fs), length = (int) (0.8 * fs);
            // One octave down halves the pitch and two octaves quarter it: E1 at 41.203 Hz gives
            // 20.60 Hz for SUB 1 and 10.30 Hz for SUB 2.
            const double expected = note.hz / (voice == 1 ? 2.0 : 4.0);
            const double measured =
                TestSignals::nsdfPitch (rendered.getReadPointer (0) + from, length, fs, 0.7 * expected, 1.4 * expected);
            std::printf ("[ figures  ] %s SUB %d: expected %.3f Hz, rendered %.3f Hz (%+.1f cents)\n", note.name, voice,
                         expected, measured, TestSignals::centsBetween (measured, expected));
            // Within 50 cents, a quarter tone, of the expected pitch.
            EXPECT_NEAR (TestSignals::centsBetween (measured, expected), 0.0, 50.0) << measured << " Hz";
            // The voice must also be present, with an RMS above 0.02 over the held window.
            EXPECT_GT (rendered.getRMSLevel (0, from, length), 0.02f);
        }
    }
    dir.deleteRecursively();
}
