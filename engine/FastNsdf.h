#pragma once

#include <cstdint>
#include <vector>

struct kiss_fftr_state;

// The normalised square difference function of one analysis window,
//   nsdf(tau) = 2 r(tau) / e(tau),   r = sum a_i b_i,   e = sum (a_i^2 + b_i^2),
// over the pairs (a_i, b_i) = (x_i, x_{i+tau}), i < W - tau, computed in
// O(W log W) instead of O(W x lags): r comes from the inverse FFT of the
// power spectrum of the window zero-padded to 2W (no circular wrap reaches a
// lag <= W), e from running sums of squares. Lags whose energy is at or below
// 1e-12 read 0, as in the direct definition.
class FastNsdf
{
public:
    FastNsdf() = default;
    ~FastNsdf();

    FastNsdf (const FastNsdf&) = delete;
    FastNsdf& operator= (const FastNsdf&) = delete;

    // Allocates the FFT plans and buffers for windows of `length` samples
    // (a power of two). Not for the audio thread.
    void prepare (int length);

    // The buffer the caller fills with the window, oldest sample first.
    float* window() noexcept { return timeBuffer.data(); }

    // Computes nsdf[minLag ... maxLag] from the window. maxLag <= length.
    // Allocation-free.
    void compute (int minLag, int maxLag, float* nsdf) noexcept;

private:
    void release() noexcept;

    int windowLength = 0;
    int fftSize = 0;
    kiss_fftr_state* forward = nullptr;
    kiss_fftr_state* inverse = nullptr;
    std::vector<float> timeBuffer;  // fftSize samples: the window, then zeros
    std::vector<float> spectrum;    // fftSize + 2 floats: fftSize / 2 + 1 complex bins
    std::vector<float> correlation; // fftSize samples: unscaled autocorrelation
    std::vector<double> prefixEnergy; // windowLength + 1 running sums of x^2
};
