#pragma once

// A fake xdg-open first on PATH that records the arguments it is given, for
// tests of what reaches the browser.

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace vi1
{
// A fake xdg-open first on PATH records the arguments it is given.
struct BrowserFixture : ::testing::Test
{
    juce::TemporaryFile folderName;
    juce::File folder = folderName.getFile();
    juce::File record = folder.getChildFile ("opened.txt");
    juce::String savedPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});

    BrowserFixture()
    {
        folder.createDirectory();
        const auto script = folder.getChildFile ("xdg-open");
        script.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" + record.getFullPathName() + "'\n", false,
                                false, "\n");
        script.setExecutePermission (true);
        setenv ("PATH", (folder.getFullPathName() + ":" + savedPath).toRawUTF8(), 1);
    }
    ~BrowserFixture() override
    {
        setenv ("PATH", savedPath.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    // The arguments the browser was started with, once it has run.
    juce::StringArray opened()
    {
        for (int i = 0; i < 200 && ! record.existsAsFile(); ++i)
            juce::Thread::sleep (10);
        juce::Thread::sleep (20);  // let the script finish writing
        return juce::StringArray::fromLines (record.loadFileAsString().trimEnd());
    }
};

}  // namespace vi1
