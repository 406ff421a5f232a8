#pragma once

#include "RandomChoices.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace Stress
{
// What a block's input holds.
enum class Input
{
    phrase,  // the phrase played on, resampled to the host's rate
    silence,
    noise,
    sine,     // at a random pitch
    mixture,  // sine, phrase and a little noise
    hostile,  // NaN, infinite or denormal samples over one of the above
    huge      // huge finite samples over one of the above
};

const char* nameOf (Input input);

// The input of the stress host's blocks, drawn with the host's random choices.
class SignalSource
{
public:
    SignalSource (RandomChoices& randomChoices, int largestBlock);

    // The phrase played on (mono), at its own rate.
    void setPhrase (std::vector<float> samples, double sampleRate);

    // Fills the first numSamples of `samples()` at the host's `rate` and says
    // what they hold.
    juce::String fill (Input input, int numSamples, int channelCount, double rate);
    const juce::AudioBuffer<float>& samples() const { return inputs; }
    juce::AudioBuffer<float>& samples() { return inputs; }

    // An ordinary input, the phrase most often.
    Input ordinary();

private:
    float phraseSample (double rate);
    void fillBase (Input base, int numSamples, int channelCount, double rate);

    RandomChoices& random;
    std::vector<float> phrase;
    double phraseRate = 44100.0, phrasePosition = 0.0;
    double sinePhase = 0.0, sineHz = 110.0;
    juce::AudioBuffer<float> inputs;
};
}  // namespace Stress
