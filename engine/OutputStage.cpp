/*
 * Mixes the dry input with both sub voices under smoothed gains, then high-passes and soft-clips
 * each channel and follows the peak. Call order: prepare, setTargets per block, process or
 * processBlock, then publishPeak for the meter; both paths share mix().
 */
#include "OutputStage.h"

#include "DspMath.h"

#include <cmath>

namespace vi1
{
namespace
{
constexpr double mixSmoothingSeconds = 0.02;
constexpr double outputHighPassHz = 5.0;
constexpr double peakDecaySeconds = 0.3;
constexpr float clipKnee = 0.7f;      // linear below this magnitude
constexpr float clipHeadroom = 0.3f;  // the curve approaches knee + headroom = 1.0
// Continuous at the knee: tanh(0) is 0, so the curve starts at 0.7 with slope 0.3 · 3 = 0.9.
constexpr float clipSteepness = 3.0f;

}  // namespace

void OutputStage::prepare (double fs, float dryGain, float sub1Gain, float sub2Gain) noexcept
{
    const float gains[] = { dryGain, sub1Gain, sub2Gain };
    LinearSmoother* smoothers[] = { &dryLevel, &sub1Level, &sub2Level };
    for (int i = 0; i < 3; ++i)
    {
        // 20 ms ramps, then a jump to the given gains so nothing glides up from zero.
        smoothers[i]->reset (fs, mixSmoothingSeconds);
        smoothers[i]->setCurrentAndTargetValue (gains[i]);
    }

    // Same one-pole high-pass form as the input DC blocker; at 48 kHz the pole is about 0.99935.
    outHpCoef = (float) std::exp (-DspMath::twoPi * outputHighPassHz / fs);
    memories = Memories {};
    // Per-sample decay: without a new peak the held value falls to 37 % in 0.3 s.
    peakDecay = (float) std::exp (-1.0 / (peakDecaySeconds * fs));
    outputPeak.store (0.0f, std::memory_order_relaxed);
}

void OutputStage::setTargets (float dryGain, float sub1Gain, float sub2Gain) noexcept
{
    setSmoothedTarget (dryLevel, dryGain);
    setSmoothedTarget (sub1Level, sub1Gain);
    setSmoothedTarget (sub2Level, sub2Gain);
}

float OutputStage::softClip (float y) noexcept
{
    const float magnitude = std::abs (y);
    if (magnitude <= clipKnee)
        return y;

    const float sign = y > 0.0f ? 1.0f : -1.0f;
    // Example: |y| = 1.0 gives 0.7 + 0.3 · tanh(0.9) ≈ 0.915.
    return sign * (clipKnee + clipHeadroom * std::tanh (clipSteepness * (magnitude - clipKnee)));
}

void OutputStage::process (float inL, float inR, bool hasRight, float sub1, float sub2, float& outL,
                           float& outR) noexcept
{
    const float a0 = dryLevel.getNextValue();
    const float a1 = sub1Level.getNextValue();
    const float a2 = sub2Level.getNextValue();
    mix (memories, a0, a1, a2, inL, inR, hasRight, sub1, sub2, outL, outR);
}

inline void OutputStage::mix (Memories& m, float a0, float a1, float a2, float inL, float inR, bool hasRight,
                              float sub1, float sub2, float& outL, float& outR) const noexcept
{
    // The sub voices are mono, so one wet sum feeds both channels.
    const float wet = a2 * sub2 + a1 * sub1;

    auto highPass = [this, &m] (int ch, float x) noexcept
    {
        const float y = outHpCoef * (x + m.highPassOut[ch] - m.highPassIn[ch]);
        m.highPassOut[ch] = y;
        m.highPassIn[ch] = x;
        return y;
    };

    outL = softClip (highPass (0, a0 * inL + wet));
    // Without a right channel the right output copies the left sample and the right filter
    // memories stay untouched.
    outR = hasRight ? softClip (highPass (1, a0 * inR + wet)) : outL;

    const float p = std::max (std::abs (outL), std::abs (outR));
    if (p > m.peakHold)
        m.peakHold = p;
    else
        m.peakHold = m.peakHold * peakDecay;
}

void OutputStage::processBlock (const float* inL, const float* inR, bool hasRight, const float* sub1, const float* sub2,
                                float* outL, float* outR, int numSamples) noexcept
{
    // Receives the right output when there is none, since outR may be null.
    float unusedRight = 0.0f;
    // Settled gains are their targets at every sample.
    if (! dryLevel.isSmoothing() && ! sub1Level.isSmoothing() && ! sub2Level.isSmoothing())
    {
        const float a0 = dryLevel.getTargetValue(), a1 = sub1Level.getTargetValue(), a2 = sub2Level.getTargetValue();
        Memories m = memories;
        for (int i = 0; i < numSamples; ++i)
            mix (m, a0, a1, a2, inL[i], inR[i], hasRight, sub1[i], sub2[i], outL[i], hasRight ? outR[i] : unusedRight);
        memories = m;
        return;
    }
    // Otherwise each sample advances the three smoothers through process().
    for (int i = 0; i < numSamples; ++i)
        process (inL[i], inR[i], hasRight, sub1[i], sub2[i], outL[i], hasRight ? outR[i] : unusedRight);
}

}  // namespace vi1
