#include "FastNsdf.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>

static_assert (sizeof (kiss_fft_cpx) == 2 * sizeof (float), "spectrum is stored as float pairs");

namespace
{
constexpr double energyFloor = 1.0e-12;  // below this a lag carries no signal

// The transform's rounding error in r is about one float ulp of the window's
// total energy. A lag whose own energy is below this share of the total would
// see that error magnified past 1e-5 in its NSDF, so its correlation is summed
// directly instead. Only short overlaps (up to a quarter window) qualify,
// which bounds the extra work to a few microseconds even in the worst case.
constexpr double refineEnergyShare = 0.012;
constexpr int refineOverlapDivisor = 4;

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
} // namespace

FastNsdf::~FastNsdf()
{
    release();
}

void FastNsdf::release() noexcept
{
    if (forward != nullptr)
        kiss_fftr_free (forward);
    if (inverse != nullptr)
        kiss_fftr_free (inverse);
    forward = inverse = nullptr;
}

void FastNsdf::prepare (int length)
{
    if (length == windowLength && forward != nullptr)
    {
        std::fill (timeBuffer.begin(), timeBuffer.end(), 0.0f);
        return;
    }

    release();
    windowLength = length;
    fftSize = 2 * length;
    forward = kiss_fftr_alloc (fftSize, 0, nullptr, nullptr);
    inverse = kiss_fftr_alloc (fftSize, 1, nullptr, nullptr);
    timeBuffer.assign ((size_t) fftSize, 0.0f);
    spectrum.assign ((size_t) fftSize + 2, 0.0f);
    correlation.assign ((size_t) fftSize, 0.0f);
    prefixEnergy.assign ((size_t) length + 1, 0.0);
}

void FastNsdf::compute (int minLag, int maxLag, float* nsdf) noexcept
{
    const int w = windowLength;
    const float* x = timeBuffer.data();

    double running = 0.0;
    prefixEnergy[0] = 0.0;
    for (int i = 0; i < w; ++i)
    {
        running += (double) x[i] * (double) x[i];
        prefixEnergy[(size_t) i + 1] = running;
    }

    // Every lag's energy is at most twice the window's: a silent window needs
    // no transform at all.
    if (2.0 * running <= energyFloor)
    {
        std::fill (nsdf + minLag, nsdf + maxLag + 1, 0.0f);
        return;
    }

    // The upper half of timeBuffer stays zero: it is the padding.
    auto* bins = reinterpret_cast<kiss_fft_cpx*> (spectrum.data());
    kiss_fftr (forward, x, bins);
    for (int k = 0; k <= fftSize / 2; ++k)
    {
        bins[k].r = bins[k].r * bins[k].r + bins[k].i * bins[k].i;
        bins[k].i = 0.0f;
    }
    kiss_fftri (inverse, bins, correlation.data());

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

    const double scale = 1.0 / (double) fftSize;  // kiss_fftri does not normalise
    const double total = prefixEnergy[(size_t) w];
    const double refineBelow = refineEnergyShare * total;
    const int longestRefinedOverlap = w / refineOverlapDivisor;
    for (int tau = minLag; tau <= maxLag; ++tau)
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

        const double r = (energy < refineBelow && count <= longestRefinedOverlap)
                             ? directCorrelation (x, tau, count)
                             : (double) correlation[(size_t) tau] * scale;
        nsdf[tau] = (float) (2.0 * r / energy);
    }
}
