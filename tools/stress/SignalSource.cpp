// The stress host's input: the phrase, silence, noise, sines and their
// mixture, and hostile or huge samples over them.

#include "SignalSource.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace Stress
{
// The names fill puts into its description; "?" for a value outside the enumeration.
const char* nameOf (Input input)
{
    switch (input)
    {
        case Input::phrase:
            return "phrase";
        case Input::silence:
            return "silence";
        case Input::noise:
            return "noise";
        case Input::sine:
            return "sine";
        case Input::mixture:
            return "mixture";
        case Input::hostile:
            return "hostile";
        case Input::huge:
            return "huge";
    }
    return "?";
}

SignalSource::SignalSource (RandomChoices& randomChoices, int largestBlock) : random (randomChoices)
{
    // Two channels of largestBlock samples: fill writes in place, so a block must not exceed
    // largestBlock samples or two channels.
    inputs.setSize (2, largestBlock);
}

void SignalSource::setPhrase (std::vector<float> samples, double sampleRate)
{
    phrase = std::move (samples);
    phraseRate = sampleRate;
}

// Resamples the phrase linearly from phraseRate to rate: at 48 kHz played at 96 kHz the position
// advances 0.5 a sample, so every other call returns the midpoint of two neighbours; the modulo
// lets the last sample lead back into the first, and it needs a phrase that is not empty.
float SignalSource::phraseSample (double rate)
{
    const auto index = (size_t) phrasePosition;
    const auto fraction = (float) (phrasePosition - (double) index);
    const float a = phrase[index % phrase.size()], b = phrase[(index + 1) % phrase.size()];
    phrasePosition += phraseRate / rate;
    if (phrasePosition >= (double) phrase.size())
        phrasePosition -= (double) phrase.size();
    return a + fraction * (b - a);
}

void SignalSource::fillBase (Input base, int numSamples, int channelCount, double rate)
{
    // Nine blocks in ten get a gain of 0.05 to 1; one in ten gets 1 to 4, driving input above full
    // scale.
    const float gain =
        random.chance (0.1) ? (float) (1.0 + 3.0 * random.uniform()) : (float) (0.05 + 0.95 * random.uniform());
    if (base == Input::sine || base == Input::mixture)
    {
        // Log-uniform from 20 Hz up to 20 kHz or 0.45 of the rate, whichever is lower: at 48 kHz a
        // draw of 0.5 gives 20 * sqrt (1000), about 632 Hz; at 8 kHz the top is 3600 Hz.
        const double highest = std::min (20000.0, 0.45 * rate);
        sineHz = 20.0 * std::pow (highest / 20.0, random.uniform());
    }
    for (int n = 0; n < numSamples; ++n)
    {
        float value = 0.0f;
        switch (base)
        {
            case Input::phrase:
                value = phraseSample (rate);
                break;
            case Input::noise:
                value = (float) (2.0 * random.uniform() - 1.0);
                break;
            case Input::sine:
            case Input::mixture:
                value = (float) std::sin (sinePhase);
                // The phase carries over between blocks and is wrapped to one turn, so it keeps
                // its precision over a long run and a new frequency starts without a jump.
                sinePhase = std::fmod (sinePhase + juce::MathConstants<double>::twoPi * sineHz / rate,
                                       juce::MathConstants<double>::twoPi);
                if (base == Input::mixture)
                    value = 0.5f * value + 0.5f * phraseSample (rate) + 0.05f * (float) (2.0 * random.uniform() - 1.0);
                break;
            case Input::silence:
            case Input::hostile:
            case Input::huge:
                break;
        }
        for (int ch = 0; ch < channelCount; ++ch)
            inputs.setSample (ch, n, value * gain);
    }
    // One stereo block in five that is not silent gets independent noise of amplitude 0.3 on the
    // right channel instead.
    if (channelCount == 2 && base != Input::silence && random.chance (0.2))  // unlike channels now and then
        for (int n = 0; n < numSamples; ++n)
            inputs.setSample (1, n, (float) (0.3 * (2.0 * random.uniform() - 1.0)));
}

juce::String SignalSource::fill (Input input, int numSamples, int channelCount, double rate)
{
    if (input != Input::hostile && input != Input::huge)
    {
        fillBase (input, numSamples, channelCount, rate);
        return nameOf (input);
    }

    // The signal under hostile or huge samples; mixture is never chosen here.
    const Input base = random.pick ({ Input::phrase, Input::silence, Input::noise, Input::sine });
    fillBase (base, numSamples, channelCount, rate);
    // An empty block has no sample to overwrite.
    if (numSamples == 0)
        return nameOf (input);

    static const float hostileValues[] = { std::numeric_limits<float>::quiet_NaN(),
                                           -std::numeric_limits<float>::quiet_NaN(),
                                           std::numeric_limits<float>::infinity(),
                                           -std::numeric_limits<float>::infinity(),
                                           1.0e-40f,
                                           -1.0e-42f,
                                           FLT_MIN * 0.5f,
                                           std::numeric_limits<float>::denorm_min() };
    static const float hugeValues[] = { 1.0e20f, -1.0e20f, 3.0e38f, -3.0e38f, FLT_MAX };
    const float value = input == Input::hostile ? random.pick (hostileValues) : random.pick (hugeValues);

    // One sample, a run, or the whole block; on one channel or all.
    const int pattern = random.integer (0, 2);
    // Pattern 0 writes one sample at a random place, pattern 1 a run of 2 to 64 cut at the block's
    // end (from 90 in a 100-sample block at most 10), and pattern 2 the whole block from 0.
    const int start = pattern == 2 ? 0 : random.integer (0, numSamples - 1);
    const int length = pattern == 0   ? 1
                       : pattern == 1 ? std::min (numSamples - start, random.integer (2, 64))
                                      : numSamples;
    // On stereo, three blocks in ten start on a random channel, the rest on channel 0.
    const int firstChannel = channelCount == 2 && random.chance (0.3) ? random.integer (0, 1) : 0;
    // From channel 0 the values reach channel 1 seven times in ten, so both channels are hit with
    // chance 0.85 * 0.7 = 0.595; a start on channel 1 stays there.
    const int lastChannel = firstChannel == 0 && channelCount == 2 && ! random.chance (0.3) ? 1 : firstChannel;
    for (int ch = firstChannel; ch <= lastChannel; ++ch)
        for (int n = start; n < start + length; ++n)
            inputs.setSample (ch, n, value);

    // The input's name, the value written, how many samples, which channels and the signal
    // underneath.
    return juce::String (nameOf (input)) + " (" + juce::String (value) + " x " + juce::String (length) + " on "
           + (firstChannel == lastChannel ? "channel " + juce::String (firstChannel) : juce::String ("both")) + " over "
           + nameOf (base) + ")";
}

Input SignalSource::ordinary()
{
    // phrase is listed three times, so it comes 3 draws in 7 and each of the others 1 in 7;
    // hostile and huge never come from here.
    return random.pick (
        { Input::phrase, Input::phrase, Input::phrase, Input::silence, Input::noise, Input::sine, Input::mixture });
}
}  // namespace Stress
