#pragma once

#include <juce_core/juce_core.h>

// The render tool's "stress" command: drives a VST3 bundle, loaded from disk
// through JUCE's VST3 hosting, the way hosts do at their worst for a bounded
// time, and checks every block it gets back. See `usage` in CommandLine.cpp.
namespace Stress
{
// `args` is the tool's command line from "stress" on. Returns the exit code:
// 0 when nothing failed, 1 on any failure, 2 on a usage error.
int runCommand (const juce::StringArray& args);

extern const char* usage;
}  // namespace Stress
