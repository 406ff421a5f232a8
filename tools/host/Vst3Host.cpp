/*
 * Loads the first VST3 plug-in found in a bundle, feeds it an audio file in fixed-size blocks and
 * writes the processed audio, with an optional saved state in and out. render drives the run in a
 * fixed order: it checks the block size and output paths, reads the input and state, loads the
 * plug-in, sets the bus layout and restores state. It then applies parameter values, folds the
 * audio to the layout's channels, optionally runs a learn pass, and finally times the render and
 * writes the results. Parameters are addressed by a text ID mapped to the hosted ID through a
 * hash. Text values become normalised values by looking at the texts the parameter shows at 0 and
 * 1. The learn pass pumps the message loop between blocks so the plug-in's learn poll runs.
 */
#include "Vst3Host.h"

#include "AudioFile.h"
#include "StateFile.h"
#include "ToolFiles.h"

#include "engine/LearnAnalyser.h"
#include "plugin/SampleRateRange.h"

#include <cstdlib>
#include <filesystem>

namespace Vst3Host
{
// Reports failure through error rather than throwing; description receives the first type the
// bundle reports, so a bundle holding several plug-ins always loads the first.
std::unique_ptr<juce::AudioPluginInstance> load (const juce::File& bundle, double sampleRate, int blockSize,
                                                 juce::PluginDescription& description, juce::String& error)
{
    if (! bundle.exists())
    {
        error = "no such plug-in: " + bundle.getFullPathName();
        return nullptr;
    }

    juce::VST3PluginFormat format;
    if (! format.fileMightContainThisPluginType (bundle.getFullPathName()))
    {
        error = "not a VST3 bundle: " + bundle.getFullPathName();
        return nullptr;
    }

    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());
    if (types.isEmpty())
    {
        error = "no VST3 plug-in found in " + bundle.getFullPathName();
        return nullptr;
    }

    description = *types.getFirst();
    juce::String message;
    auto instance = format.createInstanceFromDescription (description, sampleRate, blockSize, message);
    if (instance == nullptr)
        error = "cannot load " + bundle.getFullPathName() + ": " + message;
    return instance;
}

juce::uint32 vst3ParameterIdFor (const juce::String& parameterId)
{
    // Keeps the low 31 bits of the text ID's hash, so the result is never negative; for example a
    // hash of -1 (0xffffffff) becomes 2147483647.
    return (juce::uint32) parameterId.hashCode() & 0x7fffffffu;
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& parameterId)
{
    // The hashed ID is compared as decimal text, and parameters that are not
    // HostedAudioProcessorParameter are skipped.
    const auto wanted = juce::String (vst3ParameterIdFor (parameterId));
    for (auto* parameter : plugin.getParameters())
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            if (withId->getParameterID() == wanted)
                return parameter;
    return nullptr;
}

