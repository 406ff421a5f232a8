// The cross-built Windows VI-1.vst3 checked as a file (its exports and DLL
// imports, read by MinGW's objdump) and as a Windows host sees it: the small
// Windows host (tests/windows/host) runs under Debian's wine, on the virtual X
// server UnderXvfb.sh starts, and reports the module's version resource,
// factory, classes and parameters, renders a phrase with settings and saves a
// screenshot of the editor. What it sees is compared with the Linux build of
// the same sources, loaded by the Linux host.

#include "tests/support/WavFiles.h"
#include "tools/host/AudioFile.h"
#include "tools/host/ModuleFactory.h"
#include "tools/host/Vst3Host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>

namespace
{
const juce::File windowsModule (VI1_WINDOWS_BUNDLE "/Contents/x86_64-win/VI-1.vst3");
const juce::File linuxBundle (VI1_VST3_BUNDLE);
const juce::File workFolder (VI1_WINDOWS_TEST_DIR);

// The settings the phrase is rendered with on both systems (0 ... 100).
const std::pair<const char*, float> settings[] = { { "dry", 30.0f },   { "sub1", 85.0f },  { "sub2", 40.0f },
                                                   { "sens", 65.0f },  { "growl", 45.0f }, { "gate", 20.0f },
                                                   { "tone1", 55.0f }, { "tone2", 35.0f }, { "contour", 70.0f } };

// The two builds run the same code compiled by the same compiler; they differ
// in the C runtime's maths functions (glibc here, msvcrt on Windows and under
// wine), which round the last bit of a coefficient differently now and then,
// and the filters carry that on. Measured with the settings below: at most
// 1.2e-4 (-79 dBFS), 7e-6 RMS. The bounds leave room for engine changes and
// still catch any real difference in processing.
constexpr float renderTolerance = 1.0e-3f;  // largest difference of a sample, -60 dBFS
constexpr double rmsTolerance = 5.0e-5;     // RMS of the difference, -86 dBFS

struct CommandRun
{
    int exitCode = -1;
    juce::String output;
};

CommandRun run (const juce::StringArray& command, int timeoutMs = -1)
{
    juce::ChildProcess process;
    CommandRun result;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        result.output = "cannot start " + command[0];
        return result;
    }
    result.output = process.readAllProcessOutput();
    if (process.waitForProcessToFinish (timeoutMs))
        result.exitCode = (int) process.getExitCode();
    else
        process.kill();
    return result;
}

// A command under wine, in the Windows build's own wine prefix, without the
// installers wine would offer (Mono, Gecko) and without its debug output.
juce::StringArray underWine (const juce::StringArray& command)
{
    juce::StringArray withWine {
        "env", "WINEPREFIX=" VI1_WINE_PREFIX, "WINEARCH=win64", "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml=",
        "wine"
    };
    withWine.addArray (command);
    return withWine;
}

void waitForWine()
{
    run ({ "env", "WINEPREFIX=" VI1_WINE_PREFIX, "wineserver", "-w" });
}

// The lines "key: value" the Windows host prints.
std::map<juce::String, juce::String> parseReport (const juce::String& text)
{
    std::map<juce::String, juce::String> report;
    for (const auto& line : juce::StringArray::fromLines (text))
        if (line.contains (": "))
            report[line.upToFirstOccurrenceOf (": ", false, false)] = line.fromFirstOccurrenceOf (": ", false, false);
    return report;
}

// A 32-bit BMP as the Windows host writes it (top-down rows, BGRA).
juce::Image readBmp (const juce::File& file)
{
    juce::MemoryBlock data;
    constexpr int headerBytes = 54;
    if (! file.loadFileAsData (data) || data.getSize() < headerBytes)
        return {};
    const auto* bytes = static_cast<const juce::uint8*> (data.getData());
    const int width = (int) juce::ByteOrder::littleEndianInt (bytes + 18);
    const int height = std::abs ((int) juce::ByteOrder::littleEndianInt (bytes + 22));
    const int bits = juce::ByteOrder::littleEndianShort (bytes + 28);
    if (bits != 32 || width <= 0 || (size_t) headerBytes + (size_t) width * (size_t) height * 4 > data.getSize())
        return {};
    juce::Image image (juce::Image::RGB, width, height, false);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const auto* p = bytes + headerBytes + ((size_t) y * (size_t) width + (size_t) x) * 4;
            image.setPixelAt (x, y, juce::Colour (p[2], p[1], p[0]));
        }
    return image;
}

// Everything run once: the Linux reference and the Windows host under wine.
struct Runs
{
    juce::String hostLog;
    int hostExitCode = -1;
    std::map<juce::String, juce::String> report;
    juce::File input, windowsOutput, linuxOutput, windowsScreenshot, linuxScreenshot;
    juce::String linuxLog;
};

