// The operations table, and the operations made of blocks and of the host's
// calls around them (prepareToPlay, the layout, the bypass, the message loop).

#include "Operations.h"

#include "../host/Vst3Host.h"
#include "StressHost.h"

namespace Stress
{
namespace
{
// Real but uncommon rates at the edges, picked by changeRate only for Kind::extremeSampleRate.
constexpr double extremeRates[] = { 8000.0, 768000.0 };
// Picked only for Kind::absurdSampleRate, after which changeRate plays briefly at that rate and
// then prepares again at a standard rate.
constexpr double absurdRates[] = { 1000.0, 1.0e7, 1.0e9 };  // no host means these; a broken one may send them

// silenceRecovery feeds silent blocks until this much has been played; the last block may run past
// it.
constexpr double recoverySeconds = 1.5;       // silence fed after hostile input
constexpr double recoveryTailSeconds = 0.25;  // the end of it, which must be quiet
// A tail peak above this fails the run and sets poisoned, which never goes back to false here.
constexpr float recoveredPeak = 1.0e-4f;      // -80 dBFS

using S = StressHost;

// One row per Kind at the index of its value, so operationOf can index without searching; weight
// is relative, so process at 40 against the last row's 0.5 comes up eighty times as often. leftOut
// is null in every row, so no kind here is marked as off by default.
constexpr std::array<Operation, kindCount> table { {
    { Kind::process, "process", 40.0, "a block no larger than announced, random input, every parameter automated",
      nullptr, &S::process },
    { Kind::oversizeBlock, "oversize-block", 6.0, "a block larger than the size announced in prepareToPlay", nullptr,
      &S::oversizeBlock },
    { Kind::emptyBlock, "empty-block", 1.0, "a block of zero samples (a host flushing parameters)", nullptr,
      &S::emptyBlock },
    { Kind::hostileInput, "hostile-input", 4.0, "NaN, infinite and denormal samples in a block", nullptr,
      &S::hostileInput },
    { Kind::hugeInput, "huge-input", 2.0, "huge finite samples (1e20, 3e38, FLT_MAX) in a block", nullptr,
      &S::hugeInput },
    { Kind::bypassedBlock, "bypassed-block", 3.0, "processBlockBypassed", nullptr, &S::bypassedBlock },
    { Kind::bypassParameter, "bypass-parameter", 2.0, "the host's bypass parameter toggled", nullptr,
      &S::bypassParameter },
    { Kind::sampleRate, "sample-rate", 3.0, "prepareToPlay at 44.1/48/88.2/96/192 kHz mid-stream", nullptr,
      &S::sampleRate },
    { Kind::extremeSampleRate, "extreme-sample-rate", 1.0, "prepareToPlay at 8 kHz or 768 kHz mid-stream", nullptr,
      &S::extremeSampleRate },
    { Kind::absurdSampleRate, "absurd-sample-rate", 0.3, "prepareToPlay at 1 kHz, 10 MHz or 1 GHz mid-stream", nullptr,
      &S::absurdSampleRate },
    { Kind::announcedBlock, "announced-block", 2.0, "prepareToPlay announcing another block size", nullptr,
      &S::announcedBlock },
    { Kind::layout, "layout", 2.0, "mono <-> stereo: releaseResources, setBusesLayout, prepareToPlay", nullptr,
      &S::layout },
    { Kind::releasePrepare, "release-prepare", 1.0, "releaseResources, a block while released, prepareToPlay", nullptr,
      &S::releasePrepare },
    { Kind::saveRestore, "save-restore", 3.0, "state saved and restored into the same instance between blocks", nullptr,
      &S::saveRestore },
    { Kind::saveRestoreFresh, "save-restore-fresh", 1.0, "state restored into a fresh instance that takes over",
      nullptr, &S::saveRestoreFresh },
    { Kind::instances, "instances", 0.5, "instances created, used a little and destroyed in a row", nullptr,
      &S::instances },
    { Kind::pump, "pump", 3.0, "the host's message loop pumped for a few ms", nullptr, &S::pump },
    { Kind::learnToggles, "learn-toggles", 2.0, "\"isLearning\" toggled faster than the plug-in's 50 ms poll", nullptr,
      &S::learnToggles },
    { Kind::learnSession, "learn-session", 0.15,
      "a learn capture with host operations during it, then a restore during the glide", nullptr, &S::learnSession },
    { Kind::silenceRecovery, "silence-recovery", 1.0, "1.5 s of silence, whose end must be quiet", nullptr,
      &S::silenceRecovery },
    { Kind::unpreparedProcess, "unprepared-process", 0.5,
      "IAudioProcessor::process on a fresh instance before any setActive", nullptr, &S::unpreparedProcess },
} };

// Evaluated at compile time through the static_assert below: a row out of Kind's order, or one
// without a name or perform, stops the build instead of making operationOf return the wrong row.
constexpr bool inKindOrder()
{
    for (size_t i = 0; i < table.size(); ++i)
        if ((size_t) table[i].kind != i || table[i].name == nullptr || table[i].perform == nullptr)
            return false;
    return true;
}
static_assert (inKindOrder(), "the operations table lists every kind once, in Kind's order");
}  // namespace

// The table itself, in Kind's order, so callers listing it keep that order.
const std::array<Operation, kindCount>& allOperations()
{
    return table;
}

// Direct indexing by the kind's value, which the static_assert above keeps valid for every Kind up
// to unpreparedProcess.
const Operation& operationOf (Kind kind)
{
    return table[(size_t) kind];
}

// Linear search for an exact match on the name; the first row that matches wins.
const Operation* operationNamed (const juce::String& name)
{
    for (const auto& operation : table)
        if (name == operation.name)
            return &operation;
    return nullptr;
}

//==============================================================================
void StressHost::process()
{
    // blockSizeUpTo keeps the size between 1 and announced, and ordinary() picks the input, so
    // this stays within what prepareToPlay promised.
    runBlock (*plugin, random.blockSizeUpTo (announced), signals.ordinary(), false);
}

void StressHost::oversizeBlock()
{
    // Only when a size above announced exists: with announced 512 and largestBlock 2048 the block
    // is 513 ... 2048 samples; with announced equal to largestBlock nothing runs.
    if (announced < largestBlock)
        runBlock (*plugin, random.integer (announced + 1, largestBlock), signals.ordinary(), false);
}

void StressHost::emptyBlock()
{
    runBlock (*plugin, 0, Input::silence, false);
}

void StressHost::hostileInput()
{
    // One block in ten passes true as its last argument, the value bypassedBlock always passes.
    runBlock (*plugin, random.blockSizeUpTo (announced), Input::hostile, random.chance (0.1));
}

void StressHost::hugeInput()
{
    runBlock (*plugin, random.blockSizeUpTo (announced), Input::huge, random.chance (0.1));
}

void StressHost::bypassedBlock()
{
    // integer (1, 4) with the pre-decrement test runs the body exactly that many times.
    for (int b = random.integer (1, 4); --b >= 0;)
        runBlock (*plugin, random.blockSizeUpTo (announced), signals.ordinary(), true);
}

void StressHost::bypassParameter()
{
    // Without a bypass parameter the operation does nothing and counts no host call.
    if (auto* bypass = plugin->getBypassParameter())
    {
        // Flips the state: 0.5 and above counts as on and goes to 0, anything below goes to 1.
        const float value = bypass->getValue() >= 0.5f ? 0.0f : 1.0f;
        history.note ("bypass parameter -> " + juce::String (value));
        bypass->setValue (value);
        ++counts.hostCalls;
    }
}

void StressHost::sampleRate()
{
    changeRate (Kind::sampleRate);
}

void StressHost::extremeSampleRate()
{
    changeRate (Kind::extremeSampleRate);
}

void StressHost::absurdSampleRate()
{
    changeRate (Kind::absurdSampleRate);
}

void StressHost::changeRate (Kind kind)
{
    // Any kind other than the two named falls through to the absurd rates.
    const double newRate = kind == Kind::sampleRate          ? random.pick (standardRates)
                           : kind == Kind::extremeSampleRate ? random.pick (extremeRates)
                                                             : random.pick (absurdRates);
    // Half of the rate changes release first, so prepareToPlay is met both on an active and on a
    // released instance.
    const bool releaseFirst = random.chance (0.5);
    history.note ("sample rate -> " + juce::String (newRate) + " Hz" + (releaseFirst ? " (released first)" : ""));
    if (releaseFirst)
        release();
    prepare (newRate, announced);

    // A host that sent an absurd rate soon goes back to a real one (a second
    // of audio at 1 GHz would be a billion samples).
    if (kind == Kind::absurdSampleRate)
    {
        // Some playing at the absurd rate, one to three as play counts it, before the return to a
        // real rate.
        play (random.integer (1, 3), signals.ordinary());
        const double backTo = random.pick (standardRates);
        history.note ("sample rate -> " + juce::String (backTo) + " Hz");
        prepare (backTo, announced);
    }
}

void StressHost::announcedBlock()
{
    // One time in five any size from 1 to largestBlock, otherwise one of the usual announced
    // sizes; the rate stays.
    const int newAnnounced = random.chance (0.2) ? random.integer (1, largestBlock) : random.pick (announcedBlocks);
    history.note ("announced block -> " + juce::String (newAnnounced));
    prepare (rate, newAnnounced);
}

void StressHost::layout()
{
    // Any count other than 1 becomes mono, so the toggle always lands on 1 or 2.
    const int newChannels = channels == 1 ? 2 : 1;
    history.note ("layout -> " + juce::String (newChannels == 1 ? "mono" : "stereo"));
    release();
    // channels follows only a layout the plug-in accepted; prepare runs either way, with the old
    // count after a refusal.
    if (setLayout (*plugin, newChannels))
        channels = newChannels;
    prepare (rate, announced);
}

void StressHost::releasePrepare()
{
    history.note ("releaseResources, a block while released, prepareToPlay");
    release();
    // The buffer refers to io's channel memory rather than copying it.
    juce::AudioBuffer<float> block (io.getArrayOfWritePointers(), channels, random.blockSizeUpTo (announced));
    plugin->processBlock (block, midi);  // JUCE's host does not pass it on while inactive
    ++counts.hostCalls;
    prepare (rate, announced);
}

void StressHost::pump()
{
    // 1 to 20 ms of the message loop.
    const int ms = random.integer (1, 20);
    history.note ("pump messages " + juce::String (ms) + " ms");
    Vst3Host::pumpMessages (ms);
    ++counts.hostCalls;
}

void StressHost::silenceRecovery()
{
    history.note ("silence for " + juce::String (recoverySeconds) + " s");
    double played = 0.0;
    float tailPeak = 0.0f;
    while (played < recoverySeconds)
    {
        const int n = random.blockSizeUpTo (announced);
        const float peak = runBlock (*plugin, n, Input::silence, false);
        played += n / rate;
        // A block counts toward the tail when it ends after 1.25 s, so a block from 1.2 s to 1.26
        // s adds its whole peak, including the samples before the tail.
        if (played > recoverySeconds - recoveryTailSeconds)
            tailPeak = std::max (tailPeak, peak);
    }
    // Once poisoned, always poisoned.
    poisoned = poisoned || tailPeak > recoveredPeak;
    // The title records whether huge input came earlier, which may explain output that stays loud.
    if (tailPeak > recoveredPeak)
        history.fail (hadHugeInput ? "output stays loud on silent input (the instance has had huge input)"
                                   : "output stays loud on silent input",
                      "peak " + juce::String (tailPeak, 6) + " in the last " + juce::String (recoveryTailSeconds)
                          + " s of " + juce::String (recoverySeconds) + " s of silence; " + describeParameters());
}
}  // namespace Stress