bool normalisedValueFor (juce::AudioProcessorParameter& parameter, const juce::String& text, float& normalised,
                         juce::String& error)
{
    const auto trimmed = text.trim();
    const auto lowestText = parameter.getText (0.0f, 64);
    const auto highestText = parameter.getText (1.0f, 64);
    // A parameter counts as numeric when the texts it shows at both ends of its range are plain
    // numbers, such as 0 and 100; end texts like Off and On make it a switch.
    const bool numericRange = lowestText.containsOnly ("0123456789.-+") && highestText.containsOnly ("0123456789.-+");

    if (numericRange)
    {
        // The whole text must be one number ("1-2" is not 1).
        const auto utf8 = trimmed.toStdString();
        char* end = nullptr;
        // strtod must consume the whole string, and the character check also rejects forms strtod
        // would accept, such as "inf", "nan" or hexadecimal.
        const double value = utf8.empty() ? 0.0 : std::strtod (utf8.c_str(), &end);
        if (utf8.empty() || end != utf8.c_str() + utf8.size() || ! trimmed.containsOnly ("0123456789.-+eE"))
        {
            error = "not a number: \"" + text + "\"";
            return false;
        }

        // The limits come from parsing the end texts, so a value is checked in the displayed unit;
        // for example 150 for a 0 ... 100 parameter is refused before the plug-in converts it.
        const double lowest = lowestText.getDoubleValue(), highest = highestText.getDoubleValue();
        if (! std::isfinite (value) || value < lowest || value > highest)
        {
            error = "value " + trimmed + " is outside " + lowestText + " ... " + highestText;
            return false;
        }
        // The plug-in's own text parser does the conversion, so whatever curve maps the shown
        // value to the normalised value is kept.
        normalised = parameter.getValueForText (trimmed);
        return true;
    }

    // A switch: accept its own texts and 0 / 1.
    const auto lower = trimmed.toLowerCase();
    // Matching is case-insensitive, so with end texts "Off" and "On", both "ON" and "1" give 1.
    if (lower == "1" || lower == "on" || lower == "true" || lower == highestText.toLowerCase())
    {
        normalised = 1.0f;
        return true;
    }
    if (lower == "0" || lower == "off" || lower == "false" || lower == lowestText.toLowerCase())
    {
        normalised = 0.0f;
        return true;
    }

    error = "value \"" + text + "\" is not one of " + lowestText + ", " + highestText + ", 0, 1";
    return false;
}

bool setChannelLayout (juce::AudioPluginInstance& plugin, int channels)
{
    // The same canonical set, mono for 1 and stereo for 2, goes on one input and one output bus;
    // the result is false when the plug-in rejects that layout.
    const auto set = juce::AudioChannelSet::canonicalChannelSet (channels);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    return plugin.setBusesLayout (layout);
}

void processInBlocks (juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& buffer, int blockSize)
{
    juce::MidiBuffer midi;
    const int total = buffer.getNumSamples();
    for (int start = 0; start < total; start += blockSize)
    {
        const int length = std::min (blockSize, total - start);
        // The block points into the buffer's own channel memory at an offset, so the plug-in
        // processes in place; 1000 samples at block size 512 run as 512 and then 488. One empty
        // MIDI buffer is shared by all blocks.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);
        plugin.processBlock (block, midi);
    }
}

