/*
 * Sets up the sub-voice gate: one-pole envelope coefficients from attack and release times, a gain
 * slew that makes a full swing in 5 ms, and a reset divider and note fade; applyProfile later
 * swaps in the learned threshold and attack.
 */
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
}  // namespace

void SubOctaveGenerator::prepare (double rate)
{
    sampleRate = (float) rate;
    // Coefficient exp(-1/(T·rate)); at 44100 Hz the 1 ms attack gives about 0.978.
    attackCoefficient = (float) std::exp (-1.0 / (gateAttackSeconds * rate));
    releaseCoefficient = (float) std::exp (-1.0 / (gateReleaseSeconds * rate));
    threshold = ControlLaws::gateThreshold (defaultGatePosition);
    envelope = 0.0f;
    gain = 0.0f;
    // At 44100 Hz a swing takes 220.5 samples, so the step is about 0.0045.
    gainStep = 1.0f / (sampleRate * gateSwingSeconds);

    divider.prepare (rate);
    periodF0 = period = 0.0f;

    previousVoiced = false;
    noteFade = 1.0f;
    noteFadeStep = 1.0f / (sampleRate * noteFadeSeconds);
    previousF0 = 0.0f;
}

void SubOctaveGenerator::applyProfile (const OctaverProfile& profile) noexcept
{
    threshold = ControlLaws::learnedGateThreshold (profile);
    // Reads the sampleRate stored by prepare, so prepare must run first.
    attackCoefficient =
        (float) std::exp (-1.0 / ((double) sampleRate * ControlLaws::learnedGateAttackSeconds (profile)));
}
}  // namespace vi1
