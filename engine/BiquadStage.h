#pragma once

namespace vi1
{
// One second-order low-pass section of a sub voice's tone cascade: RBJ
// cookbook coefficients (normalised so that a0 = 1), Direct Form I memories.
struct BiquadStage
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;

    // The terms are summed in this order on purpose: it is part of the
    // filter's exact numerical definition.
    float process (float x) noexcept
    {
        const float out = b1 * x1 + b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = out;
        return out;
    }

    void clearMemories() noexcept { x1 = x2 = y1 = y2 = 0.0f; }
};

// Designs `stage` as an RBJ low-pass at fc Hz with quality q, in double
// precision. fc is clamped to 10 Hz ... 0.45 fs. The memories are left alone,
// so a redesign while running does not click.
void designLowPass (BiquadStage& stage, double fc, double q, double sampleRate) noexcept;

}  // namespace vi1
