#pragma once

#include "LinearSmoother.h"

#include <atomic>

namespace vi1
{
// Mix of the dry signal with the two sub voices, then per channel a 5 Hz
// high-pass and a soft clipper, and a 300 ms peak follower for the meter.
struct OutputStage
{
    // The filter and peak memories in one record, which a run copies into
    // locals: kept in registers, they are not reloaded after every store of
    // an output sample.
    struct Memories
    {
        float highPassOut[2] = {}, highPassIn[2] = {};  // left, right
        float peakHold = 0.0f;
    };

    LinearSmoother dryLevel, sub1Level, sub2Level;  // mix gains
    float outHpCoef = 0.0f;
    float peakDecay = 0.0f;
    Memories memories;
    std::atomic<float> outputPeak { 0.0f };  // published meter value, read without locks

    // Resets for sample rate fs with the mix gains set at once (no glide).
    void prepare (double fs, float dryGain, float sub1Gain, float sub2Gain) noexcept;

    // New mix-gain targets for this block.
    void setTargets (float dryGain, float sub1Gain, float sub2Gain) noexcept;

    // One sample: mixes, filters, clips and follows the peak. With
    // hasRight false only the left channel is processed.
    void process (float inL, float inR, bool hasRight, float sub1, float sub2, float& outL, float& outR) noexcept;

    // process() for numSamples samples in a row (outR may be null when
    // hasRight is false).
    void processBlock (const float* inL, const float* inR, bool hasRight, const float* sub1, const float* sub2,
                       float* outL, float* outR, int numSamples) noexcept;

    // Publishes the peak after a block.
    void publishPeak() noexcept { outputPeak.store (memories.peakHold, std::memory_order_relaxed); }

    // Leaves |y| <= 0.7 alone and bends everything above smoothly towards 1.0.
    static float softClip (float y) noexcept;

private:
    // process() with the three mix gains of this sample, on `m`.
    void mix (Memories& m, float dryGain, float sub1Gain, float sub2Gain, float inL, float inR, bool hasRight,
              float sub1, float sub2, float& outL, float& outR) const noexcept;
};

}  // namespace vi1
