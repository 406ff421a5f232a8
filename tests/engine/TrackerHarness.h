#pragma once

#include "tests/support/TestSignals.h"

#include "engine/PitchTracker.h"

#include <vector>

namespace vi1
{
// The tracker driven with the direct NSDF instead of the FFT one: the
// reference the fast path must reproduce.
struct DirectTracker
{
    PitchTracker tracker;
    std::vector<float> window;

    void prepare (double fs)
    {
        tracker.prepare (fs);
        window.assign ((size_t) tracker.windowLength(), 0.0f);
    }

    void step (float x)
    {
        if (tracker.write (x))
        {
            tracker.copyWindow (window.data());
            TestSignals::directNsdf (window.data(), tracker.windowLength(), tracker.minLag, tracker.maxLag,
                                     tracker.nsdf.data());
            tracker.pickPitch();
        }
    }
};

struct HopRecord
{
    float f0Hz, clarity;
};

// Runs a tracker over a signal and records f0 and clarity after every hop.
template <typename Step>
std::vector<HopRecord> trackHops (PitchTracker& tracker, Step&& step, const std::vector<float>& signal)
{
    std::vector<HopRecord> hops;
    for (float x : signal)
    {
        step (x);
        if (tracker.hopCounter == 0)
            hops.push_back ({ tracker.f0Hz, tracker.clarity });
    }
    return hops;
}

}  // namespace vi1
