#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// Counts the heap allocations one thread makes inside a window (around a
// hosted plug-in's processBlock, say) and tells who asked for them: code of
// the plug-in's bundle, or the host (this executable, JUCE's hosting
// included). The counting is CountingAllocator's: the executable that links
// AllocationProbe.cpp links CountingAllocator.cpp too, whose replaced global
// allocation functions (operator new and the C allocator) the plug-in's
// module resolves its allocations to like everything else in the process.
// Each counted allocation records its call stack; the stacks are read when
// the window closes, outside the probed code. (Under valgrind, pass
// --soname-synonyms=somalloc=nouserintercepts to keep the replacements.)
namespace AllocationProbe
{
// Loads the stack unwinder ahead of time (its first use allocates). Call
// once before the first window.
void initialise();

// Opens a counting window on the calling thread. Allocation-free.
void begin() noexcept;

enum class Side
{
    unknown,  // no code of either on the recorded stack
    plugin,   // the plug-in bundle's code asked for it
    host      // this executable's code (JUCE's hosting included) asked for it
};

struct Allocation
{
    Side side = Side::unknown;
    juce::String site;   // the asking frame: "module+0xoffset (function)"
    juce::String stack;  // the frames from the allocator out to a few past the asking one
};

struct Report
{
    int total = 0;                     // every allocation in the window
    std::vector<Allocation> recorded;  // the first few, with their stacks
};

// Closes the window and attributes what it counted. `bundleMarker` is a
// path fragment that only the plug-in bundle's files carry ("VI-1.vst3/").
Report end (const juce::String& bundleMarker);
}  // namespace AllocationProbe
