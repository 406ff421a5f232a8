#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <vector>

namespace Steinberg
{
class IPluginFactory;
}

// What a VST3 module's factory says about itself, read the way a host reads
// it: the module is opened from disk, entered, and its factory queried.
struct ModuleFactoryInfo
{
    struct ClassInfo
    {
        std::array<uint32_t, 4> classId {};  // the four 32-bit words of the TUID
        juce::String category;               // "Audio Module Class", ...
        juce::String name;
        juce::String subCategories;  // "Fx|Pitch Shift"
        juce::String vendor;
        juce::String version;
        juce::String sdkVersion;
        uint32_t classFlags = 0;
        int32_t cardinality = 0;
    };

    juce::String vendor, url, email;
    int32_t flags = 0;
    std::vector<ClassInfo> classes;
};

// A module opened from disk and entered the way a host opens it (dlopen,
// ModuleEntry); left and closed (ModuleExit, dlclose) when this goes.
class OpenVst3Module
{
public:
    explicit OpenVst3Module (const juce::File& bundleOrBinary);
    ~OpenVst3Module();
    OpenVst3Module (const OpenVst3Module&) = delete;
    OpenVst3Module& operator= (const OpenVst3Module&) = delete;

    bool isOpen() const { return handle != nullptr; }
    bool isEntered() const { return entered; }
    juce::String getError() const { return error; }  // why it did not open

    // The module's factory, holding one reference that the caller releases;
    // nullptr when the module has none.
    Steinberg::IPluginFactory* getFactory() const;

private:
    void* handle = nullptr;
    bool entered = false;
    juce::String error;
};

// Reads the factory of the bundle (or bare module) at `path`. Returns false and
// fills `error` when the module cannot be opened or has no VST3 factory.
bool readModuleFactory (const juce::File& path, ModuleFactoryInfo& info, juce::String& error);

// The module binary inside a bundle (Contents/x86_64-linux/<name>.so), or
// the path itself when it is a file.
juce::File findModuleBinary (const juce::File& path);

// Formats a class ID as "ABCDEF01 9182FAEB 5772656E 5A493031".
juce::String formatClassId (const std::array<uint32_t, 4>& classId);
