// vi1-render: loads a VST3 bundle from disk the way a DAW does, prints what
// the host sees of it, or renders an audio file through it (re-amping a
// recorded DI bass, for example).

#include "../host/AudioFile.h"
#include "../host/InstalledFiles.h"
#include "../host/ModuleFactory.h"
#include "../host/Picture.h"
#include "../host/StateFile.h"
#include "../host/ToolFiles.h"
#include "../host/Vst3Host.h"
#include "../host/WindowGrab.h"
#include "../stress/Stress.h"
#include "../tracking/Tracking.h"
#include "FactoryPresets.h"
#include "plugin/Controls.h"

#include <cmath>
#include <iostream>
#include <map>
#include <optional>

namespace
{
// Exit status for a command line the tool cannot use; main also returns it when no arguments are
// given at all.
constexpr int usageError = 2;
// Exit status for a well-formed command that failed while running (loading, reading, rendering,
// writing).
constexpr int runError = 1;

// Printed for --help and for an empty command line, and appended to the errors for an unknown
// command and for render or screenshot given too few paths.
const char* usage =
    "usage:\n"
    "  vi1-render info [plugin.vst3]\n"
    "  vi1-render render [plugin.vst3] <input.wav> <output.wav> [options]\n"
    "  vi1-render stress [plugin.vst3] [--seconds N] [--seed S] ...   (see vi1-render stress --help)\n"
    "  vi1-render tracking [plugin.vst3] [--out <dir>] [--fixtures <dir>]...   (see vi1-render tracking --help)\n"
    "  vi1-render screenshot [plugin.vst3] <output.png> [--set <id>=<value>]... [--input <file.wav>]\n"
    "                        [--state-in <file>] [--click <x>,<y>]... [--hover <x>,<y>]\n"
    "                        (needs an X display, e.g. under xvfb-run -a; --hover rests the pointer there last,\n"
    "                        long enough for a tooltip to open)\n"
    "  vi1-render --version | --help\n"
    "Without a plug-in path, the VI-1.vst3 of the tool's build tree or the installed one is used\n"
    "(beside the tool in <prefix>/lib/vst3, then ~/.vst3, /usr/lib/vst3, /usr/local/lib/vst3).\n"
    "options:\n"
    "  --block <samples>     block size (default 512)\n"
    "  --layout mono|stereo  bus layout (default: as the input file)\n"
    "  --preset <name>       set the ten controls as a factory preset does, e.g. --preset \"Deep Dub\"\n"
    "                        (vi1-render --help lists them); a later --set changes one of them\n"
    "  --set <id>=<value>    set a parameter before rendering, e.g. --set sub1=80 (repeatable);\n"
    "                        --set isLearning=on learns a profile from the input first, then renders\n"
    "                        with it (save it with --state-out)\n"
    "  --state-in <file>     load a saved plug-in state before rendering\n"
    "  --state-out <file>    save the plug-in state after rendering\n"
    "  --picture <file.png>  also draw input and output waveforms and spectra\n"
    "The output is a 32-bit float WAV (its name must end in .wav); pictures and screenshots are PNG.\n";

#ifndef VI1_VERSION
 // Used only when the build does not define the version; --version prints whichever one is in
 // force.
 #define VI1_VERSION "unknown"
#endif

// Writes the message to stderr with the tool's prefix and hands back the exit code, so each caller
// can end with `return fail (...)`; the code defaults to runError.
int fail (const juce::String& message, int code = runError)
{
    std::cerr << "vi1-render: error: " << message << std::endl;
    return code;
}

// The plug-in's parameters as --set takes them: string ID, name, range and
// default in the parameter's own units (and the current value, for info).
void printParameters (juce::AudioPluginInstance& plugin, bool withCurrent)
{
    std::cout << "parameters (--set <id>=<value>):\n"
              << "  id          name      range            default" << (withCurrent ? "   current" : "") << "\n";
    // Only parameters whose hosted ID matches one of the plug-in's known string IDs are listed.
    // The match compares the hosted ID text with the VST3 number each string ID maps to.
    for (auto* parameter : plugin.getParameters())
    {
        juce::String id;
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            for (const char* known : vi1::ParameterIds::all)
                if (hosted->getParameterID() == juce::String (Vst3Host::vst3ParameterIdFor (known)))
                    id = known;
        // An empty id means no known ID matched, either because the parameter is not a hosted one
        // or because its number belongs to none of them.
        if (id.isEmpty())
            continue;  // the host's own (bypass)
        // Normalised 0 and 1 are the ends of the range, so the parameter's own text at each end
        // gives the range in its own units.
        const auto range = parameter->getText (0.0f, 64) + " ... " + parameter->getText (1.0f, 64);
        // Fixed column widths (12, 10, 17) line the rows up under the header; longer texts push
        // the later columns right instead of being cut.
        std::cout << "  " << id.paddedRight (' ', 12) << parameter->getName (64).paddedRight (' ', 10)
                  << range.paddedRight (' ', 17) << parameter->getText (parameter->getDefaultValue(), 64)
                  << (withCurrent ? "       " + parameter->getCurrentValueAsText() : juce::String()) << "\n";
    }
}

// The factory preset of this name (case ignored), or null.
const vi1::factory::Preset* findPreset (const juce::String& name)
{
    // The given name is trimmed and compared without case, so " deep dub" finds "Deep Dub"; the
    // first preset that matches is returned.
    for (const auto& preset : vi1::factory::presets)
        if (name.trim().equalsIgnoreCase (preset.name))
            return &preset;
    return nullptr;
}

juce::String presetNames()
{
    juce::StringArray names;
    // Each name in quotes, joined by commas, for the error that lists the presets an unknown
    // --preset name could have been.
    for (const auto& preset : vi1::factory::presets)
        names.add (juce::String ("\"") + preset.name + "\"");
    return names.joinIntoString (", ");
}

void printPresets()
{
    std::cout << "factory presets (--preset <name>):\n";
    for (const auto& preset : vi1::factory::presets)
        std::cout << "  " << juce::String (preset.name).paddedRight (' ', 20) << preset.description << "\n";
}

// A file the tool writes must carry the extension of the format it is
// written in, so that "out.flac" never holds a WAV; a device such as
// /dev/null has no format.
bool namesFormat (const juce::File& file, const char* extension, juce::String& error)
{
    // A character device passes whatever its name is, so output can be sent to /dev/null.
    if (file.hasFileExtension (extension) || ToolFiles::isCharacterDevice (file))
        return true;
    // The format name comes from the extension: ".wav" drops its dot and becomes "WAV".
    error = file.getFullPathName() + ": written as " + juce::String (extension).substring (1).toUpperCase()
            + ", so its name must end in " + extension;
    return false;
}

// The module's factory is read first, and the plug-in is loaded only when that succeeds, at a
// fixed 48 kHz and 512-sample block.
int printInfo (const juce::File& bundle)
{
    ModuleFactoryInfo factory;
    juce::String error;
    if (! readModuleFactory (bundle, factory, error))
        return fail (error);

    juce::PluginDescription description;
    auto plugin = Vst3Host::load (bundle, 48000.0, 512, description, error);
    if (plugin == nullptr)
        return fail (error);

    // What the hosting layer reports about the plug-in comes first, then the vendor data from the
    // module's own factory.
    std::cout << "name: " << description.name << "\n"
              << "vendor: " << description.manufacturerName << "\n"
              << "category: " << description.category << "\n"
              << "version: " << description.version << "\n"
              << "factory vendor: " << factory.vendor << "\n"
              << "factory url: " << factory.url << "\n"
              << "factory email: " << factory.email << "\n";
    // The flags are cast to int so the stream prints them as a number.
    for (const auto& c : factory.classes)
        std::cout << "class: \"" << c.name << "\" " << c.category << " id " << formatClassId (c.classId)
                  << " sub-categories \"" << c.subCategories << "\" version " << c.version << " sdk \"" << c.sdkVersion
                  << "\" flags " << (int) c.classFlags << "\n";

    // With current values, which at this point are the ones a freshly loaded plug-in starts with.
    printParameters (*plugin, true);
    return 0;
}

// By this point args[0] is "render" and args[1] is the bundle, which main inserts when it was left
// out; relative paths are taken from the working directory.
int runRender (const juce::StringArray& args)
{
    if (args.size() < 4)
        return fail (juce::String ("render needs a plug-in, an input and an output\n") + usage, usageError);

    Vst3Host::RenderOptions options;
    options.plugin = juce::File::getCurrentWorkingDirectory().getChildFile (args[1]);
    options.input = juce::File::getCurrentWorkingDirectory().getChildFile (args[2]);
    options.output = juce::File::getCurrentWorkingDirectory().getChildFile (args[3]);

    // Every option takes exactly one value, so the loop consumes them in pairs; an option left as
    // the last argument fails.
    for (int i = 4; i < args.size(); ++i)
    {
        const auto& option = args[i];
        if (i + 1 >= args.size())
            return fail ("option " + option + " needs a value", usageError);
        const auto value = args[++i];

        if (option == "--block")
        {
            // Digits only, and few enough that the number cannot wrap.
            const bool wholeNumber = value.isNotEmpty() && value.containsOnly ("0123456789") && value.length() <= 9;
            // The nine-digit limit keeps getIntValue below int's range (999999999 at most). "0512"
            // therefore reads as 512, while "65537" and "0" are refused.
            if (! wholeNumber || value.getIntValue() < 1 || value.getIntValue() > Vst3Host::largestBlockSize)
                return fail ("--block needs a whole number from 1 to " + juce::String (Vst3Host::largestBlockSize)
                                 + ", not \"" + value + "\"",
                             usageError);
            options.blockSize = value.getIntValue();
        }
        else if (option == "--layout")
        {
            // The value must be exactly "mono" or "stereo"; leaving --layout out keeps channels at
            // 0, which follows the input file.
            if (value != "mono" && value != "stereo")
                return fail ("--layout is mono or stereo, not \"" + value + "\"", usageError);
            options.channels = value == "mono" ? 1 : 2;
        }
        else if (option == "--set")
        {
            // The split is at the first "=", so "sub1 = 80" gives "sub1" and "80", and the value
            // may itself contain "=". A second --set for the same ID replaces the first.
            if (! value.contains ("="))
                return fail ("--set needs <id>=<value>, not \"" + value + "\"", usageError);
            options.sets.set (value.upToFirstOccurrenceOf ("=", false, false).trim(),
                              value.fromFirstOccurrenceOf ("=", false, false).trim());
        }
        else if (option == "--preset")
        {
            // Options apply in the order given: a --set after the preset
            // changes its value, one before it is overridden.
            const auto* preset = findPreset (value);
            if (preset == nullptr)
                return fail ("no factory preset \"" + value + "\"; the presets are: " + presetNames(), usageError);
            // Whole numbers become integer text and others keep one decimal: 80.0 gives "80" and
            // 12.5 gives "12.5". They go into the same map as --set, so order decides which value
            // stays.
            for (const auto& [id, number] : preset->values)  // "0" for the learn switch, "12.5" for a knob
                options.sets.set (id, number == std::floor (number) ? juce::String ((int) number)
                                                                    : juce::String (number, 1));
        }
        else if (option == "--state-in")
            options.stateIn = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        else if (option == "--state-out")
            options.stateOut = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        else if (option == "--picture")
            options.picture = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        else
            return fail ("unknown option " + option, usageError);
    }

    // The extensions are checked before rendering, so a badly named output or picture ends with a
    // usage error before any audio is processed; the picture is checked only when one was asked
    // for.
    Vst3Host::RenderReport report;
    juce::String error;
    if (! namesFormat (options.output, ".wav", error)
        || (options.picture != juce::File() && ! namesFormat (options.picture, ".png", error)))
        return fail (error, usageError);
    if (! Vst3Host::render (options, report, error))
        return fail (error);

    // Filled only when the options turned isLearning on and the learn pass stored a profile.
    if (report.learned)
    {
        const auto& p = report.learnedProfile;
        std::cout << "learned: pitch " << juce::String (p.f0_min, 2) << " ... " << juce::String (p.f0_max, 2)
                  << " Hz (median " << juce::String (p.f0_median, 2) << " Hz), noise floor "
                  << juce::String (p.nf_db, 1) << " dBFS, rise " << juce::String (p.rise_ms, 1) << " ms, brightness "
                  << juce::String (p.bright, 2) << "\n";
    }

    // The real-time factor is seconds of audio per second of processing; it prints 0 when no
    // processing time was measured.
    std::cout << "rendered " << options.output.getFullPathName() << ": " << report.numFrames << " frames, "
              << report.channels << " channel(s) at " << report.sampleRate << " Hz, block " << options.blockSize << "\n"
              << "processing time: " << juce::String (report.processingSeconds * 1000.0, 1) << " ms, real-time factor "
              << juce::String (report.realTimeFactor(), 1) << "x\n";

    // The picture is drawn from the files on disk, meaning the input as read and the output as
    // written. The first read or drawing step that fails stops it with that step's error.
    const auto& picture = options.picture;
    if (picture != juce::File())
    {
        juce::AudioBuffer<float> input, output;
        double inputRate = 0.0, outputRate = 0.0;
        if (! AudioFile::read (options.input, input, inputRate, error)
            || ! AudioFile::read (options.output, output, outputRate, error)
            || ! Picture::writeComparison (
                input, output, inputRate,
                "VI-1: " + options.input.getFileName() + " -> " + options.output.getFileName(), picture, error))
            return fail (error);
        std::cout << "picture: " << picture.getFullPathName() << "\n";
    }
    return 0;
}
// The editor as a host shows it, opened through the VST3 view in an X window
// and read back from the screen: after the state and the parameter values are
// set, and after the input (if any) has played through the plug-in, so the
// meter and, with isLearning on, the learn progress show.
int runScreenshot (const juce::StringArray& args)
{
    // Positions are args[1], the bundle (inserted by main when absent), and args[2], the PNG;
    // options start at index 3.
    if (args.size() < 3)
        return fail (juce::String ("screenshot needs a plug-in and an output PNG\n") + usage, usageError);

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto bundle = cwd.getChildFile (args[1]);
    const auto output = cwd.getChildFile (args[2]);
    juce::StringPairArray sets;
    juce::File input, stateIn;
    juce::Array<juce::Point<int>> clicks;
    // Clicks are kept in the order given and all run; a later --hover replaces an earlier one,
    // since only one position can be rested on last.
    std::optional<juce::Point<int>> hoverAt;  // last, with time for a tooltip
    for (int i = 3; i < args.size(); ++i)
    {
        const auto& option = args[i];
        if (i + 1 >= args.size())
            return fail ("option " + option + " needs a value", usageError);
        const auto value = args[++i];
        if (option == "--click" || option == "--hover")
        {
            juce::StringArray xy;
            xy.addTokens (value, ",", "");
            // containsOnly accepts an empty string, so the isEmpty checks are needed as well.
            // Digits only also turn away negative coordinates, so "-5,10" fails here.
            if (xy.size() != 2 || ! xy[0].trim().containsOnly ("0123456789")
                || ! xy[1].trim().containsOnly ("0123456789") || xy[0].trim().isEmpty() || xy[1].trim().isEmpty())
                return fail (option + " needs <x>,<y> in the editor's pixels, not \"" + value + "\"", usageError);
            const juce::Point<int> position { xy[0].trim().getIntValue(), xy[1].trim().getIntValue() };
            if (option == "--click")
                clicks.add (position);
            else
                hoverAt = position;
        }
        else if (option == "--set")
        {
            if (! value.contains ("="))
                return fail ("--set needs <id>=<value>, not \"" + value + "\"", usageError);
            sets.set (value.upToFirstOccurrenceOf ("=", false, false).trim(),
                      value.fromFirstOccurrenceOf ("=", false, false).trim());
        }
        else if (option == "--input")
            input = cwd.getChildFile (value);
        else if (option == "--state-in")
            stateIn = cwd.getChildFile (value);
        else
            return fail ("unknown option " + option, usageError);
    }
    // Refused before anything is written, so the PNG can never overwrite the audio, the state file
    // or the bundle it was given.
    if (output == input || output == stateIn || output == bundle)
        return fail ("the output PNG is one of the inputs");
    juce::String formatError;
    if (! namesFormat (output, ".png", formatError))
        return fail (formatError, usageError);
    // The output's path is checked before the plug-in is loaded, so a bad path fails early.
    if (! ToolFiles::check (output, formatError))
        return fail (formatError);

    // Used when there is no input file to take a rate from.
    constexpr double defaultSampleRate = 48000.0;
    constexpr int blockSize = 512;
    // At 512 samples a block, 64 blocks are 32768 samples, about 0.68 s of audio at 48 kHz between
    // pumps.
    constexpr int pumpEveryBlocks = 64;  // lets the plug-in's learn poll and the editor's timer run
    constexpr int settleMs = 600;        // window mapped, first paints, several 33 ms editor ticks

    juce::String error;
    juce::AudioBuffer<float> audio;
    double sampleRate = defaultSampleRate;
    // Without --input the buffer stays empty, no block is processed and the rate stays 48 kHz.
    if (input != juce::File() && ! AudioFile::read (input, audio, sampleRate, error))
        return fail (error);
    if (audio.getNumChannels() > 2)
        return fail ("the input has more than two channels");

    juce::PluginDescription description;
    auto plugin = Vst3Host::load (bundle, sampleRate, blockSize, description, error);
    if (plugin == nullptr)
        return fail (error);
    // The bus layout is changed only when there is audio to play, and the plug-in is prepared
    // after that change at the input's rate.
    if (audio.getNumChannels() > 0)
    {
        if (! Vst3Host::setChannelLayout (*plugin, audio.getNumChannels()))
            return fail ("the plug-in does not take the input's channel layout");
        plugin->prepareToPlay (sampleRate, blockSize);
    }

    // The state is loaded before the --set values, so any value given with --set overrides the one
    // stored in the state.
    if (stateIn != juce::File())
    {
        juce::MemoryBlock contents, hostState;
        juce::String stateError, why;
        // Reading is bounded by StateFile's largest size; the reason is appended only when the
        // read gives one.
        if (! ToolFiles::readBounded (stateIn, StateFile::largestFileBytes, contents, why))
            return fail ("cannot read state file " + stateIn.getFullPathName() + (why.isEmpty() ? "" : ": " + why));
        if (! StateFile::toHostState (contents.getData(), contents.getSize(), hostState, stateError))
            return fail (stateError + ": " + stateIn.getFullPathName());
        plugin->setStateInformation (hostState.getData(), (int) hostState.getSize());
    }

    // Parameters are set through the host, as a user's change would be, and an unknown ID or an
    // unreadable value ends the run before any window opens.
    for (const auto& id : sets.getAllKeys())
    {
        auto* parameter = Vst3Host::findParameter (*plugin, id);
        if (parameter == nullptr)
            return fail ("unknown parameter \"" + id + "\"");
        float normalised = 0.0f;
        if (! Vst3Host::normalisedValueFor (*parameter, sets[id], normalised, error))
            return fail (error);
        parameter->setValueNotifyingHost (normalised);
    }

    // Checked before any window is made, so a missing display gives this message.
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        return fail ("screenshot needs an X display (DISPLAY); run it under xvfb-run -a");
    // Installed before the editor reaches the desktop, because JUCE sets its window properties
    // then and Xvfb may reject them.
    WindowGrab::ignoreXErrors();
    // The editor is owned here and destroyed further down, while the plug-in, declared earlier, is
    // still alive.
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    if (editor == nullptr)
        return fail ("the plug-in has no editor");
    // At the screen's origin with no window flags, then given time to be mapped and painted before
    // audio plays.
    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0);
    editor->setVisible (true);
    Vst3Host::pumpMessages (settleMs);