const Runs& runs()
{
    static const Runs result = []
    {
        Runs r;
        workFolder.deleteRecursively();
        workFolder.createDirectory();
        r.input = workFolder.getChildFile ("phrase.wav");
        r.windowsOutput = workFolder.getChildFile ("windows.wav");
        r.linuxOutput = workFolder.getChildFile ("linux.wav");
        r.windowsScreenshot = workFolder.getChildFile ("windows_editor.bmp");
        r.linuxScreenshot = workFolder.getChildFile ("linux_editor.png");

        // The demo phrase after 0.1 s of silence, in which the Windows
        // plug-in, given its settings in the first block, glides to them.
        juce::AudioBuffer<float> phrase;
        double rate = 0.0;
        juce::String error;
        AudioFile::read (juce::File (VI1_SOURCE_DIR "/demo/demo_bass.wav"), phrase, rate, error);
        const int leadIn = (int) (0.1 * rate);
        juce::AudioBuffer<float> withLeadIn (1, leadIn + phrase.getNumSamples());
        withLeadIn.clear();
        withLeadIn.copyFrom (0, leadIn, phrase, 0, 0, phrase.getNumSamples());
        AudioFile::writeWav (r.input, withLeadIn, rate, error);

        juce::StringArray linuxRender { VI1_RENDER_TOOL,
                                        "render",
                                        linuxBundle.getFullPathName(),
                                        r.input.getFullPathName(),
                                        r.linuxOutput.getFullPathName(),
                                        "--layout",
                                        "stereo" };
        juce::StringArray linuxScreenshot { VI1_RENDER_TOOL,
                                            "screenshot",
                                            linuxBundle.getFullPathName(),
                                            r.linuxScreenshot.getFullPathName(),
                                            "--input",
                                            r.input.getFullPathName() };
        juce::StringArray host { VI1_WINDOWS_HOST, windowsModule.getFullPathName(), r.input.getFullPathName(),
                                 r.windowsOutput.getFullPathName(), r.windowsScreenshot.getFullPathName() };
        for (const auto& [id, value] : settings)
        {
            const auto set = juce::String (id) + "=" + juce::String (value);
            linuxRender.addArray ({ "--set", set });
            linuxScreenshot.addArray ({ "--set", set });
            host.add (juce::String (Vst3Host::vst3ParameterIdFor (id)) + "=" + juce::String (value / 100.0f, 6));
        }
        const auto linuxRun = run (linuxRender);
        const auto linuxShot = run (linuxScreenshot);
        r.linuxLog = linuxRun.output + linuxShot.output;

        if (! juce::File (VI1_WINE_PREFIX).isDirectory())
        {
            run (underWine ({ "wineboot", "-i" }));  // a new prefix: some seconds, once per build tree
            waitForWine();
        }
        constexpr int hostTimeoutMs = 5 * 60 * 1000;  // a stuck wine must not hang the run
        const auto hostRun = run (underWine (host), hostTimeoutMs);
        waitForWine();
        r.hostLog = hostRun.output;
        r.hostExitCode = hostRun.exitCode;
        r.report = parseReport (hostRun.output);

        const auto image = readBmp (r.windowsScreenshot);
        if (image.isValid())
        {
            juce::FileOutputStream out (workFolder.getChildFile ("windows_editor.png"));
            juce::PNGImageFormat().writeImageToStream (image, out);
        }
        return r;
    }();
    return result;
}

juce::String reported (const char* key)
{
    const auto& report = runs().report;
    const auto found = report.find (key);
    return found != report.end() ? found->second : juce::String ("(not reported)");
}

juce::StringArray objdump()
{
    const auto dump = run ({ VI1_MINGW_OBJDUMP, "-p", windowsModule.getFullPathName() });
    EXPECT_EQ (dump.exitCode, 0) << dump.output;
    return juce::StringArray::fromLines (dump.output);
}
}  // namespace

TEST (WindowsModule, BundleHoldsTheModuleAlone)
{
    ASSERT_TRUE (windowsModule.existsAsFile()) << windowsModule.getFullPathName();
    const auto besides = windowsModule.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false);
    EXPECT_EQ (besides.size(), 1) << "a DLL beside the module would mean it cannot load alone";
}

TEST (WindowsModule, ExportsExactlyTheThreeEntryPoints)
{
    // objdump lists the exported names after "[Ordinal/Name Pointer] Table".
    std::set<juce::String> exports;
    bool inNameTable = false;
    for (const auto& line : objdump())
    {
        if (line.contains ("[Ordinal/Name Pointer] Table"))
            inNameTable = true;
        else if (inNameTable && line.trim().startsWith ("["))
            exports.insert (line.fromFirstOccurrenceOf ("]", false, false).trim());
        else if (inNameTable && line.trim().isNotEmpty())
            inNameTable = false;
    }
    EXPECT_EQ (exports, (std::set<juce::String> { "GetPluginFactory", "InitDll", "ExitDll" }));
}

