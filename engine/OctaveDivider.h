#pragma once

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
    float readDelayed (float d) const noexcept;

    // Onset fade and read heads for one sample, after write(). period is the
    // detected period in samples (0 when unvoiced).
    void stepHeads (float period, float clarity, float& raw1, float& raw2) noexcept;
};

}  // namespace vi1
