/*
 * Turns controlTable into the host's parameter layout, one parameter per row in table order, each
 * tagged with the version hint.
 */
#include "Parameters.h"

namespace vi1
{
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& row : controlTable)
    {
        const juce::ParameterID id { row.id, ParameterIds::versionHint };
        // Switch rows become on/off parameters, on by default when the table default is 0.5 or
        // more.
        if (row.isSwitch)
            layout.add (std::make_unique<juce::AudioParameterBool> (id, row.name, row.defaultValue >= 0.5f));
        else
            layout.add (std::make_unique<juce::AudioParameterFloat> (
                id, row.name, juce::NormalisableRange<float> (row.minimum, row.maximum, row.step, 1.0f),
                row.defaultValue));
    }
    return layout;
}

}  // namespace vi1
