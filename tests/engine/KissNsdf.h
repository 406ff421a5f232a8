/*
 * Computes the normalised square difference function of one window of W samples over a range of
 * lags, as the reference that renders using the engine's FFT are compared against. The caller
 * writes the window's W samples through window(), then calls compute. compute builds prefix
 * energies, gets every lag's autocorrelation from one 2W real transform of the zero-padded window,
 * and for quiet lags in the last quarter replaces it with a direct sum or a correlation of the
 * first and last quarters. All plans and buffers are made once in the constructor and reused by
 * each call.
 */
#pragma once

#include <kiss_fftr.h>

#include <algorithm>
#include <vector>

namespace vi1
{
// The tracker's NSDF as the engine computed it before it had an FFT of its
// own: KissFFT's scalar transforms, the window zero-padded to 2W, the end
// quarters transformed on their own for the quiet long lags and direct sums
// as the last resort, all in the order of that code. The reference that
// renders with the engine's FFT are compared against (kept as it was: do not
// improve it).
class KissNsdf
{
public:
    // For W = 1024 the whole plans are 2048 points; each quarter of 256 samples is zero-padded to
    // 512, giving 257 bins. The second half of timeBuffer starts at zero and nothing writes it, so
    // it stays the padding.
    explicit KissNsdf (int length)
        : w (length)
        , whole (2 * length)
        , quarters (length / 2)
        , timeBuffer ((size_t) (2 * length), 0.0f)
        , spectrum ((size_t) length + 1)
        , correlation ((size_t) (2 * length))
        , quarterA ((size_t) (length / 2), 0.0f)
        , quarterB ((size_t) (length / 2), 0.0f)
        , spectrumA ((size_t) (length / 4 + 1))
        , spectrumB ((size_t) (length / 4 + 1))
        , quarterCorrelation ((size_t) (length / 2))
        , prefixEnergy ((size_t) length + 1)
    {
    }

    // Only the first W floats are the window; the W after them must stay zero.
    float* window() noexcept { return timeBuffer.data(); }

