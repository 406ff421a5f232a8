#include "FastNsdf.h"

#include <algorithm>
#include <cmath>

namespace vi1
{
namespace
{
constexpr double energyFloor = 1.0e-12;  // below this a lag carries no signal

// A transform's rounding error in a correlation is about one float ulp of
// the energy it transformed. A lag whose own energy is below this share of
// that would see the error magnified past about 1e-5 in its NSDF.
constexpr double accurateEnergyShare = 0.012;

// Direct sums are the last resort: at most this many products per analysis
// (a few microseconds), spent on the shortest overlaps first.
constexpr long directPairBudget = 2048;

// sum of x[i] * x[i + tau] for i < count, four partial sums in double.
double directCorrelation (const float* x, int tau, int count) noexcept
{
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        s0 += (double) x[i] * x[i + tau];
        s1 += (double) x[i + 1] * x[i + 1 + tau];
        s2 += (double) x[i + 2] * x[i + 2 + tau];
        s3 += (double) x[i + 3] * x[i + 3 + tau];
    }
    for (; i < count; ++i)
        s0 += (double) x[i] * x[i + tau];
    return (s0 + s1) + (s2 + s3);
}

}  // namespace

void FastNsdf::prepare (int length)
{
    const int wholeSize = std::max (2 * length, RealFft::smallestSize);
    const int quartersSize = std::max (length / 2, RealFft::smallestSize);
    if (length != windowLength || whole.size() != wholeSize)
    {
        windowLength = length;
        whole.prepare (wholeSize);
        quarters.prepare (quartersSize);
        correlation.assign ((size_t) wholeSize / 2, 0.0f);
        quarterA.assign ((size_t) quartersSize / 2, 0.0f);
        quarterB.assign ((size_t) quartersSize / 2, 0.0f);
        for (auto* bins : { &spectrumARe, &spectrumAIm, &spectrumBRe, &spectrumBIm })
            bins->assign ((size_t) quartersSize / 2 + 1, 0.0f);
        quarterCorrelation.assign ((size_t) quartersSize / 2, 0.0f);
        prefixEnergy.assign ((size_t) length + 1, 0.0);
    }
    timeBuffer.assign ((size_t) wholeSize / 2, 0.0f);
}

void FastNsdf::correlateEndQuarters() noexcept
{
    const int q = windowLength / 4;
    const float* x = timeBuffer.data();
    // The rest stays zero: it is the padding.
    std::copy (x, x + q, quarterA.begin());
    std::copy (x + 3 * q, x + 4 * q, quarterB.begin());

    quarters.forward (quarterA.data(), spectrumARe.data(), spectrumAIm.data(), true);
    quarters.forward (quarterB.data(), spectrumBRe.data(), spectrumBIm.data(), true);

    // conj (A) B transforms back to sum_i A_i B_{i+d}.
    float* ar = spectrumARe.data();
    float* ai = spectrumAIm.data();
    const float* br = spectrumBRe.data();
    const float* bi = spectrumBIm.data();
    for (size_t k = 0; k < spectrumARe.size(); ++k)
    {
        const float re = ar[k] * br[k] + ai[k] * bi[k];
        ai[k] = ar[k] * bi[k] - ai[k] * br[k];
        ar[k] = re;
    }

    quarters.inverse (ar, ai, quarterCorrelation.data(), true);
}

void FastNsdf::compute (int minLag, int maxLag, float* nsdf) noexcept
{
    const int w = windowLength;
    const int q = w / 4;
    const float* x = timeBuffer.data();

    double running = 0.0;
    prefixEnergy[0] = 0.0;
    for (int i = 0; i < w; ++i)
    {
        running += (double) x[i] * (double) x[i];
        prefixEnergy[(size_t) i + 1] = running;
    }
    const double total = running;

    // Every lag's energy is at most twice the window's: a silent window needs
    // no transform at all.
    if (2.0 * total <= energyFloor)
    {
        std::fill (nsdf + minLag, nsdf + maxLag + 1, 0.0f);
        return;
    }

    whole.autocorrelate (x, correlation.data());

    // Lags longer than the span of non-zero samples pair every sample with a
    // zero: their correlation is exactly 0, not the transform's rounding noise.
    // (Windows that are partly digital silence are common: the start of
    // playback, the end of a note.)
    int firstNonZero = 0, lastNonZero = w - 1;
    while (x[firstNonZero] == 0.0f)
        ++firstNonZero;
    while (x[lastNonZero] == 0.0f)
        --lastNonZero;
    const int longestCorrelatedLag = lastNonZero - firstNonZero;

    const double wholeScale = 1.0 / (double) whole.size();  // the inverse transforms do not normalise
    const double quarterScale = 1.0 / (double) quarters.size();
    const double quarterEnergy = prefixEnergy[(size_t) q] + (total - prefixEnergy[(size_t) (3 * q)]);
    bool quartersReady = false;
    long directPairsLeft = directPairBudget;

    // From the longest lag down, so the direct budget goes to the shortest overlaps.
    for (int tau = maxLag; tau >= minLag; --tau)
    {
        const int count = w - tau;
        if (count < 1 || tau > longestCorrelatedLag)
        {
            nsdf[tau] = 0.0f;
            continue;
        }

        const double energy = prefixEnergy[(size_t) count] + (total - prefixEnergy[(size_t) tau]);
        if (energy <= energyFloor)
        {
            nsdf[tau] = 0.0f;
            continue;
        }

        double r = (double) correlation[(size_t) tau] * wholeScale;
        if (energy < accurateEnergyShare * total && tau >= 3 * q)
        {
            if (energy < accurateEnergyShare * quarterEnergy && directPairsLeft >= count)
            {
                r = directCorrelation (x, tau, count);
                directPairsLeft -= count;
            }
            else
            {
                if (! quartersReady)
                {
                    correlateEndQuarters();
                    quartersReady = true;
                }
                r = (double) quarterCorrelation[(size_t) (tau - 3 * q)] * quarterScale;
            }
        }
        nsdf[tau] = (float) (2.0 * r / energy);
    }
}

}  // namespace vi1
