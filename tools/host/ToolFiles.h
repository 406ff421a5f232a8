#pragma once

#include <juce_core/juce_core.h>

// Files the tools write (rendered audio, saved states, pictures, screenshots),
// written without ever removing what stood at their path. A regular file, or
// nothing, is replaced whole: the data goes to a hidden file beside it, which
// is then renamed over it, so a failed write leaves the old file as it was. A
// character device (/dev/null, a common target for timing a render) is
// written to as it is. Anything else (a folder, a pipe, a socket) is refused.
// A symbolic link is followed to what it names.
namespace ToolFiles
{
// False, with a one-line reason, for a target the tool must not or cannot
// write.
bool check (const juce::File& target, juce::String& error);

// True for a character device (what `check` lets through besides files).
bool isCharacterDevice (const juce::File& target);

// Writes `data` to the target as described above.
bool write (const juce::File& target, const juce::MemoryBlock& data, juce::String& error);

// Reads a whole file the tool takes as input, up to `maxBytes`. False for a
// missing or unreadable file, a folder, and a file larger than that (a
// device that never ends, such as /dev/zero, included); `why` then says
// which, or stays empty when the file could not be opened.
bool readBounded (const juce::File& source, size_t maxBytes, juce::MemoryBlock& data, juce::String& why);
}  // namespace ToolFiles
