#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace vi1
{
// JUCE's linear smoother: the only framework type the real-time engine uses
// (besides the audio buffers the processor hands it).
using LinearSmoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

// Sets a new target unless it is approximately the present one, which must
// not restart the glide (JUCE 7 compares exactly; JUCE 8 already does this).
inline void setSmoothedTarget (LinearSmoother& smoother, float target) noexcept
{
    if (! juce::approximatelyEqual (target, smoother.getTargetValue()))
        smoother.setTargetValue (target);
}

}  // namespace vi1
