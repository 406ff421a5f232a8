#include "PitchTracker.h"

#include "ControlLaws.h"
#include "Simd.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vi1
{
namespace
{
constexpr double highestPitchHz = 500.0;
constexpr double lowestPitchHz = 25.0;
constexpr double hopSeconds = 0.01;
constexpr int32_t minimumHop = 64;
constexpr float defaultClarityThreshold = 0.55f;

constexpr int maxRecordedMaxima = 16;
constexpr float choiceRatio = 0.93f;                   // first key maximum this close to the best wins
constexpr float rejectDecay = 0.85f;                   // clarity decay per hop without an estimate
constexpr float outlierDecay = 0.7f;                   // clarity decay for a frame far from the learned pitch
constexpr float glideKeep = 0.6f, glideWeight = 0.4f;  // old and new share of the estimate within a note
constexpr float glideLow = 0.69f, glideHigh = 1.45f;   // ratio band that glides instead of jumping

// Octave correction against the learned pitch: ratio bands of about an
// octave too high and too low, and the bands too far off to be believed.
constexpr float octaveHighLow = 1.7f, octaveHighHigh = 2.3f;
constexpr float octaveLowLow = 0.43f, octaveLowHigh = 0.59f;
constexpr float implausiblyHigh = 5.0f, implausiblyLow = 0.2f;
constexpr float strongSubharmonic = 0.5f;  // share of the chosen peak the other lag must exceed

// Profile application: look up to 3x the highest learned pitch and down to
// half the lowest; profiles without a usable pitch leave the range alone.
constexpr float shortestLearnedPeriodFactor = 3.0f;
constexpr float longestLearnedPeriodFactor = 0.5f;
constexpr float smallestUsableF0 = 5.0f;
constexpr float smallestExpectedF0 = 10.0f;

int32_t nextPowerOfTwo (int32_t n) noexcept
{
    int32_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}
}  // namespace

void PitchTracker::prepare (double fs)
{
    sampleRate = fs;
    baseMinLag = std::max<int32_t> (2, (int32_t) std::floor (fs / highestPitchHz));
    minLag = baseMinLag;
    baseMaxLag = (int32_t) std::ceil (fs / lowestPitchHz);
    maxLag = baseMaxLag;
    ringSize = nextPowerOfTwo (2 * baseMaxLag);
    ringMask = ringSize - 1;
    ring.assign ((size_t) ringSize, 0.0f);
    nsdf.assign ((size_t) baseMaxLag + 1, 0.0f);
    writeIndex = 0;
    hopCounter = 0;
    hopSize = std::max<int32_t> (minimumHop, (int32_t) std::floor (hopSeconds * fs));
    f0Hz = 0.0f;
    clarity = 0.0f;
    clarityThreshold = defaultClarityThreshold;
    expectedF0 = 0.0f;
    fastNsdf.prepare (windowLength());
}

void PitchTracker::applyProfile (const OctaverProfile& p) noexcept
{
    const double fs = sampleRate;
    if (p.f0_min > smallestUsableF0 && p.f0_max > p.f0_min)
    {
        const int32_t lo =
            std::max (baseMinLag, (int32_t) std::floor (fs / (double) (shortestLearnedPeriodFactor * p.f0_max)));
        const int32_t hi =
            std::min (baseMaxLag, (int32_t) std::ceil (fs / (double) (longestLearnedPeriodFactor * p.f0_min)));
        if (lo < hi)
        {
            minLag = lo;
            maxLag = hi;
        }
    }

    expectedF0 = p.f0_median > smallestExpectedF0 ? p.f0_median : 0.0f;
    clarityThreshold = ControlLaws::learnedClarityThreshold (p);
}

void PitchTracker::copyWindow (float* dest) const noexcept
{
    const int32_t w = windowLength();
    const int32_t start = (writeIndex + ringSize - w) & ringMask;
    const int32_t firstPart = std::min (w, ringSize - start);
    std::memcpy (dest, ring.data() + start, sizeof (float) * (size_t) firstPart);
    std::memcpy (dest + firstPart, ring.data(), sizeof (float) * (size_t) (w - firstPart));
}

void PitchTracker::analyse() noexcept
{
    copyWindow (fastNsdf.window());
    fastNsdf.compute (minLag, maxLag, nsdf.data());
    pickPitch();
}

void PitchTracker::pickPitch() noexcept
{
    const float* d = nsdf.data();

    // Start after the first rising zero crossing, so the peak around lag 0
    // is never taken for a period.
    int32_t from = minLag;
    for (int32_t k = minLag; k < maxLag; ++k)
    {
        if (d[k] < 0.0f && d[k + 1] >= 0.0f)
        {
            from = k + 1;
            break;
        }
    }

    int32_t lags[maxRecordedMaxima];
    float values[maxRecordedMaxima];
    int numRecorded = 0;
    float best = 0.0f;

    auto keyMaximum = [&] (int32_t l) noexcept
    {
        if (numRecorded < maxRecordedMaxima)
        {
            lags[numRecorded] = l;
            values[numRecorded] = d[l];
            ++numRecorded;
        }
        best = std::max (best, d[l]);
    };

    // A key maximum rises above the lag before, does not fall below the lag
    // after, and is positive: tested for four lags at once, taken in order.
    constexpr int lanes = 4;
    const Simd::Float4 zero = Simd::broadcast (0.0f);
    int32_t l = from + 1;
    for (; l + lanes <= maxLag; l += lanes)
    {
        const Simd::Float4 here = Simd::load (d + l);
        const int found = Simd::greaterMask (here, Simd::load (d + l - 1))
                          & Simd::greaterOrEqualMask (here, Simd::load (d + l + 1)) & Simd::greaterMask (here, zero);
        for (int i = 0; found != 0 && i < lanes; ++i)
            if ((found & (1 << i)) != 0)
                keyMaximum (l + i);
    }
    for (; l < maxLag; ++l)
        if (d[l] > d[l - 1] && d[l] >= d[l + 1] && d[l] > 0.0f)
            keyMaximum (l);

    if (numRecorded == 0 || best < clarityThreshold)
    {
        clarity = rejectDecay * clarity;
        return;
    }

    int chosen = 0;
    for (int i = 0; i < numRecorded; ++i)
    {
        if (values[i] >= choiceRatio * best)
        {
            chosen = i;
            break;
        }
    }

    const int32_t lag = lags[chosen];
    const float peak = values[chosen];

    float x = (float) lag;
    if (minLag < lag && lag < maxLag)
    {
        const float curvature = d[lag - 1] - 2.0f * d[lag] + d[lag + 1];
        if (std::abs (curvature) > 1.0e-12f)
            x = (float) lag + 0.5f * (d[lag - 1] - d[lag + 1]) / curvature;
    }

    float f = x > 0.0f ? (float) (sampleRate / (double) x) : 0.0f;

    if (expectedF0 > 0.0f && f > 0.0f)
    {
        const float ratio = f / expectedF0;
        if (ratio > octaveHighLow && ratio < octaveHighHigh)
        {
            // About an octave too high: trust the double lag if it is strong.
            if (2 * lag <= maxLag && d[2 * lag] > strongSubharmonic * peak)
                f = 0.5f * f;
        }
        else if (ratio > octaveLowLow && ratio < octaveLowHigh)
        {
            // About an octave too low: trust the half lag if it is strong.
            const int32_t half = lag / 2;
            if (half >= minLag && d[half] > strongSubharmonic * peak)
                f = 2.0f * f;
        }
        else if (ratio > implausiblyHigh || ratio < implausiblyLow)
        {
            clarity = outlierDecay * clarity;
            return;
        }
    }

    if (f0Hz > 0.0f && f / f0Hz >= glideLow && f / f0Hz <= glideHigh)
        f0Hz = glideKeep * f0Hz + glideWeight * f;
    else
        f0Hz = f;

    clarity = peak;
}

}  // namespace vi1
