// vi1-win-host: a small VST3 host for Windows, cross-built and run under wine
// by the Windows tests. It does what a DAW does with a plug-in module, in
// order, and prints what it sees as "key: value" lines:
//
//   LoadLibrary, InitDll, GetPluginFactory; the module's version resource;
//   the factory and class information; component and controller created,
//   initialised and connected, the component's state handed to the
//   controller; the parameter list; a file processed in blocks with
//   parameter changes in the first block; the editor opened in a real window
//   and saved as a screenshot (BMP); everything released; ExitDll.
//
// Usage: vi1-win-host <module.vst3> <input.wav> <output.wav> <screenshot.bmp> [<paramId>=<normalised>]...
// Exit code 0 when every step succeeded; the first failed step is printed as
// "error: ..." and ends the run with 1.

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>

#include "tools/host/Vst3HostObjects.h"

#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

using namespace Steinberg;

// The SDK's ID definitions (compiled in) leave out the editor's interfaces.
namespace Steinberg
{
// Each macro defines the storage of the static iid declared in the SDK headers, so that
// IPlugView::iid and IPlugFrame::iid can be referenced and linked; it has to sit in namespace
// Steinberg to match those declarations.
DEF_CLASS_IID (IPlugView)
DEF_CLASS_IID (IPlugFrame)
}  // namespace Steinberg

