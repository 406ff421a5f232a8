#pragma once

#include "tools/host/AudioFile.h"

#include <gtest/gtest.h>

// A WAV file the test itself made or a tool wrote, read whole; a read that
// fails fails the test.
inline juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::AudioBuffer<float> audio;
    double rate = 0.0;
    juce::String error;
    EXPECT_TRUE (AudioFile::read (file, audio, rate, error)) << error;
    return audio;
}
