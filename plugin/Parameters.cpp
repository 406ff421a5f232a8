#include "Parameters.h"

namespace vi1
{
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& spec : controlTable)
    {
        const juce::ParameterID id { spec.id, ParameterIds::versionHint };
        if (spec.isSwitch)
            layout.add (std::make_unique<juce::AudioParameterBool> (id, spec.name, spec.defaultValue >= 0.5f));
        else
            layout.add (std::make_unique<juce::AudioParameterFloat> (
                id, spec.name, juce::NormalisableRange<float> (spec.minimum, spec.maximum, spec.step, 1.0f),
                spec.defaultValue));
    }
    return layout;
}

}  // namespace vi1
