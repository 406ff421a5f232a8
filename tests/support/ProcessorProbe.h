#pragma once

#include "plugin/RuriVoruvivAudioProcessor.h"

namespace vi1
{
// The tests' view into a processor: its engine, its parameter ramp, and the
// block processing with explicit channel counts (which no bus layout allows
// to differ).
struct ProcessorProbe
{
    static const OctaverDsp& dsp (const RuriVoruvivAudioProcessor& processor) { return processor.dsp; }
    static ParameterRamp& ramp (RuriVoruvivAudioProcessor& processor) { return processor.ramp; }

    // Publishes a meter value as the output stage does at the end of a block.
    static void publishOutputPeak (RuriVoruvivAudioProcessor& processor, float peak)
    {
        processor.output.outputPeak.store (peak);
    }

    static void renderBlock (RuriVoruvivAudioProcessor& processor, juce::AudioBuffer<float>& buffer,
                             int numInputChannels, int numOutputChannels)
    {
        processor.renderBlock (buffer, numInputChannels, numOutputChannels);
    }
};

}  // namespace vi1