TEST (WindowsModule, ImportsOnlyWindowsOwnDlls)
{
    // DLLs every Windows installation has. The compiler's runtime
    // (libstdc++, libgcc, winpthread), zlib and the image libraries must be
    // linked in, not imported.
    const std::set<juce::String> system {
        "advapi32.dll", "comdlg32.dll", "dxgi.dll",    "gdi32.dll",    "imm32.dll",    "kernel32.dll", "msvcrt.dll",
        "ole32.dll",    "oleaut32.dll", "shell32.dll", "shlwapi.dll",  "user32.dll",   "version.dll",  "wininet.dll",
        "winmm.dll",    "ws2_32.dll",   "wsock32.dll", "opengl32.dll", "comctl32.dll", "dwmapi.dll"
    };
    int imports = 0;
    for (const auto& line : objdump())
    {
        if (! line.contains ("DLL Name:"))
            continue;
        ++imports;
        const auto dll = line.fromFirstOccurrenceOf ("DLL Name:", false, false).trim().toLowerCase();
        EXPECT_TRUE (system.count (dll)) << "imports " << dll;
    }
    EXPECT_GT (imports, 0);
}

TEST (WindowsHost, RunsEveryStepUnderWine)
{
    const auto& r = runs();
    EXPECT_EQ (r.hostExitCode, 0) << r.hostLog;
    EXPECT_EQ (reported ("module"), "loaded");
    EXPECT_EQ (reported ("InitDll"), "true");
    EXPECT_EQ (reported ("connected"), "yes");
    EXPECT_EQ (reported ("host"), "done") << r.hostLog;
}

// Handing the component's state to the controller makes the plug-in tell the
// host that its parameters changed: after the call, from the message loop,
// never from inside it (a host that holds a lock across the call would hang).
TEST (WindowsHost, ParameterRestartComesAfterTheStateCallNotInsideIt)
{
    EXPECT_EQ (reported ("restarts.inside_host_call"), "0") << runs().hostLog;
    constexpr int paramValuesChanged = 1 << 2;  // Vst::kParamValuesChanged
    EXPECT_NE (reported ("restarts.flags").getIntValue() & paramValuesChanged, 0) << runs().hostLog;
}

TEST (WindowsHost, VersionResource)
{
    EXPECT_EQ (reported ("version.fixed.file"), "1.0.1.0");
    EXPECT_EQ (reported ("version.fixed.product"), "1.0.1.0");
    EXPECT_EQ (reported ("version.string.CompanyName"), "Wren Audio");
    EXPECT_EQ (reported ("version.string.FileDescription"), "VI-1");
    EXPECT_EQ (reported ("version.string.FileVersion"), "1.0.1");
    EXPECT_EQ (reported ("version.string.ProductName"), "VI-1");
    EXPECT_EQ (reported ("version.string.ProductVersion"), "1.0.1");
}

TEST (WindowsHost, FactoryAndClassesAsTheLinuxBuild)
{
    EXPECT_EQ (reported ("factory.vendor"), "Wren Audio");
    EXPECT_EQ (reported ("factory.url"), "");
    EXPECT_EQ (reported ("factory.email"), "");
    EXPECT_EQ (reported ("factory.flags"), "16");  // Unicode class information only
    ASSERT_EQ (reported ("factory.classes"), "2");

    // Class IDs in COM byte order: the first word little-endian, the second
    // as two little-endian halves, "Wren" and "ZI01" as they are.
    EXPECT_EQ (reported ("class0.cid"), "01EFCDAB8291EBFA5772656E5A493031");
    EXPECT_EQ (reported ("class1.cid"), "01EFCDAB3412CDAB5772656E5A493031");
    EXPECT_EQ (reported ("class0.category"), "Audio Module Class");
    EXPECT_EQ (reported ("class1.category"), "Component Controller Class");

    ModuleFactoryInfo linux;
    juce::String error;
    ASSERT_TRUE (readModuleFactory (linuxBundle, linux, error)) << error;
    ASSERT_EQ (linux.classes.size(), 2u);
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE (i);
        const auto key = [i] (const char* field) { return ("class" + juce::String (i) + "." + field).toStdString(); };
        const auto& c = linux.classes[(size_t) i];
        EXPECT_EQ (reported (key ("name").c_str()), "VI-1");
        EXPECT_EQ (reported (key ("vendor").c_str()), "Wren Audio");
        EXPECT_EQ (reported (key ("version").c_str()), "1.0.1");
        EXPECT_EQ (reported (key ("subCategories").c_str()), "Fx|Pitch Shift");
        EXPECT_EQ (reported (key ("classFlags").c_str()), "0");
        EXPECT_EQ (reported (key ("cardinality").c_str()), juce::String (c.cardinality));
        EXPECT_EQ (reported (key ("sdkVersion").c_str()), c.sdkVersion);
    }
}

