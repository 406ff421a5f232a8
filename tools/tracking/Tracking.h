#pragma once

#include <juce_core/juce_core.h>

// The render tool's "tracking" command: how long VI-1 takes, through the built
// VST3 loaded from disk, from a note's onset to each sub voice sounding at its
// octave and steady, for every note from B0 to G2, plucked from silence and
// changed legato, on synthesised plucks and the sampled-bass fixtures. Writes
// a table (markdown and CSV) and a picture against the physical floor. See
// `usage` in Tracking.cpp.
namespace Tracking
{
// `args` is the tool's command line from "tracking" on. Returns the exit code:
// 0 when everything asked for holds, 1 on a failure, 2 on a usage error.
int runCommand (const juce::StringArray& args);

extern const char* usage;
}  // namespace Tracking