namespace
{
// Largest frame count of any process call, also passed as the maximum block size in
// setupProcessing, so the fixed buffers are never overrun; the last block may be shorter, e.g.
// 1300 frames go as 512, 512 and 276.
constexpr int blockSize = 512;
constexpr double editorPaintSeconds = 2.0;  // timers and first paints of the editor before the screenshot

// Ends the run through std::exit, which does not unwind the stack, so local host objects are not
// destroyed and nothing is released before the process ends.
[[noreturn]] void fail (const char* format, ...)
{
    va_list args;
    va_start (args, format);
    std::printf ("error: ");
    std::vprintf (format, args);
    std::printf ("\n");
    va_end (args);
    std::fflush (stdout);
    std::exit (1);
}

// One line per call; callers build the key, often from a prefix and an index such as
// "class0.name".
void report (const char* key, const std::string& value)
{
    std::printf ("%s: %s\n", key, value.c_str());
}

// Converts in two passes: the first call, with no buffer, returns the byte count and the second
// fills the string. With length -1 the input must be zero-terminated and the count includes the
// terminator, which is then dropped: L"Gain" gives 5 bytes and then "Gain". A count of 0 gives an
// empty string.
std::string utf8 (const wchar_t* text, int length)
{
    const int bytes = WideCharToMultiByte (CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out ((size_t) std::max (bytes, 0), '\0');
    WideCharToMultiByte (CP_UTF8, 0, text, length, out.data(), bytes, nullptr, nullptr);
    if (length < 0 && ! out.empty())
        out.pop_back();  // the terminating zero
    return out;
}

// Vst::TChar holds UTF-16, and wchar_t is 16 bits on Windows, so the cast only reinterprets the
// pointer; the static_assert stops the build where the sizes differ. The text must be
// zero-terminated, as String128 fields are.
std::string utf8 (const Vst::TChar* text)
{
    static_assert (sizeof (Vst::TChar) == sizeof (wchar_t), "UTF-16 on Windows");
    return utf8 (reinterpret_cast<const wchar_t*> (text), -1);
}

// Uses the same two-pass conversion; the count includes the terminator, so pop_back removes it,
// and an empty input gives a count of 1 and an empty result.
std::wstring wide (const std::string& text)
{
    const int chars = MultiByteToWideChar (CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out ((size_t) chars, L'\0');
    MultiByteToWideChar (CP_UTF8, 0, text.c_str(), -1, out.data(), chars);
    out.pop_back();
    return out;
}

// Emits two uppercase hex digits per byte in memory order; digits has room for the two digits and
// the terminator written by snprintf. Bytes {0x0A, 0xFF} give "0AFF", and a 16-byte class ID gives
// 32 characters.
std::string hexBytes (const void* data, size_t size)
{
    std::string out;
    char digits[3];
    for (size_t i = 0; i < size; ++i)
    {
        std::snprintf (digits, sizeof (digits), "%02X", static_cast<const uint8_t*> (data)[i]);
        out += digits;
    }
    return out;
}

// The SDK's info structs use fixed char arrays that need no terminator when full; strnlen stops at
// capacity, so a full field yields exactly capacity characters.
std::string fixedString (const char* text, size_t capacity)
{
    return std::string (text, strnlen (text, capacity));
}

//==============================================================================
using vi1::vst3host::HostApplication;
using vi1::vst3host::HostObject;
using vi1::vst3host::MemoryStream;

// Hosts such as Ardour 7 hold a lock of their own while they call into the
// controller and take it again in restartComponent, so a plug-in that calls
// restartComponent from inside such a call hangs them: the handler counts
// those calls, and the flags of the restarts that came at the right time.
class ComponentHandler : public HostObject<Vst::IComponentHandler>
{
public:
    // Edits from the editor are accepted and ignored; the host keeps no record of them.
    tresult PLUGIN_API beginEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override { return kResultOk; }
    tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }
    // Each call is sorted by insideHostCall, which main sets only around setComponentState: calls
    // in that window are counted and their flags dropped, while the flags of all other calls are
    // OR-ed together, so restarts with flags 1 and then 4 report 5.
    tresult PLUGIN_API restartComponent (int32 flags) override
    {
        if (insideHostCall)
            ++restartsInsideHostCall;
        else
            restartFlags |= flags;
        return kResultOk;
    }

    bool insideHostCall = false;
    int restartsInsideHostCall = 0;
    int32 restartFlags = 0;
};

class PlugFrame : public HostObject<IPlugFrame>
{
public:
    // Answers a resize request by calling onSize back on the view with the requested rectangle;
    // the host window is not resized, so it keeps the size taken from getSize. A null view or
    // rectangle gives kInvalidArgument.
    tresult PLUGIN_API resizeView (IPlugView* view, ViewRect* rect) override
    {
        return view != nullptr && rect != nullptr ? view->onSize (rect) : kInvalidArgument;
    }
};

// One point per parameter, at the start of the block.
class ParameterChanges : public HostObject<Vst::IParameterChanges>
{
public:
    class Queue : public HostObject<Vst::IParamValueQueue>
    {
    public:
        // Each queue is fixed at construction, and the plug-in can only read it: addPoint refuses
        // every point.
        Queue (Vst::ParamID idToSet, Vst::ParamValue valueToSet) : id (idToSet), value (valueToSet) {}
        Vst::ParamID PLUGIN_API getParameterId() override { return id; }
        int32 PLUGIN_API getPointCount() override { return 1; }
        tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& point) override
        {
            // Only index 0 exists; for any other index the outputs are left untouched and
            // kResultFalse is returned.
            if (index != 0)
                return kResultFalse;
            sampleOffset = 0;
            point = value;
            return kResultOk;
        }
        tresult PLUGIN_API addPoint (int32, Vst::ParamValue, int32&) override { return kResultFalse; }

        Vst::ParamID id;
        Vst::ParamValue value;
    };

    int32 PLUGIN_API getParameterCount() override { return (int32) queues.size(); }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        // Negative and too-large indices both give nullptr instead of reading past the deque.
        return index >= 0 && index < (int32) queues.size() ? &queues[(size_t) index] : nullptr;
    }
    // The plug-in cannot add parameters to the input changes; it always gets nullptr.
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID&, int32&) override { return nullptr; }

    // A deque is used because emplace_back at the end keeps the addresses of the queues already
    // stored.
    std::deque<Queue> queues;  // never moved: the plug-in holds pointers into it during a block
};

//==============================================================================
// 32-bit float WAV files (what the tests write and read).
struct Audio
{
    int channels = 0;
    int sampleRate = 0;
    // Every channel vector has the same length, the frame count; writeWav and processFile read
    // samples[0] and so need at least one channel.
    std::vector<std::vector<float>> samples;  // per channel
};

