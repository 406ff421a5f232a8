// The glide of "gate" and "sens" after a learn: its curve and its host
// change gestures.

#include "tests/support/HostObserver.h"
#include "tests/support/ProcessorHarness.h"
#include "tests/support/ProcessorProbe.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vi1;

// Each tick of the ramp moves gate by the raised-cosine weight w = 0.5 - 0.5·cos(πk/15), so after
// 15 ticks it lands exactly on 95. For example, k = 1 gives w ≈ 0.011 and gate ≈ 20.8, and k = 8
// gives w ≈ 0.55 and gate ≈ 61.3. The "nonexistent" id is ignored. sens already sits at its target
// of 80, yet it still gets one begin gesture and one end gesture.
TEST (ParameterRamp, GlidesOnARaisedCosineWithOneGesturePerParameter)
{
    ProcessorHarness harness;
    auto& processor = *harness.processor;
    harness.set (ParameterIds::gate, 20.0f);
    harness.set (ParameterIds::sens, 80.0f);
    HostObserver host (processor);
    auto& ramp = ProcessorProbe::ramp (processor);

    // Targets are given by parameter id, and an id with no parameter behind it does not stop the
    // other targets from gliding.
    ramp.startRamp ({ { "gate", 95.0f }, { "sens", 80.0f }, { "nonexistent", 3.0f } });
    EXPECT_TRUE (ramp.isRunning());
    for (int k = 1; k <= 15; ++k)
    {
        ramp.timerCallback();
        const float w = 0.5f - 0.5f * std::cos (juce::MathConstants<float>::pi * (float) k / 15.0f);
        EXPECT_NEAR (harness.get (ParameterIds::gate), 20.0f + 75.0f * w, 0.051f) << "step " << k;
        EXPECT_EQ (harness.get (ParameterIds::sens), 80.0f);  // already at its target: stays there
    }
    EXPECT_FALSE (ramp.isRunning());
    EXPECT_EQ (harness.get (ParameterIds::gate), 95.0f);

    // Each named parameter opens exactly one host gesture and closes exactly one, whether it moved
    // or not.
    for (const char* id : { "gate", "sens" })
    {
        EXPECT_EQ (host.gestureBegins (indexOf (processor, id)), 1) << id;
        EXPECT_EQ (host.gestureEnds (indexOf (processor, id)), 1) << id;
    }
    // The first recorded gesture is a begin and the last is an end, so nothing is left open once
    // the ramp stops.
    EXPECT_EQ (host.gestures.front().second, +1);
    EXPECT_EQ (host.gestures.back().second, -1);
}

// Starting a new ramp while one is running first closes the running ramp's gestures and then opens
// the new ones.
TEST (ParameterRamp, ANewRampEndsTheOldGesturesFirst)
{
    ProcessorHarness harness;
    auto& processor = *harness.processor;
    HostObserver host (processor);
    auto& ramp = ProcessorProbe::ramp (processor);
    const int gate = indexOf (processor, "gate"), sens = indexOf (processor, "sens");

    ramp.startRamp ({ { "gate", 100.0f } });
    ramp.timerCallback();
    ramp.startRamp ({ { "sens", 10.0f } });  // the gate gesture ends here
    ASSERT_EQ (host.gestures.size(), 3u);
    EXPECT_EQ (host.gestures[0], std::make_pair (gate, +1));
    EXPECT_EQ (host.gestures[1], std::make_pair (gate, -1));
    EXPECT_EQ (host.gestures[2], std::make_pair (sens, +1));

    // Fifteen ticks take sens from its default of 50 to 10 and close its gesture. gate got only
    // one tick before it was replaced, so it stays short of 100.
    for (int k = 0; k < 15; ++k)
        ramp.timerCallback();
    EXPECT_EQ (harness.get (ParameterIds::sens), 10.0f);
    EXPECT_EQ (host.gestureEnds (sens), 1);
    EXPECT_LT (harness.get (ParameterIds::gate), 100.0f);  // abandoned part-way
}
