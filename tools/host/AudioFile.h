#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

// Reading and writing the audio files the render tool works on. Nothing in a
// file's header is trusted beyond what the file can hold.
namespace AudioFile
{
// Reads a whole WAV or AIFF file. Fails with a one-line message for a missing
// or unreadable file, a header that claims more audio than the file holds,
// no audio at all, more channels than `largestChannelCount`, or a sample
// rate that is not a positive finite number.
bool read (const juce::File& file, juce::AudioBuffer<float>& buffer, double& sampleRate, juce::String& error);

// Writes a 32-bit float WAV file.
bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, juce::String& error);

inline constexpr int largestChannelCount = 64;
}  // namespace AudioFile
