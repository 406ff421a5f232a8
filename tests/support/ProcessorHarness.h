#pragma once

#include "plugin/Parameters.h"
#include "plugin/RuriVoruvivAudioProcessor.h"

#include <memory>
#include <vector>

namespace vi1
{
// Drives a RuriVoruvivAudioProcessor the way a host does: layout, parameter
// changes, prepareToPlay, then processBlock in blocks.
struct ProcessorHarness
{
    std::unique_ptr<RuriVoruvivAudioProcessor> processor = std::make_unique<RuriVoruvivAudioProcessor>();

    ProcessorHarness() = default;

    ProcessorHarness (double sampleRate, int channels, int blockSize = 512)
    {
        prepare (sampleRate, channels, blockSize);
    }

    // Sets a parameter in its own units (0 ... 100, or 0 / 1 for the switch).
    void set (const char* id, float value)
    {
        auto* parameter = processor->getParameterTree().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    float get (const char* id) const { return processor->getParameterTree().getRawParameterValue (id)->load(); }

    void prepare (double sampleRate, int channels, int blockSize = 512)
    {
        const auto set = juce::AudioChannelSet::canonicalChannelSet (channels);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        processor->setBusesLayout (layout);
        processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor->prepareToPlay (sampleRate, blockSize);
    }

    // Processes channel buffers in place, in blocks of blockSize.
    void process (std::vector<std::vector<float>>& channels, int blockSize = 512)
    {
        juce::MidiBuffer midi;
        const int total = (int) channels[0].size();
        std::vector<float*> pointers;
        for (auto& c : channels)
            pointers.push_back (c.data());

        for (int start = 0; start < total; start += blockSize)
        {
            const int length = std::min (blockSize, total - start);
            std::vector<float*> offset;
            for (auto* p : pointers)
                offset.push_back (p + start);
            juce::AudioBuffer<float> block (offset.data(), (int) offset.size(), length);
            processor->processBlock (block, midi);
        }
    }

    std::vector<float> processMono (std::vector<float> signal, int blockSize = 512)
    {
        std::vector<std::vector<float>> channels { std::move (signal) };
        process (channels, blockSize);
        return channels[0];
    }

    // The default mix has both sub voices at 50; this turns them off.
    void dryOnly()
    {
        set (ParameterIds::sub1, 0.0f);
        set (ParameterIds::sub2, 0.0f);
    }
};

}  // namespace vi1
