#pragma once

#include "OctaverProfile.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vi1
{
// Measures eight seconds of actual playing on the audio thread and derives an
// OctaverProfile: pitch percentiles, the quietest active block as noise floor,
// the median onset rise time and the crest factor as brightness. Only 20 ms
// blocks that contain playing count toward the eight seconds.
//
// Learn mode's state changes all happen here: start, stop (finish early or
// cancel), finish, and the message thread taking the result. Threads: the
// audio thread runs everything but takeResult; the result is published by
// storing `done` with release order after it is complete, and taken after
// loading it with acquire order. The editor reads the progress lock-free.
class LearnAnalyser
{
public:
    static constexpr size_t f0Capacity = 8192;
    static constexpr size_t riseCapacity = 1024;

    // Sizes and clears for the sample rate. Allocates the first time (the
    // vectors only ever grow). A capture that was running starts again from
    // the beginning at the new rate, so learn mode never sits switched on with
    // nothing running; a finished result still waiting for the message thread
    // is kept.
    void prepare (double sampleRate);

    // Starts a fresh capture (audio thread, on a start request).
    void start() noexcept;

    // Learn mode switched off (audio thread): more than a second of playing
    // is worth a profile and finishes the capture early; less cancels it. A
    // finished result is never discarded.
    void stop() noexcept;

    // One sample of the conditioned signal with the tracker's current output.
    void step (float y, float f0Hz, float clarity) noexcept;

    // Computes the result from what was captured and publishes it. Sorts the
    // captured vectors in place; allocation-free.
    void finishAnalysis() noexcept;

    // Message thread: copies a finished result into `out` and ends the
    // capture. Returns false while no result is waiting.
    bool takeResult (OctaverProfile& out) noexcept;

    // What the capture behind the last taken result heard: its loudest
    // playing in dBFS, and its seconds of playing. Message thread, after
    // takeResult returned true.
    float takenPeakDb() const noexcept { return resultPeakDb; }
    float takenPlayingSeconds() const noexcept { return resultPlayingSeconds; }

    // Captures that stop() cancelled for too little playing, so far (the
    // message thread sees a cancel by this count moving).
    uint32_t cancelledCaptures() const noexcept { return cancelCount.load (std::memory_order_relaxed); }

    // Playing below this peak is too quiet for a reliable capture.
    static constexpr float quietPlayingDb = -30.0f;

    // Lock-free readings, for the editor and the learn poll.
    bool isActive() const noexcept { return active.load (std::memory_order_relaxed); }
    bool isDone() const noexcept { return done.load (std::memory_order_acquire); }
    int32_t capturedSamples() const noexcept { return activeSamples.load (std::memory_order_relaxed); }
    int32_t samplesToCapture() const noexcept { return captureLength.load (std::memory_order_relaxed); }

    // The audio thread's own view of the measurement.
    int32_t blockSamples() const noexcept { return blockLength; }
    const std::vector<float>& pitchSamples() const noexcept { return f0Samples; }
    const std::vector<float>& riseTimes() const noexcept { return riseSamples; }
    const OctaverProfile& lastResult() const noexcept { return result; }

private:
    void clearCapture() noexcept;
    void completeBlock (float f0Hz, float clarity) noexcept;

    double sampleRate = 44100.0;
    int32_t blockLength = 0;                   // 20 ms analysis block, samples
    std::atomic<int32_t> captureLength { 0 };  // active samples to capture (8 s)
    std::atomic<int32_t> activeSamples { 0 };  // active samples captured so far
    std::atomic<bool> active { false };        // a capture is running
    std::atomic<bool> done { false };          // result is ready for the message thread
    std::vector<float> f0Samples;              // pitch samples, Hz
    std::vector<float> riseSamples;            // onset rise times, ms
    float peak = 0.0f;
    double sumSquares = 0.0;
    int32_t sumCount = 0;
    float minBlockRms = 1.0e30f;
    double blockSumSquares = 0.0;
    int32_t blockCount = 0;
    int32_t onsetState = 0;  // 0 idle, 1 rising, 2 sustaining
    float onsetPeak = 0.0f;
    int32_t onsetStart = 0;
    float envelope = 0.0f;     // slow envelope of |y|
    float attackCoef = 0.0f;   // 10 ms
    float releaseCoef = 0.0f;  // 1 s
    bool blockActive = false;
    OctaverProfile result;
    float resultPeakDb = -100.0f;  // published with `result`
    float resultPlayingSeconds = 0.0f;
    std::atomic<uint32_t> cancelCount { 0 };
};

}  // namespace vi1
