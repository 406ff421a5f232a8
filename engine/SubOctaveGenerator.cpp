// Gate, voicing and note-change fade of the sub voices around the octave
// divider. The dry signal never passes through here: only the sub voices are
// gated.

#include "OctaverDsp.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double gateAttackSeconds = 0.001;
constexpr double gateReleaseSeconds = 0.1;
constexpr float defaultGateExponent = -2.675f;  // threshold 10^-2.675, "gate" at 50
constexpr float gateSwingSeconds = 0.005f;      // a full 0 -> 1 swing of the gate gain
constexpr float noteFadeSeconds = 0.001f;
constexpr float voicedClarity = 0.3f;
constexpr float noteJumpUp = 1.4f, noteJumpDown = 0.71f;  // pitch ratios that count as a new note
constexpr float smallestPreviousF0 = 1.0f;
} // namespace

void OctaverDsp::prepareSubOctave (double fs)
{
    const auto rate = (float) fs;
    gateAttackCoef = (float) std::exp (-1.0 / (gateAttackSeconds * fs));
    gateReleaseCoef = (float) std::exp (-1.0 / (gateReleaseSeconds * fs));
    gateThreshold = std::pow (10.0f, defaultGateExponent);
    gateEnv = 0.0f;
    gateGain = 0.0f;
    gateStep = 1.0f / (rate * gateSwingSeconds);

    divider.prepare (fs);

    prevVoiced = false;
    noteFade = 1.0f;
    noteFadeStep = 1.0f / (rate * noteFadeSeconds);
    prevF0 = 0.0f;
}

void OctaverDsp::stepSubOctave (float y, float& raw1, float& raw2) noexcept
{
    const float a = std::abs (y);
    const float c = a > gateEnv ? gateAttackCoef : gateReleaseCoef;
    gateEnv = c * gateEnv + (1.0f - c) * a;
    const bool gateOpen = gateEnv >= gateThreshold;

    const float f0 = tracker.f0Hz;
    float period = f0 > 0.0f ? (float) tracker.trackerRate / f0 : 0.0f;
    const bool voiced = f0 > 0.0f && tracker.clarity > voicedClarity && gateOpen;
    if (! voiced)
        period = 0.0f;

    divider.write (y);
    divider.stepHeads (period, tracker.clarity, raw1, raw2);

    const float gateTarget = gateOpen ? 1.0f : 0.0f;
    if (gateTarget > gateGain)
        gateGain = std::min (gateGain + gateStep, gateTarget);
    if (gateGain > gateTarget)
        gateGain = std::max (gateGain - gateStep, gateTarget);
    raw1 *= gateGain;
    raw2 *= gateGain;

    if (voiced && (! prevVoiced || (prevF0 > smallestPreviousF0 && (f0 / prevF0 > noteJumpUp || f0 / prevF0 < noteJumpDown))))
        noteFade = 0.0f;
    noteFade = std::min (noteFade + noteFadeStep, 1.0f);
    if (voiced)
        prevF0 = f0;
    prevVoiced = voiced;
    raw1 *= noteFade;
    raw2 *= noteFade;
}
