#include "OctaverDsp.h"

#include "ControlLaws.h"

namespace vi1
{
void OctaverDsp::prepare (double sampleRate)
{
    input.prepare (sampleRate);
    tracker.prepare (sampleRate);
    analyser.prepare (sampleRate);
    generator.prepare (sampleRate);
    shaper.prepare (sampleRate);
    setBlockParameters (EngineBlockParameters {});
}

void OctaverDsp::setBlockParameters (const EngineBlockParameters& p) noexcept
{
    shaper.setControls (p.tone1, p.tone2, p.contour, p.growl);
    generator.threshold = ControlLaws::gateThreshold (p.gate);
    trackerInputGain = ControlLaws::sensitivityGain (p.sens);
}

void OctaverDsp::applyProfile (const OctaverProfile& profile) noexcept
{
    tracker.applyProfile (profile);
    generator.applyProfile (profile);
}

}  // namespace vi1
