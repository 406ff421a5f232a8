#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// Bus layouts a host may propose, and whether VI-1 must accept them: only
// matching mono or stereo input and output.
struct LayoutCase
{
    juce::AudioChannelSet in, out;
    bool accepted;

    juce::String describe() const { return in.getDescription() + " -> " + out.getDescription(); }
};

inline std::vector<LayoutCase> layoutCases()
{
    using juce::AudioChannelSet;
    return {
        { AudioChannelSet::mono(), AudioChannelSet::mono(), true },
        { AudioChannelSet::stereo(), AudioChannelSet::stereo(), true },
        { AudioChannelSet::mono(), AudioChannelSet::stereo(), false },
        { AudioChannelSet::stereo(), AudioChannelSet::mono(), false },
        { AudioChannelSet::create5point1(), AudioChannelSet::create5point1(), false },
        { AudioChannelSet::stereo(), AudioChannelSet::create5point1(), false },
        { AudioChannelSet::disabled(), AudioChannelSet::disabled(), false },
        { AudioChannelSet::stereo(), AudioChannelSet::disabled(), false },
    };
}
