/*
 * Opens a VST3 module binary with dlopen and reads its plug-in factory. OpenVst3Module runs
 * ModuleEntry after loading and ModuleExit before unloading. readModuleFactory resolves a bundle
 * to its binary and opens it. It copies the factory's vendor data and per-class data, preferring
 * IPluginFactory2 and falling back to the basic class info. It releases the factory references
 * while the module is still loaded, since the module object is destroyed only when the function
 * returns.
 */
#include "ModuleFactory.h"

#include <pluginterfaces/base/ipluginbase.h>

#include <dlfcn.h>

namespace
{
using GetFactoryFunction = Steinberg::IPluginFactory* (*) ();
using ModuleEntryFunction = bool (*) (void*);
using ModuleExitFunction = bool (*)();

// The SDK's fixed char arrays need not be NUL-terminated, so the length is capped at the array
// size. A 64-byte field filled to the end yields 64 characters.
juce::String fromChars (const char* text, size_t capacity)
{
    return juce::String::fromUTF8 (text, (int) strnlen (text, capacity));
}

// A TUID is stored in the SDK's platform byte order; FUID decodes it.
std::array<uint32_t, 4> wordsOf (const Steinberg::TUID& tuid)
{
    const Steinberg::FUID fuid (tuid);
    return { fuid.getLong1(), fuid.getLong2(), fuid.getLong3(), fuid.getLong4() };
}

}  // namespace

OpenVst3Module::OpenVst3Module (const juce::File& bundleOrBinary)
{
    // RTLD_NOW makes unresolved symbols fail here rather than later. RTLD_LOCAL keeps the module's
    // symbols out of the global namespace.
    handle = dlopen (findModuleBinary (bundleOrBinary).getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        error = dlerror();
        return;
    }
    // ModuleEntry is optional. entered stays false if it is absent or returns false, so ModuleExit
    // is only called after a successful entry.
    if (auto entry = reinterpret_cast<ModuleEntryFunction> (dlsym (handle, "ModuleEntry")))
        entered = entry (handle);
}

OpenVst3Module::~OpenVst3Module()
{
    if (handle == nullptr)
        return;
    // ModuleExit runs before dlclose, while the module's code is still mapped.
    if (entered)
        if (auto exitFunction = reinterpret_cast<ModuleExitFunction> (dlsym (handle, "ModuleExit")))
            exitFunction();
    dlclose (handle);
}

Steinberg::IPluginFactory* OpenVst3Module::getFactory() const
{
    // Looked up on each call. The result is null when the module did not open or does not export
    // GetPluginFactory.
    const auto getFactoryFunction =
        handle != nullptr ? reinterpret_cast<GetFactoryFunction> (dlsym (handle, "GetPluginFactory")) : nullptr;
    return getFactoryFunction != nullptr ? getFactoryFunction() : nullptr;
}

juce::File findModuleBinary (const juce::File& path)
{
    // Anything that is not a folder is taken to be the binary itself.
    if (! path.isDirectory())
        return path;

    // For example, /x/VI-1.vst3 becomes /x/VI-1.vst3/Contents/x86_64-linux/VI-1.so. Only this
    // architecture's folder is tried.
    const auto binary = path.getChildFile ("Contents")
                            .getChildFile ("x86_64-linux")
                            .getChildFile (path.getFileNameWithoutExtension() + ".so");
    return binary;
}

juce::String formatClassId (const std::array<uint32_t, 4>& classId)
{
    juce::StringArray words;
    // Each word is printed as 8 uppercase hex digits, so 0x1A2B becomes 00001A2B. The int64 cast
    // keeps words of 0x80000000 and up from printing as negative.
    for (auto word : classId)
        words.add (juce::String::toHexString ((juce::int64) word).paddedLeft ('0', 8).toUpperCase());
    return words.joinIntoString (" ");
}

bool readModuleFactory (const juce::File& path, ModuleFactoryInfo& info, juce::String& error)
{
    if (! path.exists())
    {
        error = "no such file or folder: " + path.getFullPathName();
        return false;
    }

    const auto binary = findModuleBinary (path);
    if (! binary.existsAsFile())
    {
        error = "not a VST3 bundle (no " + binary.getFullPathName() + ")";
        return false;
    }

    // Lives until the function returns, so both releases below happen before ModuleExit and
    // dlclose.
    OpenVst3Module module (binary);
    if (! module.isOpen())
    {
        error = "not a VST3 module (cannot open it: " + module.getError() + ")";
        return false;
    }

    Steinberg::IPluginFactory* factory = module.getFactory();
    if (factory == nullptr)
    {
        error = "not a VST3 module (no plug-in factory): " + binary.getFullPathName();
        return false;
    }

    Steinberg::PFactoryInfo factoryInfo;
    factory->getFactoryInfo (&factoryInfo);
    info.vendor = fromChars (factoryInfo.vendor, sizeof (factoryInfo.vendor));
    info.url = fromChars (factoryInfo.url, sizeof (factoryInfo.url));
    info.email = fromChars (factoryInfo.email, sizeof (factoryInfo.email));
    info.flags = factoryInfo.flags;

    Steinberg::IPluginFactory2* factory2 = nullptr;
    // On success, queryInterface adds a reference that is released at the end. factory2 stays null
    // when the interface is not supported.
    factory->queryInterface (Steinberg::IPluginFactory2_iid, reinterpret_cast<void**> (&factory2));

    // Cleared so that a reused info holds only this module's classes.
    info.classes.clear();
    for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
    {
        ModuleFactoryInfo::ClassInfo entry;
        Steinberg::PClassInfo2 classInfo2 {};
        if (factory2 != nullptr && factory2->getClassInfo2 (i, &classInfo2) == Steinberg::kResultOk)
        {
            entry.classId = wordsOf (classInfo2.cid);
            entry.category = fromChars (classInfo2.category, sizeof (classInfo2.category));
            entry.name = fromChars (classInfo2.name, sizeof (classInfo2.name));
            entry.subCategories = fromChars (classInfo2.subCategories, sizeof (classInfo2.subCategories));
            entry.vendor = fromChars (classInfo2.vendor, sizeof (classInfo2.vendor));
            entry.version = fromChars (classInfo2.version, sizeof (classInfo2.version));
            entry.sdkVersion = fromChars (classInfo2.sdkVersion, sizeof (classInfo2.sdkVersion));
            entry.classFlags = classInfo2.classFlags;
            entry.cardinality = classInfo2.cardinality;
        }
        else
        {
            // Fallback when there is no IPluginFactory2 or the call fails. Only the id, category,
            // name and cardinality are filled, and the other fields keep their defaults.
            Steinberg::PClassInfo classInfo {};
            factory->getClassInfo (i, &classInfo);
            entry.classId = wordsOf (classInfo.cid);
            entry.category = fromChars (classInfo.category, sizeof (classInfo.category));
            entry.name = fromChars (classInfo.name, sizeof (classInfo.name));
            entry.cardinality = classInfo.cardinality;
        }
        info.classes.push_back (entry);
    }

    if (factory2 != nullptr)
        factory2->release();
    // Drops the factory reference obtained from GetPluginFactory.
    factory->release();
    return true;
}
