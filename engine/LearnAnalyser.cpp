/*
 * Runs a learn capture sample by sample on the audio thread. step follows an envelope to mark
 * playing samples, times onsets with a three-state machine and sums squares into fixed blocks.
 * completeBlock adds each block that held playing to the capture totals and takes one pitch
 * reading from the tracker. Once enough playing is counted, or stop() finds more than a second of
 * it, finishAnalysis sorts the readings into a profile and publishes it through `done`. prepare()
 * must run first: it sets the block and capture lengths and reserves the vectors that are only
 * filled up to capacity.
 */
#include "LearnAnalyser.h"

#include <algorithm>
#include <cmath>

namespace vi1
{
namespace
{
// Twenty milliseconds is 960 samples at 48 kHz; below 3200 Hz the 64-sample minimum takes over.
constexpr double blockSeconds = 0.02;
constexpr int32_t minimumBlock = 64;
// Counted in samples of active blocks only: 384000 at 48 kHz.
constexpr double captureSeconds = 8.0;
constexpr double envelopeAttackSeconds = 0.01;
constexpr double envelopeReleaseSeconds = 1.0;
// Marks that no active block with measurable level has been seen; matches the header's initial
// minBlockRms.
constexpr float noMinimumYet = 1.0e30f;

// A sample counts as playing above a tenth of the envelope or 0.0001, whichever is higher.
constexpr float activityRatio = 0.1f;     // of the slow envelope
constexpr float activityFloor = 0.0001f;  // -80 dBFS
// An onset starts above 0.05, has risen once within 90 % of its running peak (which must exceed
// 0.1), and ends below 30 % of that peak.
constexpr float onsetLevel = 0.05f;
constexpr float onsetReached = 0.9f;  // of the onset peak: the note has risen
constexpr float onsetMinimumPeak = 0.1f;
constexpr float onsetEnded = 0.3f;  // of the onset peak: ready for the next onset
// Limits come from OctaverProfile's ranges, so learned values land inside what the profile
// accepts.
constexpr float shortestRiseMs = OctaverProfile::riseRange.lowest, longestRiseMs = OctaverProfile::riseRange.highest;

constexpr float pitchClarity = 0.45f;
constexpr float lowestPitchHz = OctaverProfile::pitchRange.lowest, highestPitchHz = OctaverProfile::pitchRange.highest;
constexpr float silentRms = 1.0e-6f;
// 32 clear 20 ms blocks, about 0.64 s of pitched playing, are needed for a valid profile.
constexpr size_t minimumPitchSamples = 32;

constexpr float lowestFloorDb = OctaverProfile::noiseFloorRange.lowest,
                highestFloorDb = OctaverProfile::noiseFloorRange.highest;
constexpr float riseWithoutOnsetsMs = 25.0f;
constexpr double crestOffsetDb = 6.0, crestSpanDb = 14.0;  // 6 dB crest -> 0.5, 20 dB -> 1.5
constexpr float lowestBright = OctaverProfile::brightRange.lowest, highestBright = OctaverProfile::brightRange.highest;
}  // namespace

void LearnAnalyser::prepare (double rate)
{
    sampleRate = rate;
    blockLength = std::max (minimumBlock, (int32_t) (blockSeconds * rate));
    captureLength.store ((int32_t) (captureSeconds * rate), std::memory_order_relaxed);

    // Reserving only when short keeps a repeated prepare from reallocating; pushes never pass
    // capacity, so the audio thread does not allocate.
    if (f0Samples.capacity() < f0Capacity)
        f0Samples.reserve (f0Capacity);
    if (riseSamples.capacity() < riseCapacity)
        riseSamples.reserve (riseCapacity);

    // After 10 ms of attack the envelope covers 63 % of a step; after 1 s of release it falls to
    // 37 %.
    attackCoef = (float) std::exp (-1.0 / (envelopeAttackSeconds * rate));
    releaseCoef = (float) std::exp (-1.0 / (envelopeReleaseSeconds * rate));

    // A result waiting for the message thread stays; a running capture starts
    // over, since what it measured belongs to the old rate.
    if (! done.load (std::memory_order_acquire))
    {
        const bool wasCapturing = active.load (std::memory_order_relaxed);
        clearCapture();
        active.store (wasCapturing, std::memory_order_relaxed);
    }
}

void LearnAnalyser::stop() noexcept
{
    if (done.load (std::memory_order_acquire) || ! active.load (std::memory_order_relaxed))
        return;

    // The threshold is the rate in samples, 48000 at 48 kHz.
    if (activeSamples.load (std::memory_order_relaxed) > (int32_t) sampleRate)
    {
        finishAnalysis();
    }
    else
    {
        active.store (false, std::memory_order_relaxed);
        cancelCount.fetch_add (1, std::memory_order_relaxed);
    }
}

bool LearnAnalyser::takeResult (OctaverProfile& out) noexcept
{
    if (! done.load (std::memory_order_acquire))
        return false;

    // finishAnalysis cleared `active` before publishing, so only `done` is
    // handed back; a capture started meanwhile is left alone.
    out = result;
    done.store (false, std::memory_order_release);
    return true;
}

void LearnAnalyser::clearCapture() noexcept
{
    // Leaves `active` and `done` alone; callers set those in the order they need.
    f0Samples.clear();
    riseSamples.clear();
    peak = 0.0f;
    sumSquares = 0.0;
    sumCount = 0;
    minBlockRms = noMinimumYet;
    activeSamples.store (0, std::memory_order_relaxed);
    blockSumSquares = 0.0;
    blockCount = 0;
    onsetState = 0;
    onsetPeak = 0.0f;
    onsetStart = 0;
    envelope = 0.0f;
    blockActive = false;
}

void LearnAnalyser::start() noexcept
{
    clearCapture();
    // Clearing done here drops a result the message thread has not yet taken.
    done.store (false, std::memory_order_relaxed);
    active.store (true, std::memory_order_relaxed);
}

void LearnAnalyser::step (float y, float f0Hz, float clarity) noexcept
{
    const float a = std::abs (y);
    const float c = a > envelope ? attackCoef : releaseCoef;
    envelope = c * envelope + (1.0f - c) * a;

    // With the envelope at 0.5, playing means above 0.05; near silence the 0.0001 floor decides.
    if (a > std::max (activityRatio * envelope, activityFloor))
    {
        blockActive = true;
        if (a > peak)
            peak = a;
    }

    if (blockActive)
    {
        const int32_t captured = activeSamples.load (std::memory_order_relaxed);
        switch (onsetState)
        {
            case 0:
                if (a > onsetLevel)
                {
                    onsetState = 1;
                    onsetPeak = a;
                    onsetStart = captured;
                }
                break;

            case 1:
                if (a > onsetPeak)
                    onsetPeak = a;
                // An onset whose peak stays at or below 0.1 remains in the rising state until it
                // exceeds that.
                if (a > onsetReached * onsetPeak && onsetPeak > onsetMinimumPeak)
                {
                    const float rise = (float) (captured - onsetStart) * 1000.0f / (float) sampleRate;
                    // Rises outside 0.5 ... 200 ms are dropped, as are any beyond the reserved
                    // capacity.
                    if (rise > shortestRiseMs && rise < longestRiseMs && riseSamples.size() < riseSamples.capacity())
                        riseSamples.push_back (rise);
                    onsetState = 2;
                }
                break;

            default:
                // A new onset is armed only once the level falls below 30 % of the last peak, so
                // decay ripple does not retrigger.
                if (a < onsetEnded * onsetPeak)
                    onsetState = 0;
                break;
        }
    }

    // Squares are summed for every sample; completeBlock keeps them only if the block had playing.
    blockSumSquares += (double) y * (double) y;
    ++blockCount;

    if (blockCount >= blockLength)
        completeBlock (f0Hz, clarity);

    // activeSamples moves only in completeBlock, so the capture ends at the first block boundary
    // reaching the target.
    if (activeSamples.load (std::memory_order_relaxed) >= captureLength.load (std::memory_order_relaxed))
        finishAnalysis();
}

void LearnAnalyser::completeBlock (float f0Hz, float clarity) noexcept
{
    if (blockActive)
    {
        // The whole block counts, quiet samples included; only the audio thread writes, so a plain
        // load and store suffice.
        activeSamples.store (activeSamples.load (std::memory_order_relaxed) + blockCount, std::memory_order_relaxed);
        sumSquares += blockSumSquares;
        sumCount += blockCount;

        const auto rms = (float) std::sqrt (blockSumSquares / (double) blockCount);
        if (rms > silentRms && rms < minBlockRms)
            minBlockRms = rms;

        // One reading per block, the tracker's output at its last sample: 8 s of 20 ms blocks
        // gives about 400, far below 8192.
        if (clarity > pitchClarity && f0Hz > lowestPitchHz && f0Hz < highestPitchHz
            && f0Samples.size() < f0Samples.capacity())
            f0Samples.push_back (f0Hz);
    }

    blockSumSquares = 0.0;
    blockCount = 0;
    blockActive = false;
}

void LearnAnalyser::finishAnalysis() noexcept
{
    // Cleared first so OctaverDsp stops calling step.
    active.store (false, std::memory_order_relaxed);

    OctaverProfile profile;  // the invalid default
    if (f0Samples.size() >= minimumPitchSamples)
    {
        std::sort (f0Samples.begin(), f0Samples.end());
        const auto n = f0Samples.size();
        // Truncated indices: 400 readings give 20, 380 and 200; 32 give 1, 30 and 16; 0.95·n stays
        // below n.
        profile.f0_min = f0Samples[(size_t) (0.05 * (double) n)];
        profile.f0_max = f0Samples[(size_t) (0.95 * (double) n)];
        profile.f0_median = f0Samples[n / 2];

        // If minBlockRms is still the sentinel, the clamp yields -20 dBFS.
        const float floorDb = 20.0f * std::log10 (std::max (minBlockRms, silentRms));
        profile.nf_db = floorDb < lowestFloorDb ? lowestFloorDb : std::min (highestFloorDb, floorDb);

        if (riseSamples.empty())
        {
            profile.rise_ms = riseWithoutOnsetsMs;
        }
        else
        {
            std::sort (riseSamples.begin(), riseSamples.end());
            profile.rise_ms = riseSamples[riseSamples.size() / 2];
        }

        profile.bright = 1.0f;
        if (sumCount >= 1)
        {
            const double rmsAll = std::sqrt (sumSquares / (double) sumCount);
            if (rmsAll > 1.0e-6 && peak > 1.0e-6f)
            {
                // A 13 dB crest gives (13 − 6) / 14 + 0.5 = 1.0, then the value is clamped to 0.3
                // ... 2.0.
                const double crestDb = 20.0 * std::log10 ((double) peak / rmsAll);
                const auto bright = (float) ((crestDb - crestOffsetDb) / crestSpanDb + 0.5);
                profile.bright = bright < lowestBright ? lowestBright : std::min (highestBright, bright);
            }
        }

        profile.valid = true;
    }

    result = profile;
    // Computed even for an invalid profile; a peak of 0.5 gives about -6.0 dBFS, silence floors at
    // -120.
    resultPeakDb = 20.0f * std::log10 (std::max (peak, silentRms));
    resultPlayingSeconds = (float) ((double) activeSamples.load (std::memory_order_relaxed) / sampleRate);
    // Stored last with release order, so an acquire load of done sees result and both figures
    // complete.
    done.store (true, std::memory_order_release);
}

}  // namespace vi1
