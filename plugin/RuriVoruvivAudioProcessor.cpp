#include "RuriVoruvivAudioProcessor.h"

#include "Parameters.h"
#include "SampleRateRange.h"
#include "StateBlock.h"
#include "services/PluginIdentity.h"

#include "engine/ControlLaws.h"
#include "services/ServiceExchange.h"

#include <cmath>
#include <new>
#include <string_view>

namespace vi1
{
static_assert (std::string_view (PluginIdentity::version) == JucePlugin_VersionString
                   && std::string_view (PluginIdentity::name) == JucePlugin_Name,
               "the identity the editor and the services use is the build's");

namespace
{
constexpr int learnPollMilliseconds = 50;

// Live instances in this module. Exchanges with the maker's service may
// outlive an editor, but not the last instance: the host may unload the
// module right after it.
std::atomic<int> liveInstances { 0 };

float readParameter (const std::atomic<float>* value, float fallback) noexcept
{
    if (value == nullptr)
        return fallback;
    const float v = value->load (std::memory_order_relaxed);
    return std::isfinite (v) ? v : fallback;
}
}  // namespace

RuriVoruvivAudioProcessor::RuriVoruvivAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , parameters (*this, nullptr, StateBlock::parameterTreeType, createParameterLayout())
{
    for (const auto& row : controlTable)
        raw[(size_t) row.control] = parameters.getRawParameterValue (row.id);

    ramp.bind (&parameters);
    learnController.bindLearnSwitch (raw[(size_t) Control::isLearning],
                                     parameters.getParameter (ParameterIds::isLearning));

    startTimer (learnPollMilliseconds);
    ++liveInstances;
}

RuriVoruvivAudioProcessor::~RuriVoruvivAudioProcessor()
{
    stopTimer();
    if (--liveInstances == 0)
        ServiceExchange::cancelAllAndWait (ServiceExchange::shutdownWaitMs);
}

float RuriVoruvivAudioProcessor::readControl (Control control) const noexcept
{
    return readParameter (raw[(size_t) control], controlRow (control).fallback);
}

bool RuriVoruvivAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == out;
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

    output.prepare (sampleRate, ControlLaws::dryGain (readControl (Control::dry)),
                    ControlLaws::subGain (readControl (Control::sub1)),
                    ControlLaws::subGain (readControl (Control::sub2)));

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
        dsp.analyser.start();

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
    block.tone1 = readControl (Control::tone1);
    block.tone2 = readControl (Control::tone2);
    block.contour = readControl (Control::contour);
    block.growl = readControl (Control::growl);
    block.gate = readControl (Control::gate);
    block.sens = readControl (Control::sens);
    dsp.setBlockParameters (block);

    output.setTargets (ControlLaws::dryGain (readControl (Control::dry)),
                       ControlLaws::subGain (readControl (Control::sub1)),
                       ControlLaws::subGain (readControl (Control::sub2)));

    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    for (int ch = std::max (0, numInputChannels); ch < std::min (numOutputChannels, numChannels); ++ch)
        buffer.clear (ch, 0, numSamples);

    if (numInputChannels < 1 || numChannels < 1 || numSamples == 0)
        return;

    float* left = buffer.getWritePointer (0);
    float* right = (numOutputChannels >= 2 && numChannels >= 2) ? buffer.getWritePointer (1) : nullptr;
    const bool stereoInput = numInputChannels >= 2;

    // In runs: each stage goes through a run before the next takes it (the
    // same results as sample by sample, in less time).
    constexpr int run = VoiceShaper::maxBlock;
    float inL[run], inR[run], mono[run], sub1[run], sub2[run];
    for (int start = 0; start < numSamples; start += run)
    {
        const int n = std::min (run, numSamples - start);
        for (int i = 0; i < n; ++i)
        {
            inL[i] = InputConditioner::admit (left[start + i]);
            inR[i] = (stereoInput && right != nullptr) ? InputConditioner::admit (right[start + i]) : inL[i];
            mono[i] = stereoInput ? 0.5f * (inL[i] + inR[i]) : inL[i];
        }
        dsp.processBlock (mono, sub1, sub2, n);
        output.processBlock (inL, inR, right != nullptr, sub1, sub2, left + start,
                             right != nullptr ? right + start : nullptr, n);
    }

    output.publishPeak();
}

//==============================================================================
// The state: the parameter tree and, once learn mode has produced one, the
// learned profile.

void RuriVoruvivAudioProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    auto xml = parameters.copyState().createXml();
    if (xml == nullptr)
        xml = std::make_unique<juce::XmlElement> (StateBlock::parameterTreeType);

    const OctaverProfile profile = storedProfile.get();
    if (profile.valid)
        xml->addChildElement (StateBlock::createProfileElement (profile).release());

    copyXmlToBinary (*xml, destination);
}

void RuriVoruvivAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = StateBlock::decode (data, sizeInBytes);
    if (xml == nullptr)
        return;

    // A glide after a learn would otherwise go on moving "gate" and "sens"
    // away from the values just restored.
    ramp.cancel();

    if (xml->getTagName().equalsIgnoreCase (StateBlock::parameterTreeType))
        parameters.replaceState (StateBlock::parameterTreeFrom (*xml));

    OctaverProfile profile;
    if (StateBlock::readProfileElement (*xml, profile))
        storedProfile.storeAndHandOver (profile);
}

}  // namespace vi1

// The plug-in clients' entry point: one processor per instance.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new vi1::RuriVoruvivAudioProcessor();
}
