#include "OctaverDsp.h"

#include "DspMath.h"

#include <cmath>

namespace
{
constexpr double dcBlockerHz = 20.0;
constexpr double toneSmoothingSeconds = 0.03;
constexpr float neutralToneValue = 50.0f;   // tone and contour smoothers start here after prepare
constexpr int32_t filterUpdateInterval = 32; // samples between tone-filter redesigns

// Growl: two drive factors, 1.5 -> 6 and 1 -> 4, so the drive rises from 1.5
// to 24; the make-up constant is 1.5 / tanh (1.5) so that the make-up gain is
// 1 at growl 0.
constexpr float driveAStart = 1.5f, driveASpan = 4.5f;
constexpr float driveBStart = 1.0f, driveBSpan = 3.0f;
constexpr float growlUnityConstant = 1.6572754f;
constexpr float growlMakeupExponent = 0.55f;
constexpr float smallestDriveNorm = 0.001f;

// "gate" 0 ... 100 spans a threshold of 10^-4 ... 10^-1.35.
constexpr float gateDecadesSpan = 2.65f;
constexpr float gateLowestExponent = -4.0f;
// "sens" 0 ... 100 spans -12 ... +12 dB.
constexpr float sensRangeDb = 12.0f;

// Profile application.
constexpr float shortestLearnedPeriodFactor = 3.0f; // look up to 3x the highest learned pitch
constexpr float longestLearnedPeriodFactor = 0.5f;  // and down to half the lowest
constexpr float smallestUsableF0 = 5.0f;
constexpr float smallestExpectedF0 = 10.0f;
constexpr float gateAboveFloorDb = 6.0f;
// A brighter (more percussive) player gets a stricter clarity threshold.
constexpr float clarityAtZeroBright = 0.45f, clarityPerBright = 0.2f;
constexpr float lowestClarityThreshold = 0.4f, highestClarityThreshold = 0.8f;
constexpr float lowestLearnedGate = 0.0001f, highestLearnedGate = 0.05f;
constexpr double attackShareOfRise = 0.3;
constexpr double shortestAttackSeconds = 0.0005, longestAttackSeconds = 0.01;
} // namespace

void OctaverDsp::prepare (double fs)
{
    sampleRate = fs;
    dcCoef = (float) std::exp (-dspmath::twoPi * dcBlockerHz / fs);

    for (auto* smoother : { &tone1Smooth, &tone2Smooth, &contourSmooth })
    {
        smoother->reset (fs, toneSmoothingSeconds);
        smoother->setCurrentAndTargetValue (neutralToneValue);
    }
    filterUpdateCounter = 0;
    designToneFilters (neutralToneValue, neutralToneValue, neutralToneValue);

    tracker.prepare (fs);
    prepareSubOctave (fs);
    analyser.prepare (fs);

    dcPrevOut = dcPrevIn = 0.0f;
    for (int i = 0; i < 4; ++i)
    {
        sub1Filters[i].clearMemories();
        sub2Filters[i].clearMemories();
    }
    growlPrev1 = growlPrev2 = 0.0f;
}

void OctaverDsp::setBlockParameters (const EngineBlockParameters& p) noexcept
{
    setSmoothedTarget (tone1Smooth, p.tone1);
    setSmoothedTarget (tone2Smooth, p.tone2);
    setSmoothedTarget (contourSmooth, p.contour);

    const float x = dspmath::clampToRange (p.growl / 100.0f, 0.0f, 1.0f);
    driveA = driveAStart + driveASpan * x;
    driveB = driveBStart + driveBSpan * x;
    const float drive = driveA * driveB;
    driveNorm = std::tanh (drive);
    growlMakeup = std::pow (growlUnityConstant / (drive / std::max (driveNorm, smallestDriveNorm)),
                            growlMakeupExponent);

    gateThreshold = std::pow (10.0f, (dspmath::clampToRange (p.gate, 0.0f, 100.0f) * gateDecadesSpan) / 100.0f
                                         + gateLowestExponent);
    sensGain = std::pow (10.0f, (((dspmath::clampToRange (p.sens, 0.0f, 100.0f) - 50.0f) / 50.0f) * sensRangeDb)
                                    / 20.0f);
}

SubVoices OctaverDsp::processSample (float m) noexcept
{
    OctaverProfile profile;
    if (pendingProfile.take (profile))
        applyProfile (profile);

    const float t1 = tone1Smooth.getNextValue();
    const float t2 = tone2Smooth.getNextValue();
    const float c = contourSmooth.getNextValue();

    if (++filterUpdateCounter >= filterUpdateInterval)
    {
        filterUpdateCounter = 0;
        designToneFilters (t1, t2, c);
    }

    const float y = dcCoef * (m + dcPrevOut - dcPrevIn);
    dcPrevOut = y;
    dcPrevIn = m;

    tracker.step (y * sensGain);

    if (analyser.isActive())
        analyser.step (y, tracker.f0Hz, tracker.clarity);

    float raw1 = 0.0f, raw2 = 0.0f;
    stepSubOctave (y, raw1, raw2);
    return shape (raw1, raw2);
}

void OctaverDsp::applyProfile (const OctaverProfile& p) noexcept
{
    const double fs = tracker.trackerRate;

    if (p.f0_min > smallestUsableF0 && p.f0_max > p.f0_min)
    {
        const int32_t lo = std::max (tracker.baseMinLag,
                                     (int32_t) std::floor (fs / (double) (shortestLearnedPeriodFactor * p.f0_max)));
        const int32_t hi = std::min (tracker.baseMaxLag,
                                     (int32_t) std::ceil (fs / (double) (longestLearnedPeriodFactor * p.f0_min)));
        if (lo < hi)
        {
            tracker.minLag = lo;
            tracker.maxLag = hi;
        }
    }

    tracker.expectedF0 = p.f0_median > smallestExpectedF0 ? p.f0_median : 0.0f;
    tracker.clarityThreshold = dspmath::clampToRange (clarityAtZeroBright + clarityPerBright * p.bright,
                                                      lowestClarityThreshold, highestClarityThreshold);

    gateThreshold = dspmath::clampToRange (std::pow (10.0f, (p.nf_db + gateAboveFloorDb) / 20.0f),
                                           lowestLearnedGate, highestLearnedGate);

    const double attackSeconds = dspmath::clampToRange ((double) p.rise_ms / 1000.0 * attackShareOfRise,
                                                        shortestAttackSeconds, longestAttackSeconds);
    gateAttackCoef = (float) std::exp (-1.0 / (sampleRate * attackSeconds));
}
