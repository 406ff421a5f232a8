// The plug-in's parameters as the host sees them, and the automation the
// host plays back with its blocks.

#include "StressHost.h"

#include "../host/Vst3Host.h"

namespace Stress
{
// One lookup per id in vi1::ParameterIds::all, in that order; an entry stays null when no
// parameter has that id, and setParameter skips it.
std::array<juce::AudioProcessorParameter*, parameterCount>
    StressHost::parametersOf (juce::AudioPluginInstance& instance)
{
    std::array<juce::AudioProcessorParameter*, parameterCount> found {};
    for (size_t i = 0; i < parameterCount; ++i)
        found[i] = Vst3Host::findParameter (instance, vi1::ParameterIds::all[i]);
    return found;
}

// -1 marks a missing parameter, a value no normalised parameter can have; the host-call count
// grows by parameterCount even when some are missing.
std::array<float, parameterCount> StressHost::valuesOf (juce::AudioPluginInstance& instance)
{
    std::array<float, parameterCount> values {};
    const auto found = parametersOf (instance);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = found[i] != nullptr ? found[i]->getValue() : -1.0f;
    counts.hostCalls += parameterCount;
    return values;
}

juce::String StressHost::describeParameters()
{
    juce::StringArray parts;
    const auto values = valuesOf (*plugin);
    for (size_t i = 0; i < parameterCount; ++i)
        parts.add (juce::String (vi1::ParameterIds::all[i]) + "=" + juce::String (values[i] * 100.0f, 1));
    return "parameters " + parts.joinIntoString (" ");
}

//==============================================================================
// Automation: the host sets parameters the way it plays automation back.
void StressHost::setParameter (juce::AudioProcessorParameter* parameter, float value)
{
    if (parameter == nullptr)
        return;
    parameter->setValue (value);
    ++counts.parameterChanges;
    ++counts.hostCalls;
}

float StressHost::randomValue()
{
    const double x = random.uniform();
    // The ends are favoured: 0 and 1 each come one time in twenty, otherwise a uniform value.
    return x < 0.05 ? 0.0f : x < 0.1 ? 1.0f : (float) random.uniform();
}

void StressHost::automate (bool includeLearn)
{
    if (automation == Automation::none)
        return;
    for (size_t i = 0; i < parameterCount; ++i)
    {
        // The learn switch moves only when the caller asks for it.
        if (i == learnSwitch && ! includeLearn)
            continue;
        // Under Automation::some each parameter moves with chance 0.3; any other mode but none
        // moves every one.
        if (automation == Automation::some && ! random.chance (0.3))
            continue;
        // Switches get only 0 or 1, each half the time; the other parameters get randomValue.
        setParameter (parameters[i],
                      vi1::controlTable[i].isSwitch ? (random.chance (0.5) ? 1.0f : 0.0f) : randomValue());
    }
}
}  // namespace Stress