    juce::MidiBuffer midi;
    // The block buffer points into the input's own channels without copying, so the audio is
    // processed in place. 1000 samples run as 512 and then 488, and messages are pumped at blocks
    // 0, 64, 128 and so on.
    for (int start = 0, b = 0; start < audio.getNumSamples(); start += blockSize, ++b)
    {
        const int length = std::min (blockSize, audio.getNumSamples() - start);
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, length);
        plugin->processBlock (block, midi);
        if (b % pumpEveryBlocks == 0)
            Vst3Host::pumpMessages (1);
    }
    // After the audio, the meter and learn display get time to catch up before any click.
    Vst3Host::pumpMessages (settleMs);

    // Clicks run in order, each checked against the editor's own bounds and followed by a pause so
    // the editor can react before the next.
    for (const auto& position : clicks)
    {
        if (! editor->getLocalBounds().contains (position))
            return fail ("--click " + position.toString() + " lies outside the editor");
        if (! WindowGrab::click (*editor, position, error))
            return fail (error);
        Vst3Host::pumpMessages (settleMs);
    }

    if (hoverAt.has_value())
    {
        // The wait is well past that delay, so the tooltip is open when the window is read.
        constexpr int tooltipWaitMs = 1500;  // the editor's tooltips open after 600 ms
        if (! editor->getLocalBounds().contains (*hoverAt))
            return fail ("--hover " + hoverAt->toString() + " lies outside the editor");
        if (! WindowGrab::hover (*editor, *hoverAt, error))
            return fail (error);
        Vst3Host::pumpMessages (tooltipWaitMs);
    }

    // The window is read while it is still on the desktop, then removed and destroyed whether the
    // read worked or not; a failure is reported only after that.
    juce::Image shot;
    const bool grabbed = WindowGrab::grab (*editor, shot, error);
    editor->removeFromDesktop();
    editor.reset();
    if (! grabbed)
        return fail (error);

    // Encoding to memory first means the output file is written only with a complete PNG.
    juce::MemoryOutputStream png;
    if (! juce::PNGImageFormat().writeImageToStream (shot, png))
        return fail ("cannot encode the screenshot");
    if (! ToolFiles::write (output, png.getMemoryBlock(), error))
        return fail (error);
    std::cout << "screenshot: " << output.getFullPathName() << " (" << shot.getWidth() << " x " << shot.getHeight()
              << ")\n";
    return 0;
}
}  // namespace

