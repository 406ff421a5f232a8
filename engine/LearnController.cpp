#include "LearnController.h"

#include "DspMath.h"

namespace
{
constexpr float gateAboveFloorDb = 6.0f;
constexpr float gateDecadesSpan = 2.65f;  // "gate" 0 ... 100 spans 10^-4 ... 10^-1.35
constexpr float gateLowestExponent = -4.0f;
constexpr float sensAtZeroBright = 75.0f, sensPerBright = 25.0f;
} // namespace

float LearnController::gateTargetFor (const OctaverProfile& profile) noexcept
{
    const float position = ((profile.nf_db + gateAboveFloorDb) / 20.0f - gateLowestExponent) * 100.0f / gateDecadesSpan;
    return dspmath::clampToRange (position, 0.0f, 100.0f);
}

float LearnController::sensTargetFor (const OctaverProfile& profile) noexcept
{
    return dspmath::clampToRange (sensAtZeroBright - sensPerBright * profile.bright, 0.0f, 100.0f);
}

void LearnController::poll()
{
    const bool learning = learnValue != nullptr && learnValue->load (std::memory_order_relaxed) > 0.5f;

    // Each edge supersedes a request of the opposite kind that the audio
    // thread has not taken yet (the host may not be processing): otherwise an
    // off-then-on between two blocks would start a capture and cancel it in
    // the same block, and learn mode would sit switched on, doing nothing.
    if (learning && ! lastLearnState)
    {
        stopLearnRequest.store (false, std::memory_order_relaxed);
        startLearnRequest.store (true, std::memory_order_release);
    }
    if (! learning && lastLearnState)
    {
        startLearnRequest.store (false, std::memory_order_relaxed);
        stopLearnRequest.store (true, std::memory_order_release);
    }
    lastLearnState = learning;

    OctaverProfile result;
    if (! analyser.takeResult (result))
        return;

    if (result.valid)
    {
        storedProfile.storeAndHandOver (result);
        ramp.startRamp ({ { "gate", gateTargetFor (result) }, { "sens", sensTargetFor (result) } });
    }

    if (learnParameter != nullptr)
        learnParameter->setValueNotifyingHost (0.0f);
}
