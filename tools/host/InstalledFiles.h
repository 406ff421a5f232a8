#pragma once

#include <juce_core/juce_core.h>

// Where the render tool finds VI-1 when it is not told: the bundle of the
// build tree it was built in, the one installed beside it (a package or
// `cmake --install`), then the folders hosts search. Paths are found from the
// tool's own location at run time, so a package never refers to the machine
// it was built on.
namespace InstalledFiles
{
// The first VI-1.vst3 found, or juce::File() with `searched` listing the
// folders looked in.
juce::File defaultBundle (juce::String& searched);

// The demo bass phrase installed beside the tool, or juce::File().
juce::File defaultPhrase();
}  // namespace InstalledFiles
