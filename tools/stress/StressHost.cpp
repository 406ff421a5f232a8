// The render tool's stress mode: the run. One seeded random host, on the
// message thread, picks an operation kind at random, performs it, plays on a
// little between operations, and replaces an instance whose output is stuck.
// A failure is recorded with the operations that led to it; a crash prints
// them from the signal handler.

#include "StressHost.h"

#include "../host/AudioFile.h"
#include "../host/Vst3Host.h"

#include <iostream>

namespace Stress
{
// random is declared before signals, so it is built first and signals keeps a reference to it. One
// seeded stream then drives both the choice of operations and the signals fed in, and a seed
// replays the same run. The summed weights of the enabled kinds let pickKind draw in proportion to
// them.
StressHost::StressHost (const Options& o)
    : options (o), random (o.seed), signals (random, largestBlock), history (o.trace)
{
    for (auto k : options.enabled)
        totalWeight += operationOf (k).weight;
    io.setSize (2, largestBlock);
}

Kind StressHost::pickKind()
{
    // This is a weighted draw: x lies in [0, totalWeight), and each enabled kind's weight is taken
    // off until x goes negative. With weights 3 and 1, x = 2.5 picks the first kind and x = 3.2
    // picks the second, so the first is drawn three times in four.
    double x = random.uniform() * totalWeight;
    for (auto k : options.enabled)
    {
        x -= operationOf (k).weight;
        if (x < 0.0)
            return k;
    }
    // This is reached only if rounding leaves x at or above zero after the last weight. It needs a
    // non-empty enabled list.
    return options.enabled.back();
}

bool StressHost::enabled (Kind kind) const
{
    return std::find (options.enabled.begin(), options.enabled.end(), kind) != options.enabled.end();
}

int StressHost::run()
{
    // The handler goes in before anything else, so a crash at any later step still prints the
    // operations that led to it.
    History::installCrashHandler();

    juce::AudioBuffer<float> file;
    juce::String error;
    if (options.phrase == juce::File())
    {
        std::cerr << "vi1-render: error: no demo phrase is installed beside the tool: give --input <file.wav>"
                  << std::endl;
        return runError;
    }
    double phraseRate = 44100.0;
    if (! AudioFile::read (options.phrase, file, phraseRate, error))
    {
        std::cerr << "vi1-render: error: " << error << std::endl;
        return runError;
    }
    // Only the file's first channel becomes the phrase, which is kept mono at the file's own rate.
    signals.setPhrase ({ file.getReadPointer (0), file.getReadPointer (0) + file.getNumSamples() }, phraseRate);

    auto first = Vst3Host::load (options.bundle, rate, announced, description, error);
    if (first == nullptr)
    {
        std::cerr << "vi1-render: error: " << error << std::endl;
        return runError;
    }
    bundleMarker = options.bundle.getFileName() + "/";
    adopt (std::move (first));
    ++counts.instancesCreated;

    // The allocation check must see the plug-in's allocations through the
    // VST3 boundary: saving state allocates on both sides.
    AllocationProbe::initialise();
    {
        // Saving state allocates on both sides of the boundary. If either side shows no
        // allocations, the probe cannot attribute processBlock allocations, so the run stops here
        // instead of passing blind.
        juce::MemoryBlock state;
        AllocationProbe::begin();
        plugin->getStateInformation (state);
        const auto report = AllocationProbe::end (bundleMarker);
        const auto sideCount = [&] (AllocationProbe::Side side)
        {
            return std::count_if (report.recorded.begin(), report.recorded.end(),
                                  [side] (const AllocationProbe::Allocation& a) { return a.side == side; });
        };
        if (sideCount (AllocationProbe::Side::plugin) == 0 || sideCount (AllocationProbe::Side::host) == 0)
        {
            std::cerr << "vi1-render: error: the allocation probe is blind: saving state showed "
                      << sideCount (AllocationProbe::Side::plugin) << " allocation(s) by the plug-in and "
                      << sideCount (AllocationProbe::Side::host) << " by the host" << std::endl;
            return runError;
        }
    }

    for (const auto* parameter : parameters)
        if (parameter == nullptr)
        {
            std::cerr << "vi1-render: error: the plug-in lacks one of the ten parameters" << std::endl;
            return runError;
        }

    setLayout (*plugin, channels);
    prepare (rate, announced);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    auto elapsed = [start] { return (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0; };
    // A negative maxOperations means there is no cap on operations, only on time.
    while (elapsed() < options.seconds && (options.maxOperations < 0 || history.operations() < options.maxOperations))
    {
        history.nextOperation();
        // About one operation in fifty picks the automation mode again. everything is listed
        // twice, so it comes up half the time and some and none a quarter each.
        if (random.chance (0.02))
            automation =
                random.pick ({ Automation::everything, Automation::everything, Automation::some, Automation::none });

        const auto kind = pickKind();
        ++kindCounts[kind];
        (this->*operationOf (kind).perform)();
        // An operation can leave no instance behind, and then the run ends.
        if (plugin == nullptr)
            break;

        // Hosts play on between their other calls.
        if (kind != Kind::process && active && ! poisoned)
            play (random.integer (1, 3), signals.ordinary());

        if (poisoned)
        {
            poisoned = false;
            history.note ("the instance with stuck output is replaced by a fresh one");
            // The replacement is created unprepared and then prepared at the current rate and
            // announced block size.
            auto fresh = freshInstance (false);
            if (fresh == nullptr)
                break;
            adopt (std::move (fresh));
            prepare (rate, announced);
        }
    }

    if (plugin != nullptr)
    {
        plugin->releaseResources();
        plugin.reset();
    }
    printSummary (elapsed());
    // Any failure recorded over the run makes the exit code 1.
    return history.failures().empty() ? 0 : runError;
}
}  // namespace Stress
