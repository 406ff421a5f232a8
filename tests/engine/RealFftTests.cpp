// The engine's real FFT against a transform in double precision, side by side
// with KissFFT (the scalar library the tracker used before, kept here as the
// reference): every size the tracker plans, both shortcuts. This file is also
// built on its own with the portable (non-SSE2) path.

#include "engine/RealFft.h"

#include <kiss_fftr.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

using namespace vi1;

namespace
{
using Spectrum = std::vector<std::complex<double>>;

constexpr double pi = 3.14159265358979323846;

// The DFT of a real signal whose length is a power of two, in double
// precision (radix 2, twiddles from the library's sin and cos).
Spectrum exactDft (const std::vector<float>& x)
{
    const size_t n = x.size();
    Spectrum z (n);
    // Bit-reversal permutation: j is the reversed index of i, incremented from the top bit down.
    // For n = 8, x[1] lands in z[4] and x[3] in z[6].
    for (size_t i = 0, j = 0; i < n; ++i)
    {
        z[j] = x[i];
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j |= bit;
    }
    // Iterative radix-2 butterflies over blocks of length 2, 4, … n. Each twiddle is computed
    // afresh per k, so its error does not build up across a block.
    for (size_t length = 2; length <= n; length <<= 1)
    {
        for (size_t start = 0; start < n; start += length)
        {
            for (size_t k = 0; k < length / 2; ++k)
            {
                const auto w = std::polar (1.0, -2.0 * pi * (double) k / (double) length);
                const auto even = z[start + k], odd = w * z[start + k + length / 2];
                z[start + k] = even + odd;
                z[start + k + length / 2] = even - odd;
            }
        }
    }
    return z;
}

// Uniform noise; with secondHalfZero the second half is zeros.
std::vector<float> noise (int n, bool secondHalfZero, unsigned seed)
{
    // Each caller passes its own seed, so every run sees the same signal for a given size.
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::vector<float> x ((size_t) n, 0.0f);
    // With secondHalfZero only n/2 values are drawn; the rest keep their initial zero.
    for (int i = 0; i < (secondHalfZero ? n / 2 : n); ++i)
        x[(size_t) i] = uniform (random);
    return x;
}

// Euclidean norm; the tests divide their largest errors by it so the bounds are relative to the
// signal's size.
double norm (const std::vector<float>& x)
{
    double sum = 0.0;
    for (float s : x)
        sum += (double) s * s;
    return std::sqrt (sum);
}

// A forward and an inverse KissFFT plan of one size, freed together.
struct KissPlans
{
    kiss_fftr_cfg forward, inverse;
    explicit KissPlans (int n)
        : forward (kiss_fftr_alloc (n, 0, nullptr, nullptr)), inverse (kiss_fftr_alloc (n, 1, nullptr, nullptr))
    {
    }
    ~KissPlans()
    {
        kiss_fftr_free (forward);
        kiss_fftr_free (inverse);
    }
};

// The sizes the tracker plans: 2W and W/2 from 8 to 768 kHz, and the smallest.
constexpr int smallestLog2 = 5, largestLog2 = 16;
// Fills parts of buffers that a call must not read or write.
const float notANumber = std::numeric_limits<float>::quiet_NaN();
}  // namespace

// For every size from 32 to 65536 and both input shapes, the largest bin error relative to the
// norm must be within 1.5 times KissFFT's plus a small absolute slack, so a near-exact KissFFT
// result does not make the bound unmeetable. It must also stay under 1e-6.
TEST (RealFft, ForwardIsAsAccurateAsKissFft)
{
    for (int log2Size = smallestLog2; log2Size <= largestLog2; ++log2Size)
    {
        for (bool secondHalfZero : { false, true })
        {
            const int n = 1 << log2Size;
            SCOPED_TRACE (testing::Message() << "N = " << n << (secondHalfZero ? ", second half zero" : ""));
            const auto x = noise (n, secondHalfZero, (unsigned) log2Size);
            const auto exact = exactDft (x);

            RealFft fft;
            fft.prepare (n);
            std::vector<float> re ((size_t) n / 2 + 1), im ((size_t) n / 2 + 1);
            // The shortcut must not read the second half: make it poison.
            auto input = x;
            // Only the transform under test gets the NaN-filled copy; KissFFT and exactDft get x
            // with its real zeros.
            if (secondHalfZero)
                std::fill (input.begin() + n / 2, input.end(), notANumber);
            fft.forward (input.data(), re.data(), im.data(), secondHalfZero);

            KissPlans kiss (n);
            std::vector<kiss_fft_cpx> bins ((size_t) n / 2 + 1);
            kiss_fftr (kiss.forward, x.data(), bins.data());

            double error = 0.0, kissError = 0.0;
            // Bins 0 to n/2 are compared because a real signal's spectrum is conjugate-symmetric,
            // so they fix the rest.
            for (int k = 0; k <= n / 2; ++k)
            {
                const auto want = exact[(size_t) k];
                error = std::max (error, std::abs (std::complex<double> (re[(size_t) k], im[(size_t) k]) - want));
                kissError = std::max (kissError,
                                      std::abs (std::complex<double> (bins[(size_t) k].r, bins[(size_t) k].i) - want));
            }
            error /= norm (x);
            kissError /= norm (x);
            EXPECT_LT (error, 1.5 * kissError + 1.0e-8);
            EXPECT_LT (error, 1.0e-6);
        }
    }
}

