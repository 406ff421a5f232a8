/*
 * Prepares every stage for a sample rate and maps block parameters to engine quantities.
 * processBlock runs the chain per sample up to the generator, then shapes each run of raw voices
 * at once.
 */
#include "OctaverDsp.h"

#include "ControlLaws.h"

#include <algorithm>

namespace vi1
{
void OctaverDsp::prepare (double sampleRate)
{
    input.prepare (sampleRate);
    tracker.prepare (sampleRate);
    analyser.prepare (sampleRate);
    generator.prepare (sampleRate);
    shaper.prepare (sampleRate);
    // Applying the default parameters leaves shaper, gate threshold and tracker gain usable before
    // the first block sets real values.
    setBlockParameters (EngineBlockParameters {});
}

void OctaverDsp::setBlockParameters (const EngineBlockParameters& p) noexcept
{
    shaper.setControls (p.tone1, p.tone2, p.contour, p.growl);
    generator.threshold = gateLaw.at (p.gate, ControlLaws::gateThreshold);
    trackerInputGain = sensLaw.at (p.sens, ControlLaws::sensitivityGain);
}

void OctaverDsp::processBlock (const float* monoInput, float* sub1, float* sub2, int numSamples) noexcept
{
    constexpr int run = VoiceShaper::maxBlock;
    // Stack buffers hold one run of raw voices, so any numSamples is handled in chunks of at most
    // maxBlock.
    float raw1[run], raw2[run];
    OctaverProfile profile;
    for (int start = 0; start < numSamples; start += run)
    {
        const int n = std::min (run, numSamples - start);
        // Everything up to the sub voices, sample by sample as processSample does.
        for (int i = 0; i < n; ++i)
        {
            // Checked every sample, as processSample does, so a handed-over profile applies before
            // the very next sample.
            if (pendingProfile.take (profile))
                applyProfile (profile);

            const float y = input.process (monoInput[start + i]);
            tracker.step (y * trackerInputGain);

            if (analyser.isActive())
                analyser.step (y, tracker.f0Hz, tracker.clarity);

            generator.process (y, tracker.f0Hz, tracker.clarity, raw1[i], raw2[i]);
        }
        shaper.processBlock (raw1, raw2, sub1 + start, sub2 + start, n);
    }
}

void OctaverDsp::applyProfile (const OctaverProfile& profile) noexcept
{
    tracker.applyProfile (profile);
    generator.applyProfile (profile);
}

}  // namespace vi1
