/*
 * Glides each target parameter, in its own units, from the value it had when the ramp started to
 * its target, one timer step at a time. startRamp fills the start and target maps and opens a
 * gesture for each parameter it finds; each timer step writes the eased value through the host;
 * finish ends the gestures, clears both maps and stops the timer. A cancel from another thread
 * only sets a flag, which the next step acts on.
 */
#include "ParameterRamp.h"

#include "engine/DspMath.h"

#include <cmath>

namespace vi1
{
ParameterRamp::~ParameterRamp()
{
    stopTimer();
}

void ParameterRamp::endGestures()
{
    for (const auto& [id, target] : targetValues)
        if (auto* parameter = parameterTree->getParameter (id))
            parameter->endChangeGesture();
}

void ParameterRamp::finish()
{
    endGestures();
    startValues.clear();
    targetValues.clear();
    stopTimer();
}

void ParameterRamp::cancel()
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        cancelRequested.store (false, std::memory_order_relaxed);
        if (isTimerRunning())
            finish();
    }
    else
    {
        cancelRequested.store (true, std::memory_order_release);
    }
}

void ParameterRamp::startRamp (const std::map<juce::String, float>& targets)
{
    if (parameterTree == nullptr || targets.empty())
        return;

    cancelRequested.store (false, std::memory_order_relaxed);
    if (isTimerRunning())
        endGestures();

    startValues.clear();
    targetValues.clear();

    for (const auto& [id, value] : targets)
    {
        if (auto* parameter = parameterTree->getParameter (id))
        {
            const auto& range = parameter->getNormalisableRange();
            // The start is read normalised, clamped to 0..1 and converted to the parameter's own
            // units, so that start and target share units for the interpolation.
            startValues[id] = range.convertFrom0to1 (DspMath::clampToRange (parameter->getValue(), 0.0f, 1.0f));
            targetValues[id] = DspMath::clampToRange (value, range.start, range.end);
            parameter->beginChangeGesture();
        }
    }

    steps = defaultSteps;
    count = 0;
    startTimer (tickMilliseconds);
}

void ParameterRamp::timerCallback()
{
    if (parameterTree == nullptr)
    {
        stopTimer();
        return;
    }

    if (cancelRequested.exchange (false, std::memory_order_acquire))
    {
        finish();
        return;
    }

    ++count;
    const float k = std::min (1.0f, (float) count / (float) steps);
    // Raised cosine: w runs from 0 to 1 with zero slope at both ends. With 15 steps, count 5 gives
    // k = 1/3 and w = 0.5 - 0.5 * 0.5 = 0.25.
    const float w = 0.5f - 0.5f * std::cos (juce::MathConstants<float>::pi * k);

    for (const auto& [id, target] : targetValues)
    {
        auto* parameter = parameterTree->getParameter (id);
        const auto start = startValues.find (id);
        if (parameter == nullptr || start == startValues.end())
            continue;

        const float value = (target - start->second) * w + start->second;
        parameter->setValueNotifyingHost (parameter->getNormalisableRange().convertTo0to1 (value));
    }

    if (count >= steps)
        finish();
}

}  // namespace vi1
