#pragma once

#include "ParameterRamp.h"
#include "ProfileStore.h"

#include "engine/LearnAnalyser.h"
#include "engine/OctaverProfile.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace vi1
{
// The message-thread side of learn mode, polled every 50 ms: turns edges of
// the "isLearning" switch into start and stop requests for the audio thread,
// and when the analyser has a result, stores a valid profile, hands it to the
// audio thread, glides "gate" and "sens" to matching values and switches
// "isLearning" off again. A capture that ends without a profile is counted
// with its reason, for the editor to tell the player.
class LearnController
{
public:
    LearnController (LearnAnalyser& analyserToWatch, ProfileStore& profileStore, ParameterRamp& parameterRamp,
                     std::atomic<bool>& startRequest, std::atomic<bool>& stopRequest) noexcept
        : analyser (analyserToWatch)
        , storedProfile (profileStore)
        , ramp (parameterRamp)
        , startLearnRequest (startRequest)
        , stopLearnRequest (stopRequest)
    {
    }

    // The switch's live value and the parameter used to switch it off; either
    // may be null (then learn mode is never seen as on).
    void bindLearnSwitch (const std::atomic<float>* rawValue, juce::RangedAudioParameter* parameter) noexcept
    {
        learnValue = rawValue;
        learnParameter = parameter;
    }

    // One poll (message thread). Takes the profile store's lock and may
    // start a ramp, which allocates.
    void poll();

    // Why a capture ended without a profile.
    enum class Failure
    {
        none,
        tooLittlePlaying,  // switched off before a second of playing
        tooQuiet,          // the playing never came near a usable level
        noClearNotes       // enough playing, too few steady pitched notes in it
    };

    // Message thread: the captures so far that ended without a profile, and
    // the reason for the last of them.
    uint32_t failureCount() const noexcept { return failures; }
    Failure lastFailure() const noexcept { return failure; }

private:
    LearnAnalyser& analyser;
    ProfileStore& storedProfile;
    ParameterRamp& ramp;
    std::atomic<bool>& startLearnRequest;
    std::atomic<bool>& stopLearnRequest;
    const std::atomic<float>* learnValue = nullptr;
    juce::RangedAudioParameter* learnParameter = nullptr;
    bool lastLearnState = false;
    uint32_t seenCancels = 0;
    uint32_t failures = 0;
    Failure failure = Failure::none;
};

}  // namespace vi1
