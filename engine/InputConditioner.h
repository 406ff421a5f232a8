#pragma once

namespace vi1
{
// The front of the signal path: what may enter, and the 20 Hz DC blocker
// that conditions the mono analysis signal for the tracker and the divider.
struct InputConditioner
{
    // Input samples beyond +60 dBFS are no real signal: they are what an
    // upstream filter passes on its way to blowing up. Like NaN and infinity
    // they enter as silence, so no filter memory anywhere (DC blocker,
    // tracker, tone cascades, output high-pass) can overflow or be poisoned.
    static constexpr float largestInputMagnitude = 1000.0f;

    static float admit (float x) noexcept
    {
        return x <= largestInputMagnitude && x >= -largestInputMagnitude ? x : 0.0f;  // false for NaN
    }

    // Sets the blocker's coefficient for sample rate fs and clears it.
    void prepare (double sampleRate) noexcept;

    // One sample of the mono analysis signal m; returns it DC-blocked.
    float process (float m) noexcept
    {
        const float y = coefficient * (m + previousOutput - previousInput);
        previousOutput = y;
        previousInput = m;
        return y;
    }

    float coefficient = 0.0f;
    float previousOutput = 0.0f, previousInput = 0.0f;
};

}  // namespace vi1
