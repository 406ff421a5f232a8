#include "Parameters.h"

namespace vi1
{
namespace
{
// Every continuous control shares one linear 0 ... 100 range in steps of 0.1.
void addContinuousParameter (juce::AudioProcessorValueTreeState::ParameterLayout& layout, const char* id,
                             const char* name, float defaultValue)
{
    constexpr float rangeEnd = 100.0f;
    constexpr float step = 0.1f;
    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { id, ParameterIds::versionHint }, name,
        juce::NormalisableRange<float> (0.0f, rangeEnd, step, 1.0f), defaultValue));
}
}  // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    addContinuousParameter (layout, ParameterIds::dry, "DRY", 50.0f);
    addContinuousParameter (layout, ParameterIds::sub1, "SUB 1", 50.0f);
    addContinuousParameter (layout, ParameterIds::sub2, "SUB 2", 50.0f);
    addContinuousParameter (layout, ParameterIds::sens, "SENS", 50.0f);
    addContinuousParameter (layout, ParameterIds::growl, "GROWL", 0.0f);
    addContinuousParameter (layout, ParameterIds::gate, "GATE", 50.0f);
    addContinuousParameter (layout, ParameterIds::tone1, "TONE 1", 100.0f);
    addContinuousParameter (layout, ParameterIds::tone2, "TONE 2", 100.0f);
    addContinuousParameter (layout, ParameterIds::contour, "CONTOUR", 50.0f);
    layout.add (std::make_unique<juce::AudioParameterBool> (
        juce::ParameterID { ParameterIds::isLearning, ParameterIds::versionHint }, "LEARN", false));
    return layout;
}

}  // namespace vi1
