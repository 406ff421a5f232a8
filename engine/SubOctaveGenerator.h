#pragma once

#include "OctaveDivider.h"
#include "OctaverProfile.h"

namespace vi1
{
// Gate, voicing and note-change fade of the sub voices around the octave
// divider. The dry signal never passes through here: only the sub voices are
// gated.
struct SubOctaveGenerator
{
    OctaveDivider divider;

    float sampleRate = 44100.0f;  // Hz, as the divider's periods are computed
    float envelope = 0.0f, attackCoefficient = 0.0f, releaseCoefficient = 0.0f;
    float threshold = 0.0f;  // envelope level that opens the gate, linear amplitude
    float gain = 0.0f;       // 0 ... 1, slewing towards open or closed
    float gainStep = 0.0f;   // per-sample change of gain

    bool previousVoiced = false;
    float previousF0 = 0.0f;
    float noteFade = 1.0f, noteFadeStep = 0.0f;

    // Sizes the divider and resets everything for the sample rate, with the
    // threshold of "gate" at its default. Allocates.
    void prepare (double sampleRate);

    // The learned threshold and attack (audio thread).
    void applyProfile (const OctaverProfile& profile) noexcept;

    // One sample of the conditioned signal y with the tracker's current
    // estimate; writes the gated, faded raw sub voices.
    void process (float y, float f0Hz, float clarity, float& raw1, float& raw2) noexcept;
};

}  // namespace vi1
