#include "FastNsdf.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>

static_assert (sizeof (kiss_fft_cpx) == 2 * sizeof (float), "spectrum is stored as float pairs");

namespace
{
constexpr double energyFloor = 1.0e-12;  // below this a lag carries no signal
}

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

    const double scale = 1.0 / (double) fftSize;  // kiss_fftri does not normalise
    const double total = prefixEnergy[(size_t) w];
    for (int tau = minLag; tau <= maxLag; ++tau)
    {
        const int count = w - tau;
        if (count < 1)
        {
            nsdf[tau] = 0.0f;
            continue;
        }

        const double energy = prefixEnergy[(size_t) count] + (total - prefixEnergy[(size_t) tau]);
        nsdf[tau] = energy > energyFloor
                        ? (float) (2.0 * (double) correlation[(size_t) tau] * scale / energy)
                        : 0.0f;
    }
}
