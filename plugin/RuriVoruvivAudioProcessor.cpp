#include "RuriVoruvivAudioProcessor.h"

#include "Parameters.h"
#include "SampleRateRange.h"

#include <cmath>
#include <new>

namespace
{
constexpr int learnPollMilliseconds = 50;

// Neutral values used when a parameter is missing or holds something that is
// not a number.
constexpr float neutralLevel = 50.0f;  // "dry" at unity gain; tone and contour midway
constexpr float dryUnity = 50.0f;      // "dry" value of unity gain
constexpr float subFullScale = 100.0f; // "sub1"/"sub2" value of unity gain

float readParameter (const std::atomic<float>* value, float fallback) noexcept
{
    if (value == nullptr)
        return fallback;
    const float v = value->load (std::memory_order_relaxed);
    return std::isfinite (v) ? v : fallback;
}

// Input samples beyond +60 dBFS are no real signal: they are what an upstream
// filter passes on its way to blowing up. Like NaN and infinity they enter as
// silence, so that no filter memory (DC blocker, tracker, tone cascades,
// output high-pass) can ever overflow or be poisoned.
constexpr float largestInputMagnitude = 1000.0f;

inline float conditionedInput (float x) noexcept
{
    return std::abs (x) <= largestInputMagnitude ? x : 0.0f;  // false for NaN too
}
} // namespace

RuriVoruvivAudioProcessor::RuriVoruvivAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "Parameters", createParameterLayout())
{
    raw.dry = parameters.getRawParameterValue (ParameterIds::dry);
    raw.sub1 = parameters.getRawParameterValue (ParameterIds::sub1);
    raw.sub2 = parameters.getRawParameterValue (ParameterIds::sub2);
    raw.sens = parameters.getRawParameterValue (ParameterIds::sens);
    raw.tone1 = parameters.getRawParameterValue (ParameterIds::tone1);
    raw.tone2 = parameters.getRawParameterValue (ParameterIds::tone2);
    raw.growl = parameters.getRawParameterValue (ParameterIds::growl);
    raw.gate = parameters.getRawParameterValue (ParameterIds::gate);
    raw.contour = parameters.getRawParameterValue (ParameterIds::contour);
    raw.isLearning = parameters.getRawParameterValue (ParameterIds::isLearning);

    ramp.bind (&parameters);
    learnController.bindLearnSwitch (raw.isLearning, parameters.getParameter (ParameterIds::isLearning));

    startTimer (learnPollMilliseconds);
}

RuriVoruvivAudioProcessor::~RuriVoruvivAudioProcessor()
{
    stopTimer();
}

bool RuriVoruvivAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == out;
}

juce::AudioProcessorEditor* RuriVoruvivAudioProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

void RuriVoruvivAudioProcessor::prepareToPlay (double sampleRate, int)
{
    // Until this succeeds, blocks pass the input through untouched.
    prepared.store (false, std::memory_order_release);
    if (! SampleRateRange::contains (sampleRate))
        return;

    // Nothing may escape into the host: if memory runs out, stay unprepared.
    try
    {
        dsp.prepare (sampleRate);
    }
    catch (const std::bad_alloc&)
    {
        return;
    }

    output.prepare (sampleRate,
                    readParameter (raw.dry, dryUnity) / dryUnity,
                    readParameter (raw.sub1, 0.0f) / subFullScale,
                    readParameter (raw.sub2, 0.0f) / subFullScale);

    // prepare has reset the tracker and the gate: bring the learned settings back.
    storedProfile.rearm();
    prepared.store (true, std::memory_order_release);
}

void RuriVoruvivAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;
    renderBlock (buffer, getTotalNumInputChannels(), getTotalNumOutputChannels());
}

void RuriVoruvivAudioProcessor::handleLearnRequests() noexcept
{
    if (startLearnRequest.exchange (false, std::memory_order_acq_rel))
        dsp.analyser.resetCapture();

    if (stopLearnRequest.exchange (false, std::memory_order_acq_rel))
        dsp.analyser.stop();
}

void RuriVoruvivAudioProcessor::renderBlock (juce::AudioBuffer<float>& buffer, int numInputChannels,
                                             int numOutputChannels) noexcept
{
    if (! prepared.load (std::memory_order_acquire))
    {
        // Not prepared (no prepareToPlay yet, or an unsupported rate): a
        // bypass. The input passes through and extra outputs are silent; the
        // engine's unprepared memory is never touched.
        const int numChannels = buffer.getNumChannels();
        for (int ch = std::max (0, numInputChannels); ch < std::min (numOutputChannels, numChannels); ++ch)
            buffer.clear (ch, 0, buffer.getNumSamples());
        return;
    }

    handleLearnRequests();

    EngineBlockParameters block;
    block.tone1 = readParameter (raw.tone1, neutralLevel);
    block.tone2 = readParameter (raw.tone2, neutralLevel);
    block.contour = readParameter (raw.contour, neutralLevel);
    block.growl = readParameter (raw.growl, 0.0f);
    block.gate = readParameter (raw.gate, neutralLevel);
    block.sens = readParameter (raw.sens, neutralLevel);
    dsp.setBlockParameters (block);

    output.setTargets (readParameter (raw.dry, dryUnity) / dryUnity,
                       readParameter (raw.sub1, 0.0f) / subFullScale,
                       readParameter (raw.sub2, 0.0f) / subFullScale);

    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    for (int ch = std::max (0, numInputChannels); ch < std::min (numOutputChannels, numChannels); ++ch)
        buffer.clear (ch, 0, numSamples);

    if (numInputChannels < 1 || numChannels < 1 || numSamples == 0)
        return;

    float* left = buffer.getWritePointer (0);
    float* right = (numOutputChannels >= 2 && numChannels >= 2) ? buffer.getWritePointer (1) : nullptr;
    const bool stereoInput = numInputChannels >= 2;

    for (int n = 0; n < numSamples; ++n)
    {
        const float inL = conditionedInput (left[n]);
        const float inR = (stereoInput && right != nullptr) ? conditionedInput (right[n]) : inL;
        const float m = stereoInput ? 0.5f * (inL + inR) : inL;

        const SubVoices voices = dsp.processSample (m);

        float outL = 0.0f, outR = 0.0f;
        output.process (inL, inR, right != nullptr, voices.sub1, voices.sub2, outL, outR);
        left[n] = outL;
        if (right != nullptr)
            right[n] = outR;
    }

    output.publishPeak();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new RuriVoruvivAudioProcessor();
}
