#pragma once

#include "BiquadStage.h"
#include "Simd.h"

namespace vi1
{
// One stage of both sub voices' cascades at once, each voice in a lane of
// its own (lane 0 SUB 1, lane 1 SUB 2; lanes 2 and 3 idle). The voices are
// independent, so running them side by side halves the work of the tone
// filters. Each lane computes exactly BiquadStage::process: the same
// operations in the same order, so a voice is bit for bit what its scalar
// cascade would give.
struct BiquadLanes
{
    Simd::Float4 b0 = Simd::broadcast (1.0f), b1 = Simd::broadcast (0.0f), b2 = Simd::broadcast (0.0f);
    Simd::Float4 a1 = Simd::broadcast (0.0f), a2 = Simd::broadcast (0.0f);
    Simd::Float4 x1 = Simd::broadcast (0.0f), x2 = Simd::broadcast (0.0f);
    Simd::Float4 y1 = Simd::broadcast (0.0f), y2 = Simd::broadcast (0.0f);

    // Takes over the coefficients of SUB 1's and SUB 2's stage; the memories
    // are left alone, as a redesign leaves them.
    void setCoefficients (const BiquadStage& sub1, const BiquadStage& sub2) noexcept
    {
        b0 = Simd::make (sub1.b0, sub2.b0, 0.0f, 0.0f);
        b1 = Simd::make (sub1.b1, sub2.b1, 0.0f, 0.0f);
        b2 = Simd::make (sub1.b2, sub2.b2, 0.0f, 0.0f);
        a1 = Simd::make (sub1.a1, sub2.a1, 0.0f, 0.0f);
        a2 = Simd::make (sub1.a2, sub2.a2, 0.0f, 0.0f);
    }

    // BiquadStage::process in each lane, summed in its order.
    Simd::Float4 process (Simd::Float4 x) noexcept
    {
        const Simd::Float4 out = b1 * x1 + b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = out;
        return out;
    }

    void clearMemories() noexcept { x1 = x2 = y1 = y2 = Simd::broadcast (0.0f); }
};

}  // namespace vi1
