/*
 * Locates the VI-1 bundle and the demo phrase from the running executable's folder. Candidate
 * paths are tried in a fixed order, and the first that exists is returned.
 */
#include "InstalledFiles.h"

namespace InstalledFiles
{
namespace
{
const char* bundleName = "VI-1.vst3";

juce::File toolFolder()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
}
}  // namespace

juce::File defaultBundle (juce::String& searched)
{
    const auto tool = toolFolder();
    // A build tree: <tree>/tools/vi1_render_artefacts/<config>/vi1-render
    // beside <tree>/VI1_artefacts/<config>/VST3/VI-1.vst3.
    const auto tree = tool.getParentDirectory().getParentDirectory().getParentDirectory();
    // Tried in order: build tree, then install prefix, then the user's ~/.vst3, then the system
    // folders. For a tool at /opt/x/bin/vi1-render, the second candidate is
    // /opt/x/lib/vst3/VI-1.vst3.
    const juce::File candidates[] = {
        tree.getChildFile ("VI1_artefacts")
            .getChildFile (tool.getFileName())
            .getChildFile ("VST3")
            .getChildFile (bundleName),
        tool.getParentDirectory()
            .getChildFile ("lib/vst3")
            .getChildFile (bundleName),  // <prefix>/bin beside <prefix>/lib/vst3
        juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3").getChildFile (bundleName),
        juce::File ("/usr/lib/vst3").getChildFile (bundleName),
        juce::File ("/usr/local/lib/vst3").getChildFile (bundleName),
    };
    juce::StringArray looked;
    for (const auto& candidate : candidates)
    {
        // A bundle counts as found only when its Contents folder exists.
        if (candidate.getChildFile ("Contents").isDirectory())
            return candidate;
        // The folder searched, not the bundle path, is recorded once each, for the error listing.
        looked.addIfNotAlreadyThere (candidate.getParentDirectory().getFullPathName());
    }
    searched = looked.joinIntoString (", ");
    return {};
}

juce::File defaultPhrase()
{
    // For a tool in /opt/x/bin, this is /opt/x/share/vi1-render/demo_bass.wav.
    const auto installed = toolFolder().getParentDirectory().getChildFile ("share/vi1-render/demo_bass.wav");
    return installed.existsAsFile() ? installed : juce::File();
}
}  // namespace InstalledFiles
