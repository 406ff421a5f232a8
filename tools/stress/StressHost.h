#pragma once

#include "../host/AllocationProbe.h"
#include "History.h"
#include "Operations.h"
#include "RandomChoices.h"
#include "SignalSource.h"
#include "plugin/Controls.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <map>
#include <memory>
#include <vector>

namespace Stress
{
inline constexpr int usageError = 2;
inline constexpr int runError = 1;

inline constexpr int largestBlock = 8192;  // samples; the largest block the stress host sends
inline constexpr int announcedBlocks[] = { 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192 };
inline constexpr double standardRates[] = { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };

// The plug-in's parameters are its controls, in the order of the controls
// table (the order the host lists them).
inline constexpr size_t parameterCount = vi1::controlCount;
// The learn switch, which the host turns on to start a learn capture.
inline constexpr size_t learnSwitch = (size_t) vi1::Control::isLearning;

namespace detail
{
constexpr size_t continuousCount()
{
    size_t count = 0;
    for (const auto& control : vi1::controlTable)
        count += control.isSwitch ? 0 : 1;
    return count;
}
}  // namespace detail

// The controls that take any value in their range (every one but the
// switches), by their place in the table.
inline constexpr auto continuousControls = []
{
    std::array<size_t, detail::continuousCount()> places {};
    size_t next = 0;
    for (size_t i = 0; i < vi1::controlCount; ++i)
        if (! vi1::controlTable[i].isSwitch)
            places[next++] = i;
    return places;
}();

// A stress run's command line (CommandLine.cpp).
struct Options
{
    juce::File bundle, phrase;
    double seconds = 60.0;
    juce::uint64 seed = 1;
    juce::int64 maxOperations = -1;
    std::vector<Kind> enabled;
    juce::StringArray toleratedAllocations;  // function names whose allocations are counted, not failed
    bool trace = false;
};

// How much of the automation the host plays with each block.
enum class Automation
{
    everything,
    some,
    none
};

// One seeded random host, on the message thread. It drives the bundle
// through everything a careless or hostile host does between and around
// audio blocks, and checks each block it gets back, each save/restore and the
// learn mode.
class StressHost
{
public:
    explicit StressHost (const Options& o);

    // Runs until the time or the operations given are used up, prints the
    // summary; returns the exit code.
    int run();

    //==========================================================================
    // The operations, one per kind (their table: Operations.cpp). Block and
    // host-call operations are in Operations.cpp, the save/restore ones in
    // SaveRestore.cpp, those that create instances in Instances.cpp, and the
    // learn mode's in LearnSession.cpp.
    void process();
    void oversizeBlock();
    void emptyBlock();
    void hostileInput();
    void hugeInput();
    void bypassedBlock();
    void bypassParameter();
    void sampleRate();
    void extremeSampleRate();
    void absurdSampleRate();
    void announcedBlock();
    void layout();
    void releasePrepare();
    void saveRestore();
    void saveRestoreFresh();
    void instances();
    void pump();
    void learnToggles();
    void learnSession();
    void silenceRecovery();
    void unpreparedProcess();

private:
    using Instance = std::unique_ptr<juce::AudioPluginInstance>;

    Kind pickKind();
    bool enabled (Kind kind) const;
    void changeRate (Kind kind);  // Operations.cpp

    //==========================================================================
    // Instances (Instances.cpp).
    Instance createInstance();
    // A fresh instance in the current layout, prepared or not.
    Instance freshInstance (bool prepared);
    void adopt (Instance instance);
    bool setLayout (juce::AudioPluginInstance& instance, int channelCount);
    bool prepare (double newRate, int newAnnounced);
    void release();

    void learnSessionWithoutAutomation();  // LearnSession.cpp

    //==========================================================================
    // Parameters and automation (Parameters.cpp).
    static std::array<juce::AudioProcessorParameter*, parameterCount>
        parametersOf (juce::AudioPluginInstance& instance);
    std::array<float, parameterCount> valuesOf (juce::AudioPluginInstance& instance);
    juce::String describeParameters();
    void setParameter (juce::AudioProcessorParameter* parameter, float value);
    float randomValue();
    void automate (bool includeLearn);

    //==========================================================================
    // Blocks and their checks (BlockChecks.cpp).
    float runBlock (juce::AudioPluginInstance& instance, int numSamples, Input input, bool bypassedCall,
                    bool automateLearn = true);
    void checkAllocations (const AllocationProbe::Report& report, const juce::String& description);
    bool isTolerated (const juce::String& site) const;
    float checkOutput (const juce::AudioBuffer<float>& block, int numSamples, const juce::String& description,
                       bool afterHugeInput = false);
    float checkBypassed (const juce::AudioBuffer<float>& block, int numSamples, const juce::String& description);
    void play (int numBlocks, Input input = Input::phrase);

    //==========================================================================
    // Save/restore round trips (SaveRestore.cpp).
    void checkSaveRestore (juce::AudioPluginInstance& target, int pumpMilliseconds, const juce::String& context);
    std::pair<juce::String, juce::String> trySaveRestore (juce::AudioPluginInstance& target, int pumpMilliseconds,
                                                          const juce::String& context);

    void printSummary (double wallSeconds) const;  // Summary.cpp

    //==========================================================================
    const Options& options;
    RandomChoices random;
    SignalSource signals;
    History history;
    double totalWeight = 0.0;

    juce::VST3PluginFormat format;
    juce::PluginDescription description;
    juce::String bundleMarker;
    Instance plugin;
    std::array<juce::AudioProcessorParameter*, parameterCount> parameters {};

    double rate = 48000.0;
    int announced = 512;
    int channels = 2;
    bool active = false;
    bool hadHugeInput = false;  // the current instance has been fed huge finite samples
    bool poisoned = false;      // the instance's output is stuck: it is replaced, so the run goes on finding faults
    Automation automation = Automation::everything;

    juce::AudioBuffer<float> io;
    juce::MidiBuffer midi;

    struct Counts
    {
        juce::int64 hostCalls = 0, blocks = 0, bypassedBlocks = 0, parameterChanges = 0, prepares = 0, saveRestores = 0,
                    instancesCreated = 0, learnCapturesEnded = 0, hostAllocations = 0, toleratedAllocations = 0,
                    unattributedAllocations = 0;
        double audioSeconds = 0.0;
    } counts;
    std::map<Kind, juce::int64> kindCounts;
    std::map<juce::String, juce::int64> hostAllocationSites, toleratedAllocationSites;
};
}  // namespace Stress
