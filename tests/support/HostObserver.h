/*
 * Records, in call order, what a host listening to a processor would see: each parameter change as
 * an (index, value) pair, and each gesture begin or end as (index, +1) or (index, -1). The
 * observer registers in its constructor and unregisters in its destructor, so it must not outlive
 * the processor. gestureBegins and gestureEnds count matching pairs, and indexOf turns a parameter
 * ID into the index these callbacks report.
 */
#pragma once

#include "plugin/RuriVoruvivAudioProcessor.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace vi1
{
// Records what a host sees of the processor's parameters: values and gestures.
struct HostObserver : juce::AudioProcessorListener
{
    explicit HostObserver (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostObserver() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        changes.push_back ({ index, value });
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        gestures.push_back ({ index, +1 });
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        gestures.push_back ({ index, -1 });
    }

    int count (const std::vector<std::pair<int, int>>& list, int index, int kind) const
    {
        return (int) std::count (list.begin(), list.end(), std::make_pair (index, kind));
    }
    int gestureBegins (int index) const { return count (gestures, index, +1); }
    int gestureEnds (int index) const { return count (gestures, index, -1); }

    juce::AudioProcessor& processor;
    std::vector<std::pair<int, float>> changes;
    std::vector<std::pair<int, int>> gestures;
};

inline int indexOf (RuriVoruvivAudioProcessor& p, const char* id)
{
    // The lookup's result is used without a check, so id must name a parameter in the processor's
    // tree.
    return p.getParameterTree().getParameter (id)->getParameterIndex();
}

}  // namespace vi1
