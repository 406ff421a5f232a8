#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/OctaverProfile.h"

#include <memory>

// Loads a VST3 bundle from disk through JUCE's VST3 hosting, the way a DAW
// does, and drives it offline. Call from the message thread.
namespace Vst3Host
{
// Loads the first plug-in class of the bundle. Returns null and fills
// `error` for a missing path, something that is not a VST3 bundle, or a
// plug-in that cannot be instantiated.
std::unique_ptr<juce::AudioPluginInstance> load (const juce::File& bundle, double sampleRate, int blockSize,
                                                 juce::PluginDescription& description, juce::String& error);

// The VST3 parameter ID a JUCE plug-in gives the parameter with this string
// ID: the string's hash with the top bit cleared.
juce::uint32 vst3ParameterIdFor (const juce::String& parameterId);

// The hosted parameter for one of the plug-in's string IDs, or null.
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& parameterId);

// Reads `text` as a value in the parameter's own units ("80", "on") and
// gives its normalised value. Fails with a message for text that is not a
// value of the parameter or lies outside its range.
bool normalisedValueFor (juce::AudioProcessorParameter& parameter, const juce::String& text, float& normalised,
                         juce::String& error);

// Sets equal input and output layouts of `channels` channels (1 or 2).
bool setChannelLayout (juce::AudioPluginInstance& plugin, int channels);

// Processes `buffer` in place in blocks of `blockSize`, as a host would.
void processInBlocks (juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& buffer, int blockSize);

// Pumps the host's message loop for `milliseconds` (timers, async updates).
void pumpMessages (int milliseconds);

// Everything the render tool does, as a function.
struct RenderOptions
{
    juce::File plugin, input, output;
    int blockSize = 512;
    int channels = 0;            // 0: as many as the input file has (1 or 2)
    juce::StringPairArray sets;  // parameter ID -> value text; "isLearning" on learns from the input first
    juce::File stateIn, stateOut;
    juce::File picture;  // written by the caller; checked here so it overwrites no input
};

inline constexpr int largestBlockSize = 65536;

struct RenderReport
{
    double sampleRate = 0.0;
    juce::int64 numFrames = 0;
    int channels = 0;
    double processingSeconds = 0.0;
    bool learned = false;  // a learn pass ran and stored this profile
    vi1::OctaverProfile learnedProfile;

    double realTimeFactor() const
    {
        return processingSeconds > 0.0 ? ((double) numFrames / sampleRate) / processingSeconds : 0.0;
    }
};

bool render (const RenderOptions& options, RenderReport& report, juce::String& error);

}  // namespace Vst3Host