void pumpMessages (int milliseconds)
{
    // Runs queued messages and timers on the calling thread for the given time, which is how the
    // plug-in's polling gets to run without a real host.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

namespace
{
// Whether two paths name the same file (through links, too). A path that does
// not exist yet is compared by its normalised absolute form.
bool sameFile (const juce::File& a, const juce::File& b)
{
    // An unset path never matches, so optional inputs and outputs that are left empty never clash
    // with each other.
    if (a == juce::File() || b == juce::File())
        return false;

    std::error_code ec;
    const std::filesystem::path pa (a.getFullPathName().toStdString()), pb (b.getFullPathName().toStdString());
    // equivalent needs both paths to exist; otherwise both are resolved as far as they exist and
    // then compared, which still matches "a/../b" against "b".
    if (std::filesystem::exists (pa, ec) && std::filesystem::exists (pb, ec))
        return std::filesystem::equivalent (pa, pb, ec);
    return std::filesystem::weakly_canonical (pa, ec) == std::filesystem::weakly_canonical (pb, ec);
}

// Refuses an output path that would overwrite one of the inputs or another
// output, or that cannot be written.
bool checkOutputs (const RenderOptions& options, juce::String& error)
{
    const std::pair<const char*, juce::File> outputs[] = { { "output", options.output },
                                                           { "picture", options.picture },
                                                           { "state-out", options.stateOut } };
    const std::pair<const char*, juce::File> inputs[] = { { "input", options.input }, { "state-in", options.stateIn } };

    // Outputs are checked against inputs first, then against each other, and only then for
    // writability, so a clash is reported before a permission problem.
    for (const auto& [outName, out] : outputs)
    {
        for (const auto& [inName, in] : inputs)
        {
            if (sameFile (out, in))
            {
                error = juce::String ("the ") + outName + " path is the " + inName + " file: " + out.getFullPathName()
                        + " (it would be overwritten)";
                return false;
            }
        }
    }
    for (size_t i = 0; i < std::size (outputs); ++i)
        for (size_t k = i + 1; k < std::size (outputs); ++k)
            if (sameFile (outputs[i].second, outputs[k].second))
            {
                error = juce::String ("the ") + outputs[i].first + " and " + outputs[k].first
                        + " paths are the same file: " + outputs[i].second.getFullPathName();
                return false;
            }

    for (const auto& [name, out] : outputs)
        if (out != juce::File() && ! ToolFiles::check (out, error))
            return false;
    return true;
}

bool isSwitchedOn (juce::AudioProcessorParameter* parameter)
{
    // A missing parameter counts as off; the 0.5 threshold matches the one render applies to a
    // given isLearning value.
    return parameter != nullptr && parameter->getValue() >= 0.5f;
}

// Runs learn mode over the whole input, as a player would by pressing LEARN and
// playing the file: the capture runs while the audio is processed (the host
// loop is pumped so the plug-in's learn poll runs), and when the file ends
// before eight seconds of playing were captured, learn mode is switched off,
// which finishes the capture early if more than a second was played. Then the
// glide of "gate" and "sens" is waited for. The audio is processed on a copy.
// The plug-in says only whether it learned; why it did not is read here from
// what it was fed, by the measures its capture uses: seconds of sound, the
// loudest playing, and whether a full capture ran.
juce::String learnFailureReason (const juce::AudioBuffer<float>& audio, double sampleRate, bool captureCompleted,
                                 const juce::String& inputName)
{
    constexpr double blockSeconds = 0.02;
    constexpr float soundFloor = 0.0001f;  // -80 dBFS, where the capture stops counting playing
    // At 48000 Hz a block is 960 samples, and 60 blocks above the floor give 60 × 960 / 48000 =
    // 1.2 s of sound. Blocks are counted whole, so a quiet stretch inside a sounding block still
    // counts.
    const int block = std::max (1, (int) (blockSeconds * sampleRate));
    int soundingBlocks = 0;
    for (int start = 0; start < audio.getNumSamples(); start += block)
        if (audio.getMagnitude (start, std::min (block, audio.getNumSamples() - start)) > soundFloor)
            ++soundingBlocks;
    const double playingSeconds = soundingBlocks * block / sampleRate;
    const float peakDb = juce::Decibels::gainToDecibels (audio.getMagnitude (0, audio.getNumSamples()), -100.0f);
    const auto seconds = juce::String (playingSeconds, 1) + " s";
    const auto peak = juce::String (juce::roundToInt (peakDb)) + " dBFS";

    // The reasons are tried in order: too little sound, only when the capture did not run fully;
    // then too quiet; and otherwise no pitch it could follow.
    if (! captureCompleted && playingSeconds <= 1.0)
        return "learning heard too little playing in " + inputName + " (" + seconds
               + " of sound; it needs more than a second)";
    if (peakDb < vi1::LearnAnalyser::quietPlayingDb)
        return "learning found no profile in " + inputName + ": the playing is too quiet (peak " + peak
               + "; it needs notes above " + juce::String (juce::roundToInt (vi1::LearnAnalyser::quietPlayingDb))
               + " dBFS)";
    return "learning found no clear pitched notes in " + inputName + " (" + seconds + " of sound, peak " + peak
           + "): it needs single notes whose pitch it can follow";
}

bool learnFrom (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& audio, double sampleRate,
                int blockSize, bool& captureCompleted, juce::String& error)
{
    auto* learn = findParameter (plugin, "isLearning");
    if (learn == nullptr)
    {
        error = "the plug-in has no isLearning parameter";
        return false;
    }

    constexpr int pollWaitMs = 120;   // more than two of the plug-in's 50 ms learn polls
    constexpr int glideWaitMs = 700;  // the 0.5 s glide of "gate" and "sens", with margin
    constexpr int pumpEveryBlocks = 64;

    // Learn mode is switched on before prepareToPlay, and the wait lets the poll notice it before
    // any audio arrives, so the capture can start with the first block.
    learn->setValueNotifyingHost (1.0f);
    plugin.prepareToPlay (sampleRate, blockSize);
    pumpMessages (pollWaitMs);  // the poll sees the switch and asks for a capture

    juce::AudioBuffer<float> copy (audio);
    juce::MidiBuffer midi;
    const int total = copy.getNumSamples();
    // b counts blocks; messages are pumped on block 0 and on every 64th block after it, so the
    // poll keeps running while the file plays.
    for (int start = 0, b = 0; start < total; start += blockSize, ++b)
    {
        const int length = std::min (blockSize, total - start);
        juce::AudioBuffer<float> block (copy.getArrayOfWritePointers(), copy.getNumChannels(), start, length);
        plugin.processBlock (block, midi);
        if (b % pumpEveryBlocks == 0)
            pumpMessages (1);
    }
    pumpMessages (pollWaitMs);

    // Read after the final wait: if the plug-in has already turned learn mode off, the capture ran
    // to its end.
    captureCompleted = ! isSwitchedOn (learn);  // the plug-in switches learn mode off when done
    if (! captureCompleted)
    {
        // The file was shorter than a full capture: switch learn mode off and
        // give the plug-in a block to finish the capture early in.
        learn->setValueNotifyingHost (0.0f);
        pumpMessages (pollWaitMs);
        // One silent block with the audio's channel count gives the plug-in a processing call in
        // which to finish the shortened capture.
        juce::AudioBuffer<float> silence (copy.getNumChannels(), blockSize);
        silence.clear();
        plugin.processBlock (silence, midi);
        pumpMessages (pollWaitMs);
    }
    // The wait runs in both cases, so the glided values have settled before the caller reads the
    // state. The result is true whenever the parameter exists; whether learning worked is judged
    // later from the state.
    pumpMessages (glideWaitMs);
    plugin.releaseResources();
    return true;
}
}  // namespace

bool render (const RenderOptions& options, RenderReport& report, juce::String& error)
{
    // The block size and every output path are checked before any file is read or the plug-in is
    // loaded, so bad options fail without loading anything.
    if (options.blockSize < 1 || options.blockSize > largestBlockSize)
    {
        error = "block size must be 1 ... " + juce::String (largestBlockSize);
        return false;
    }
    if (! checkOutputs (options, error))
        return false;

    juce::AudioBuffer<float> input;
    double sampleRate = 0.0;
    if (! AudioFile::read (options.input, input, sampleRate, error))
        return false;
    if (! vi1::SampleRateRange::contains (sampleRate))
    {
        error = "the sample rate of " + options.input.getFullPathName() + " (" + juce::String (sampleRate)
                + " Hz) is outside " + juce::String (vi1::SampleRateRange::lowest) + " ... "
                + juce::String (vi1::SampleRateRange::highest) + " Hz";
        return false;
    }

    // Zero or less follows the file: a mono file gives 1, and a file with two or more channels
    // gives 2.
    const int channels = options.channels > 0 ? options.channels : std::min (2, input.getNumChannels());
    if (channels != 1 && channels != 2)
    {
        error = "layout must be mono or stereo";
        return false;
    }

    juce::MemoryBlock hostState;
    if (options.stateIn != juce::File())
    {
        juce::MemoryBlock contents;
        juce::String why;
        // The state file is read under the StateFile size limit; an empty reason, meaning the file
        // could not be opened, is left out of the message.
        if (! ToolFiles::readBounded (options.stateIn, StateFile::largestFileBytes, contents, why))
        {
            error = "cannot read state file " + options.stateIn.getFullPathName() + (why.isEmpty() ? "" : ": " + why);
            return false;
        }
        juce::String stateError;
        if (! StateFile::toHostState (contents.getData(), contents.getSize(), hostState, stateError))
        {
            error = stateError + ": " + options.stateIn.getFullPathName();
            return false;
        }
    }

    juce::PluginDescription description;
    auto plugin = load (options.plugin, sampleRate, options.blockSize, description, error);
    if (plugin == nullptr)
        return false;

    if (! setChannelLayout (*plugin, channels))
    {
        error = "the plug-in refuses a " + juce::String (channels == 1 ? "mono" : "stereo") + " layout";
        return false;
    }

    // State is restored before parameter values are applied, so values given for this run override
    // the stored ones.
    if (! hostState.isEmpty())
        plugin->setStateInformation (hostState.getData(), (int) hostState.getSize());

    bool learn = false;
    for (const auto& key : options.sets.getAllKeys())
    {
        auto* parameter = findParameter (*plugin, key);
        if (parameter == nullptr)
        {
            error = "unknown parameter ID: " + key;
            return false;
        }
        float normalised = 0.0f;
        juce::String valueError;
        if (! normalisedValueFor (*parameter, options.sets[key], normalised, valueError))
        {
            error = key + ": " + valueError;
            return false;
        }
        // isLearning is not set directly here; switching it on is left to the learn pass, after
        // the audio has been folded.
        if (key == "isLearning")
            learn = normalised >= 0.5f;  // switched on by the learn pass below
        else
            parameter->setValueNotifyingHost (normalised);
    }

    // The plug-in sees the file as mono or stereo: fold extra channels into
    // the layout's channels (a stereo file into a mono layout is averaged).
    juce::AudioBuffer<float> audio (channels, input.getNumSamples());
    audio.clear();
    // For a mono layout the loop runs once and averages the first two input channels, ignoring any
    // others. Otherwise each layout channel copies the input channel of the same number, or the
    // input's last channel when there is none, so a mono file fed into stereo is doubled.
    for (int ch = 0; ch < channels; ++ch)
    {
        if (channels == 1 && input.getNumChannels() >= 2)
        {
            audio.addFrom (0, 0, input, 0, 0, input.getNumSamples(), 0.5f);
            audio.addFrom (0, 0, input, 1, 0, input.getNumSamples(), 0.5f);
        }
        else
        {
            audio.copyFrom (ch, 0, input, std::min (ch, input.getNumChannels() - 1), 0, input.getNumSamples());
        }
    }

    if (learn)
    {
        bool captureCompleted = false;
        // learnFrom processes a copy, so audio still holds the unprocessed input for the timed
        // render below.
        if (! learnFrom (*plugin, audio, sampleRate, options.blockSize, captureCompleted, error))
            return false;
        juce::MemoryBlock state;
        plugin->getStateInformation (state);
        // A state without a profile means learning failed, and the reason is then inferred from
        // the audio the plug-in was fed.
        if (! StateFile::readProfile (state.getData(), state.getSize(), report.learnedProfile))
        {
            error = learnFailureReason (audio, sampleRate, captureCompleted, options.input.getFullPathName());
            return false;
        }
        report.learned = true;
    }

    // Only processInBlocks is timed; preparing and releasing the plug-in lie outside the measured
    // span.
    plugin->prepareToPlay (sampleRate, options.blockSize);
    const auto startTicks = juce::Time::getHighResolutionTicks();
    processInBlocks (*plugin, audio, options.blockSize);
    const auto endTicks = juce::Time::getHighResolutionTicks();
    plugin->releaseResources();

    report.sampleRate = sampleRate;
    report.numFrames = audio.getNumSamples();
    report.channels = channels;
    report.processingSeconds = juce::Time::highResolutionTicksToSeconds (endTicks - startTicks);

    // The state is saved after processing, so it includes any learned profile and the parameter
    // values set above.
    if (! AudioFile::writeWav (options.output, audio, sampleRate, error))
        return false;

    if (options.stateOut != juce::File())
    {
        juce::MemoryBlock state;
        plugin->getStateInformation (state);
        if (! ToolFiles::write (options.stateOut, state, error))
            return false;
    }
    return true;
}
}  // namespace Vst3Host