// Reads the whole file into memory, checks the 12-byte RIFF/WAVE header, and then walks the
// chunks, each an 8-byte header (four-character id, little-endian size) followed by its body. The
// fmt chunk has to come before data, because the data branch checks the format and bit depth that
// fmt set. A missing or empty file reads as zero bytes and fails the header check.
Audio readWav (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    std::vector<char> file ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    if (file.size() < 12 || std::memcmp (file.data(), "RIFF", 4) != 0 || std::memcmp (file.data() + 8, "WAVE", 4) != 0)
        fail ("%s is not a WAV file", path.c_str());

    Audio audio;
    int bits = 0, format = 0;
    // The condition at + 8 <= file.size() guarantees that a whole chunk header can be read.
    for (size_t at = 12; at + 8 <= file.size();)
    {
        uint32_t size = 0;
        std::memcpy (&size, file.data() + at + 4, 4);
        const char* body = file.data() + at + 8;
        // The loop condition guarantees file.size() - at - 8 cannot wrap, so a size larger than
        // the bytes that remain is caught here.
        if (size > file.size() - at - 8)
            fail ("%s: a chunk runs past the end", path.c_str());
        // fmt layout: tag at 0, channels at 2, sample rate at 4, bits per sample at 14; the byte
        // rate and block align between them are skipped.
        if (std::memcmp (file.data() + at, "fmt ", 4) == 0 && size >= 16)
        {
            uint16_t tag = 0, channels = 0, bitsPerSample = 0;
            uint32_t rate = 0;
            std::memcpy (&tag, body, 2);
            std::memcpy (&channels, body + 2, 2);
            std::memcpy (&rate, body + 4, 4);
            std::memcpy (&bitsPerSample, body + 14, 2);
            constexpr uint16_t extensible = 0xFFFE;
            // With the extensible tag the real format sits at the start of the sub-format at
            // offset 24, and size >= 26 keeps those two bytes inside the chunk; an extensible
            // float file therefore also ends with format 3.
            if (tag == extensible && size >= 26)
                std::memcpy (&tag, body + 24, 2);  // the sub-format's first two bytes
            format = tag;
            audio.channels = channels;
            audio.sampleRate = (int) rate;
            bits = bitsPerSample;
        }
        else if (std::memcmp (file.data() + at, "data", 4) == 0)
        {
            constexpr int ieeeFloat = 3;
            // A data chunk met before any fmt chunk sees format 0 and fails here.
            if (format != ieeeFloat || bits != 32 || audio.channels < 1)
                fail ("%s: only 32-bit float WAV files are read", path.c_str());
            // A trailing partial frame is dropped: with 2 channels and 4100 bytes there are 4100 /
            // 8 = 512 frames, and the last 4 bytes are ignored.
            const size_t frames = size / (4u * (size_t) audio.channels);
            audio.samples.assign ((size_t) audio.channels, std::vector<float> (frames));
            // De-interleaves: the sample of frame i on channel ch is at byte 4 * (i * channels +
            // ch).
            for (size_t i = 0; i < frames; ++i)
                for (int ch = 0; ch < audio.channels; ++ch)
                    std::memcpy (&audio.samples[(size_t) ch][i], body + 4 * (i * (size_t) audio.channels + (size_t) ch),
                                 4);
        }
        // RIFF pads odd-sized bodies to an even length, so a chunk of size 15 advances at by 8 +
        // 15 + 1 = 24.
        at += 8 + size + (size & 1);
    }
    // Fails only when no data chunk was read; a data chunk with zero frames still leaves one empty
    // vector per channel and passes.
    if (audio.samples.empty())
        fail ("%s: no audio", path.c_str());
    return audio;
}

