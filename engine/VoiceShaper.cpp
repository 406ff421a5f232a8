#include "VoiceShaper.h"

#include "FastTanh.h"

#include <algorithm>
#include <cmath>

namespace vi1
{
namespace
{
constexpr double toneQ = 0.707;  // Butterworth-like stages
constexpr double toneSmoothingSeconds = 0.03;
constexpr float neutralPosition = 50.0f;  // tone and contour after prepare
constexpr int32_t designInterval = 32;    // samples between tone-filter redesigns
}  // namespace

void VoiceShaper::prepare (double rate) noexcept
{
    sampleRate = rate;
    for (auto* smoother : { &tone1Smooth, &tone2Smooth, &contourSmooth })
    {
        smoother->reset (rate, toneSmoothingSeconds);
        smoother->setCurrentAndTargetValue (neutralPosition);
    }
    samplesSinceDesign = 0;
    designToneFilters (neutralPosition, neutralPosition, neutralPosition);
    for (auto& stage : cascade)
        stage.clearMemories();
    growl = ControlLaws::growlDrive (0.0f);
    growlPrevious = Simd::broadcast (0.0f);
}

void VoiceShaper::setControls (float tone1, float tone2, float contour, float growlPosition) noexcept
{
    setSmoothedTarget (tone1Smooth, tone1);
    setSmoothedTarget (tone2Smooth, tone2);
    setSmoothedTarget (contourSmooth, contour);
    growl = growlLaw.at (growlPosition, ControlLaws::growlDrive);
}

void VoiceShaper::designToneFilters (float tone1, float tone2, float contour) noexcept
{
    double spread[4];
    ControlLaws::contourMultipliers (contour, spread);
    const double k1 = ControlLaws::toneCutoffHz (tone1, tone1BaseHz);
    const double k2 = ControlLaws::toneCutoffHz (tone2, tone2BaseHz);

    for (int i = 0; i < 4; ++i)
    {
        designLowPass (sub1Filters[i], k1 * spread[i], toneQ, sampleRate);
        // Equal cutoffs give equal coefficients: the second design would repeat the first.
        if (k2 == k1)
        {
            sub2Filters[i].b0 = sub1Filters[i].b0;
            sub2Filters[i].b1 = sub1Filters[i].b1;
            sub2Filters[i].b2 = sub1Filters[i].b2;
            sub2Filters[i].a1 = sub1Filters[i].a1;
            sub2Filters[i].a2 = sub1Filters[i].a2;
        }
        else
        {
            designLowPass (sub2Filters[i], k2 * spread[i], toneQ, sampleRate);
        }
        cascade[i].setCoefficients (sub1Filters[i], sub2Filters[i]);
    }
    designedTone1 = tone1;
    designedTone2 = tone2;
    designedContour = contour;
}

SubVoices VoiceShaper::process (float raw1, float raw2) noexcept
{
    const float t1 = tone1Smooth.getNextValue();
    const float t2 = tone2Smooth.getNextValue();
    const float c = contourSmooth.getNextValue();
    if (++samplesSinceDesign >= designInterval)
    {
        samplesSinceDesign = 0;
        // The design is a function of these three values alone: once the
        // controls have settled it would only repeat itself.
        if (t1 != designedTone1 || t2 != designedTone2 || c != designedContour)
            designToneFilters (t1, t2, c);
    }
    return shape (raw1, raw2);
}

SubVoices VoiceShaper::shape (float raw1, float raw2) noexcept
{
    Simd::Float4 f = Simd::make (raw1, raw2, 0.0f, 0.0f);
    for (auto& stage : cascade)
        f = stage.process (f);

    // The shaper averages its value at the sample with its value half-way
    // between the previous and the present driven sample (a cheap 2x
    // anti-aliasing). All four tanh evaluations are done together, in the
    // order SUB 1, SUB 1 half-way, SUB 2, SUB 2 half-way.
    const Simd::Float4 v = f * Simd::broadcast (growl.driveB) * Simd::broadcast (growl.driveA);
    const Simd::Float4 halfway = Simd::broadcast (0.5f) * (v + growlPrevious);
    growlPrevious = v;
    const Simd::Float4 t = FastTanh::tanh4 (Simd::interleaveLow (v, halfway));

    // Lanes 0 and 1: 0.5 (tanh at the sample + tanh half-way) / norm x make-up, per voice.
    const Simd::Float4 atSample = Simd::evenElements (t, t), atHalfway = Simd::oddElements (t, t);
    const Simd::Float4 s =
        Simd::broadcast (0.5f) * (atSample + atHalfway) / Simd::broadcast (growl.norm) * Simd::broadcast (growl.makeup);
    return { Simd::first (s), Simd::second (s) };
}

void VoiceShaper::processBlock (const float* raw1, const float* raw2, float* sub1, float* sub2, int numSamples) noexcept
{
    // Settled controls give their targets at every sample without changing:
    // at most one design is due, at the next design point.
    if (! tone1Smooth.isSmoothing() && ! tone2Smooth.isSmoothing() && ! contourSmooth.isSmoothing())
    {
        const float t1 = tone1Smooth.getTargetValue(), t2 = tone2Smooth.getTargetValue(),
                    c = contourSmooth.getTargetValue();
        const int designAt = designInterval - 1 - samplesSinceDesign;  // the sample whose step designs
        samplesSinceDesign = (samplesSinceDesign + numSamples) % designInterval;
        if (designAt < numSamples && (t1 != designedTone1 || t2 != designedTone2 || c != designedContour))
        {
            shapeBlock (raw1, raw2, sub1, sub2, designAt);
            designToneFilters (t1, t2, c);
            shapeBlock (raw1 + designAt, raw2 + designAt, sub1 + designAt, sub2 + designAt, numSamples - designAt);
        }
        else
        {
            shapeBlock (raw1, raw2, sub1, sub2, numSamples);
        }
        return;
    }

    // The controls glide and the counter runs sample by sample as in
    // process(); a design splits the block where it takes effect.
    int start = 0;
    for (int i = 0; i < numSamples; ++i)
    {
        const float t1 = tone1Smooth.getNextValue();
        const float t2 = tone2Smooth.getNextValue();
        const float c = contourSmooth.getNextValue();
        if (++samplesSinceDesign >= designInterval)
        {
            samplesSinceDesign = 0;
            if (t1 != designedTone1 || t2 != designedTone2 || c != designedContour)
            {
                shapeBlock (raw1 + start, raw2 + start, sub1 + start, sub2 + start, i - start);
                start = i;
                designToneFilters (t1, t2, c);
            }
        }
    }
    shapeBlock (raw1 + start, raw2 + start, sub1 + start, sub2 + start, numSamples - start);
}

void VoiceShaper::shapeBlock (const float* raw1, const float* raw2, float* sub1, float* sub2, int numSamples) noexcept
{
    for (int start = 0; start < numSamples; start += maxBlock)
        shapeRun (raw1 + start, raw2 + start, sub1 + start, sub2 + start, std::min (maxBlock, numSamples - start));
}

void VoiceShaper::shapeRun (const float* raw1, const float* raw2, float* sub1, float* sub2, int numSamples) noexcept
{
    using Simd::Float4;
    if (numSamples <= 0)
        return;

    // The cascades, sample after sample, with the coefficients and memories
    // in locals. A stage's input memories are the output memories the stage
    // before had at the previous sample, so only the first stage keeps its own.
    Float4 b0[4], b1[4], b2[4], a1[4], a2[4], y1[4], y2[4];
    for (int k = 0; k < 4; ++k)
    {
        b0[k] = cascade[k].b0;
        b1[k] = cascade[k].b1;
        b2[k] = cascade[k].b2;
        a1[k] = cascade[k].a1;
        a2[k] = cascade[k].a2;
        y1[k] = cascade[k].y1;
        y2[k] = cascade[k].y2;
    }
    Float4 in1 = cascade[0].x1, in2 = cascade[0].x2;
    const Float4 driveB = Simd::broadcast (growl.driveB), driveA = Simd::broadcast (growl.driveA);

    // The driven samples of both voices in pairs (SUB 1, SUB 2), after the
    // pair of the sample before the block; zeros pad to a multiple of four
    // samples.
    constexpr int pairs = 2;
    const int padded = (numSamples + 3) & ~3;
    alignas (16) float driven[pairs * (1 + maxBlock + 4)];
    driven[0] = Simd::first (growlPrevious);
    driven[1] = Simd::second (growlPrevious);
    for (int i = 0; i < numSamples; ++i)
    {
        Float4 x = Simd::make (raw1[i], raw2[i], 0.0f, 0.0f);
        Float4 x1 = in1, x2 = in2;
        in2 = in1;
        in1 = x;
        for (int k = 0; k < 4; ++k)
        {
            // BiquadStage::process, summed in its order.
            const Float4 out = b1[k] * x1 + b0[k] * x + b2[k] * x2 - a1[k] * y1[k] - a2[k] * y2[k];
            x1 = y1[k];
            x2 = y2[k];
            y2[k] = y1[k];
            y1[k] = out;
            x = out;
        }
        // Lanes 2 and 3 land on the next pair, which the next sample overwrites.
        Simd::store (driven + pairs * (1 + i), x * driveB * driveA);
    }
    std::fill (driven + pairs * (1 + numSamples), driven + pairs * (1 + padded), 0.0f);

    cascade[0].x1 = in1;
    cascade[0].x2 = in2;
    for (int k = 0; k < 4; ++k)
    {
        if (k > 0)
        {
            cascade[k].x1 = cascade[k - 1].y1;
            cascade[k].x2 = cascade[k - 1].y2;
        }
        cascade[k].y1 = y1[k];
        cascade[k].y2 = y2[k];
    }
    const float* last = driven + pairs * numSamples;
    growlPrevious = Simd::make (last[0], last[1], 0.0f, 0.0f);

    // The growl, four samples (eight values) at a time: each value with its
    // half-way point to the value before it, as shape() does.
    const Float4 half = Simd::broadcast (0.5f), norm = Simd::broadcast (growl.norm),
                 makeup = Simd::broadcast (growl.makeup);
    auto shapePairs = [&] (int i) noexcept
    {
        const Float4 v = Simd::load (driven + pairs * (1 + i)), previous = Simd::load (driven + pairs * i);
        const Float4 atSample = FastTanh::tanh4 (v);
        const Float4 halfway = FastTanh::tanh4 (half * (v + previous));
        return half * (atSample + halfway) / norm * makeup;
    };
    int i = 0;
    for (; i + 4 <= numSamples; i += 4)
    {
        const Float4 first = shapePairs (i), second = shapePairs (i + 2);
        Simd::store (sub1 + i, Simd::evenElements (first, second));
        Simd::store (sub2 + i, Simd::oddElements (first, second));
    }
    if (i < numSamples)
    {
        const Float4 first = shapePairs (i), second = shapePairs (i + 2);
        alignas (16) float voice1[4], voice2[4];
        Simd::store (voice1, Simd::evenElements (first, second));
        Simd::store (voice2, Simd::oddElements (first, second));
        for (int j = 0; i + j < numSamples; ++j)
        {
            sub1[i + j] = voice1[j];
            sub2[i + j] = voice2[j];
        }
    }
}

}  // namespace vi1
