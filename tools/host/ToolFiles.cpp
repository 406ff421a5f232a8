/*
 * Writes tool output at a path after resolving symbolic links: a character device is written in
 * place, and a regular or missing file is replaced by writing a hidden temporary beside it and
 * renaming that over it. check decides from what stat reports whether the path can be written, and
 * write runs check first, then resolves the path again and acts. readBounded reads input in fixed
 * chunks until a byte limit is passed. Error texts name the path as the caller gave it, not the
 * resolved one.
 */
#include "ToolFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace ToolFiles
{
namespace
{
enum class Kind
{
    missing,
    regular,
    characterDevice,
    other
};

// What the path names after following links; a dangling link counts as
// missing, so writing it creates the file it names.
Kind kindOf (const juce::File& target)
{
    struct stat info
    {
    };
    if (::stat (target.getFullPathName().toRawUTF8(), &info) != 0)
        return Kind::missing;
    if (S_ISREG (info.st_mode))
        return Kind::regular;
    if (S_ISCHR (info.st_mode))
        return Kind::characterDevice;
    return Kind::other;
}

// The file a link names (the link itself stays), else the path as given.
juce::File followLinks (const juce::File& target)
{
    // realpath with a null buffer allocates its result, hence the free below; it fails for a path
    // that does not exist, which is then returned unresolved.
    if (char* resolved = ::realpath (target.getFullPathName().toRawUTF8(), nullptr))
    {
        juce::File file (juce::String::fromUTF8 (resolved));
        std::free (resolved);
        return file;
    }
    return target;
}

juce::String cannotWrite (const juce::File& target, const juce::String& why)
{
    return "cannot write " + target.getFullPathName() + ": " + why;
}
}  // namespace

bool isCharacterDevice (const juce::File& target)
{
    return kindOf (target) == Kind::characterDevice;
}

bool check (const juce::File& target, juce::String& error)
{
    const auto file = followLinks (target);
    switch (kindOf (file))
    {
        case Kind::characterDevice:
            // A device is written where it stands, so only the device's own write permission
            // matters, not its folder's.
            if (::access (file.getFullPathName().toRawUTF8(), W_OK) != 0)
            {
                error = cannotWrite (target, std::strerror (errno));
                return false;
            }
            return true;
        case Kind::other:
            error = cannotWrite (target, "it exists and is not a regular file");
            return false;
        case Kind::missing:
        case Kind::regular:
            break;
    }
    // The replacement is created beside the target and renamed over it.
    const auto folder = file.getParentDirectory();
    // Creating and renaming an entry needs search (X_OK) as well as write permission on the
    // folder.
    if (! folder.isDirectory() || ::access (folder.getFullPathName().toRawUTF8(), W_OK | X_OK) != 0)
    {
        error = cannotWrite (target, "its folder is missing or not writable");
        return false;
    }
    return true;
}

bool write (const juce::File& target, const juce::MemoryBlock& data, juce::String& error)
{
    if (! check (target, error))
        return false;
    const auto file = followLinks (target);

    if (kindOf (file) == Kind::characterDevice)
    {
        juce::FileOutputStream stream (file);
        if (stream.failedToOpen() || ! stream.write (data.getData(), data.getSize()))
        {
            error = cannotWrite (target, stream.getStatus().getErrorMessage());
            return false;
        }
        return true;
    }

    // Placing the temporary in the same folder keeps the rename on one file system; on any failure
    // the TemporaryFile destructor removes it and the old file stays as it was.
    juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);
    {
        // The inner scope closes the stream before the rename, so every byte is written under the
        // temporary name first.
        juce::FileOutputStream stream (temporary.getFile());
        if (stream.failedToOpen() || ! stream.write (data.getData(), data.getSize()))
        {
            error = cannotWrite (target, "writing failed");
            return false;
        }
        stream.flush();
        if (stream.getStatus().failed())
        {
            error = cannotWrite (target, stream.getStatus().getErrorMessage());
            return false;
        }
    }
    // rename() replaces a regular file in one step; it never follows or
    // removes anything else, and check() has ruled everything else out.
    if (std::rename (temporary.getFile().getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) != 0)
    {
        error = cannotWrite (target, std::strerror (errno));
        return false;
    }
    return true;
}

bool readBounded (const juce::File& source, size_t maxBytes, juce::MemoryBlock& data, juce::String& why)
{
    why = {};
    if (source.isDirectory())
    {
        why = "it is a folder";
        return false;
    }
    juce::FileInputStream stream (source);
    if (stream.failedToOpen())
        return false;
    data.reset();
    // With maxBytes 100000, a 70000-byte file is read as 65536 and then 4464 bytes, and a zero
    // read ends it with success. A 131072-byte file holds 131072 bytes after two chunks, so the
    // loop stops and it fails. A file of exactly maxBytes passes.
    constexpr int chunkBytes = 65536;
    juce::HeapBlock<char> chunk (chunkBytes);
    while (data.getSize() <= maxBytes)
    {
        const auto got = stream.read (chunk.get(), chunkBytes);
        if (got <= 0)
            return true;
        data.append (chunk.get(), (size_t) got);
    }
    why = "larger than " + juce::String ((juce::int64) maxBytes) + " bytes";
    return false;
}
}  // namespace ToolFiles