// Writes the 44-byte header of a plain float WAV file followed by the interleaved samples.
// riffSize counts everything after its own field: 4 ("WAVE") + 24 (fmt chunk) + 8 (data header) +
// dataBytes. For stereo, 1000 frames at 48000 Hz: dataBytes 8000, riffSize 8036, byteRate 384000,
// blockAlign 8.
void writeWav (const std::string& path, const Audio& audio)
{
    const uint32_t frames = (uint32_t) audio.samples[0].size();
    const uint16_t channels = (uint16_t) audio.channels;
    const uint32_t dataBytes = frames * channels * 4u;
    std::ofstream out (path, std::ios::binary);
    const auto put = [&out] (const void* data, size_t size)
    { out.write (static_cast<const char*> (data), (std::streamsize) size); };
    const uint32_t riffSize = 36 + dataBytes, fmtSize = 16, rate = (uint32_t) audio.sampleRate,
                   byteRate = rate * channels * 4u;
    const uint16_t ieeeFloat = 3, blockAlign = (uint16_t) (channels * 4u), bits = 32;
    // The integers are written in host byte order, which on Windows x86 is the little-endian order
    // RIFF requires.
    put ("RIFF", 4);
    put (&riffSize, 4);
    // One 8-byte write covers the "WAVE" form type and the id of the fmt chunk.
    put ("WAVEfmt ", 8);
    put (&fmtSize, 4);
    put (&ieeeFloat, 2);
    put (&channels, 2);
    put (&rate, 4);
    put (&byteRate, 4);
    put (&blockAlign, 2);
    put (&bits, 2);
    put ("data", 4);
    put (&dataBytes, 4);
    for (uint32_t i = 0; i < frames; ++i)
        for (int ch = 0; ch < audio.channels; ++ch)
            put (&audio.samples[(size_t) ch][i], 4);
    // A failed open or any failed write sets the stream's failure state, which stays set, so this
    // single check at the end covers all of them.
    if (! out)
        fail ("cannot write %s", path.c_str());
}

//==============================================================================
void reportVersionResource (const std::wstring& module)
{
    DWORD handle = 0;
    // The version information is read from the file on disk; handle is an output the call requires
    // but is not used. A size of 0 means the file has no version resource.
    const DWORD size = GetFileVersionInfoSizeW (module.c_str(), &handle);
    std::vector<uint8_t> info (size);
    if (size == 0 || ! GetFileVersionInfoW (module.c_str(), 0, size, info.data()))
        fail ("the module has no version resource");

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The root path "\\" returns the VS_FIXEDFILEINFO block.
    if (! VerQueryValueW (info.data(), L"\\", reinterpret_cast<void**> (&fixed), &length) || fixed == nullptr)
        fail ("the version resource has no fixed part");
    const auto fourParts = [] (DWORD high, DWORD low)
    {
        return std::to_string (HIWORD (high)) + "." + std::to_string (LOWORD (high)) + "."
               + std::to_string (HIWORD (low)) + "." + std::to_string (LOWORD (low));
    };
    report ("version.fixed.file", fourParts (fixed->dwFileVersionMS, fixed->dwFileVersionLS));
    report ("version.fixed.product", fourParts (fixed->dwProductVersionMS, fixed->dwProductVersionLS));

    struct Translation
    {
        WORD language, codePage;
    }* translations = nullptr;
    // Only the first language/code-page pair is used, and the length check makes sure there is at
    // least one.
    if (! VerQueryValueW (info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**> (&translations), &length)
        || length < sizeof (Translation))
        fail ("the version resource names no language");
    wchar_t block[64];
    // Each value is printed as four lowercase hex digits: language 0x0409 with code page 0x04b0
    // gives "\StringFileInfo\040904b0\".
    std::swprintf (block, 64, L"\\StringFileInfo\\%04x%04x\\", translations[0].language, translations[0].codePage);
    // A string the resource lacks is reported as "(none)" and does not end the run.
    for (const char* name : { "CompanyName", "FileDescription", "FileVersion", "ProductName", "ProductVersion" })
    {
        wchar_t* value = nullptr;
        const auto query = std::wstring (block) + wide (name);
        const bool found = VerQueryValueW (info.data(), query.c_str(), reinterpret_cast<void**> (&value), &length);
        report (("version.string." + std::string (name)).c_str(),
                found && value != nullptr ? utf8 (value, -1) : "(none)");
    }
}

