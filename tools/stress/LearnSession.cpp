// The learn mode under a host: "isLearning" toggled faster than the plug-in
// polls it, and whole learn captures with host operations during them.

#include "StressHost.h"

#include "../host/Vst3Host.h"

namespace Stress
{
namespace
{
constexpr int learnPollMilliseconds = 50;    // the plug-in's learn poll
constexpr double captureSeconds = 8.0;       // playing a learn capture measures
constexpr double learnGiveUpSeconds = 20.0;  // playing after which a capture must have ended
constexpr int glideMilliseconds = 15 * 33;   // the post-learn glide: 15 steps of 33 ms
}  // namespace

void StressHost::learnToggles()
{
    history.note ("isLearning toggled faster than the learn poll");
    for (int i = random.integer (4, 12); --i >= 0;)
    {
        setParameter (parameters[learnSwitch], (i % 2) == 0 ? 1.0f : 0.0f);
        if (random.chance (0.5))
        {
            Vst3Host::pumpMessages (random.integer (0, learnPollMilliseconds - 10));
            ++counts.hostCalls;
        }
        runBlock (*plugin, random.blockSizeUpTo (announced), Input::phrase, false, false);
    }
}

// A learn capture with host operations during it: it must end within a fair
// stretch of playing, and a restore during the glide that follows must stick.
void StressHost::learnSession()
{
    // The session moves parameters itself, sparingly; "isLearning" is the
    // host's to switch on once.
    const auto saved = automation;
    automation = Automation::none;
    learnSessionWithoutAutomation();
    automation = saved;
}

void StressHost::learnSessionWithoutAutomation()
{
    history.note ("learn session starts");
    if (rate < standardRates[0] || rate > standardRates[4])
        prepare (48000.0, announced);
    if (auto* bypass = plugin->getBypassParameter())
        bypass->setValue (0.0f);

    // Off first, so that the capture starts from the host's switching it on
    // whatever the operations before left behind.
    setParameter (parameters[learnSwitch], 0.0f);
    play (1);
    Vst3Host::pumpMessages (2 * learnPollMilliseconds + 20);
    setParameter (parameters[learnSwitch], 1.0f);
    Vst3Host::pumpMessages (2 * learnPollMilliseconds + 20);

    // Up to two interruptions a host may make, each somewhere in the capture:
    // a sample-rate change (prepareToPlay) or a save and restore.
    struct Interruption
    {
        double atSeconds;
        bool prepare;
    };
    std::vector<Interruption> interruptions;
    for (int i = random.integer (0, 2); --i >= 0;)
        interruptions.push_back ({ 0.5 + random.uniform() * (captureSeconds - 1.0), random.chance (0.5) });
    std::sort (interruptions.begin(), interruptions.end(),
               [] (const Interruption& a, const Interruption& b) { return a.atSeconds < b.atSeconds; });
    size_t nextInterruption = 0;

    double sinceRestart = 0.0, played = 0.0;
    bool ended = false;
    while (! ended)
    {
        const double r = random.uniform();
        if (nextInterruption < interruptions.size() && played >= interruptions[nextInterruption].atSeconds)
        {
            if (interruptions[nextInterruption].prepare && enabled (Kind::sampleRate))
            {
                const double newRate = random.pick (standardRates);
                history.note ("sample rate -> " + juce::String (newRate) + " Hz during the capture");
                prepare (newRate, announced);
                sinceRestart = 0.0;
            }
            else if (! interruptions[nextInterruption].prepare && enabled (Kind::saveRestore))
            {
                checkSaveRestore (*plugin, 0, " during a learn capture");
                sinceRestart = 0.0;
            }
            ++nextInterruption;
        }
        else if (r < 0.01)
        {
            Vst3Host::pumpMessages (random.integer (1, 10));
            ++counts.hostCalls;
        }
        else if (r < 0.03)
        {
            setParameter (
                parameters[continuousControls[(size_t) random.integer (0, (int) continuousControls.size() - 1)]],
                randomValue());
        }

        const int n = random.blockSizeUpTo (announced);
        runBlock (*plugin, n, Input::phrase, false, false);
        played += n / rate;
        sinceRestart += n / rate;

        if (parameters[learnSwitch]->getValue() < 0.5f)
        {
            ended = true;
            ++counts.learnCapturesEnded;
            history.note ("the plug-in switched learning off after " + juce::String (played, 2) + " s of playing");
        }
        else if (sinceRestart > learnGiveUpSeconds)
        {
            Vst3Host::pumpMessages (4 * learnPollMilliseconds);
            if (parameters[learnSwitch]->getValue() >= 0.5f)
            {
                history.fail ("learn mode stays on", "\"isLearning\" still on after " + juce::String (sinceRestart, 1)
                                                         + " s of playing since the capture last (re)started ("
                                                         + juce::String (captureSeconds) + " s make a capture)");
                setParameter (parameters[learnSwitch], 0.0f);
            }
            return;
        }
    }

    // The plug-in now glides "gate" and "sens" to the learned values. A state
    // restored meanwhile must win over the rest of the glide.
    Vst3Host::pumpMessages (random.integer (0, glideMilliseconds / 3));
    if (enabled (Kind::saveRestore))
        checkSaveRestore (*plugin, glideMilliseconds + 200, " during the post-learn glide");
}
}  // namespace Stress