TEST (WindowsHost, ParametersAsTheLinuxBuild)
{
    juce::PluginDescription description;
    juce::String error;
    auto linux = Vst3Host::load (linuxBundle, 48000.0, 512, description, error);
    ASSERT_NE (linux, nullptr) << error;

    const auto& parameters = linux->getParameters();
    ASSERT_EQ (reported ("parameters"), juce::String (parameters.size()));
    for (auto* parameter : parameters)
    {
        const auto index = parameter->getParameterIndex();
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter);
        ASSERT_NE (hosted, nullptr);
        const auto expected = "id=" + hosted->getParameterID() + " title=" + parameter->getName (128)
                              + " default=" + juce::String (parameter->getDefaultValue(), 6)
                              + " defaultText=" + parameter->getText (parameter->getDefaultValue(), 128);
        EXPECT_TRUE (reported (("parameter" + juce::String (index)).toRawUTF8()).startsWith (expected))
            << reported (("parameter" + juce::String (index)).toRawUTF8()) << "\nexpected " << expected;
    }
}

TEST (WindowsHost, RendersThePhraseAsTheLinuxBuild)
{
    const auto& r = runs();
    ASSERT_EQ (reported ("host"), "done") << r.hostLog;
    const auto windows = readWav (r.windowsOutput);
    const auto linux = readWav (r.linuxOutput);
    const auto input = readWav (r.input);
    ASSERT_EQ (windows.getNumChannels(), 2);
    ASSERT_EQ (linux.getNumChannels(), 2) << r.linuxLog;
    ASSERT_EQ (windows.getNumSamples(), input.getNumSamples());
    ASSERT_EQ (linux.getNumSamples(), input.getNumSamples());

    float largest = 0.0f, fromInput = 0.0f;
    double squares = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            const float difference = windows.getSample (ch, i) - linux.getSample (ch, i);
            largest = std::max (largest, std::abs (difference));
            squares += (double) difference * difference;
            fromInput = std::max (fromInput, std::abs (windows.getSample (ch, i) - input.getSample (0, i)));
        }
    const double rms = std::sqrt (squares / (2.0 * input.getNumSamples()));
    std::printf ("Windows against Linux: largest difference %g, RMS %g\n", (double) largest, rms);
    EXPECT_LE (largest, renderTolerance);
    EXPECT_LE (rms, rmsTolerance);
    EXPECT_GT (fromInput, 0.1f) << "the sub voices sound";
}

// The editor in a real window under wine, read back: the same picture as the
// Linux build's editor with the same settings after the same phrase (both
// draw the compiled-in typeface where "Segoe UI" is missing).
TEST (WindowsHost, EditorPaintsAsTheLinuxBuild)
{
    const auto& r = runs();
    EXPECT_EQ (reported ("editor.size"), "800x436");
    const auto windows = readBmp (r.windowsScreenshot);
    ASSERT_TRUE (windows.isValid()) << r.hostLog;
    const auto linux = juce::ImageFileFormat::loadFrom (r.linuxScreenshot);
    ASSERT_TRUE (linux.isValid()) << r.linuxLog;
    ASSERT_EQ (windows.getBounds(), linux.getBounds());

    double total = 0.0;
    int farOff = 0;
    for (int y = 0; y < windows.getHeight(); ++y)
        for (int x = 0; x < windows.getWidth(); ++x)
        {
            const auto a = windows.getPixelAt (x, y), b = linux.getPixelAt (x, y);
            const int d = std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                      std::abs (a.getBlue() - b.getBlue()) });
            total += d;
            constexpr int farOffLevels = 64;
            farOff += d > farOffLevels ? 1 : 0;
        }
    const double pixels = (double) windows.getWidth() * windows.getHeight();
    constexpr double largestMeanLevels = 4.0, largestFarOffShare = 0.02;  // anti-aliasing, the meter's last frame
    EXPECT_LT (total / pixels, largestMeanLevels);
    EXPECT_LT (farOff / pixels, largestFarOffShare);
}

TEST (WindowsHost, ReleasesEverythingAndExits)
{
    EXPECT_EQ (reported ("editor.view.release"), "0");
    EXPECT_EQ (reported ("controller.release"), "0");
    EXPECT_EQ (reported ("component.release"), "0");
    EXPECT_EQ (reported ("ExitDll"), "true");
    EXPECT_EQ (reported ("module.free"), "yes");
}
