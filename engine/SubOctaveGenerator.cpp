#include "SubOctaveGenerator.h"

#include "ControlLaws.h"

#include <algorithm>
#include <cmath>

namespace vi1
{
namespace
{
constexpr double gateAttackSeconds = 0.001;
constexpr double gateReleaseSeconds = 0.1;
constexpr float defaultGatePosition = 50.0f;
constexpr float gateSwingSeconds = 0.005f;  // a full 0 -> 1 swing of the gate gain
constexpr float noteFadeSeconds = 0.001f;
constexpr float voicedClarity = 0.3f;
constexpr float noteJumpUp = 1.4f, noteJumpDown = 0.71f;  // pitch ratios that count as a new note
constexpr float smallestPreviousF0 = 1.0f;
}  // namespace

void SubOctaveGenerator::prepare (double rate)
{
    sampleRate = (float) rate;
    attackCoefficient = (float) std::exp (-1.0 / (gateAttackSeconds * rate));
    releaseCoefficient = (float) std::exp (-1.0 / (gateReleaseSeconds * rate));
    threshold = ControlLaws::gateThreshold (defaultGatePosition);
    envelope = 0.0f;
    gain = 0.0f;
    gainStep = 1.0f / (sampleRate * gateSwingSeconds);

    divider.prepare (rate);

    previousVoiced = false;
    noteFade = 1.0f;
    noteFadeStep = 1.0f / (sampleRate * noteFadeSeconds);
    previousF0 = 0.0f;
}

void SubOctaveGenerator::applyProfile (const OctaverProfile& profile) noexcept
{
    threshold = ControlLaws::learnedGateThreshold (profile);
    attackCoefficient =
        (float) std::exp (-1.0 / ((double) sampleRate * ControlLaws::learnedGateAttackSeconds (profile)));
}

void SubOctaveGenerator::process (float y, float f0, float clarity, float& raw1, float& raw2) noexcept
{
    const float a = std::abs (y);
    const float c = a > envelope ? attackCoefficient : releaseCoefficient;
    envelope = c * envelope + (1.0f - c) * a;
    const bool gateOpen = envelope >= threshold;

    float period = f0 > 0.0f ? sampleRate / f0 : 0.0f;
    const bool voiced = f0 > 0.0f && clarity > voicedClarity && gateOpen;
    if (! voiced)
        period = 0.0f;

    divider.write (y);
    divider.stepHeads (period, clarity, raw1, raw2);

    const float gainTarget = gateOpen ? 1.0f : 0.0f;
    if (gainTarget > gain)
        gain = std::min (gain + gainStep, gainTarget);
    if (gain > gainTarget)
        gain = std::max (gain - gainStep, gainTarget);
    raw1 *= gain;
    raw2 *= gain;

    if (voiced
        && (! previousVoiced
            || (previousF0 > smallestPreviousF0 && (f0 / previousF0 > noteJumpUp || f0 / previousF0 < noteJumpDown))))
        noteFade = 0.0f;
    noteFade = std::min (noteFade + noteFadeStep, 1.0f);
    if (voiced)
        previousF0 = f0;
    previousVoiced = voiced;
    raw1 *= noteFade;
    raw2 *= noteFade;
}

}  // namespace vi1
