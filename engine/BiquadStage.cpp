/*
 * Computes one stage's RBJ low-pass coefficients in double, divides them all by a0, and stores
 * them as float, so BiquadStage::process needs no division.
 */
#include "BiquadStage.h"

#include "DspMath.h"

#include <algorithm>
#include <cmath>

namespace vi1
{
void designLowPass (BiquadStage& stage, double fc, double q, double sampleRate) noexcept
{
    constexpr double lowestCutoffHz = 10.0;
    constexpr double highestCutoffRatio = 0.45;  // of the sample rate, safely below Nyquist

    // A NaN fc fails the first test and std::min then returns 0.45 fs; at 48 kHz the ceiling is
    // 21600 Hz.
    const double clamped = fc < lowestCutoffHz ? lowestCutoffHz : std::min (highestCutoffRatio * sampleRate, fc);
    const double w = DspMath::twoPi * clamped / sampleRate;
    const double cs = std::cos (w);
    const double alpha = std::sin (w) / (2.0 * q);
    const double a0 = 1.0 + alpha;

    stage.b0 = (float) (0.5 * (1.0 - cs) / a0);
    stage.b2 = stage.b0;
    stage.b1 = (float) ((1.0 - cs) / a0);
    stage.a1 = (float) (-2.0 * cs / a0);
    stage.a2 = (float) ((1.0 - alpha) / a0);
}

}  // namespace vi1
