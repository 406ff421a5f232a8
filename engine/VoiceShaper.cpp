#include "VoiceShaper.h"

#include "FastTanh.h"

#include <cmath>

namespace vi1
{
namespace
{
constexpr double toneQ = 0.707;  // Butterworth-like stages
constexpr double toneSmoothingSeconds = 0.03;
constexpr float neutralPosition = 50.0f;  // tone and contour after prepare
constexpr int32_t designInterval = 32;    // samples between tone-filter redesigns
}  // namespace

void VoiceShaper::prepare (double rate) noexcept
{
    sampleRate = rate;
    for (auto* smoother : { &tone1Smooth, &tone2Smooth, &contourSmooth })
    {
        smoother->reset (rate, toneSmoothingSeconds);
        smoother->setCurrentAndTargetValue (neutralPosition);
    }
    samplesSinceDesign = 0;
    designToneFilters (neutralPosition, neutralPosition, neutralPosition);
    for (int i = 0; i < 4; ++i)
    {
        sub1Filters[i].clearMemories();
        sub2Filters[i].clearMemories();
    }
    growl = ControlLaws::growlDrive (0.0f);
    growlPrevious1 = growlPrevious2 = 0.0f;
}

void VoiceShaper::setControls (float tone1, float tone2, float contour, float growlPosition) noexcept
{
    setSmoothedTarget (tone1Smooth, tone1);
    setSmoothedTarget (tone2Smooth, tone2);
    setSmoothedTarget (contourSmooth, contour);
    growl = ControlLaws::growlDrive (growlPosition);
}

void VoiceShaper::designToneFilters (float tone1, float tone2, float contour) noexcept
{
    double spread[4];
    ControlLaws::contourMultipliers (contour, spread);
    const double k1 = ControlLaws::toneCutoffHz (tone1, tone1BaseHz);
    const double k2 = ControlLaws::toneCutoffHz (tone2, tone2BaseHz);

    for (int i = 0; i < 4; ++i)
    {
        designLowPass (sub1Filters[i], k1 * spread[i], toneQ, sampleRate);
        designLowPass (sub2Filters[i], k2 * spread[i], toneQ, sampleRate);
    }
}

SubVoices VoiceShaper::process (float raw1, float raw2) noexcept
{
    const float t1 = tone1Smooth.getNextValue();
    const float t2 = tone2Smooth.getNextValue();
    const float c = contourSmooth.getNextValue();
    if (++samplesSinceDesign >= designInterval)
    {
        samplesSinceDesign = 0;
        designToneFilters (t1, t2, c);
    }
    return shape (raw1, raw2);
}

SubVoices VoiceShaper::shape (float raw1, float raw2) noexcept
{
    float f1 = raw1, f2 = raw2;
    for (int i = 0; i < 4; ++i)
    {
        f1 = sub1Filters[i].process (f1);
        f2 = sub2Filters[i].process (f2);
    }

    // The shaper averages its value at the sample with its value half-way
    // between the previous and the present driven sample (a cheap 2x
    // anti-aliasing). All four tanh evaluations are done together.
    const float v1 = f1 * growl.driveB * growl.driveA;
    const float v2 = f2 * growl.driveB * growl.driveA;
    const float in[4] = { v1, 0.5f * (v1 + growlPrevious1), v2, 0.5f * (v2 + growlPrevious2) };
    float out[4];
    FastTanh::tanh4 (in, out);
    growlPrevious1 = v1;
    growlPrevious2 = v2;

    return { 0.5f * (out[0] + out[1]) / growl.norm * growl.makeup,
             0.5f * (out[2] + out[3]) / growl.norm * growl.makeup };
}

}  // namespace vi1
