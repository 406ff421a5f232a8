// The built module unloaded by a host while an exchange with the maker's
// service is in flight: the update check the editor starts, against a
// reference service that takes the request and never answers. The last
// instance's end must cancel it and wait for its thread, so that nothing of
// the module runs once the host unloads it (the framework does at exit).
// Built only in the sanitizer tree, whose module can be pointed at the
// service.

#include "tests/support/ModuleHarness.h"
#include "tests/support/ReferenceService.h"

#include "tools/host/WindowGrab.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace
{
using namespace vi1::ServiceTesting;

// LeakSanitizer looks at the heap at exit, after the framework has unloaded
// the module: whatever the module's own statics still pointed at would then
// read as leaked. Loaded once more with RTLD_NODELETE before the framework
// loads it, the module stays mapped after its unloading (ExitDll has run), so
// that what it really leaks is all that is reported.
const bool moduleStaysMapped = []
{
    const auto binary = ModuleHarness::bundle().getChildFile ("Contents/x86_64-linux/VI-1.so");
    return dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NODELETE) != nullptr;
}();

// Threads of this process whose name is `name` (Linux names them per task).
int threadsNamed (const juce::String& name)
{
    int count = 0;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        if (task.getChildFile ("comm").loadFileAsString().trim() == name)
            ++count;
    return count;
}

TEST (ModuleShutdown, TheLastInstanceEndsTheUpdateCheckInFlight)
{
    EXPECT_TRUE (moduleStaysMapped);
    ReferenceService service ({ "--misbehave", "hang" });
    const auto stateFile = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                               .getChildFile ("WREN AUDIO/VI-1/UpdateState.json");
    stateFile.deleteFile();  // never checked: opening the editor starts a check

    auto plugin = ModuleHarness::load();
    ASSERT_NE (plugin, nullptr);
    WindowGrab::ignoreXErrors();
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (0);
        editor->setVisible (true);
        Vst3Host::pumpMessages (500);
        EXPECT_EQ (threadsNamed ("VI1_UpdateCheck"), 1);  // waiting for the silent service
        editor->removeFromDesktop();
    }
    Vst3Host::pumpMessages (100);
    EXPECT_EQ (threadsNamed ("VI1_UpdateCheck"), 1);  // outlives the editor by design

    plugin.reset();  // the last instance
    // Ended by now, bar the framework's last instructions of a finished thread.
    for (int i = 0; i < 20 && threadsNamed ("VI1_UpdateCheck") > 0; ++i)
        juce::Thread::sleep (10);
    EXPECT_EQ (threadsNamed ("VI1_UpdateCheck"), 0);
    Vst3Host::pumpMessages (100);  // the exchange's one message: deletes it
}
}  // namespace