TEST (RealFft, InverseIsAsAccurateAsKissFft)
{
    for (int log2Size = smallestLog2; log2Size <= largestLog2; ++log2Size)
    {
        for (bool firstHalfOnly : { false, true })
        {
            const int n = 1 << log2Size;
            SCOPED_TRACE (testing::Message() << "N = " << n << (firstHalfOnly ? ", first half only" : ""));
            const auto x = noise (n, false, 100u + (unsigned) log2Size);
            const auto exact = exactDft (x);
            std::vector<float> re ((size_t) n / 2 + 1), im ((size_t) n / 2 + 1);
            std::vector<kiss_fft_cpx> bins ((size_t) n / 2 + 1);
            // The input bins are the exact spectrum of known noise rounded to float. KissFFT gets
            // the same values before the imaginary parts of the two real bins are overwritten.
            for (int k = 0; k <= n / 2; ++k)
            {
                re[(size_t) k] = (float) exact[(size_t) k].real();
                im[(size_t) k] = (float) exact[(size_t) k].imag();
                bins[(size_t) k] = { re[(size_t) k], im[(size_t) k] };
            }
            // What the imaginary parts of the two real bins hold must not matter.
            im[0] = im[(size_t) n / 2] = 123.0f;

            RealFft fft;
            fft.prepare (n);
            // Prefilled with NaN so that every sample the call leaves unwritten is still NaN
            // afterwards.
            std::vector<float> out ((size_t) n, notANumber);
            fft.inverse (re.data(), im.data(), out.data(), firstHalfOnly);

            KissPlans kiss (n);
            std::vector<float> kissOut ((size_t) n);
            kiss_fftri (kiss.inverse, bins.data(), kissOut.data());

            const int written = firstHalfOnly ? n / 2 : n;
            double error = 0.0, kissError = 0.0;
            for (int i = 0; i < written; ++i)
            {
                // The inverse is unscaled, so applied to the DFT of x it gives n times x.
                const double want = (double) n * x[(size_t) i];
                error = std::max (error, std::abs (out[(size_t) i] - want));
                kissError = std::max (kissError, std::abs (kissOut[(size_t) i] - want));
            }
            // With firstHalfOnly the upper n/2 samples must stay untouched.
            for (int i = written; i < n; ++i)
                ASSERT_TRUE (std::isnan (out[(size_t) i])) << "wrote past the first half at " << i;
            // Dividing by n·norm puts this error on the same relative scale as the forward test's.
            error /= (double) n * norm (x);
            kissError /= (double) n * norm (x);
            EXPECT_LT (error, 1.5 * kissError + 1.0e-8);
            EXPECT_LT (error, 1.0e-7);
        }
    }
}

TEST (RealFft, AutocorrelationOfAZeroPaddedSignal)
{
    double worst = 0.0;
    for (int log2Size = smallestLog2; log2Size <= largestLog2; ++log2Size)
    {
        const int n = 1 << log2Size;
        SCOPED_TRACE (testing::Message() << "N = " << n);
        const auto x = noise (n, true, 200u + (unsigned) log2Size);
        auto input = x;
        // The upper half is poisoned: autocorrelate is handed only n/2 real samples and must treat
        // the rest as zero padding.
        std::fill (input.begin() + n / 2, input.end(), notANumber);

        RealFft fft;
        fft.prepare (n);
        std::vector<float> out ((size_t) n, notANumber);
        // out[lag] comes back as n times the lag sum, which the division by n below removes.
        fft.autocorrelate (input.data(), out.data());

        // N times sum x[i] x[i + lag]: the padding keeps every lag below N/2 from wrapping.
        const int signal = n / 2;
        // r0, the lag-zero energy, is the scale the error is measured against.
        double r0 = 0.0, error = 0.0;
        for (int i = 0; i < signal; ++i)
            r0 += (double) x[(size_t) i] * x[(size_t) i];
        for (int lag = 0; lag < signal; ++lag)
        {
            double r = 0.0;
            // For n = 32 there are 16 signal samples, and lag 15 has the single product
            // x[0]·x[15].
            for (int i = 0; i + lag < signal; ++i)
                r += (double) x[(size_t) i] * x[(size_t) (i + lag)];
            error = std::max (error, std::abs (out[(size_t) lag] / (double) n - r));
        }
        // Only lags below n/2 may be written; the rest must remain NaN.
        for (int i = signal; i < n; ++i)
            ASSERT_TRUE (std::isnan (out[(size_t) i])) << "wrote past the lags at " << i;
        EXPECT_LT (error / r0, 1.0e-6);
        worst = std::max (worst, error / r0);
    }
    // Reports the worst relative error over all sizes, next to the other figures the tests print.
    std::printf ("[ figures  ] largest autocorrelation error relative to the energy: %.2g\n", worst);
}
