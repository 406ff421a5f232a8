#pragma once

#include "BiquadLanes.h"
#include "BiquadStage.h"
#include "ControlLaws.h"
#include "LinearSmoother.h"

#include <cstdint>

namespace vi1
{
// The two shaped sub voices of one sample.
struct SubVoices
{
    float sub1 = 0.0f;  // one octave down
    float sub2 = 0.0f;  // two octaves down
};

// Tone cascades, contour and growl of the two sub voices. Each voice runs
// through four low-pass stages whose cutoffs follow its TONE control, spread
// below it by CONTOUR, then through a normalised tanh shaper driven by GROWL.
struct VoiceShaper
{
    static constexpr int maxBlock = 128;  // samples the block path shapes in one run

    double sampleRate = 44100.0;
    double tone1BaseHz = 230.0, tone2BaseHz = 230.0;  // cutoff of the first stage at tone 50
    // The stages as designed, in cascade order. They hold the coefficients;
    // the voices run through `cascade`, which carries the filter memories
    // (these records' own memories stay clear).
    BiquadStage sub1Filters[4], sub2Filters[4];
    BiquadLanes cascade[4];  // both voices' stage i side by side: lane 0 SUB 1, lane 1 SUB 2
    LinearSmoother tone1Smooth, tone2Smooth, contourSmooth;  // 0 ... 100 scale
    int32_t samplesSinceDesign = 0;
    float designedTone1 = 0.0f, designedTone2 = 0.0f, designedContour = 0.0f;  // what the cascades are designed for
    ControlLaws::GrowlDrive growl;
    ControlLaws::Remembered<ControlLaws::GrowlDrive> growlLaw;
    Simd::Float4 growlPrevious = Simd::broadcast (0.0f);  // last driven samples (lanes as in `cascade`)

    // Resets for the sample rate with tone and contour midway and no growl,
    // the cascades designed and cleared: usable at once.
    void prepare (double sampleRate) noexcept;

    // New targets for TONE 1, TONE 2 and CONTOUR (gliding over 30 ms) and
    // the growl drive for this block (0 ... 100 scale).
    void setControls (float tone1, float tone2, float contour, float growlPosition) noexcept;

    // Designs both cascades for tone and contour positions. Memories are
    // left alone, so a redesign while running does not click.
    void designToneFilters (float tone1, float tone2, float contour) noexcept;

    // One sample: glides the controls (redesigning every 32 samples while
    // they move), filters and shapes both raw voices.
    SubVoices process (float raw1, float raw2) noexcept;

    // Filters and shapes without moving the controls.
    SubVoices shape (float raw1, float raw2) noexcept;

    // process() for numSamples samples in a row: the same
    // results, bit for bit. The cascades run sample after sample with their
    // memories in registers, and the growl shapes the filtered block four
    // values at a time, so no sample waits for the one before it to leave
    // the shaper.
    void processBlock (const float* raw1, const float* raw2, float* sub1, float* sub2, int numSamples) noexcept;

private:
    // shape() for numSamples samples, the coefficients as they are; a run
    // is at most maxBlock samples.
    void shapeBlock (const float* raw1, const float* raw2, float* sub1, float* sub2, int numSamples) noexcept;
    void shapeRun (const float* raw1, const float* raw2, float* sub1, float* sub2, int numSamples) noexcept;
};

}  // namespace vi1