void reportFactory (IPluginFactory& factory)
{
    PFactoryInfo info {};
    // The result is not checked; if the call fails, the zero-initialised info is reported as empty
    // strings and flags 0.
    factory.getFactoryInfo (&info);
    report ("factory.vendor", fixedString (info.vendor, sizeof (info.vendor)));
    report ("factory.url", fixedString (info.url, sizeof (info.url)));
    report ("factory.email", fixedString (info.email, sizeof (info.email)));
    report ("factory.flags", std::to_string (info.flags));

    IPluginFactory2* factory2 = nullptr;
    // PClassInfo2 needs IPluginFactory2. If the factory lacks it, the first class fails the run,
    // and with zero classes it is never needed. The reference taken here is released after the
    // loop.
    factory.queryInterface (IPluginFactory2::iid, reinterpret_cast<void**> (&factory2));
    report ("factory.classes", std::to_string (factory.countClasses()));
    for (int32 i = 0; i < factory.countClasses(); ++i)
    {
        const std::string prefix = "class" + std::to_string (i) + ".";
        const auto put = [&prefix] (const char* key, const std::string& value)
        { report ((prefix + key).c_str(), value); };
        PClassInfo2 c {};
        if (factory2 == nullptr || factory2->getClassInfo2 (i, &c) != kResultOk)
            fail ("no class information 2 for class %d", i);
        put ("cid", hexBytes (c.cid, sizeof (c.cid)));
        put ("category", fixedString (c.category, sizeof (c.category)));
        put ("name", fixedString (c.name, sizeof (c.name)));
        put ("vendor", fixedString (c.vendor, sizeof (c.vendor)));
        put ("version", fixedString (c.version, sizeof (c.version)));
        put ("sdkVersion", fixedString (c.sdkVersion, sizeof (c.sdkVersion)));
        put ("subCategories", fixedString (c.subCategories, sizeof (c.subCategories)));
        put ("classFlags", std::to_string (c.classFlags));
        put ("cardinality", std::to_string (c.cardinality));
    }
    if (factory2 != nullptr)
        factory2->release();
}

void reportParameters (Vst::IEditController& controller)
{
    const int32 count = controller.getParameterCount();
    report ("parameters", std::to_string (count));
    for (int32 i = 0; i < count; ++i)
    {
        Vst::ParameterInfo info {};
        // A failure here ends the run. The result of getParamStringByValue on the next line is not
        // checked, so on failure defaultText stays empty. snprintf cuts a line longer than 511
        // characters.
        if (controller.getParameterInfo (i, info) != kResultOk)
            fail ("no information for parameter %d", i);
        Vst::String128 text {};
        controller.getParamStringByValue (info.id, info.defaultNormalizedValue, text);
        char line[512];
        std::snprintf (line, sizeof (line), "id=%u title=%s default=%.6f defaultText=%s steps=%d flags=%d", info.id,
                       utf8 (info.title).c_str(), info.defaultNormalizedValue, utf8 (text).c_str(), info.stepCount,
                       info.flags);
        report (("parameter" + std::to_string (i)).c_str(), line);
    }
}

// Processes the whole file in blocks, stereo in and out, with the given
// parameter changes in the first block.
void processFile (Vst::IComponent& component, Vst::IAudioProcessor& processor, const Audio& input,
                  const std::vector<std::pair<Vst::ParamID, double>>& changes, Audio& output)
{
    Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;
    // Only kResultTrue passes; a plug-in that accepts some other arrangement and returns
    // kResultFalse fails the run.
    if (processor.setBusArrangements (&stereo, 1, &stereo, 1) != kResultTrue)
        fail ("the plug-in refuses stereo in and out");
    component.activateBus (Vst::kAudio, Vst::kInput, 0, true);
    component.activateBus (Vst::kAudio, Vst::kOutput, 0, true);

    // Fields in SDK order: process mode, sample size, maximum block size, sample rate.
    Vst::ProcessSetup setup { Vst::kOffline, Vst::kSample32, blockSize, (double) input.sampleRate };
    if (processor.setupProcessing (setup) != kResultOk)
        fail ("setupProcessing failed");
    // The order follows the VST3 processing workflow: bus arrangements and activation,
    // setupProcessing, setActive (true), setProcessing (true); teardown at the end reverses the
    // last two.
    if (component.setActive (true) != kResultOk)
        fail ("setActive (true) failed");
    processor.setProcessing (true);

    const size_t frames = input.samples[0].size();
    output.channels = 2;
    output.sampleRate = input.sampleRate;
    output.samples.assign (2, std::vector<float> (frames));

    // The queues are filled before any process call, so no queue moves while the plug-in holds a
    // pointer to it.
    ParameterChanges firstBlockChanges;
    for (const auto& [id, value] : changes)
        firstBlockChanges.queues.emplace_back (id, value);

    std::vector<float> inL (blockSize), inR (blockSize), outL (blockSize), outR (blockSize);
    float* inputs[] = { inL.data(), inR.data() };
    float* outputs[] = { outL.data(), outR.data() };
    for (size_t start = 0; start < frames; start += blockSize)
    {
        const int32 n = (int32) std::min<size_t> (blockSize, frames - start);
        for (int32 i = 0; i < n; ++i)
        {
            inL[(size_t) i] = input.samples[0][start + (size_t) i];
            // With min (1, channels - 1), a mono file feeds channel 0 to both inputs; with two or
            // more channels the right input reads channel 1, and any further channels are ignored.
            inR[(size_t) i] = input.samples[(size_t) std::min (1, input.channels - 1)][start + (size_t) i];
        }
        Vst::AudioBusBuffers in, out;
        in.numChannels = out.numChannels = 2;
        in.channelBuffers32 = inputs;
        out.channelBuffers32 = outputs;

        // Members not set below keep the SDK constructor's defaults, so no events or process
        // context are passed.
        Vst::ProcessData data;
        data.processMode = Vst::kOffline;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = n;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &in;
        data.outputs = &out;
        // Changes go only to the block at frame 0; later blocks get none, so the parameters keep
        // the values set there.
        data.inputParameterChanges = start == 0 ? &firstBlockChanges : nullptr;
        if (processor.process (data) != kResultOk)
            fail ("process failed at frame %zu", start);
        for (int32 i = 0; i < n; ++i)
        {
            output.samples[0][start + (size_t) i] = outL[(size_t) i];
            output.samples[1][start + (size_t) i] = outR[(size_t) i];
        }
    }

    processor.setProcessing (false);
    component.setActive (false);
    report ("audio.frames", std::to_string (frames));
}

