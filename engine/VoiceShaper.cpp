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
    for (auto& stage : cascade)
        stage.clearMemories();
    growl = ControlLaws::growlDrive (0.0f);
    growlPrevious = Simd::broadcast (0.0f);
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
        // Equal cutoffs give equal coefficients: the second design would repeat the first.
        if (k2 == k1)
        {
            sub2Filters[i].b0 = sub1Filters[i].b0;
            sub2Filters[i].b1 = sub1Filters[i].b1;
            sub2Filters[i].b2 = sub1Filters[i].b2;
            sub2Filters[i].a1 = sub1Filters[i].a1;
            sub2Filters[i].a2 = sub1Filters[i].a2;
        }
        else
        {
            designLowPass (sub2Filters[i], k2 * spread[i], toneQ, sampleRate);
        }
        cascade[i].setCoefficients (sub1Filters[i], sub2Filters[i]);
    }
    designedTone1 = tone1;
    designedTone2 = tone2;
    designedContour = contour;
}

SubVoices VoiceShaper::process (float raw1, float raw2) noexcept
{
    const float t1 = tone1Smooth.getNextValue();
    const float t2 = tone2Smooth.getNextValue();
    const float c = contourSmooth.getNextValue();
    if (++samplesSinceDesign >= designInterval)
    {
        samplesSinceDesign = 0;
        // The design is a function of these three values alone: once the
        // controls have settled it would only repeat itself.
        if (t1 != designedTone1 || t2 != designedTone2 || c != designedContour)
            designToneFilters (t1, t2, c);
    }
    return shape (raw1, raw2);
}

SubVoices VoiceShaper::shape (float raw1, float raw2) noexcept
{
    Simd::Float4 f = Simd::make (raw1, raw2, 0.0f, 0.0f);
    for (auto& stage : cascade)
        f = stage.process (f);

    // The shaper averages its value at the sample with its value half-way
    // between the previous and the present driven sample (a cheap 2x
    // anti-aliasing). All four tanh evaluations are done together, in the
    // order SUB 1, SUB 1 half-way, SUB 2, SUB 2 half-way.
    const Simd::Float4 v = f * Simd::broadcast (growl.driveB) * Simd::broadcast (growl.driveA);
    const Simd::Float4 halfway = Simd::broadcast (0.5f) * (v + growlPrevious);
    growlPrevious = v;
    const Simd::Float4 t = FastTanh::tanh4 (Simd::interleaveLow (v, halfway));

    // Lanes 0 and 1: 0.5 (tanh at the sample + tanh half-way) / norm x make-up, per voice.
    const Simd::Float4 atSample = Simd::evenElements (t, t), atHalfway = Simd::oddElements (t, t);
    const Simd::Float4 s =
        Simd::broadcast (0.5f) * (atSample + atHalfway) / Simd::broadcast (growl.norm) * Simd::broadcast (growl.makeup);
    return { Simd::first (s), Simd::second (s) };
}

}  // namespace vi1
