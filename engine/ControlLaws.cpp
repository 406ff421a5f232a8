/*
 * Each law here is a small closed formula from a 0 ... 100 position, or from a learned profile's
 * fields, to an engine gain, threshold, cutoff or control position. The constants in the anonymous
 * namespace are shared by several laws. learnedGatePosition is built from gateThreshold's
 * constants so that the two stay inverses. No law keeps any state between calls.
 */
#include "ControlLaws.h"

#include "DspMath.h"

#include <cmath>

namespace vi1
{
namespace ControlLaws
{
namespace
{
constexpr float fullScale = 100.0f;  // every continuous control runs 0 ... 100
constexpr float midScale = 50.0f;
constexpr float dryUnity = 50.0f;  // "dry" position of unity gain

// "gate" 0 ... 100 spans thresholds 10^-4 ... 10^-1.35.
constexpr float gateDecadesSpan = 2.65f;
constexpr float gateLowestExponent = -4.0f;
// "sens" 0 ... 100 spans -12 ... +12 dB.
constexpr float sensRangeDb = 12.0f;

// The make-up constant is defined as 1.5 / 0.9051, with tanh (1.5) rounded
// to four places (exactly, 1.5 / tanh (1.5) would be 1.6571871): the make-up
// gain is then (almost exactly) 1 at growl 0.
constexpr float driveAStart = 1.5f, driveASpan = 4.5f;
constexpr float driveBStart = 1.0f, driveBSpan = 3.0f;
constexpr float growlUnityConstant = 1.6572754f;
constexpr float growlMakeupExponent = 0.55f;
constexpr float smallestDriveNorm = 0.001f;

constexpr float toneOctavesPerHalfRange = 1.0f;  // tone 0 ... 100 spans 0.5x ... 2x the base cutoff

// Per-stage cutoff multipliers at contour 0, 50 and 100.
constexpr float contourDark[4] = { 1.0f, 0.55f, 0.40f, 0.30f };
constexpr float contourNeutral[4] = { 1.0f, 0.80f, 0.65f, 0.50f };
constexpr float contourOpen[4] = { 1.0f, 0.95f, 0.90f, 0.85f };

constexpr float gateAboveFloorDb = 6.0f;
constexpr float clarityAtZeroBright = 0.45f, clarityPerBright = 0.2f;
constexpr float lowestClarityThreshold = 0.4f, highestClarityThreshold = 0.8f;
constexpr float lowestLearnedGate = 0.0001f, highestLearnedGate = 0.05f;
constexpr double attackShareOfRise = 0.3;
constexpr double shortestAttackSeconds = 0.0005, longestAttackSeconds = 0.01;
constexpr float sensAtZeroBright = 75.0f, sensPerBright = 25.0f;
}  // namespace

// This law is not clamped: 100 gives 2 (about +6 dB), and 0 gives silence.
float dryGain (float position) noexcept
{
    return position / dryUnity;
}

float subGain (float position) noexcept
{
    return position / fullScale;
}

// Position 50 gives an exponent of 1.325 - 4 = -2.675, so the threshold is about 0.0021.
float gateThreshold (float position) noexcept
{
    return std::pow (10.0f, (DspMath::clampToRange (position, 0.0f, fullScale) * gateDecadesSpan) / fullScale
                                + gateLowestExponent);
}

// Position 75 gives (25 / 50) x 12 = +6 dB, a gain of about 1.995; 50 gives exactly 1.
float sensitivityGain (float position) noexcept
{
    return std::pow (10.0f, (((DspMath::clampToRange (position, 0.0f, fullScale) - midScale) / midScale) * sensRangeDb)
                                / 20.0f);
}

GrowlDrive growlDrive (float position) noexcept
{
    const float x = DspMath::clampToRange (position / fullScale, 0.0f, 1.0f);
    GrowlDrive g;
    g.driveA = driveAStart + driveASpan * x;
    g.driveB = driveBStart + driveBSpan * x;
    const float drive = g.driveA * g.driveB;
    g.norm = std::tanh (drive);
    // At growl 0 the drive is 1.5 and tanh (1.5) is about 0.9051, so the ratio is about 1 and so
    // is the make-up. At growl 100 the drive is 24 and tanh is about 1, so the make-up is about
    // (1.657 / 24)^0.55, roughly 0.23.
    g.makeup = std::pow (growlUnityConstant / (drive / std::max (g.norm, smallestDriveNorm)), growlMakeupExponent);
    return g;
}

double toneCutoffHz (float position, double baseHz) noexcept
{
    // This law is unclamped. With a base of 400 Hz, tone 75 gives 2^0.5 x 400, about 566 Hz. The
    // stage design later clamps the cutoff it is given.
    return std::pow (2.0, (double) (toneOctavesPerHalfRange * (position - midScale) / midScale)) * baseHz;
}

void contourMultipliers (float position, double (&multipliers)[4]) noexcept
{
    const float u = DspMath::clampToRange (position / fullScale, 0.0f, 1.0f);
    for (int i = 0; i < 4; ++i)
    {
        // At u = 0.25, the second stage gets 0.55 + (0.80 - 0.55) x 0.5 = 0.675. At u = 0.5 the
        // second branch starts and gives exactly the neutral row.
        const float value = u < 0.5f ? contourDark[i] + (contourNeutral[i] - contourDark[i]) * (u * 2.0f)
                                     : contourNeutral[i] + (contourOpen[i] - contourNeutral[i]) * ((u - 0.5f) * 2.0f);
        multipliers[i] = (double) value;
    }
}

float learnedClarityThreshold (const OctaverProfile& p) noexcept
{
    // bright 0 gives 0.45 and bright 1 gives 0.65; anything else is held to 0.4 ... 0.8.
    return DspMath::clampToRange (clarityAtZeroBright + clarityPerBright * p.bright, lowestClarityThreshold,
                                  highestClarityThreshold);
}

float learnedGateThreshold (const OctaverProfile& p) noexcept
{
    // A floor of -60 dB gives 10^(-54 / 20), about 0.002.
    return DspMath::clampToRange (std::pow (10.0f, (p.nf_db + gateAboveFloorDb) / 20.0f), lowestLearnedGate,
                                  highestLearnedGate);
}

double learnedGateAttackSeconds (const OctaverProfile& p) noexcept
{
    // A 10 ms rise gives a 3 ms attack, held to 0.5 ... 10 ms.
    return DspMath::clampToRange ((double) p.rise_ms / 1000.0 * attackShareOfRise, shortestAttackSeconds,
                                  longestAttackSeconds);
}

float learnedGatePosition (const OctaverProfile& p) noexcept
{
    // The inverse of gateThreshold for the threshold 6 dB above the floor.
    const float position = ((p.nf_db + gateAboveFloorDb) / 20.0f - gateLowestExponent) * fullScale / gateDecadesSpan;
    // A floor of -60 dB gives (-2.7 + 4) x 100 / 2.65, about 49.06, and gateThreshold of that is
    // again 10^-2.7.
    return DspMath::clampToRange (position, 0.0f, fullScale);
}

float learnedSensitivityPosition (const OctaverProfile& p) noexcept
{
    // Brighter playing gets less input gain: bright 0 gives 75 and bright 1 gives 50.
    return DspMath::clampToRange (sensAtZeroBright - sensPerBright * p.bright, 0.0f, fullScale);
}
}  // namespace ControlLaws

}  // namespace vi1
