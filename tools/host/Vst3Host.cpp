#include "Vst3Host.h"

namespace Vst3Host
{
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
    return (juce::uint32) parameterId.hashCode() & 0x7fffffffu;
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& parameterId)
{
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
    const bool numericRange = lowestText.containsOnly ("0123456789.-+") && highestText.containsOnly ("0123456789.-+");

    if (numericRange)
    {
        if (! trimmed.containsOnly ("0123456789.-+eE") || trimmed.isEmpty())
        {
            error = "not a number: \"" + text + "\"";
            return false;
        }

        const double value = trimmed.getDoubleValue();
        const double lowest = lowestText.getDoubleValue(), highest = highestText.getDoubleValue();
        if (! std::isfinite (value) || value < lowest || value > highest)
        {
            error = "value " + trimmed + " is outside " + lowestText + " ... " + highestText;
            return false;
        }
        normalised = parameter.getValueForText (trimmed);
        return true;
    }

    // A switch: accept its own texts and 0 / 1.
    const auto lower = trimmed.toLowerCase();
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
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);
        plugin.processBlock (block, midi);
    }
}

void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

bool readAudioFile (const juce::File& file, juce::AudioBuffer<float>& buffer, double& sampleRate, juce::String& error)
{
    if (! file.existsAsFile())
    {
        error = "no such audio file: " + file.getFullPathName();
        return false;
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr || reader->lengthInSamples <= 0 || reader->numChannels < 1
        || reader->lengthInSamples > std::numeric_limits<int>::max())
    {
        error = "cannot read audio from " + file.getFullPathName();
        return false;
    }

    buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, true);
    sampleRate = reader->sampleRate;
    return true;
}

bool writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate,
                   juce::String& error)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (stream->failedToOpen())
    {
        error = "cannot write " + file.getFullPathName();
        return false;
    }

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), 32, {}, 0));
    if (writer == nullptr)
    {
        error = "cannot write WAV to " + file.getFullPathName();
        return false;
    }
    stream.release();  // the writer owns it now

    if (! writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()))
    {
        error = "write failed: " + file.getFullPathName();
        return false;
    }
    return true;
}

bool render (const RenderOptions& options, RenderReport& report, juce::String& error)
{
    juce::AudioBuffer<float> input;
    double sampleRate = 0.0;
    if (! readAudioFile (options.input, input, sampleRate, error))
        return false;

    const int channels = options.channels > 0 ? options.channels : std::min (2, input.getNumChannels());
    if (channels != 1 && channels != 2)
    {
        error = "layout must be mono or stereo";
        return false;
    }
    if (options.blockSize < 1 || options.blockSize > 65536)
    {
        error = "block size must be 1 ... 65536";
        return false;
    }

    // Refuse an unwritable output before spending time on the render.
    if (! options.output.getParentDirectory().isDirectory() || options.output.isDirectory())
    {
        error = "cannot write " + options.output.getFullPathName();
        return false;
    }
    {
        juce::FileOutputStream probe (options.output);
        if (probe.failedToOpen())
        {
            error = "cannot write " + options.output.getFullPathName();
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

    if (options.stateIn != juce::File())
    {
        juce::MemoryBlock state;
        if (! options.stateIn.loadFileAsData (state))
        {
            error = "cannot read state file " + options.stateIn.getFullPathName();
            return false;
        }
        plugin->setStateInformation (state.getData(), (int) state.getSize());
    }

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
        parameter->setValueNotifyingHost (normalised);
    }

    // The plug-in sees the file as mono or stereo: fold extra channels into
    // the layout's channels (a stereo file into a mono layout is averaged).
    juce::AudioBuffer<float> audio (channels, input.getNumSamples());
    audio.clear();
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

    plugin->prepareToPlay (sampleRate, options.blockSize);
    const auto startTicks = juce::Time::getHighResolutionTicks();
    processInBlocks (*plugin, audio, options.blockSize);
    const auto endTicks = juce::Time::getHighResolutionTicks();
    plugin->releaseResources();

    report.sampleRate = sampleRate;
    report.numFrames = audio.getNumSamples();
    report.channels = channels;
    report.processingSeconds = juce::Time::highResolutionTicksToSeconds (endTicks - startTicks);

    if (! writeWavFile (options.output, audio, sampleRate, error))
        return false;

    if (options.stateOut != juce::File())
    {
        juce::MemoryBlock state;
        plugin->getStateInformation (state);
        if (! options.stateOut.replaceWithData (state.getData(), state.getSize()))
        {
            error = "cannot write state file " + options.stateOut.getFullPathName();
            return false;
        }
    }
    return true;
}
} // namespace Vst3Host
