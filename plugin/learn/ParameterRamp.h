#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <map>

namespace vi1
{
// Glides a set of parameters to new values through the host, along a raised
// cosine in 15 steps of 33 ms (about half a second), with one change gesture
// per parameter around the whole move. Message thread only.
class ParameterRamp : private juce::Timer
{
public:
    ParameterRamp() = default;
    ~ParameterRamp() override;

    // The tree whose parameters the ramp moves; null until bound.
    void bind (juce::AudioProcessorValueTreeState* tree) noexcept { parameterTree = tree; }

    // Starts moving each named parameter (in its own units) to its target.
    // A ramp already running ends its gestures first. Allocates.
    void startRamp (const std::map<juce::String, float>& targets);

    // Ends a running ramp where it stands, with its gestures (a restored state
    // must not be overwritten by the rest of a glide). Any thread: on the
    // message thread it takes effect at once, elsewhere before the next step.
    void cancel();

    // One step of the ramp; normally called by the ramp's own timer.
    void timerCallback() override;

    bool isRunning() const noexcept { return isTimerRunning(); }

    static constexpr int32_t defaultSteps = 15;
    static constexpr int tickMilliseconds = 33;

private:
    void endGestures();
    void finish();

    juce::AudioProcessorValueTreeState* parameterTree = nullptr;
    std::map<juce::String, float> startValues;
    std::map<juce::String, float> targetValues;
    int32_t steps = defaultSteps;
    int32_t count = 0;
    // Set by cancel() from a thread other than the message thread; the next
    // step ends the ramp instead of moving anything.
    std::atomic<bool> cancelRequested { false };
};

}  // namespace vi1
