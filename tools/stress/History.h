#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <map>

namespace Stress
{
// What a stress run did and what went wrong. Every operation is noted; a
// failure is recorded with the operations that led to it, and a crash prints
// the last operations from the signal handler.
class History
{
public:
    explicit History (bool trace) : tracing (trace) {}

    // Sends a fatal signal's report to standard error (the last operations
    // noted), then lets the signal end the process.
    static void installCrashHandler();

    // The random operation now starting is the next one.
    void nextOperation() { ++operationNumber; }
    juce::int64 operations() const { return operationNumber; }

    void note (const juce::String& text, bool isBlock = false);
    void fail (const juce::String& what, const juce::String& detail);

    struct FailureRecord
    {
        int count = 0;
        juce::StringArray examples;
    };
    // By what failed.
    const std::map<juce::String, FailureRecord>& failures() const { return failed; }

    static constexpr int length = 40;  // operations remembered for a failure report

private:
    juce::String recentHistory() const;

    const bool tracing;
    juce::int64 operationNumber = 0, eventHistoryNext = 0, blockHistoryNext = 0;
    std::array<juce::String, length> eventHistory, blockHistory;
    std::map<juce::String, FailureRecord> failed;
};
}  // namespace Stress