int main (int argc, char* argv[])
{
    // Sets up JUCE's GUI and message loop, which loading the plug-in, pumping messages and opening
    // editor windows rely on.
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    // An empty command line prints the usage and fails with usageError, while --help or -h
    // succeeds and also lists parameters and presets.
    if (args.isEmpty() || args[0] == "--help" || args[0] == "-h")
    {
        std::cout << usage;
        if (args.isEmpty())
            return usageError;
        juce::String searched, error;
        juce::PluginDescription description;
        const auto bundle = InstalledFiles::defaultBundle (searched);
        // The parameter table comes from the plug-in found by the default search; when none loads,
        // only the known IDs are listed.
        auto plugin = bundle == juce::File() ? nullptr : Vst3Host::load (bundle, 48000.0, 512, description, error);
        if (plugin != nullptr)
            printParameters (*plugin, false);
        else
            std::cout << "parameters (--set <id>=<value>): "
                      << juce::StringArray (vi1::ParameterIds::all.data(), (int) vi1::ParameterIds::all.size())
                             .joinIntoString (", ")
                      << "\n  (ranges and defaults: vi1-render info <plugin.vst3>)\n";
        printPresets();
        return 0;
    }
    if (args[0] == "--version")
    {
        std::cout << "vi1-render " << VI1_VERSION << "\n";
        return 0;
    }

    // The plug-in path may be left out: the build tree's or the installed
    // bundle stands in. The count of arguments before the options says
    // whether it was given.
    const std::map<juce::String, int> positionalsWithoutPlugin {
        { "info", 0 }, { "render", 2 }, { "stress", 0 }, { "tracking", 0 }, { "screenshot", 1 }
    };
    // Each command maps to how many positional arguments it takes when the bundle is left out.
    const auto command = positionalsWithoutPlugin.find (args[0]);
    // With a help or list request the bundle is not searched for, so help works when no VI-1.vst3
    // can be found.
    const bool onlyAsksForHelp = args.contains ("--help") || args.contains ("-h") || args.contains ("--list");
    if (command != positionalsWithoutPlugin.end() && ! onlyAsksForHelp)
    {
        int positionals = 0;
        // Positionals are counted up to the first argument that starts with "--". "render in.wav
        // out.wav --block 256" counts 2, matches render's 2, and gets the bundle inserted at index
        // 1. With the bundle given, the count is 3 and args stay as they are.
        while (positionals + 1 < args.size() && ! args[positionals + 1].startsWith ("--"))
            ++positionals;
        if (positionals == command->second)
        {
            juce::String searched;
            const auto bundle = InstalledFiles::defaultBundle (searched);
            if (bundle == juce::File())
                return fail ("no plug-in path given and no VI-1.vst3 found in " + searched, usageError);
            args.insert (1, bundle.getFullPathName());
        }
    }

    if (args[0] == "info")
    {
        // After the insertion, info always has its bundle at args[1], so any other count means
        // extra arguments.
        if (args.size() != 2)
            return fail ("info takes one plug-in path at most", usageError);
        return printInfo (juce::File::getCurrentWorkingDirectory().getChildFile (args[1]));
    }

    if (args[0] == "render")
        return runRender (args);

    if (args[0] == "stress")
        return Stress::runCommand (args);
    if (args[0] == "tracking")
        return Tracking::runCommand (args);
    if (args[0] == "screenshot")
        return runScreenshot (args);

    // Any first argument that names no command, including a misspelt option, ends here with the
    // usage text.
    return fail ("unknown command \"" + args[0] + "\"\n" + usage, usageError);
}