    void compute (int minLag, int maxLag, float* nsdf)
    {
        constexpr double energyFloor = 1.0e-12, accurateEnergyShare = 0.012;
        // At most 2048 products per call go to direct sums. Lags are visited from the longest
        // down, so the budget goes to the shortest overlaps first.
        constexpr long directPairBudget = 2048;
        const int q = w / 4;
        const float* x = timeBuffer.data();

        // prefixEnergy[i] is the energy of the first i samples, so the energy of any head or tail
        // is one lookup or one subtraction.
        double running = 0.0;
        prefixEnergy[0] = 0.0;
        for (int i = 0; i < w; ++i)
        {
            running += (double) x[i] * (double) x[i];
            prefixEnergy[(size_t) i + 1] = running;
        }
        const double total = running;
        // A silent window gives 0 at every requested lag, and neither transform runs.
        if (2.0 * total <= energyFloor)
        {
            std::fill (nsdf + minLag, nsdf + maxLag + 1, 0.0f);
            return;
        }

        // After squaring the magnitudes and inverting, correlation[tau] is 2W times the sum of
        // x[i]·x[i+tau], because KissFFT's inverse is unscaled. The division by 2W below removes
        // that factor.
        kiss_fftr (whole.forward, x, spectrum.data());
        for (auto& b : spectrum)
            b = { b.r * b.r + b.i * b.i, 0.0f };
        kiss_fftri (whole.inverse, spectrum.data(), correlation.data());

        // Total energy above the floor means some sample is nonzero, so both scans stop inside the
        // window. Lags beyond their distance pair no two nonzero samples.
        int firstNonZero = 0, lastNonZero = w - 1;
        while (x[firstNonZero] == 0.0f)
            ++firstNonZero;
        while (x[lastNonZero] == 0.0f)
            --lastNonZero;
        const int longestCorrelatedLag = lastNonZero - firstNonZero;

        // Energy of the first and last quarters, the only samples that a lag of at least 3W/4
        // multiplies together.
        const double quarterEnergy = prefixEnergy[(size_t) q] + (total - prefixEnergy[(size_t) (3 * q)]);
        bool quartersReady = false;
        long directPairsLeft = directPairBudget;
        for (int tau = maxLag; tau >= minLag; --tau)
        {
            const int count = w - tau;
            // The lag's denominator: for W = 1024 and tau = 900, count is 124 and energy is
            // prefixEnergy[124] + total − prefixEnergy[900].
            const double energy = count < 1 ? 0.0 : prefixEnergy[(size_t) count] + (total - prefixEnergy[(size_t) tau]);
            if (count < 1 || tau > longestCorrelatedLag || energy <= energyFloor)
            {
                nsdf[tau] = 0.0f;
                continue;
            }

            double r = (double) correlation[(size_t) tau] / (double) (2 * w);
            // A quiet lag in the last quarter gets a direct sum if it is quiet against the
            // quarters too and the budget covers its count. Otherwise it takes the quarter
            // correlation.
            if (energy < accurateEnergyShare * total && tau >= 3 * q)
            {
                if (energy < accurateEnergyShare * quarterEnergy && directPairsLeft >= count)
                {
                    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
                    int i = 0;
                    // The four accumulators and their fixed combining order set the rounding that
                    // results are compared against.
                    for (; i + 4 <= count; i += 4)
                    {
                        s0 += (double) x[i] * x[i + tau];
                        s1 += (double) x[i + 1] * x[i + 1 + tau];
                        s2 += (double) x[i + 2] * x[i + 2 + tau];
                        s3 += (double) x[i + 3] * x[i + 3 + tau];
                    }
                    for (; i < count; ++i)
                        s0 += (double) x[i] * x[i + tau];
                    r = (s0 + s1) + (s2 + s3);
                    directPairsLeft -= count;
                }
                else
                {
                    if (! quartersReady)
                    {
                        correlateEndQuarters();
                        quartersReady = true;
                    }
                    // The index is tau − 3q, e.g. 900 − 768 = 132. Dividing by 2q undoes the
                    // unscaled W/2-point inverse, giving the same sum x[i]·x[i+tau] that the
                    // direct path computes.
                    r = (double) quarterCorrelation[(size_t) (tau - 3 * q)] / (double) (2 * q);
                }
            }
            nsdf[tau] = (float) (2.0 * r / energy);
        }
    }

private:
    // Owns one forward and one inverse real plan and frees both; copying is deleted so no two
    // objects free the same plans.
    struct Plans
    {
        kiss_fftr_cfg forward, inverse;
        explicit Plans (int n)
            : forward (kiss_fftr_alloc (n, 0, nullptr, nullptr)), inverse (kiss_fftr_alloc (n, 1, nullptr, nullptr))
        {
        }
        ~Plans()
        {
            kiss_fftr_free (forward);
            kiss_fftr_free (inverse);
        }
        Plans (const Plans&) = delete;
        Plans& operator= (const Plans&) = delete;
    };

    void correlateEndQuarters()
    {
        const int q = w / 4;
        const float* x = timeBuffer.data();
        std::copy (x, x + q, quarterA.begin());
        std::copy (x + 3 * q, x + 4 * q, quarterB.begin());
        kiss_fftr (quarters.forward, quarterA.data(), spectrumA.data());
        kiss_fftr (quarters.forward, quarterB.data(), spectrumB.data());
        for (size_t k = 0; k < spectrumA.size(); ++k)
        {
            const auto a = spectrumA[k], b = spectrumB[k];
            // conj(a)·b, whose inverse gives the sum of quarterA[i]·quarterB[i+m], i.e.
            // x[i]·x[3q+i+m].
            spectrumA[k] = { a.r * b.r + a.i * b.i, a.r * b.i - a.i * b.r };
        }
        kiss_fftri (quarters.inverse, spectrumA.data(), quarterCorrelation.data());
    }

    int w;
    Plans whole, quarters;
    std::vector<float> timeBuffer;
    std::vector<kiss_fft_cpx> spectrum;
    std::vector<float> correlation;
    std::vector<float> quarterA, quarterB;
    std::vector<kiss_fft_cpx> spectrumA, spectrumB;
    std::vector<float> quarterCorrelation;
    std::vector<double> prefixEnergy;
};

}  // namespace vi1
