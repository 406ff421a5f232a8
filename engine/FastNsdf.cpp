#include "FastNsdf.h"

#include "Simd.h"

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

// prefix[i] = sum of x[j]^2 over j < i, i = 0 ... w, in double (where each
// square is exact); returns the window's energy. The window is summed as
// eight parts side by side, so that the additions do not wait on one
// another, and each part is then carried on from the total of the parts
// before it. The sums never decrease along the window, so neither does any
// difference of them.
double prefixEnergies (const float* x, int w, double* prefix) noexcept
{
    constexpr int parts = 8;
    prefix[0] = 0.0;
    if (w % parts != 0)
    {
        double running = 0.0;
        for (int i = 0; i < w; ++i)
        {
            running += (double) x[i] * (double) x[i];
            prefix[i + 1] = running;
        }
        return running;
    }

    const int length = w / parts;
    double running[parts] = {};
    for (int i = 0; i < length; ++i)
    {
        for (int p = 0; p < parts; ++p)
        {
            const double s = x[p * length + i];
            running[p] += s * s;
            prefix[p * length + i + 1] = running[p];
        }
    }
    double carried = running[0];
    for (int p = 1; p < parts; ++p)
    {
        double* part = prefix + p * length + 1;
        for (int i = 0; i < length; ++i)
            part[i] += carried;
        carried += running[p];
    }
    return carried;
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
    const double* prefix = prefixEnergy.data();
    const double total = prefixEnergies (x, w, prefixEnergy.data());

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
    // playback, the end of a note.) Lags without pairs read 0 too.
    int firstNonZero = 0, lastNonZero = w - 1;
    while (x[firstNonZero] == 0.0f)
        ++firstNonZero;
    while (x[lastNonZero] == 0.0f)
        --lastNonZero;
    const int lastCorrelated = std::min ({ maxLag, lastNonZero - firstNonZero, w - 1 });
    for (int tau = std::max (minLag, lastCorrelated + 1); tau <= maxLag; ++tau)
        nsdf[tau] = 0.0f;

    // Every correlated lag from the whole transform, four at a time:
    // 2 r / e in float (e summed in double first), 0 where e is at or below
    // the floor. The scale 2 / N is a power of two.
    auto energyAt = [prefix, total, w] (int tau) noexcept { return prefix[w - tau] + (total - prefix[tau]); };
    const float* r = correlation.data();
    const Simd::Float4 rScale = Simd::broadcast (2.0f / (float) whole.size());
    const Simd::Float4 floor = Simd::broadcast ((float) energyFloor);
    int tau = minLag;
    for (; tau + 3 <= lastCorrelated; tau += 4)
    {
        const Simd::Float4 e = Simd::make ((float) energyAt (tau), (float) energyAt (tau + 1),
                                           (float) energyAt (tau + 2), (float) energyAt (tau + 3));
        Simd::store (nsdf + tau, Simd::whereGreater (e, floor, rScale * Simd::load (r + tau) / e));
    }
    for (; tau <= lastCorrelated; ++tau)
    {
        const auto e = (float) energyAt (tau);
        nsdf[tau] = e > (float) energyFloor ? 2.0f / (float) whole.size() * r[tau] / e : 0.0f;
    }

    // The quiet long lags again, from the end quarters or summed directly, in
    // double. Energies grow towards shorter lags, so they end where a lag's
    // energy is a fair share of the window's; from the longest lag down, so
    // the direct budget goes to the shortest overlaps.
    const double quarterScale = 1.0 / (double) quarters.size();  // the inverse transforms do not normalise
    const double quarterEnergy = prefix[q] + (total - prefix[3 * q]);
    bool quartersReady = false;
    long directPairsLeft = directPairBudget;
    for (tau = lastCorrelated; tau >= std::max (minLag, 3 * q); --tau)
    {
        const double energy = energyAt (tau);
        if (energy >= accurateEnergyShare * total)
            break;
        if (energy <= energyFloor)
            continue;

        const int count = w - tau;
        double correlated = 0.0;
        if (energy < accurateEnergyShare * quarterEnergy && directPairsLeft >= count)
        {
            correlated = directCorrelation (x, tau, count);
            directPairsLeft -= count;
        }
        else
        {
            if (! quartersReady)
            {
                correlateEndQuarters();
                quartersReady = true;
            }
            correlated = (double) quarterCorrelation[(size_t) (tau - 3 * q)] * quarterScale;
        }
        nsdf[tau] = (float) (2.0 * correlated / energy);
    }
}

}  // namespace vi1
