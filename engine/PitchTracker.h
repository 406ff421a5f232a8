#pragma once

#include "FastNsdf.h"
#include "OctaverProfile.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vi1
{
// Estimates the fundamental of the monophonic bass every 10 ms from the
// conditioned analysis signal: NSDF (McLeod pitch method) over the most
// recent window, key-maximum picking, parabolic interpolation, optional
// octave correction against a learned pitch, and a glide/jump update.
struct PitchTracker
{
    double sampleRate = 44100.0;     // Hz
    int32_t baseMinLag = 0;          // shortest lag, 500 Hz
    int32_t baseMaxLag = 0;          // longest lag, 25 Hz
    int32_t minLag = 0, maxLag = 0;  // lag range in force, inclusive
    int32_t ringSize = 0;
    int32_t ringMask = 0;
    int32_t writeIndex = 0;
    int32_t hopCounter = 0;   // samples since the last analysis
    int32_t hopSize = 0;      // 10 ms
    std::vector<float> ring;  // analysis input history
    std::vector<float> nsdf;  // by lag, baseMaxLag + 1 entries
    float f0Hz = 0.0f;        // current estimate, Hz; 0 = none yet
    float clarity = 0.0f;     // confidence of the estimate, nominally 0 ... 1
    float clarityThreshold = 0.55f;
    float expectedF0 = 0.0f;  // learned typical pitch, Hz; 0 = no octave correction

    FastNsdf fastNsdf;  // FFT plans and buffers, sized in prepare

    // Sizes and clears everything for sample rate fs. Allocates.
    void prepare (double fs);

    // One sample of the conditioned signal times the "sens" gain; runs the
    // analysis on the sample that completes a hop.
    void step (float x) noexcept
    {
        if (write (x))
            analyse();
    }

    // Stores one sample in the ring; true when it completes a hop.
    bool write (float x) noexcept
    {
        ring[(size_t) writeIndex] = x;
        writeIndex = (writeIndex + 1) & ringMask;
        if (++hopCounter < hopSize)
            return false;
        hopCounter = 0;
        return true;
    }

    // Narrows the lag range to the learned pitch range, sets the expected
    // pitch for octave correction and the learned clarity threshold.
    void applyProfile (const OctaverProfile& profile) noexcept;

    void analyse() noexcept;

    // Window length in samples: the most recent half of the ring.
    int32_t windowLength() const noexcept { return ringSize / 2; }

    // Copies the current window, oldest sample first, into dest.
    void copyWindow (float* dest) const noexcept;

    // Picks the pitch from nsdf[minLag ... maxLag] and updates f0Hz and clarity.
    void pickPitch() noexcept;
};

}  // namespace vi1
