// GoogleTest entry point with the framework initialised on this thread, which
// thereby becomes the message thread.
//
// Every test binary keeps away from the user's files: HOME is a fresh
// temporary folder, and the update check's state in it says that a check has
// just succeeded, so editors opened by tests ask no service unless a test
// arranges it.

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
juce::File makeTestHome()
{
    auto home =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vi1-test-home", {});
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    unsetenv ("XDG_CONFIG_HOME");

    const auto stateFile = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                               .getChildFile ("WREN AUDIO/VI-1/UpdateState.json");
    stateFile.getParentDirectory().createDirectory();
    stateFile.replaceWithText ("{\"lastCheckTimestamp\": " + juce::String (juce::Time::currentTimeMillis() / 1000)
                               + "}");
    return home;
}
}  // namespace

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    const auto home = makeTestHome();
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI framework;
        result = RUN_ALL_TESTS();
    }
    home.deleteRecursively();
    return result;
}
