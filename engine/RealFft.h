#pragma once

#include <cstddef>
#include <vector>

namespace vi1
{
// Fourier transforms of real signals, four floats at a time (engine/Simd.h).
// A transform of N real samples runs as one complex transform of N/2 points
// (the even samples as real parts, the odd ones as imaginary parts) in
// radix-4 Stockham passes, which leave the spectrum in natural order without
// a bit-reversal pass, then splits the two halves apart. Twiddle factors are
// computed in double precision when planned.
//
// Conventions are the DFT's own, unscaled: forward X[k] = sum x[n] e^(-2 pi i k n / N)
// for the bins k = 0 ... N/2, inverse x[n] = sum over all N bins X[k] e^(2 pi i k n / N),
// so a forward and an inverse transform give N times the signal.
//
// Two shortcuts serve correlations: the forward transform can take the
// second half of its input as zeros (the padding that keeps a correlation
// from wrapping), and the inverse can stop at the first half of its output
// (the lags a correlation needs). Each saves about a quarter of a pass.
class RealFft
{
public:
    static constexpr int smallestSize = 32;

    // Plans transforms of `size` samples, a power of two of at least
    // smallestSize. Allocates: not for the audio thread.
    void prepare (int size);

    int size() const noexcept { return n; }

    // Bins 0 ... N/2 of in[0 ... N - 1] into re[] and im[] (N/2 + 1 each;
    // the imaginary parts of bins 0 and N/2 are 0). With secondHalfZero the
    // samples from N/2 on are taken as 0 and not read.
    void forward (const float* in, float* re, float* im, bool secondHalfZero = false) noexcept;

    // The inverse of bins 0 ... N/2 (the rest follow by symmetry; the
    // imaginary parts of bins 0 and N/2 are ignored): out[0 ... N - 1], or
    // out[0 ... N/2 - 1] with firstHalfOnly.
    void inverse (const float* re, const float* im, float* out, bool firstHalfOnly = false) noexcept;

    // The circular autocorrelation sum x[i] x[(i + lag) mod N] times N, for
    // the lags 0 ... N/2 - 1, of a signal whose second half is zero (only
    // in[0 ... N/2 - 1] is read): forward, power spectrum and inverse, with
    // the spectrum never leaving the work buffers.
    void autocorrelate (const float* in, float* out) noexcept;

private:
    struct Buffer
    {
        float* re = nullptr;
        float* im = nullptr;
    };

    // A radix-4 pass, or the radix-2 pass that ends an odd number of
    // halvings. A pass splits sub-transforms of N/2 / stride points.
    struct Pass
    {
        int stride = 1;
        bool radix2 = false;
        std::size_t twiddles = 0;  // offset into passTwiddles: the rows re, im of w^p, w^2p, w^3p, p < points / 4
    };

    // The complex transform of the real signal's sample pairs; returns the
    // buffer that holds the result.
    Buffer& transformPairs (const float* in, bool secondHalfZero) noexcept;

    // The complex transform of the points in `source` read with real and
    // imaginary parts exchanged, which makes the forward passes an inverse
    // transform (exchanged the same way): its points go to out[] as sample
    // pairs.
    void transformExchanged (Buffer& source, float* out, bool firstHalfOnly) noexcept;

    // Passes 1 ... end; the last one writes to `interleaved` as
    // transformExchanged does when that is given. Returns the result's buffer.
    Buffer& laterPasses (Buffer* from, Buffer* to, bool firstHalfOnly, float* interleaved) noexcept;

    template <typename Store>
    void runPass (std::size_t index, const Buffer& from, const Store& to, bool firstHalfOnly) noexcept;

    int n = 0;     // real samples
    int half = 0;  // complex points, N/2
    std::vector<Pass> passes;
    std::vector<float> passTwiddles;
    std::vector<float> splitCos, splitSin;  // cos and -sin of 2 pi k / N, k = 0 ... N/4
    std::vector<float> work;                // the two buffers' four arrays
    Buffer a, b;
};

}  // namespace vi1