void pumpMessages (double seconds)
{
    // GetTickCount wraps around, but the signed difference end - now stays correct across the
    // wrap; 2.0 seconds sets end to now + 2000 ms.
    const DWORD end = GetTickCount() + (DWORD) (seconds * 1000.0);
    while ((LONG) (end - GetTickCount()) > 0)
    {
        MSG message;
        // Drains every queued message, then sleeps 10 ms, so the editor's timers and paints run on
        // this thread until the time is up.
        while (PeekMessageW (&message, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage (&message);
            DispatchMessageW (&message);
        }
        Sleep (10);
    }
}

// Copies the window's pixels into a 32-bit DIB section and writes a file header, the info header
// and the raw rows. 32-bit rows need no padding, so 800 x 436 gives 1395200 bytes and bfSize
// 1395254 (headers of 14 and 40 bytes). GdiFlush completes batched GDI work before the pixels are
// read. The GDI objects are freed before a failed copy ends the run.
void saveBmp (const std::string& path, HDC source, int width, int height)
{
    BITMAPINFO format {};
    format.bmiHeader.biSize = sizeof (BITMAPINFOHEADER);
    format.bmiHeader.biWidth = width;
    format.bmiHeader.biHeight = -height;  // top-down rows
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    void* pixels = nullptr;
    HDC memory = CreateCompatibleDC (source);
    HBITMAP bitmap = CreateDIBSection (source, &format, DIB_RGB_COLORS, &pixels, nullptr, 0);
    HGDIOBJ previous = SelectObject (memory, bitmap);
    const bool copied = BitBlt (memory, 0, 0, width, height, source, 0, 0, SRCCOPY) != 0;
    GdiFlush();

    if (copied)
    {
        const uint32_t imageBytes = (uint32_t) (width * height * 4);
        BITMAPFILEHEADER file {};
        file.bfType = 0x4D42;  // "BM"
        file.bfOffBits = sizeof (BITMAPFILEHEADER) + sizeof (BITMAPINFOHEADER);
        file.bfSize = file.bfOffBits + imageBytes;
        std::ofstream out (path, std::ios::binary);
        out.write (reinterpret_cast<const char*> (&file), sizeof (file));
        out.write (reinterpret_cast<const char*> (&format.bmiHeader), sizeof (format.bmiHeader));
        out.write (static_cast<const char*> (pixels), imageBytes);
    }
    SelectObject (memory, previous);
    DeleteObject (bitmap);
    DeleteDC (memory);
    if (! copied)
        fail ("cannot read the editor's window back");
}

void showEditor (Vst::IEditController& controller, const std::string& screenshot)
{
    IPlugView* view = controller.createView (Vst::ViewType::kEditor);
    if (view == nullptr)
        fail ("the controller creates no editor view");
    if (view->isPlatformTypeSupported (kPlatformTypeHWND) != kResultTrue)
        fail ("the editor view does not support HWND");
    ViewRect size;
    // The result of getSize is not checked; the window, the screenshot and the editor.size line
    // all use this rectangle.
    view->getSize (&size);
    const int width = size.getWidth(), height = size.getHeight();
    report ("editor.size", std::to_string (width) + "x" + std::to_string (height));

    WNDCLASSW windowClass {};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW (nullptr);
    windowClass.lpszClassName = L"vi1-win-host";
    // The class is registered on each call, and a failed registration is not checked.
    RegisterClassW (&windowClass);
    RECT frame { 0, 0, width, height };
    constexpr DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
    // AdjustWindowRect grows the rectangle by the caption and border, so the client area comes out
    // exactly width x height.
    AdjustWindowRect (&frame, style, FALSE);
    HWND window = CreateWindowExW (0, L"vi1-win-host", L"VI-1", style, 0, 0, frame.right - frame.left,
                                   frame.bottom - frame.top, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (window == nullptr)
        fail ("cannot create a window");
    ShowWindow (window, SW_SHOWNORMAL);
    UpdateWindow (window);

    PlugFrame plugFrame;
    // The frame is set before attached, so the view can ask for a resize while it attaches.
    view->setFrame (&plugFrame);
    if (view->attached (window, kPlatformTypeHWND) != kResultOk)
        fail ("the editor refuses the window");
    pumpMessages (editorPaintSeconds);

    // GetDC returns the client area's context, so the copy starts at the view's top-left corner.
    HDC dc = GetDC (window);
    saveBmp (screenshot, dc, width, height);
    ReleaseDC (window, dc);
    report ("editor.screenshot", screenshot);

    // The view is detached and its frame cleared before it is released and before the window is
    // destroyed; the short message pump that follows handles the window's destroy messages. The
    // reported value is the count that release returns.
    view->removed();
    view->setFrame (nullptr);
    report ("editor.view.release", std::to_string (view->release()));
    DestroyWindow (window);
    pumpMessages (0.2);
}
}  // namespace

int main (int argc, char** argv)
{
    // All arguments are checked before the module is loaded, so a bad argument fails before any
    // plug-in code runs.
    if (argc < 5)
        fail (
            "usage: vi1-win-host <module.vst3> <input.wav> <output.wav> <screenshot.bmp> [<paramId>=<normalised>]...");
    const std::wstring modulePath = wide (argv[1]);
    std::vector<std::pair<Vst::ParamID, double>> changes;
    for (int i = 5; i < argc; ++i)
    {
        unsigned id = 0;
        double value = 0.0;
        // "3=0.5" gives id 3 and value 0.5; sscanf stops after the number, so trailing characters
        // are accepted.
        if (std::sscanf (argv[i], "%u=%lf", &id, &value) != 2)
            fail ("not <paramId>=<normalised>: %s", argv[i]);
        changes.emplace_back ((Vst::ParamID) id, value);
    }

    HMODULE module = LoadLibraryW (modulePath.c_str());
    if (module == nullptr)
        fail ("LoadLibrary failed (%lu)", GetLastError());
    report ("module", "loaded");

    using EntryFunction = bool (*)();
    using FactoryFunction = IPluginFactory* (*) ();
    const auto initDll = reinterpret_cast<EntryFunction> (GetProcAddress (module, "InitDll"));
    const auto exitDll = reinterpret_cast<EntryFunction> (GetProcAddress (module, "ExitDll"));
    const auto getFactory = reinterpret_cast<FactoryFunction> (GetProcAddress (module, "GetPluginFactory"));
    // All three entry points are required at the start, even though ExitDll is only called at the
    // end.
    if (initDll == nullptr || exitDll == nullptr || getFactory == nullptr)
        fail ("the module lacks InitDll, ExitDll or GetPluginFactory");
    // The result of InitDll is reported, but false does not stop the run.
    report ("InitDll", initDll() ? "true" : "false");

    reportVersionResource (modulePath);

    IPluginFactory* factory = getFactory();
    if (factory == nullptr)
        fail ("GetPluginFactory returned nothing");
    reportFactory (*factory);

    HostApplication host (u"vi1-win-host");
    IPluginFactory3* factory3 = nullptr;
    // The factory's optional third interface receives the host context; the extra reference from
    // queryInterface is released right away.
    if (factory->queryInterface (IPluginFactory3::iid, reinterpret_cast<void**> (&factory3)) == kResultOk)
    {
        factory3->setHostContext (&host);
        factory3->release();
    }

    // The component: the class of category "Audio Module Class".
    Vst::IComponent* component = nullptr;
    // Takes the first class whose category equals kVstAudioEffectClass. If createInstance fails,
    // component stays null and the search goes on; once it is set, the loop stops.
    for (int32 i = 0; i < factory->countClasses() && component == nullptr; ++i)
    {
        PClassInfo info {};
        factory->getClassInfo (i, &info);
        if (std::strcmp (info.category, kVstAudioEffectClass) == 0)
            factory->createInstance (info.cid, Vst::IComponent::iid, reinterpret_cast<void**> (&component));
    }
    if (component == nullptr || component->initialize (&host) != kResultOk)
        fail ("cannot create and initialise the component");

    TUID controllerId;
    Vst::IEditController* controller = nullptr;
    // The controller is a separate class named by the component; the conditions short-circuit, so
    // the first failing step ends the run.
    if (component->getControllerClassId (controllerId) != kResultOk
        || factory->createInstance (controllerId, Vst::IEditController::iid, reinterpret_cast<void**> (&controller))
               != kResultOk
        || controller == nullptr || controller->initialize (&host) != kResultOk)
        fail ("cannot create and initialise the controller");
    // The handler lives on main's stack until the end. It is installed before the connection and
    // the state transfer, so every restart from then on reaches it.
    ComponentHandler handler;
    controller->setComponentHandler (&handler);

    Vst::IConnectionPoint *componentPoint = nullptr, *controllerPoint = nullptr;
    component->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&componentPoint));
    controller->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&controllerPoint));
    // Connections are made both ways. The references from both queryInterface calls are kept for
    // releaseAsHost.
    if (componentPoint == nullptr || controllerPoint == nullptr
        || componentPoint->connect (controllerPoint) != kResultOk
        || controllerPoint->connect (componentPoint) != kResultOk)
        fail ("cannot connect component and controller");

    MemoryStream state;
    if (component->getState (&state) != kResultOk)
        fail ("the component gives no state");
    // The stream is rewound after getState wrote to it, so the controller reads the state from the
    // start.
    state.position = 0;
    handler.insideHostCall = true;
    controller->setComponentState (&state);
    handler.insideHostCall = false;
    report ("state.bytes", std::to_string (state.bytes.size()));
    report ("connected", "yes");

    reportParameters (*controller);

    // This reference to the processor is released first at teardown.
    Vst::IAudioProcessor* processor = nullptr;
    if (component->queryInterface (Vst::IAudioProcessor::iid, reinterpret_cast<void**> (&processor)) != kResultOk)
        fail ("the component has no audio processor");
    Audio output;
    // A file readWav cannot read ends the run before processing. The temporary Audio it returns
    // lives until processFile returns.
    processFile (*component, *processor, readWav (argv[2]), changes, output);
    writeWav (argv[3], output);

    showEditor (*controller, argv[4]);
    // By now the message loop has run: a restart the plug-in deferred has come.
    report ("restarts.inside_host_call", std::to_string (handler.restartsInsideHostCall));
    report ("restarts.flags", std::to_string (handler.restartFlags));

    // Released as a host releases: processor, connections, controller, component.
    processor->release();
    // Reports the counts releaseAsHost returns for the controller and the component.
    const auto released = vi1::vst3host::releaseAsHost (*component, *controller, *componentPoint, *controllerPoint);
    report ("controller.release", std::to_string (released.controller));
    report ("component.release", std::to_string (released.component));
    // The factory is released before ExitDll, and FreeLibrary comes last, after every object from
    // the module has been released.
    factory->release();
    report ("ExitDll", exitDll() ? "true" : "false");
    report ("module.free", FreeLibrary (module) ? "yes" : "no");
    report ("host", "done");
    return 0;
}
