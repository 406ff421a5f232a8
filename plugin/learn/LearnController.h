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
// "isLearning" off again.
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

private:
    LearnAnalyser& analyser;
    ProfileStore& storedProfile;
    ParameterRamp& ramp;
    std::atomic<bool>& startLearnRequest;
    std::atomic<bool>& stopLearnRequest;
    const std::atomic<float>* learnValue = nullptr;
    juce::RangedAudioParameter* learnParameter = nullptr;
    bool lastLearnState = false;
};

}  // namespace vi1
