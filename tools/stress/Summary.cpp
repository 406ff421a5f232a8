// The report printed at the end of a stress run: what ran, how much, the
// allocations seen in processBlock, and the failures with their examples.

#include "StressHost.h"

#include <iostream>

namespace Stress
{
// Everything is written to stdout as one report. A std::map orders kindCounts, and the two
// allocation-site maps are ordered by site name.
void StressHost::printSummary (double wallSeconds) const
{
    std::cout << "stress: " << description.name << " (" << options.bundle.getFullPathName() << "), seed "
              << (juce::int64) options.seed << ", " << juce::String (wallSeconds, 1) << " s\n";
    std::cout << "random operations by kind:\n";
    juce::int64 randomOperations = 0;
    // Only kinds drawn at least once have an entry, because run creates each entry by incrementing
    // it. Each name is padded to 22 columns so the counts line up.
    for (const auto& [kind, count] : kindCounts)
    {
        std::cout << "  " << juce::String (operationOf (kind).name).paddedRight (' ', 22) << count << "\n";
        randomOperations += count;
    }
    std::cout << "random operations: " << randomOperations << "\n"
              << "host operations: " << counts.hostCalls << " (blocks " << counts.blocks
              << ", of them to pass untouched " << counts.bypassedBlocks << "; parameter changes "
              << counts.parameterChanges << "; prepareToPlay " << counts.prepares << "; state save/restores "
              << counts.saveRestores << "; instances created " << counts.instancesCreated << "; learn captures ended "
              << counts.learnCapturesEnded << ")\n"
              << "audio processed: " << juce::String (counts.audioSeconds, 1) << " s\n"
              << "allocations in processBlock: by the host (JUCE's hosting) " << counts.hostAllocations
              << ", by the plug-in at tolerated sites " << counts.toleratedAllocations << ", unattributed "
              << counts.unattributedAllocations << "\n";
    for (const auto& [site, count] : hostAllocationSites)
        std::cout << "  host: " << count << " at " << site << "\n";
    for (const auto& [site, count] : toleratedAllocationSites)
        std::cout << "  plug-in, tolerated: " << count << " at " << site << "\n";

    const auto& failures = history.failures();
    // The total adds each failure kind's count. The examples are printed back to back with nothing
    // between them, so each one has to carry its own line ends.
    int total = 0;
    for (const auto& entry : failures)
        total += entry.second.count;
    std::cout << "failures: " << total << "\n";
    for (const auto& [what, record] : failures)
    {
        std::cout << "  " << what << ": " << record.count << "\n";
        for (const auto& example : record.examples)
            std::cout << example;
    }
}
}  // namespace Stress
