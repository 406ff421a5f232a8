#pragma once

#include "ControlLaws.h"
#include "InputConditioner.h"
#include "LearnAnalyser.h"
#include "OctaverProfile.h"
#include "PitchTracker.h"
#include "ProfileHandOver.h"
#include "SubOctaveGenerator.h"
#include "VoiceShaper.h"

namespace vi1
{
// The parameter values the engine needs for one block, already read from the
// parameter tree (0 ... 100 scale). The defaults are the controls' own.
struct EngineBlockParameters
{
    float tone1 = 50.0f, tone2 = 50.0f, contour = 50.0f;
    float growl = 0.0f;
    float gate = 50.0f;
    float sens = 50.0f;
};

// The per-sample signal chain, top to bottom: input conditioning, pitch
// tracker, learn analyser (while capturing), gate/voicing/octave divider,
// tone cascades and growl. Each stage keeps its state and code in the file
// named after it. The mix and output stage follow in OutputStage.
struct OctaverDsp
{
    InputConditioner input;
    float trackerInputGain = 1.0f;  // from "sens"
    PitchTracker tracker;
    LearnAnalyser analyser;
    SubOctaveGenerator generator;
    VoiceShaper shaper;

    // Profile waiting for the audio thread; published by the message side,
    // applied at the start of the next sample.
    ProfileHandOver pendingProfile;

    ControlLaws::Remembered<float> gateLaw, sensLaw;  // "gate" -> threshold, "sens" -> gain

    // Sizes and resets every stage for the sample rate, with every control at
    // its default: usable at once. Allocates.
    void prepare (double sampleRate);

    // Maps one block's parameter values to engine quantities.
    void setBlockParameters (const EngineBlockParameters& parameters) noexcept;

    // Runs the chain on one sample of the mono analysis input and returns the
    // two shaped sub voices.
    SubVoices processSample (float monoInput) noexcept
    {
        OctaverProfile profile;
        if (pendingProfile.take (profile))
            applyProfile (profile);

        const float y = input.process (monoInput);
        tracker.step (y * trackerInputGain);

        if (analyser.isActive())
            analyser.step (y, tracker.f0Hz, tracker.clarity);

        float raw1 = 0.0f, raw2 = 0.0f;
        generator.process (y, tracker.f0Hz, tracker.clarity, raw1, raw2);
        return shaper.process (raw1, raw2);
    }

    // processSample for numSamples samples in a row, the sub voices into
    // sub1[] and sub2[]: the same results, bit for bit. The voice shaping
    // runs over each run of up to VoiceShaper::maxBlock samples at once.
    void processBlock (const float* monoInput, float* sub1, float* sub2, int numSamples) noexcept;

    // Retunes the tracker and the gate to a learned profile (audio thread).
    void applyProfile (const OctaverProfile& profile) noexcept;
};

}  // namespace vi1
