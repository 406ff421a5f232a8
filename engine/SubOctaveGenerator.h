#pragma once

#include "OctaveDivider.h"
#include "OctaverProfile.h"

#include <algorithm>
#include <cmath>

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

    float periodF0 = 0.0f, period = 0.0f;  // the last estimate seen (Hz) and its period (samples; 0 for none)

    bool previousVoiced = false;
    float previousF0 = 0.0f;
    float noteFade = 1.0f, noteFadeStep = 0.0f;

    // Sizes the divider and resets everything for the sample rate, with the
    // threshold of "gate" at its default. Allocates.
    void prepare (double sampleRate);

    // The learned threshold and attack (audio thread).
    void applyProfile (const OctaverProfile& profile) noexcept;

    // One sample of the conditioned signal y with the tracker's current
    // estimate; writes the gated, faded raw sub voices. Inline: it runs
    // every sample inside the chain's loop.
    void process (float y, float f0, float clarity, float& raw1, float& raw2) noexcept
    {
        const float a = std::abs (y);
        const float c = a > envelope ? attackCoefficient : releaseCoefficient;
        envelope = c * envelope + (1.0f - c) * a;
        const bool gateOpen = envelope >= threshold;

        // The estimate changes once a hop at most: so does its period.
        if (f0 != periodF0)
        {
            periodF0 = f0;
            period = f0 > 0.0f ? sampleRate / f0 : 0.0f;
        }
        const bool voiced = f0 > 0.0f && clarity > voicedClarity && gateOpen;

        divider.write (y);
        float voice1 = 0.0f, voice2 = 0.0f;
        divider.stepHeads (voiced ? period : 0.0f, clarity, voice1, voice2);

        const float gainTarget = gateOpen ? 1.0f : 0.0f;
        if (gainTarget > gain)
            gain = std::min (gain + gainStep, gainTarget);
        if (gain > gainTarget)
            gain = std::max (gain - gainStep, gainTarget);
        voice1 *= gain;
        voice2 *= gain;

        // A new note: voicing starts, or the estimate jumps (an unchanged
        // estimate is a ratio of exactly 1).
        if (voiced
            && (! previousVoiced
                || (previousF0 > smallestPreviousF0 && f0 != previousF0
                    && (f0 / previousF0 > noteJumpUp || f0 / previousF0 < noteJumpDown))))
            noteFade = 0.0f;
        noteFade = std::min (noteFade + noteFadeStep, 1.0f);
        if (voiced)
            previousF0 = f0;
        previousVoiced = voiced;
        raw1 = voice1 * noteFade;
        raw2 = voice2 * noteFade;
    }

    static constexpr float voicedClarity = 0.3f;
    static constexpr float noteJumpUp = 1.4f, noteJumpDown = 0.71f;  // pitch ratios that count as a new note
    static constexpr float smallestPreviousF0 = 1.0f;
};

}  // namespace vi1
