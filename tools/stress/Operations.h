#pragma once

#include <juce_core/juce_core.h>

#include <array>

namespace Stress
{
class StressHost;

// The kinds of random operation, in the order of the operations table.
enum class Kind
{
    process,
    oversizeBlock,
    emptyBlock,
    hostileInput,
    hugeInput,
    bypassedBlock,
    bypassParameter,
    sampleRate,
    extremeSampleRate,
    absurdSampleRate,
    announcedBlock,
    layout,
    releasePrepare,
    saveRestore,
    saveRestoreFresh,
    instances,
    pump,
    learnToggles,
    learnSession,
    silenceRecovery,
    unpreparedProcess
};

struct Operation
{
    Kind kind;
    const char* name;  // on the command line (--only, --skip, --include) and in the summary
    double weight;     // relative frequency
    const char* what;
    const char* leftOut;            // why the kind is off by default, or null
    void (StressHost::*perform)();  // runs one operation of the kind
};

inline constexpr size_t kindCount = (size_t) Kind::unpreparedProcess + 1;

// Every kind, in Kind's order: the order of --list and of the summary.
const std::array<Operation, kindCount>& allOperations();

const Operation& operationOf (Kind kind);
// Null when no kind has that name.
const Operation* operationNamed (const juce::String& name);
}  // namespace Stress
