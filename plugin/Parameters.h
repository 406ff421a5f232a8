#pragma once

#include "Controls.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace vi1
{
// The host-visible parameters, one per row of controlTable, in its order.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

}  // namespace vi1
