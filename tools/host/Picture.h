#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

// Draws a PNG a person can read: the input and output waveforms, and the
// average spectra of both on a log-frequency axis (the sub voices show as
// peaks one and two octaves below the played notes).
namespace Picture
{
bool writeComparison (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, double sampleRate,
                      const juce::String& title, const juce::File& png, juce::String& error);

// Average magnitude spectrum (dB) of channel 0 in bins of sampleRate / fftSize.
std::vector<float> averageSpectrumDb (const juce::AudioBuffer<float>& audio, int fftSize);
}  // namespace Picture
