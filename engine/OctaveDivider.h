#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vi1
{
// Pitch-synchronous delay-line divider: the analysis signal is written into a
// ring and two read heads play it back at half and quarter speed. When a head
// has fallen two periods behind it jumps forward by exactly one detected
// period, a splice that is seamless for a periodic signal.
struct OctaveDivider
{
    std::vector<float> ring;  // history of y, ringMask + 1 entries
    int32_t ringMask = 0;     // ring length - 1; the length is a power of two >= 0.2 s
    int32_t writeIndex = 0;   // next slot
    float delay1 = 0.0f;      // read delay of the one-octave head, samples
    float delay2 = 0.0f;      // read delay of the two-octave head, samples
    float voicedFade = 0.0f;  // 0 ... 1 onset fade

    // Sizes and clears the ring for sample rate fs. Allocates.
    void prepare (double fs);

    void write (float y) noexcept
    {
        ring[(size_t) writeIndex] = y;
        writeIndex = (writeIndex + 1) & ringMask;
    }

    // Linear-interpolated read d samples behind writeIndex (d = 1 is the
    // newest sample); d is clamped into the ring.
    float readDelayed (float d) const noexcept
    {
        const auto length = (float) (ringMask + 1);
        const float clamped = d < 0.0f ? 0.0f : std::min (d, length - 2.0f);
        float p = (float) writeIndex - clamped;
        if (p < 0.0f)
            p += length;

        // p >= 0 here, where truncation is floor.
        const auto whole = (int32_t) p;
        const int32_t i = whole & ringMask;
        const float t = p - (float) whole;
        return (1.0f - t) * ring[(size_t) i] + t * ring[(size_t) ((i + 1) & ringMask)];
    }

    // Onset fade and read heads for one sample, after write(). period is the
    // detected period in samples (0 when unvoiced). Inline: it runs every
    // sample inside the generator's step.
    void stepHeads (float period, float clarity, float& raw1, float& raw2) noexcept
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

    static constexpr float shortestPeriod = 8.0f;  // samples; shorter periods are not divided
    static constexpr float fadeOnClarity = 0.4f;
    static constexpr float fadeCoefficient = 0.0025f;  // per sample, whatever the rate: 63 % in 400 samples
    static constexpr float silentFade = 0.0005f;
    static constexpr float octaveHeadSpeed = 0.5f;      // delay growth per sample: plays at half speed
    static constexpr float twoOctaveHeadSpeed = 0.75f;  // plays at quarter speed
};

}  // namespace vi1
