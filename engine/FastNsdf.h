#pragma once

#include "RealFft.h"

#include <cstdint>
#include <vector>

namespace vi1
{
// The normalised square difference function of one analysis window,
//   nsdf(tau) = 2 r(tau) / e(tau),   r = sum a_i b_i,   e = sum (a_i^2 + b_i^2),
// over the pairs (a_i, b_i) = (x_i, x_{i+tau}), i < W - tau, computed in
// O(W log W) instead of O(W x lags): r comes from the inverse FFT of the
// power spectrum of the window zero-padded to 2W (no circular wrap reaches a
// lag <= W), e from running sums of squares. Lags whose energy is at or below
// 1e-12 read 0, as in the direct definition.
//
// A float transform's error in r is about one ulp of the whole window's
// energy. That is negligible wherever a lag's own energy is a fair share of
// the window's, but a window that is loud in the middle and quiet at both
// ends (a note that starts after a rest) has long lags whose pairs all lie
// in the quiet ends. Those lags (from 3W/4 on) are taken from a second,
// small transform of just the two end quarters, whose error scales with
// their energy instead; the few lags that are quiet even for that are summed
// directly. So every lag stays within about 1e-5 of the direct definition.
class FastNsdf
{
public:
    // Plans the transforms and allocates the buffers for windows of `length`
    // samples (a power of two, at least 8). Not for the audio thread.
    void prepare (int length);

    // The buffer the caller fills with the window, oldest sample first.
    float* window() noexcept { return timeBuffer.data(); }

    // Computes nsdf[minLag ... maxLag] from the window. maxLag <= length.
    // Allocation-free.
    void compute (int minLag, int maxLag, float* nsdf) noexcept;

private:
    // r for the lags 3W/4 + d, d = 0 ... W/4 - 1, from the end quarters alone.
    void correlateEndQuarters() noexcept;

    // Transforms are at least RealFft::smallestSize long; more padding than
    // 2W (or W/2) changes no correlation.
    int windowLength = 0;
    RealFft whole;                          // 2W points
    RealFft quarters;                       // W/2 points
    std::vector<float> timeBuffer;          // the window, then zeros to half the whole transform
    std::vector<float> correlation;         // unscaled autocorrelation, lags 0 ... W - 1
    std::vector<float> quarterA, quarterB;  // an end quarter, then zeros to half the quarters' transform
    std::vector<float> spectrumARe, spectrumAIm, spectrumBRe, spectrumBIm;  // bins 0 ... W/4
    std::vector<float> quarterCorrelation;  // unscaled cross-correlation, d = 0 ... W/4 - 1
    std::vector<double> prefixEnergy;       // W + 1 running sums of x^2
};

}  // namespace vi1
