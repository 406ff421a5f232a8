#include "OctaveDivider.h"

#include <algorithm>
#include <cmath>

namespace vi1
{
namespace
{
constexpr double ringSeconds = 0.2;     // holds two periods of the lowest estimate (12.5 Hz)
constexpr float shortestPeriod = 8.0f;  // samples; shorter periods are not divided
constexpr float fadeOnClarity = 0.4f;
constexpr float fadeCoefficient = 0.0025f;  // per sample, whatever the rate: 63 % in 400 samples
constexpr float silentFade = 0.0005f;
constexpr float octaveHeadSpeed = 0.5f;      // delay growth per sample: plays at half speed
constexpr float twoOctaveHeadSpeed = 0.75f;  // plays at quarter speed
}  // namespace

void OctaveDivider::prepare (double fs)
{
    const auto needed = (int32_t) std::ceil (ringSeconds * fs);
    int32_t length = 1;
    while (length < needed)
        length <<= 1;

    ring.assign ((size_t) length, 0.0f);
    ringMask = length - 1;
    writeIndex = 0;
    delay1 = delay2 = 0.0f;
    voicedFade = 0.0f;
}

float OctaveDivider::readDelayed (float d) const noexcept
{
    const auto length = (float) (ringMask + 1);
    const float clamped = d < 0.0f ? 0.0f : std::min (d, length - 2.0f);
    float p = (float) writeIndex - clamped;
    if (p < 0.0f)
        p += length;

    const int32_t i = ((int32_t) p) & ringMask;
    const float t = p - std::floor (p);
    return (1.0f - t) * ring[(size_t) i] + t * ring[(size_t) ((i + 1) & ringMask)];
}

void OctaveDivider::stepHeads (float period, float clarity, float& raw1, float& raw2) noexcept
{
    const float target = (period > shortestPeriod && clarity > fadeOnClarity) ? 1.0f : 0.0f;
    voicedFade += (target - voicedFade) * fadeCoefficient;

    if (period < shortestPeriod || voicedFade < silentFade)
    {
        raw1 = raw2 = 0.0f;
        delay1 = delay2 = period > shortestPeriod ? period : 0.0f;
        return;
    }

    const float twoPeriods = 2.0f * period;
    if (delay1 < period || delay1 >= twoPeriods)
        delay1 = period;
    if (delay2 < period || delay2 >= twoPeriods)
        delay2 = period;

    delay1 += octaveHeadSpeed;
    if (delay1 >= twoPeriods)
        delay1 -= period;
    raw1 = readDelayed (delay1) * voicedFade;

    delay2 += twoOctaveHeadSpeed;
    if (delay2 >= twoPeriods)
        delay2 -= period;
    raw2 = readDelayed (delay2) * voicedFade;
}

}  // namespace vi1
