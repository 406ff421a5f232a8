// Tone cascades, contour and growl of the two sub voices. Each voice runs
// through four low-pass stages whose cutoffs follow its TONE control, spread
// below it by CONTOUR, then through a normalised tanh shaper driven by GROWL.

#include "OctaverDsp.h"

#include "DspMath.h"
#include "FastTanh.h"

#include <cmath>

namespace
{
constexpr double toneQ = 0.707;  // Butterworth-like stages
constexpr float toneOctavesPerHalfRange = 1.0f;  // tone 0 ... 100 spans 0.5x ... 2x the base cutoff

// Per-stage cutoff multipliers at contour 0, 50 and 100; linear in between.
constexpr float contourDark[4]    = { 1.0f, 0.55f, 0.40f, 0.30f };
constexpr float contourNeutral[4] = { 1.0f, 0.80f, 0.65f, 0.50f };
constexpr float contourOpen[4]    = { 1.0f, 0.95f, 0.90f, 0.85f };
} // namespace

void OctaverDsp::designToneFilters (float t1, float t2, float c) noexcept
{
    const float u = dspmath::clampToRange (c / 100.0f, 0.0f, 1.0f);
    for (int i = 0; i < 4; ++i)
    {
        const float value = u < 0.5f
                                ? contourDark[i] + (contourNeutral[i] - contourDark[i]) * (u * 2.0f)
                                : contourNeutral[i] + (contourOpen[i] - contourNeutral[i]) * ((u - 0.5f) * 2.0f);
        contourMul[i] = (double) value;
    }

    const double k1 = std::pow (2.0, (double) (toneOctavesPerHalfRange * (t1 - 50.0f) / 50.0f)) * tone1BaseHz;
    const double k2 = std::pow (2.0, (double) (toneOctavesPerHalfRange * (t2 - 50.0f) / 50.0f)) * tone2BaseHz;

    for (int i = 0; i < 4; ++i)
    {
        designLowPass (sub1Filters[i], k1 * contourMul[i], toneQ, sampleRate);
        designLowPass (sub2Filters[i], k2 * contourMul[i], toneQ, sampleRate);
    }
}

SubVoices OctaverDsp::shape (float raw1, float raw2) noexcept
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
    const float v1 = f1 * driveB * driveA;
    const float v2 = f2 * driveB * driveA;
    const float in[4] = { v1, 0.5f * (v1 + growlPrev1), v2, 0.5f * (v2 + growlPrev2) };
    float out[4];
    fasttanh::tanh4 (in, out);
    growlPrev1 = v1;
    growlPrev2 = v2;

    return { 0.5f * (out[0] + out[1]) / driveNorm * growlMakeup,
             0.5f * (out[2] + out[3]) / driveNorm * growlMakeup };
}
