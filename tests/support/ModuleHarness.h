/*
 * Loads the built VST3 bundle through Vst3Host, sets its parameters by id, and runs the render
 * tool as a child process, collecting its combined stdout and stderr and its exit code.
 */
#pragma once

#include "tools/host/Vst3Host.h"

#include <gtest/gtest.h>

// The built VI-1.vst3, loaded from disk through JUCE's VST3 hosting.
namespace ModuleHarness
{
inline juce::File bundle()
{
    return juce::File (VI1_VST3_BUNDLE);
}

inline juce::File renderTool()
{
    return juce::File (VI1_RENDER_TOOL);
}

inline std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate = 48000.0, int blockSize = 512)
{
    juce::PluginDescription description;
    juce::String error;
    auto plugin = Vst3Host::load (bundle(), sampleRate, blockSize, description, error);
    // EXPECT, not ASSERT: a failed load marks the test failed but still returns null, so callers
    // check before use.
    EXPECT_NE (plugin, nullptr) << error;
    return plugin;
}

inline void setValue (juce::AudioPluginInstance& plugin, const char* id, float value0to100)
{
    auto* parameter = Vst3Host::findParameter (plugin, id);
    // ASSERT in a void helper returns from setValue only; the calling test continues.
    ASSERT_NE (parameter, nullptr) << id;
    // Linear scaling to the normalised range: 65 becomes 0.65.
    parameter->setValueNotifyingHost (value0to100 / 100.0f);
}

struct ToolRun
{
    // Stays -1 when the tool cannot be started.
    int exitCode = -1;
    juce::String output;
};

// Runs the render tool with arguments and collects its output and exit code.
inline ToolRun runTool (const juce::StringArray& arguments)
{
    juce::StringArray command { renderTool().getFullPathName() };
    command.addArray (arguments);
    juce::ChildProcess process;
    ToolRun run;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return run;
    run.output = process.readAllProcessOutput();
    // Output is read first, so the 60 s wait covers only what remains after the pipe closes.
    process.waitForProcessToFinish (60000);
    run.exitCode = (int) process.getExitCode();
    return run;
}
}  // namespace ModuleHarness
