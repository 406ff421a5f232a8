#include "LearnController.h"

#include "engine/ControlLaws.h"
#include "plugin/Parameters.h"

namespace vi1
{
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

    const auto cancels = analyser.cancelledCaptures();
    if (cancels != seenCancels)
    {
        seenCancels = cancels;
        ++failures;
        failure = Failure::tooLittlePlaying;
    }

    OctaverProfile result;
    if (! analyser.takeResult (result))
        return;

    if (! result.valid)
    {
        ++failures;
        failure = analyser.takenPeakDb() < LearnAnalyser::quietPlayingDb ? Failure::tooQuiet : Failure::noClearNotes;
    }
    else
    {
        storedProfile.storeAndHandOver (result);
        ramp.startRamp ({ { ParameterIds::gate, ControlLaws::learnedGatePosition (result) },
                          { ParameterIds::sens, ControlLaws::learnedSensitivityPosition (result) } });
    }

    if (learnParameter != nullptr)
        learnParameter->setValueNotifyingHost (0.0f);
}

}  // namespace vi1
