#pragma once

#include "OctaverProfile.h"

#include <cstdint>
#include <cstring>

namespace vi1
{
// Every law that turns a control's 0 ... 100 position, or a learned profile,
// into an engine quantity, in one place. The engine, the learn controller,
// the tests and the benchmarks all call these; nothing restates them.
namespace ControlLaws
{
// "dry": 50 is unity gain, 100 is +6 dB.
float dryGain (float position) noexcept;

// "sub1" / "sub2": 100 is unity gain.
float subGain (float position) noexcept;

// "gate": the sub voices' envelope threshold, 10^-4 at 0 ... 10^-1.35 at 100
// (linear amplitude), logarithmic in between.
float gateThreshold (float position) noexcept;

// "sens": the tracker's input gain, -12 dB at 0 ... +12 dB at 100.
float sensitivityGain (float position) noexcept;

// "growl": the shaper's two drive factors (1.5 -> 6 and 1 -> 4, so the drive
// runs from 1.5 to 24), tanh of the drive for normalisation, and a make-up
// gain that is 1 at growl 0 and falls as the drive rises.
struct GrowlDrive
{
    float driveA = 1.5f, driveB = 1.0f;
    float norm = 0.0f;  // tanh (driveA * driveB)
    float makeup = 1.0f;
};
GrowlDrive growlDrive (float position) noexcept;

// "tone1" / "tone2": the cascade's first cutoff, baseHz x 2^((tone - 50) / 50).
double toneCutoffHz (float position, double baseHz) noexcept;

// "contour": the four stages' cutoff multipliers, from dark (0) through
// neutral (50) to open (100), linear in between.
void contourMultipliers (float position, double (&multipliers)[4]) noexcept;

// A law's result for the position last asked for. The laws depend on the
// position alone, so the law runs again only when the position changes (bit
// for bit): a block whose controls have not moved costs no power or tanh.
template <typename Result>
struct Remembered
{
    template <typename Law>
    const Result& at (float position, Law&& law) noexcept
    {
        uint32_t bits;
        std::memcpy (&bits, &position, sizeof (bits));
        if (! known || bits != positionBits)
        {
            result = law (position);
            positionBits = bits;
            known = true;
        }
        return result;
    }

private:
    bool known = false;
    uint32_t positionBits = 0;
    Result result {};
};

// Learned profile -> engine settings and control positions.
float learnedClarityThreshold (const OctaverProfile& profile) noexcept;  // brighter playing, stricter
float learnedGateThreshold (const OctaverProfile& profile) noexcept;     // 6 dB above the noise floor
double learnedGateAttackSeconds (const OctaverProfile& profile) noexcept;
float learnedGatePosition (const OctaverProfile& profile) noexcept;  // the "gate" position of that threshold
float learnedSensitivityPosition (const OctaverProfile& profile) noexcept;
}  // namespace ControlLaws

}  // namespace vi1
