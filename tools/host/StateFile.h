#pragma once

#include "engine/OctaverProfile.h"

#include <juce_core/juce_core.h>

// The render tool's state files. A state file is what the host side saves of
// the plug-in (the hosting layer's "VST3PluginState" document, which carries
// the plug-in's own block inside); the plug-in's own block as a plug-in writes
// it is accepted too. Both are checked with the plug-in's own strict decoder
// before the hosting layer parses anything.
namespace StateFile
{
// The largest state file the tools read: VI-1's states are a few KiB (ten
// values and a profile, wrapped by the host), so anything near this size is
// not one.
inline constexpr size_t largestFileBytes = 1 << 20;

// Turns the contents of a state file into the block to hand to the hosted
// plug-in's setStateInformation. Fails with a one-line message for anything
// that is not a state of this plug-in.
bool toHostState (const void* data, size_t size, juce::MemoryBlock& hostState, juce::String& error);

// The plug-in's own state (its document) inside a state the host saved, read
// with the plug-in's strict decoder; nullptr when there is none.
std::unique_ptr<juce::XmlElement> pluginStateXml (const void* hostState, size_t size);

// Reads the learned profile out of a state the host saved. Returns false when
// the state holds no valid profile.
bool readProfile (const void* hostState, size_t size, vi1::OctaverProfile& profile);
}  // namespace StateFile
