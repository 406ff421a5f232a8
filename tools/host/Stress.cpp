// The render tool's stress mode. One seeded random host, on the message
// thread, drives the bundle through everything a careless or hostile host
// does between and around audio blocks, and checks each block it gets back,
// each save/restore and the learn mode. A failure is recorded with the
// operations that led to it; a crash prints them from the signal handler.

#include "Stress.h"

#include "AllocationProbe.h"
#include "AudioFile.h"
#include "InstalledFiles.h"
#include "Vst3Host.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <random>

#include <unistd.h>

namespace Stress
{
// Printed after "usage:" for --help, and appended to the error when no plug-in path is given.
const char* usage = "  vi1-render stress <plugin.vst3> [options]\n"
                    "stress options:\n"
                    "  --seconds <s>         how long to run (default 60)\n"
                    "  --seed <n>            seed of the random host (default 1)\n"
                    "  --operations <n>      stop after n random operations (replays a seed's run up to a failure)\n"
                    "  --input <file.wav>    the phrase to play (default: the demo phrase)\n"
                    "  --only <kind,...>     run only these operation kinds\n"
                    "  --skip <kind,...>     leave these kinds out\n"
                    "  --include <kind,...>  add kinds that are left out by default (see --list)\n"
                    "  --list                list the operation kinds and exit\n"
                    "  --tolerate-allocation <function>\n"
                    "                        count, without failing, processBlock allocations the plug-in makes\n"
                    "                        in functions whose name contains this (repeatable)\n"
                    "  --trace               print every operation as it runs\n";
}  // namespace Stress

namespace
{
// Exit status for bad command lines. runError is for a run that could not start or that recorded
// failures, and 0 means a run without failures.
constexpr int usageError = 2;
constexpr int runError = 1;

// inputs and io are sized to this once, in the constructor, so no block may exceed it. Oversize
// blocks are drawn up to it.
constexpr int largestBlock = 8192;  // samples; the largest block the stress host sends
// The sizes prepareToPlay announces four times in five; the fifth time, any size from 1 to
// largestBlock is drawn.
constexpr int announcedBlocks[] = { 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192 };
// learnSession treats the first and the last of these as the band it captures in.
constexpr double standardRates[] = { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };
constexpr double extremeRates[] = { 8000.0, 768000.0 };
// Each absurd rate is followed by one to three blocks and then by a standard rate again.
constexpr double absurdRates[] = { 1000.0, 1.0e7, 1.0e9 };  // no host means these; a broken one may send them

// Outside the rates it supports, the plug-in hands its input back untouched.
constexpr double lowestSupportedRate = 8000.0, highestSupportedRate = 768000.0;
// Caps the block the unprepared-process operation sends, through blockSizeUpTo.
constexpr int freshInstanceProcessLimit = 1024;  // samples; the block size JUCE's host sets up on creation

constexpr int parameterCount = 10;
// Each instance's parameters are looked up by these IDs. The order fixes the indices in parameters
// and in the value arrays that save/restore compares.
const char* const parameterIds[parameterCount] = { "dry",  "sub1",  "sub2",  "sens",    "growl",
                                                   "gate", "tone1", "tone2", "contour", "isLearning" };
// Index of "isLearning", which is last in the list, so integer (0, learnIndex - 1) picks any other
// parameter.
constexpr int learnIndex = 9;

// Two polls plus 20 ms (120 ms) are pumped around each learn switch, and learn toggles pump at
// most 40 ms, which is less than one poll.
constexpr int learnPollMilliseconds = 50;     // the plug-in's learn poll
constexpr double captureSeconds = 8.0;        // playing a learn capture measures
constexpr double learnGiveUpSeconds = 20.0;   // playing after which a capture must have ended
// 495 ms. The glide check restores 0 ... 165 ms into it, then pumps 695 ms before saving again.
constexpr int glideMilliseconds = 15 * 33;    // the post-learn glide: 15 steps of 33 ms
// Together with recoveryTailSeconds, only blocks that end after 1.25 s of silence count towards
// the quiet check.
constexpr double recoverySeconds = 1.5;       // silence fed after hostile input
constexpr double recoveryTailSeconds = 0.25;  // the end of it, which must be quiet
constexpr float recoveredPeak = 1.0e-4f;      // -80 dBFS
// The plug-in keeps its values on steps of 0.1 (of 0 ... 100) while the host
// remembers the unrounded value it sent: half a step apart is the same value.
constexpr float parameterTolerance = 0.5f * 0.1f / 100.0f + 1.0e-6f;  // normalised
// The crash ring and each of the two report rings hold this many lines.
constexpr int historyLength = 40;                                     // operations remembered for a failure report
constexpr int eventsInReport = 12;  // operations other than blocks shown with a failure
constexpr int blocksInReport = 4;
// fail keeps the detail and history of only the first two failures under each title; later ones
// are only counted.
constexpr int examplesPerFailure = 2;

//==============================================================================
enum class Kind
{
    // Enum order is also the order of the summary's per-kind counts, since kindCounts is a map
    // keyed by Kind.
    process,
    oversizeBlock,
    emptyBlock,
    hostileInput,
    hugeInput,
    bypassedBlock,
    bypassParameter,
    sampleRate,
    extremeSampleRate,
    absurdSampleRate,
    announcedBlock,
    layout,
    releasePrepare,
    saveRestore,
    saveRestoreFresh,
    instances,
    pump,
    learnToggles,
    learnSession,
    silenceRecovery,
    unpreparedProcess
};

// One row of kindTable: the name used by --only, --skip, --include and --list, the weight pickKind
// draws with, and the text --list prints.
struct KindInfo
{
    Kind kind;
    const char* name;
    double weight;  // relative frequency
    const char* what;
    // A non-null leftOut keeps a kind off unless --include or --only names it.
    const char* leftOut;  // why the kind is off by default, or null
};

// With every kind enabled the weights add up to 78.45, so a plain process block is drawn about 51
// percent of the time and a learn session about once in 520 operations.
const KindInfo kindTable[] = {
    { Kind::process, "process", 40.0, "a block no larger than announced, random input, every parameter automated",
      nullptr },
    { Kind::oversizeBlock, "oversize-block", 6.0, "a block larger than the size announced in prepareToPlay", nullptr },
    { Kind::emptyBlock, "empty-block", 1.0, "a block of zero samples (a host flushing parameters)", nullptr },
    { Kind::hostileInput, "hostile-input", 4.0, "NaN, infinite and denormal samples in a block", nullptr },
    { Kind::hugeInput, "huge-input", 2.0, "huge finite samples (1e20, 3e38, FLT_MAX) in a block", nullptr },
    { Kind::bypassedBlock, "bypassed-block", 3.0, "processBlockBypassed", nullptr },
    { Kind::bypassParameter, "bypass-parameter", 2.0, "the host's bypass parameter toggled", nullptr },
    { Kind::sampleRate, "sample-rate", 3.0, "prepareToPlay at 44.1/48/88.2/96/192 kHz mid-stream", nullptr },
    { Kind::extremeSampleRate, "extreme-sample-rate", 1.0, "prepareToPlay at 8 kHz or 768 kHz mid-stream", nullptr },
    { Kind::absurdSampleRate, "absurd-sample-rate", 0.3, "prepareToPlay at 1 kHz, 10 MHz or 1 GHz mid-stream",
      nullptr },
    { Kind::announcedBlock, "announced-block", 2.0, "prepareToPlay announcing another block size", nullptr },
    { Kind::layout, "layout", 2.0, "mono <-> stereo: releaseResources, setBusesLayout, prepareToPlay", nullptr },
    { Kind::releasePrepare, "release-prepare", 1.0, "releaseResources, a block while released, prepareToPlay",
      nullptr },
    { Kind::saveRestore, "save-restore", 3.0, "state saved and restored into the same instance between blocks",
      nullptr },
    { Kind::saveRestoreFresh, "save-restore-fresh", 1.0, "state restored into a fresh instance that takes over",
      nullptr },
    { Kind::instances, "instances", 0.5, "instances created, used a little and destroyed in a row", nullptr },
    { Kind::pump, "pump", 3.0, "the host's message loop pumped for a few ms", nullptr },
    { Kind::learnToggles, "learn-toggles", 2.0, "\"isLearning\" toggled faster than the plug-in's 50 ms poll",
      nullptr },
    { Kind::learnSession, "learn-session", 0.15,
      "a learn capture with host operations during it, then a restore during the glide", nullptr },
    { Kind::silenceRecovery, "silence-recovery", 1.0, "1.5 s of silence, whose end must be quiet", nullptr },
    { Kind::unpreparedProcess, "unprepared-process", 0.5,
      "IAudioProcessor::process on a fresh instance before any setActive", nullptr },
};

// A linear search over the table. A kind missing from it asserts in debug builds and falls back to
// the first row.
const KindInfo& infoFor (Kind kind)
{
    for (const auto& info : kindTable)
        if (info.kind == kind)
            return info;
    jassertfalse;
    return kindTable[0];
}

// What a block's input holds. hostile and huge write their special values over an ordinary base
// signal.
enum class Input
{
    phrase,
    silence,
    noise,
    sine,
    mixture,
    hostile,
    huge
};

// Used in block descriptions; "?" answers a value outside the enum.
const char* nameOf (Input input)
{
    switch (input)
    {
        case Input::phrase:
            return "phrase";
        case Input::silence:
            return "silence";
        case Input::noise:
            return "noise";
        case Input::sine:
            return "sine";
        case Input::mixture:
            return "mixture";
        case Input::hostile:
            return "hostile";
        case Input::huge:
            return "huge";
    }
    return "?";
}

// How the host automates the current instance before each block: all parameters every block, each
// parameter with a 30 percent chance, or none at all.
enum class Automation
{
    everything,
    some,
    none
};

//==============================================================================
// What the crash handler prints: the last operations as plain text, kept
// outside any object it could find half-assigned.
constexpr int crashLineLength = 200;
// Plain fixed-size char arrays, so the signal handler can read them without allocating or touching
// a juce::String.
char crashHistory[historyLength][crashLineLength];
// The slot the next line goes to; once the ring has wrapped, it also holds the oldest line.
volatile sig_atomic_t crashHistoryNext = 0;

// Writes straight to file descriptor 2 with write(2), which may be called from a signal handler.
// The byte count it returns is discarded.
void writeRaw (const char* text)
{
    [[maybe_unused]] const auto written = ::write (STDERR_FILENO, text, std::strlen (text));
}

extern "C" void onFatalSignal (int signalNumber)
{
    writeRaw ("\nvi1-render stress: CRASH (signal ");
    // The signal number is turned into digits by hand, least significant first, then reversed into
    // number, so no formatting function runs inside the handler.
    char number[16];
    int n = signalNumber, length = 0;
    char digits[16];
    do
    {
        digits[length++] = (char) ('0' + n % 10);
        n /= 10;
    } while (n > 0 && length < 15);
    for (int i = 0; i < length; ++i)
        number[i] = digits[length - 1 - i];
    number[length] = 0;
    writeRaw (number);
    writeRaw (") in the plug-in or the host; the last operations, newest last:\n");
    for (int i = 0; i < historyLength; ++i)
    {
        // Reading from crashHistoryNext onwards goes from oldest to newest. Slots that are still
        // empty, before the ring fills, are skipped.
        const auto& line = crashHistory[(crashHistoryNext + i) % historyLength];
        if (line[0] != 0)
        {
            writeRaw ("  ");
            writeRaw (line);
            writeRaw ("\n");
        }
    }
    // The default action is restored and the signal raised again, so the process still ends the
    // way that signal ends it.
    std::signal (signalNumber, SIG_DFL);
    std::raise (signalNumber);
}

// Segmentation and bus faults, arithmetic and illegal-instruction traps, and abort.
void installCrashHandler()
{
    for (int s : { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT })
        std::signal (s, onFatalSignal);
}

//==============================================================================
// The plug-in's own state block inside the host's saved state.
std::unique_ptr<juce::XmlElement> pluginStateXml (const juce::MemoryBlock& hostState)
{
    // The saved host state is binary XML whose "IComponent" child carries the plug-in's block in
    // base64. That block is decoded and parsed as binary XML in turn. Returns null when the
    // wrapper or that child is missing.
    const auto wrapper = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    if (wrapper == nullptr || wrapper->getChildByName ("IComponent") == nullptr)
        return nullptr;
    juce::MemoryBlock component;
    component.fromBase64Encoding (wrapper->getChildByName ("IComponent")->getAllSubText());
    return juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
}

// The "IEditController" text is compared as it stands between two saves. It is empty when absent,
// so two states without it compare equal.
juce::String controllerStateText (const juce::MemoryBlock& hostState)
{
    const auto wrapper = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    if (wrapper == nullptr || wrapper->getChildByName ("IEditController") == nullptr)
        return {};
    return wrapper->getChildByName ("IEditController")->getAllSubText();
}

// Only direct children are searched; the first one named OCTAVER_PROFILE is returned.
const juce::XmlElement* profileOf (const juce::XmlElement& state)
{
    for (auto* child : state.getChildIterator())
        if (child->hasTagName ("OCTAVER_PROFILE"))
            return child;
    return nullptr;
}

// Keeps failure reports readable: the first 700 characters, then " ...".
juce::String shortened (const juce::String& text, int length = 700)
{
    return text.length() > length ? text.substring (0, length) + " ..." : text;
}

//==============================================================================
struct Options
{
    // phrase is the audio played as Input::phrase. An empty File means none was found, and run
    // stops.
    juce::File bundle, phrase;
    double seconds = 60.0;
    juce::uint64 seed = 1;
    // -1 means no limit. With the same seed, a count stops the run at the same operation number
    // again.
    juce::int64 maxOperations = -1;
    // Filled in kindTable order by runCommand, which is also the order pickKind walks.
    std::vector<Kind> enabled;
    juce::StringArray toleratedAllocations;  // function names whose allocations are counted, not failed
    bool trace = false;
};

class StressHost
{
public:
    // The weights of the enabled kinds are summed once for pickKind. Both scratch buffers get two
    // channels of largestBlock, so blocks never resize them.
    explicit StressHost (const Options& o) : options (o), random (o.seed)
    {
        for (auto k : options.enabled)
            totalWeight += infoFor (k).weight;
        inputs.setSize (2, largestBlock);
        io.setSize (2, largestBlock);
    }

    int run();

private:
    using Instance = std::unique_ptr<juce::AudioPluginInstance>;

    //==========================================================================
    // Random choices.
    double uniform() { return (double) (random() >> 11) * 0x1.0p-53; }
    // uniform scales the top 53 bits of a 64-bit draw by 2^-53, which gives [0, 1). integer is
    // inclusive at both ends: integer (1, 4) scales to [0, 4), truncates to 0 ... 3 and adds 1.
    // Since uniform() stays below 1, highest is never exceeded.
    int integer (int lowest, int highest) { return lowest + (int) (uniform() * (highest - lowest + 1)); }
    bool chance (double p) { return uniform() < p; }
    template <typename T, size_t N>
    T pick (const T (&items)[N])
    {
        return items[(size_t) integer (0, (int) N - 1)];
    }

    Kind pickKind()
    {
        // A roulette draw: x falls in [0, totalWeight), and each kind's weight is subtracted in
        // turn. The kind that takes x below zero is chosen, and the last enabled kind catches
        // rounding that leaves x at or above zero.
        double x = uniform() * totalWeight;
        for (auto k : options.enabled)
        {
            x -= infoFor (k).weight;
            if (x < 0.0)
                return k;
        }
        return options.enabled.back();
    }

    bool enabled (Kind kind) const
    {
        return std::find (options.enabled.begin(), options.enabled.end(), kind) != options.enabled.end();
    }

    // Block sizes spread evenly over the octaves 1 ... limit.
    int blockSizeUpTo (int limit)
    {
        // The exponent is uniform over [0, octaves + 1). For limit 512, 2^e spans 1 ... 1023, and
        // everything from 512 up is clamped to 512, so 512 itself comes up a tenth of the time.
        const double octaves = std::log2 ((double) limit);
        return juce::jlimit (1, limit, (int) std::floor (std::exp2 (uniform() * (octaves + 1.0))));
    }

    //==========================================================================
    // History and failures.
    // Every operation goes to the crash history; the blocks and the other
    // operations are kept apart for failure reports, so that the operation
    // that set a fault up is not pushed out by the thousands of blocks after it.
    void note (const juce::String& text, bool isBlock = false)
    {
        // Each line carries the random operation's number, so all the blocks one operation runs
        // share it.
        const auto line = "#" + juce::String (operationNumber) + " " + text;
        // Blocks and other operations go to separate rings, each wrapping at historyLength.
        auto& ring = isBlock ? blockHistory : eventHistory;
        auto& next = isBlock ? blockHistoryNext : eventHistoryNext;
        ring[(size_t) (next++ % historyLength)] = line;

        // The crash ring gets the same line, cut to 199 bytes and always terminated.
        const auto slot = crashHistoryNext;
        std::strncpy (crashHistory[slot], line.toRawUTF8(), crashLineLength - 1);
        crashHistory[slot][crashLineLength - 1] = 0;
        crashHistoryNext = (slot + 1) % historyLength;
        if (options.trace)
            std::cout << line << "\n";
    }

    // Returns the last min (next, count) lines of a ring, oldest first, or fewer when fewer were
    // written.
    static juce::String lastOf (const std::array<juce::String, historyLength>& ring, juce::int64 next, int count)
    {
        juce::String text;
        for (juce::int64 i = next - std::min<juce::int64> (next, count); i < next; ++i)
            text << "      " << ring[(size_t) (i % historyLength)] << "\n";
        return text;
    }

    juce::String recentHistory() const
    {
        return lastOf (eventHistory, eventHistoryNext, eventsInReport) + "      last blocks:\n"
               + lastOf (blockHistory, blockHistoryNext, blocksInReport);
    }

    void fail (const juce::String& what, const juce::String& detail)
    {
        // Failures are grouped by title. Every occurrence is counted, but only the first
        // examplesPerFailure keep their detail and the history as it stood at that moment.
        auto& record = failures[what];
        ++record.count;
        if (record.examples.size() < examplesPerFailure)
            record.examples.add ("    " + detail + "\n    after these operations (newest last):\n" + recentHistory());
        if (options.trace)
            std::cout << "FAILURE " << what << ": " << detail << "\n";
    }

    //==========================================================================
    // Instances.
    Instance createInstance()
    {
        juce::String message;
        // Uses the current rate, the announced size and the description that Vst3Host::load filled
        // in. The attempt is counted even when it fails; the failure is then recorded and null
        // returned.
        auto instance = format.createInstanceFromDescription (description, rate, announced, message);
        ++counts.instancesCreated;
        ++counts.hostCalls;
        if (instance == nullptr)
            fail ("instance creation failed", message);
        return instance;
    }

    static std::array<juce::AudioProcessorParameter*, parameterCount> parametersOf (juce::AudioPluginInstance& instance)
    {
        // Missing parameters stay null. setParameter skips them, and valuesOf reads them as -1.
        std::array<juce::AudioProcessorParameter*, parameterCount> found {};
        for (int i = 0; i < parameterCount; ++i)
            found[(size_t) i] = Vst3Host::findParameter (instance, parameterIds[i]);
        return found;
    }

    std::array<float, parameterCount> valuesOf (juce::AudioPluginInstance& instance)
    {
        std::array<float, parameterCount> values {};
        const auto found = parametersOf (instance);
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = found[i] != nullptr ? found[i]->getValue() : -1.0f;
        counts.hostCalls += parameterCount;
        return values;
    }

    juce::String describeParameters()
    {
        juce::StringArray parts;
        const auto values = valuesOf (*plugin);
        for (int i = 0; i < parameterCount; ++i)
            parts.add (juce::String (parameterIds[i]) + "=" + juce::String (values[(size_t) i] * 100.0f, 1));
        return "parameters " + parts.joinIntoString (" ");
    }

    void adopt (Instance instance)
    {
        // hadHugeInput and the parameter pointers belong to a single instance, so both are reset
        // with it. The instance being replaced is destroyed here.
        hadHugeInput = false;
        plugin = std::move (instance);
        parameters = parametersOf (*plugin);
    }

    bool setLayout (juce::AudioPluginInstance& instance, int channelCount)
    {
        ++counts.hostCalls;
        if (Vst3Host::setChannelLayout (instance, channelCount))
            return true;
        fail ("bus layout refused", juce::String (channelCount == 1 ? "mono" : "stereo") + " in and out");
        return false;
    }

    // prepareToPlay on the current instance. An exception is a failure; the
    // instance it leaves behind is replaced by a fresh one.
    bool prepare (double newRate, int newAnnounced)
    {
        ++counts.prepares;
        ++counts.hostCalls;
        try
        {
            // rate, announced and active change only after prepareToPlay returns, so a throw
            // leaves them as they were until the replacement below.
            plugin->prepareToPlay (newRate, newAnnounced);
            rate = newRate;
            announced = newAnnounced;
            active = true;
            return true;
        }
        catch (const std::exception& e)
        {
            fail ("prepareToPlay threw", "prepareToPlay (" + juce::String (newRate) + " Hz, "
                                             + juce::String (newAnnounced) + ") threw " + typeid (e).name() + ": "
                                             + e.what());
        }
        catch (...)
        {
            fail ("prepareToPlay threw", "prepareToPlay (" + juce::String (newRate) + " Hz) threw something");
        }

        // After a throw, the host starts over at 48 kHz and 512 samples with a fresh instance in
        // the current layout. This prepareToPlay lies outside the try, and false is returned even
        // when the replacement works. If creation fails, the old instance stays.
        note ("the instance is replaced after the exception");
        rate = 48000.0;
        announced = 512;
        auto fresh = createInstance();
        if (fresh == nullptr)
            return false;
        adopt (std::move (fresh));
        setLayout (*plugin, channels);
        plugin->prepareToPlay (rate, announced);
        active = true;
        return false;
    }

    void release()
    {
        // With active false, run plays no blocks after an operation until something prepares
        // again.
        plugin->releaseResources();
        active = false;
        ++counts.hostCalls;
    }

    //==========================================================================
    // Input.
    float phraseSample()
    {
        // The phrase is read with linear interpolation at phraseRate / rate input samples per
        // output sample, so it keeps its pitch at any rate: a 44.1 kHz phrase at 96 kHz advances
        // about 0.46 samples a step. It loops at its end.
        const auto index = (size_t) phrasePosition;
        const auto fraction = (float) (phrasePosition - (double) index);
        const float a = phrase[index % phrase.size()], b = phrase[(index + 1) % phrase.size()];
        phrasePosition += phraseRate / rate;
        if (phrasePosition >= (double) phrase.size())
            phrasePosition -= (double) phrase.size();
        return a + fraction * (b - a);
    }

    void fillBase (Input base, int numSamples, int channelCount)
    {
        // One block in ten gets a gain of 1 ... 4, which drives the input past full scale; the
        // rest get 0.05 ... 1.
        const float gain = chance (0.1) ? (float) (1.0 + 3.0 * uniform()) : (float) (0.05 + 0.95 * uniform());
        if (base == Input::sine || base == Input::mixture)
        {
            // Each block gets a new frequency, log-uniform from 20 Hz up to the lower of 20 kHz
            // and 0.45 of the rate (3.6 kHz at 8 kHz). The phase carries over from one block to
            // the next.
            const double highest = std::min (20000.0, 0.45 * rate);
            sineHz = 20.0 * std::pow (highest / 20.0, uniform());
        }
        for (int n = 0; n < numSamples; ++n)
        {
            float value = 0.0f;
            switch (base)
            {
                case Input::phrase:
                    value = phraseSample();
                    break;
                case Input::noise:
                    value = (float) (2.0 * uniform() - 1.0);
                    break;
                case Input::sine:
                case Input::mixture:
                    value = (float) std::sin (sinePhase);
                    // The phase is wrapped to one turn, so it stays small over long runs.
                    sinePhase = std::fmod (sinePhase + juce::MathConstants<double>::twoPi * sineHz / rate,
                                           juce::MathConstants<double>::twoPi);
                    if (base == Input::mixture)
                        value = 0.5f * value + 0.5f * phraseSample() + 0.05f * (float) (2.0 * uniform() - 1.0);
                    break;
                case Input::silence:
                case Input::hostile:
                case Input::huge:
                    break;
            }
            for (int ch = 0; ch < channelCount; ++ch)
                inputs.setSample (ch, n, value * gain);
        }
        // One stereo block in five (silence excepted) gets an unrelated right channel of noise at
        // ±0.3.
        if (channelCount == 2 && base != Input::silence && chance (0.2))  // unlike channels now and then
            for (int n = 0; n < numSamples; ++n)
                inputs.setSample (1, n, (float) (0.3 * (2.0 * uniform() - 1.0)));
    }

    // Fills `inputs` and says what it holds.
    juce::String fillInput (Input input, int numSamples, int channelCount)
    {
        if (input != Input::hostile && input != Input::huge)
        {
            fillBase (input, numSamples, channelCount);
            return nameOf (input);
        }

        // The special values are written over one of four ordinary bases.
        const Input base = pick ({ Input::phrase, Input::silence, Input::noise, Input::sine });
        fillBase (base, numSamples, channelCount);
        // An empty block has no sample to overwrite.
        if (numSamples == 0)
            return nameOf (input);

        // NaN of both signs, both infinities, and four subnormal values.
        static const float hostileValues[] = { std::numeric_limits<float>::quiet_NaN(),
                                               -std::numeric_limits<float>::quiet_NaN(),
                                               std::numeric_limits<float>::infinity(),
                                               -std::numeric_limits<float>::infinity(),
                                               1.0e-40f,
                                               -1.0e-42f,
                                               FLT_MIN * 0.5f,
                                               std::numeric_limits<float>::denorm_min() };
        static const float hugeValues[] = { 1.0e20f, -1.0e20f, 3.0e38f, -3.0e38f, FLT_MAX };
        const float value = input == Input::hostile ? pick (hostileValues) : pick (hugeValues);

        // One sample, a run, or the whole block; on one channel or all.
        const int pattern = integer (0, 2);
        // Pattern 0 writes one sample, pattern 1 a run of 2 ... 64 samples cut at the block's end,
        // and pattern 2 the whole block.
        const int start = pattern == 2 ? 0 : integer (0, numSamples - 1);
        const int length = pattern == 0   ? 1
                           : pattern == 1 ? std::min (numSamples - start, integer (2, 64))
                                          : numSamples;
        // Stereo blocks usually get the value on both channels, sometimes on channel 0 or channel
        // 1 alone. Mono blocks get it on channel 0.
        const int firstChannel = channelCount == 2 && chance (0.3) ? integer (0, 1) : 0;
        const int lastChannel = firstChannel == 0 && channelCount == 2 && ! chance (0.3) ? 1 : firstChannel;
        for (int ch = firstChannel; ch <= lastChannel; ++ch)
            for (int n = start; n < start + length; ++n)
                inputs.setSample (ch, n, value);

        return juce::String (nameOf (input)) + " (" + juce::String (value) + " x " + juce::String (length) + " on "
               + (firstChannel == lastChannel ? "channel " + juce::String (firstChannel) : juce::String ("both"))
               + " over " + nameOf (base) + ")";
    }

    //==========================================================================
    // Automation: the host sets parameters the way it plays automation back.
    void setParameter (juce::AudioProcessorParameter* parameter, float value)
    {
        // A parameter the instance lacks is skipped without a record.
        if (parameter == nullptr)
            return;
        parameter->setValue (value);
        ++counts.parameterChanges;
        ++counts.hostCalls;
    }

    float randomValue()
    {
        const double x = uniform();
        // Exactly 0 and exactly 1 each come up 5 percent of the time and the rest is uniform, so
        // the ends of every range appear often.
        return x < 0.05 ? 0.0f : x < 0.1 ? 1.0f : (float) uniform();
    }

    void automate (bool includeLearn)
    {
        if (automation == Automation::none)
            return;
        for (int i = 0; i < parameterCount; ++i)
        {
            // Learn mode is left alone when the caller runs learn itself; otherwise it is switched
            // fully on or off.
            if (i == learnIndex && ! includeLearn)
                continue;
            if (automation == Automation::some && ! chance (0.3))
                continue;
            setParameter (parameters[(size_t) i], i == learnIndex ? (chance (0.5) ? 1.0f : 0.0f) : randomValue());
        }
    }

    //==========================================================================
    // One block through `instance`, checked. Returns the output's peak.
    float runBlock (juce::AudioPluginInstance& instance, int numSamples, Input input, bool bypassedCall,
                    bool automateLearn = true)
    {
        // The channel count follows the instance's own layout, which may differ from channels for
        // the instances of a row.
        const int channelCount = instance.getTotalNumOutputChannels();
        const auto content = fillInput (input, numSamples, channelCount);
        // Only the current instance gets automation and the huge-input mark; the instances of a
        // row are played without either.
        if (&instance == plugin.get() && input == Input::huge)
            hadHugeInput = true;
        if (&instance == plugin.get())
            automate (automateLearn);

        // The plug-in works in place on io while inputs keeps the block as sent, which
        // checkBypassed compares against. The AudioBuffer below wraps io's channels and does not
        // copy them.
        for (int ch = 0; ch < channelCount; ++ch)
            io.copyFrom (ch, 0, inputs, ch, 0, numSamples);
        juce::AudioBuffer<float> block (io.getArrayOfWritePointers(), channelCount, numSamples);

        const auto description = juce::String (numSamples) + " samples at " + juce::String (instance.getSampleRate())
                                 + " Hz (announced " + juce::String (instance.getBlockSize()) + "), "
                                 + juce::String (channelCount) + " ch, " + content
                                 + (bypassedCall ? ", processBlockBypassed" : "");
        note ("block: " + description, true);

        // Only processBlock runs between begin and end. bundleMarker lets the probe tell the
        // plug-in's frames from the host's.
        AllocationProbe::begin();
        if (bypassedCall)
            instance.processBlockBypassed (block, midi);
        else
            instance.processBlock (block, midi);
        const auto allocations = AllocationProbe::end (bundleMarker);

        ++counts.blocks;
        ++counts.hostCalls;
        counts.audioSeconds += numSamples / instance.getSampleRate();
        checkAllocations (allocations, description);

        auto* bypass = instance.getBypassParameter();
        const double blockRate = instance.getSampleRate();
        // A block counts as bypassed when its bypass parameter is at least 0.5 or its rate lies
        // outside 8 kHz ... 768 kHz; either way its output must equal its input.
        const bool bypassed = (bypass != nullptr && bypass->getValue() >= 0.5f)
                              || ! (blockRate >= lowestSupportedRate && blockRate <= highestSupportedRate);
        const float peak =
            bypassed ? checkBypassed (block, numSamples, description)
                     : checkOutput (block, numSamples, description, &instance == plugin.get() && hadHugeInput);
        if (options.trace)
            std::cout << "    output peak " << peak << (bypassed ? " (bypassed)" : "") << "\n";
        return peak;
    }

    void checkAllocations (const AllocationProbe::Report& report, const juce::String& description)
    {
        for (const auto& allocation : report.recorded)
        {
            switch (allocation.side)
            {
                case AllocationProbe::Side::plugin:
                    // Plug-in allocations fail unless their site matches a --tolerate-allocation
                    // fragment. Host and unknown allocations are only counted.
                    if (isTolerated (allocation.site))
                    {
                        ++counts.toleratedAllocations;
                        ++toleratedAllocationSites[allocation.site];
                    }
                    else
                    {
                        fail ("heap allocation by the plug-in in processBlock at " + allocation.site,
                              "in a block of " + description + ":\n        " + allocation.stack);
                    }
                    break;
                case AllocationProbe::Side::host:
                    ++counts.hostAllocations;
                    ++hostAllocationSites[allocation.site];
                    break;
                case AllocationProbe::Side::unknown:
                    ++counts.unattributedAllocations;
                    break;
            }
        }
        // The report's total may exceed what it recorded; the difference is counted as
        // unattributed.
        counts.unattributedAllocations += report.total - (int) report.recorded.size();
    }

    bool isTolerated (const juce::String& site) const
    {
        for (const auto& fragment : options.toleratedAllocations)
            if (site.contains (fragment))
                return true;
        return false;
    }

    float checkOutput (const juce::AudioBuffer<float>& block, int numSamples, const juce::String& description,
                       bool afterHugeInput = false)
    {
        // Each kind of fault is reported once per block, at its first sample, but the scan goes on
        // so that the peak covers the whole block.
        float peak = 0.0f;
        bool nonFinite = false, denormal = false, overFullScale = false;
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
        {
            const float* samples = block.getReadPointer (ch);
            for (int n = 0; n < numSamples; ++n)
            {
                const float x = samples[n];
                const auto where =
                    "channel " + juce::String (ch) + " sample " + juce::String (n) + " = " + juce::String (x, 9);
                if (! std::isfinite (x))
                {
                    if (! nonFinite)
                        fail (afterHugeInput ? "non-finite output sample (the instance has had huge input)"
                                             : "non-finite output sample",
                              where + " in a block of " + description);
                    nonFinite = true;
                    // Non-finite output marks the instance as poisoned, so run replaces it after
                    // this operation. Such samples are also left out of the peak.
                    poisoned = true;
                    continue;
                }
                // Denormal and over-full-scale samples fail but do not poison the instance.
                if (std::fpclassify (x) == FP_SUBNORMAL)
                {
                    if (! denormal)
                        fail ("denormal output sample", where + " in a block of " + description);
                    denormal = true;
                }
                if (std::abs (x) > 1.0f)
                {
                    if (! overFullScale)
                        fail ("output sample beyond full scale", where + " in a block of " + description);
                    overFullScale = true;
                }
                peak = std::max (peak, std::abs (x));
            }
        }
        return peak;
    }

    // Bypassed, or at a rate it does not support, the plug-in hands the input
    // back untouched.
    float checkBypassed (const juce::AudioBuffer<float>& block, int numSamples, const juce::String& description)
    {
        ++counts.bypassedBlocks;
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
        {
            // memcmp compares bits, so the plug-in must hand back the very same bytes: even 0.0 in
            // place of -0.0 counts as altered, and NaN input must come back with identical bits.
            if (std::memcmp (block.getReadPointer (ch), inputs.getReadPointer (ch),
                             sizeof (float) * (size_t) numSamples)
                != 0)
            {
                // Only the first channel that differs is reported.
                fail ("bypassed block altered",
                      "channel " + juce::String (ch) + " of a block that should pass untouched: " + description);
                break;
            }
        }
        // The peak over all channels, which silence-recovery uses.
        return block.getMagnitude (0, numSamples);
    }

    // A few ordinary blocks, as a host plays on between other operations.
    void play (int numBlocks, Input input = Input::phrase)
    {
        for (int b = 0; b < numBlocks; ++b)
            runBlock (*plugin, blockSizeUpTo (announced), input, false);
    }

    Input randomInput()
    {
        // phrase is listed three times, so three blocks in seven play it.
        return pick (
            { Input::phrase, Input::phrase, Input::phrase, Input::silence, Input::noise, Input::sine, Input::mixture });
    }

    //==========================================================================
    // save -> restore into `target` -> (messages) -> save again: the same
    // parameter values read through the host, the same state, the profile kept.
    //
    // The plug-in moves "gate" and "sens" itself after a learn, from its own
    // message thread, and the host hears of such moves asynchronously: a
    // comparison can catch a glide half-way. A round trip that does not hold is
    // therefore tried once more after the glide has had time to end (700 ms);
    // a restore that really loses something fails both times.
    void checkSaveRestore (juce::AudioPluginInstance& target, int pumpMilliseconds, const juce::String& context)
    {
        auto problem = trySaveRestore (target, pumpMilliseconds, context);
        if (problem.first.isNotEmpty())
        {
            // A problem on the first try is only noted. A failure is recorded only if the second
            // try, after 700 ms of messages, fails as well.
            note ("save-restore repeated after 700 ms of messages: " + problem.first);
            Vst3Host::pumpMessages (700);
            problem = trySaveRestore (target, pumpMilliseconds, context);
        }
        if (problem.first.isNotEmpty())
            fail (problem.first, problem.second);
    }

    // One round trip; returns the first problem (title, detail) or empties.
    std::pair<juce::String, juce::String> trySaveRestore (juce::AudioPluginInstance& target, int pumpMilliseconds,
                                                          const juce::String& context)
    {
        const bool same = &target == plugin.get();

        // The reference values come from the current instance even when the target is another, so
        // a fresh target must end up with the current instance's values.
        const auto before = valuesOf (*plugin);
        juce::MemoryBlock saved;
        plugin->getStateInformation (saved);
        // The order matters: save from the current instance, restore into target, optionally pump
        // so that asynchronous updates arrive, then read the values and save again from target.
        target.setStateInformation (saved.getData(), (int) saved.getSize());
        if (pumpMilliseconds > 0)
            Vst3Host::pumpMessages (pumpMilliseconds);
        const auto after = valuesOf (target);
        juce::MemoryBlock resaved;
        target.getStateInformation (resaved);
        counts.hostCalls += 3;
        ++counts.saveRestores;

        note ("save-restore into " + juce::String (same ? "the same instance" : "a fresh instance") + context
              + (pumpMilliseconds > 0 ? ", " + juce::String (pumpMilliseconds) + " ms of messages before saving again"
                                      : juce::String()));

        // The checks run in order, and the first problem ends the round trip: parameter values,
        // readability, a lost profile, the plug-in's XML, then the controller's text.
        // parameterTolerance works out to 0.5 * 0.1 / 100 + 1e-6 = 0.000501 on the normalised
        // scale.
        for (int i = 0; i < parameterCount; ++i)
            if (std::abs (before[(size_t) i] - after[(size_t) i]) > parameterTolerance)
                return { "parameter changed by save/restore" + context,
                         juce::String (parameterIds[i]) + ": " + juce::String (before[(size_t) i], 6) + " saved, "
                             + juce::String (after[(size_t) i], 6) + " after restoring into "
                             + (same ? "the same instance" : "a fresh instance") };

        const auto first = pluginStateXml (saved), second = pluginStateXml (resaved);
        if (first == nullptr || second == nullptr)
            return { "saved state unreadable", "a state block of " + juce::String ((int) saved.getSize()) + " / "
                                                   + juce::String ((int) resaved.getSize()) + " bytes" };
        // Only a profile that disappears fails here. One that appears is caught, if at all, by the
        // equivalence check below.
        if (profileOf (*first) != nullptr && profileOf (*second) == nullptr)
            return { "OCTAVER_PROFILE lost by save/restore" + context,
                     "saved: " + profileOf (*first)->toString (juce::XmlElement::TextFormat().singleLine()) };
        // The false argument keeps attribute order significant, so a state with equal attributes
        // in another order also fails.
        if (! first->isEquivalentTo (second.get(), false))
            return { "state changed by save/restore" + context,
                     "saved "
                         + shortened (first->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()))
                         + "\n    saved again "
                         + shortened (second->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())) };
        if (controllerStateText (saved) != controllerStateText (resaved))
            return { "controller state changed by save/restore" + context, "the IEditController part differs" };
        return {};
    }

    // A fresh instance in the current layout, prepared or not.
    Instance freshInstance (bool prepared)
    {
        auto fresh = createInstance();
        if (fresh == nullptr)
            return nullptr;
        setLayout (*fresh, channels);
        if (prepared)
        {
            fresh->prepareToPlay (rate, announced);
            ++counts.hostCalls;
        }
        return fresh;
    }

    //==========================================================================
    // The operations.
    void perform (Kind kind);
    void learnSession();
    void learnSessionWithoutAutomation();
    void instancesInARow();
    void unpreparedProcess();
    void printSummary (double wallSeconds) const;

    // A reference, so the Options must outlive the host; runCommand's local copy does.
    const Options& options;
    // Every random choice comes from this one seeded generator, including the order in which a row
    // of instances is destroyed.
    std::mt19937_64 random;
    double totalWeight = 0.0;

    juce::VST3PluginFormat format;
    juce::PluginDescription description;
    juce::String bundleMarker;
    Instance plugin;
    std::array<juce::AudioProcessorParameter*, parameterCount> parameters {};

    double rate = 48000.0;
    int announced = 512;
    int channels = 2;
    // True after a prepareToPlay and false after releaseResources. run plays between operations
    // only while it holds.
    bool active = false;
    bool hadHugeInput = false;  // the current instance has been fed huge finite samples
    bool poisoned = false;      // the instance's output is stuck: it is replaced, so the run goes on finding faults
    Automation automation = Automation::everything;

    std::vector<float> phrase;
    // phraseRate is the phrase file's sample rate, and phrasePosition is a fractional index into
    // phrase.
    double phraseRate = 44100.0, phrasePosition = 0.0;
    double sinePhase = 0.0, sineHz = 110.0;
    // inputs holds each block as generated; io is the buffer the plug-in processes.
    juce::AudioBuffer<float> inputs, io;
    // Never filled, so every block goes out with no MIDI.
    juce::MidiBuffer midi;

    // operationNumber tags each note. The two Next counters grow without bound and are taken
    // modulo historyLength.
    juce::int64 operationNumber = 0, eventHistoryNext = 0, blockHistoryNext = 0;
    std::array<juce::String, historyLength> eventHistory, blockHistory;

    struct Counts
    {
        // hostCalls counts everything the host did; the other fields count particular kinds of
        // call.
        juce::int64 hostCalls = 0, blocks = 0, bypassedBlocks = 0, parameterChanges = 0, prepares = 0, saveRestores = 0,
                    instancesCreated = 0, learnCapturesEnded = 0, hostAllocations = 0, toleratedAllocations = 0,
                    unattributedAllocations = 0;
        double audioSeconds = 0.0;
    } counts;
    std::map<Kind, juce::int64> kindCounts;
    // Allocation counts per site, printed in the summary.
    std::map<juce::String, juce::int64> hostAllocationSites, toleratedAllocationSites;

    struct FailureRecord
    {
        int count = 0;
        juce::StringArray examples;
    };
    // Keyed by failure title, so the summary lists failures in alphabetical order.
    std::map<juce::String, FailureRecord> failures;
};

//==============================================================================
void StressHost::perform (Kind kind)
{
    switch (kind)
    {
        case Kind::process:
            runBlock (*plugin, blockSizeUpTo (announced), randomInput(), false);
            return;

        case Kind::oversizeBlock:
            // Nothing happens when the announced size is already largestBlock.
            if (announced < largestBlock)
                runBlock (*plugin, integer (announced + 1, largestBlock), randomInput(), false);
            return;

        case Kind::emptyBlock:
            runBlock (*plugin, 0, Input::silence, false);
            return;

        case Kind::hostileInput:
            // One hostile block in ten goes through processBlockBypassed instead.
            runBlock (*plugin, blockSizeUpTo (announced), Input::hostile, chance (0.1));
            return;

        case Kind::hugeInput:
            runBlock (*plugin, blockSizeUpTo (announced), Input::huge, chance (0.1));
            return;

        case Kind::bypassedBlock:
            // The loop runs integer (1, 4) times, because b is decremented before each pass.
            for (int b = integer (1, 4); --b >= 0;)
                runBlock (*plugin, blockSizeUpTo (announced), randomInput(), true);
            return;

        case Kind::bypassParameter:
            if (auto* bypass = plugin->getBypassParameter())
            {
                // The bypass parameter is flipped; an instance without one is left alone.
                const float value = bypass->getValue() >= 0.5f ? 0.0f : 1.0f;
                note ("bypass parameter -> " + juce::String (value));
                bypass->setValue (value);
                ++counts.hostCalls;
            }
            return;

        case Kind::sampleRate:
        case Kind::extremeSampleRate:
        case Kind::absurdSampleRate:
        {
            const double newRate = kind == Kind::sampleRate          ? pick (standardRates)
                                   : kind == Kind::extremeSampleRate ? pick (extremeRates)
                                                                     : pick (absurdRates);
            const bool releaseFirst = chance (0.5);
            note ("sample rate -> " + juce::String (newRate) + " Hz" + (releaseFirst ? " (released first)" : ""));
            if (releaseFirst)
                release();
            // Half the time releaseResources comes first; otherwise prepareToPlay arrives
            // mid-stream. The return value is ignored, since a throw is already recorded inside
            // prepare and the instance replaced there.
            prepare (newRate, announced);

            // A host that sent an absurd rate soon goes back to a real one
            // (a second of audio at 1 GHz would be a billion samples).
            if (kind == Kind::absurdSampleRate)
            {
                play (integer (1, 3), randomInput());
                const double backTo = pick (standardRates);
                note ("sample rate -> " + juce::String (backTo) + " Hz");
                prepare (backTo, announced);
            }
            return;
        }

        case Kind::announcedBlock:
        {
            // Four times in five a power of two from 32 to 8192; otherwise any size from 1 to
            // 8192.
            const int newAnnounced = chance (0.2) ? integer (1, largestBlock) : pick (announcedBlocks);
            note ("announced block -> " + juce::String (newAnnounced));
            prepare (rate, newAnnounced);
            return;
        }

        case Kind::layout:
        {
            // Flips between mono and stereo. If the layout is refused, channels keeps its old
            // value and the instance is prepared again in that layout.
            const int newChannels = channels == 1 ? 2 : 1;
            note ("layout -> " + juce::String (newChannels == 1 ? "mono" : "stereo"));
            release();
            if (setLayout (*plugin, newChannels))
                channels = newChannels;
            prepare (rate, announced);
            return;
        }

        case Kind::releasePrepare:
        {
            note ("releaseResources, a block while released, prepareToPlay");
            release();
            // A block while released, holding whatever io last held. Its output is not checked.
            juce::AudioBuffer<float> block (io.getArrayOfWritePointers(), channels, blockSizeUpTo (announced));
            plugin->processBlock (block, midi);  // JUCE's host does not pass it on while inactive
            ++counts.hostCalls;
            prepare (rate, announced);
            return;
        }

        case Kind::saveRestore:
            // Three times in ten, 1 ... 30 ms of messages pass before the second save.
            checkSaveRestore (*plugin, chance (0.3) ? integer (1, 30) : 0, {});
            return;

        case Kind::saveRestoreFresh:
        {
            // Half of the fresh instances are prepared before the restore; the rest are prepared
            // after it, just before they take over.
            const bool preparedFirst = chance (0.5);
            auto fresh = freshInstance (preparedFirst);
            if (fresh == nullptr)
                return;
            checkSaveRestore (*fresh, chance (0.3) ? integer (1, 30) : 0, {});
            if (! preparedFirst)
            {
                fresh->prepareToPlay (rate, announced);
                ++counts.hostCalls;
            }
            note ("the fresh instance takes over; the old one is destroyed");
            // The fresh instance replaces the current one, which is destroyed.
            adopt (std::move (fresh));
            active = true;
            return;
        }

        case Kind::instances:
            instancesInARow();
            return;

        case Kind::pump:
        {
            const int ms = integer (1, 20);
            note ("pump messages " + juce::String (ms) + " ms");
            Vst3Host::pumpMessages (ms);
            ++counts.hostCalls;
            return;
        }

        case Kind::learnToggles:
        {
            note ("isLearning toggled faster than the learn poll");
            // i starts at integer (4, 12) - 1 and runs down to 0, so the last setting, made at i =
            // 0, always switches learning on.
            for (int i = integer (4, 12); --i >= 0;)
            {
                setParameter (parameters[(size_t) learnIndex], (i % 2) == 0 ? 1.0f : 0.0f);
                if (chance (0.5))
                {
                    // At most 40 ms of messages, which is less than one poll.
                    Vst3Host::pumpMessages (integer (0, learnPollMilliseconds - 10));
                    ++counts.hostCalls;
                }
                // automateLearn is false, so automation does not touch "isLearning" between the
                // toggles.
                runBlock (*plugin, blockSizeUpTo (announced), Input::phrase, false, false);
            }
            return;
        }

        case Kind::learnSession:
            learnSession();
            return;

        case Kind::silenceRecovery:
        {
            note ("silence for " + juce::String (recoverySeconds) + " s");
            double played = 0.0;
            float tailPeak = 0.0f;
            while (played < recoverySeconds)
            {
                const int n = blockSizeUpTo (announced);
                const float peak = runBlock (*plugin, n, Input::silence, false);
                // played counts whole blocks, so a block that ends inside the last 0.25 s counts
                // towards the tail even if it began before it.
                played += n / rate;
                if (played > recoverySeconds - recoveryTailSeconds)
                    tailPeak = std::max (tailPeak, peak);
            }
            // Loud output after silence poisons the instance as well as failing, so run replaces
            // it.
            poisoned = poisoned || tailPeak > recoveredPeak;
            if (tailPeak > recoveredPeak)
                fail (hadHugeInput ? "output stays loud on silent input (the instance has had huge input)"
                                   : "output stays loud on silent input",
                      "peak " + juce::String (tailPeak, 6) + " in the last " + juce::String (recoveryTailSeconds)
                          + " s of " + juce::String (recoverySeconds) + " s of silence; " + describeParameters());
            return;
        }

        case Kind::unpreparedProcess:
            unpreparedProcess();
            return;
    }
}

// Instances created and destroyed in a row, each used a little, while the
// current one stays; now and then the last one takes over from it.
void StressHost::instancesInARow()
{
    const int count = integer (1, 4);
    note ("create " + juce::String (count) + " instance(s) in a row");
    std::vector<Instance> made;
    for (int i = 0; i < count; ++i)
    {
        auto fresh = createInstance();
        // If creation fails, the operation stops, and the instances made so far are destroyed
        // along with made.
        if (fresh == nullptr)
            return;
        // Each instance gets one of four uses: nothing; a block after a random layout, rate and
        // size; the current instance's state copied in; or a block before any prepareToPlay.
        switch (integer (0, 3))
        {
            case 0:
                break;
            case 1:
            {
                setLayout (*fresh, chance (0.5) ? 1 : 2);
                fresh->prepareToPlay (pick (standardRates), pick (announcedBlocks));
                ++counts.hostCalls;
                note ("a block through instance " + juce::String (i + 1) + " of the row");
                // The block size follows this instance's own announced size.
                runBlock (*fresh, blockSizeUpTo (fresh->getBlockSize()), randomInput(), false);
                break;
            }
            case 2:
            {
                juce::MemoryBlock state;
                plugin->getStateInformation (state);
                fresh->setStateInformation (state.getData(), (int) state.getSize());
                counts.hostCalls += 2;
                break;
            }
            default:
            {
                // JUCE's host drops a block sent before prepareToPlay.
                juce::AudioBuffer<float> block (io.getArrayOfWritePointers(), 2, 64);
                // This block always has two channels, whatever the instance's layout, and its
                // output is not checked.
                fresh->processBlock (block, midi);
                ++counts.hostCalls;
                break;
            }
        }
        made.push_back (std::move (fresh));
    }

    // In three rows out of ten, the last instance is released, set to the current layout, checked
    // by a save/restore into it, prepared and adopted.
    if (chance (0.3))
    {
        auto next = std::move (made.back());
        made.pop_back();
        next->releaseResources();
        setLayout (*next, channels);
        checkSaveRestore (*next, 0, {});
        next->prepareToPlay (rate, announced);
        ++counts.hostCalls;
        note ("the last of the row takes over; the old instance is destroyed");
        adopt (std::move (next));
        active = true;
    }

    // Shuffled with the seeded generator, so the same seed destroys the row in the same order.
    std::shuffle (made.begin(), made.end(), random);
    note ("destroy the row in another order");
    made.clear();
    // Counts one destruction per instance made, including one that took over.
    counts.hostCalls += count;
}

// A learn capture with host operations during it: it must end within a fair
// stretch of playing, and a restore during the glide that follows must stick.
void StressHost::learnSession()
{
    // The session moves parameters itself, sparingly; "isLearning" is the
    // host's to switch on once.
    const auto saved = automation;
    // Automation is off for the whole session and restored afterwards, so random settings of
    // "isLearning" cannot end or restart the capture.
    automation = Automation::none;
    learnSessionWithoutAutomation();
    automation = saved;
}

void StressHost::learnSessionWithoutAutomation()
{
    note ("learn session starts");
    // A rate outside 44.1 ... 192 kHz is replaced by 48 kHz before the capture.
    if (rate < standardRates[0] || rate > standardRates[4])
        prepare (48000.0, announced);
    // Bypass is switched off directly, without counting a host call, so that the capture hears the
    // audio.
    if (auto* bypass = plugin->getBypassParameter())
        bypass->setValue (0.0f);

    // Off first, so that the capture starts from the host's switching it on
    // whatever the operations before left behind.
    setParameter (parameters[(size_t) learnIndex], 0.0f);
    // One block and 120 ms of messages pass between off and on, so the plug-in's poll sees both
    // settings.
    play (1);
    Vst3Host::pumpMessages (2 * learnPollMilliseconds + 20);
    setParameter (parameters[(size_t) learnIndex], 1.0f);
    Vst3Host::pumpMessages (2 * learnPollMilliseconds + 20);

    // Up to two interruptions a host may make, each somewhere in the capture:
    // a sample-rate change (prepareToPlay) or a save and restore.
    struct Interruption
    {
        double atSeconds;
        bool prepare;
    };
    std::vector<Interruption> interruptions;
    // Zero to two interruptions, each at 0.5 ... 7.5 s of playing, handled in time order.
    for (int i = integer (0, 2); --i >= 0;)
        interruptions.push_back ({ 0.5 + uniform() * (captureSeconds - 1.0), chance (0.5) });
    std::sort (interruptions.begin(), interruptions.end(),
               [] (const Interruption& a, const Interruption& b) { return a.atSeconds < b.atSeconds; });
    size_t nextInterruption = 0;

    double sinceRestart = 0.0, played = 0.0;
    bool ended = false;
    while (! ended)
    {
        const double r = uniform();
        // When an interruption is due, it takes the place of this pass's other host action. One
        // whose kind is disabled is passed over without effect.
        if (nextInterruption < interruptions.size() && played >= interruptions[nextInterruption].atSeconds)
        {
            if (interruptions[nextInterruption].prepare && enabled (Kind::sampleRate))
            {
                const double newRate = pick (standardRates);
                note ("sample rate -> " + juce::String (newRate) + " Hz during the capture");
                prepare (newRate, announced);
                // sinceRestart starts over after a rate change or a restore, and the 20 s limit
                // counts from there.
                sinceRestart = 0.0;
            }
            else if (! interruptions[nextInterruption].prepare && enabled (Kind::saveRestore))
            {
                checkSaveRestore (*plugin, 0, " during a learn capture");
                sinceRestart = 0.0;
            }
            ++nextInterruption;
        }
        else if (r < 0.01)
        {
            // Otherwise, one pass in 100 pumps 1 ... 10 ms of messages, and two in 100 set a
            // random parameter other than "isLearning".
            Vst3Host::pumpMessages (integer (1, 10));
            ++counts.hostCalls;
        }
        else if (r < 0.03)
        {
            setParameter (parameters[(size_t) integer (0, learnIndex - 1)], randomValue());
        }

        const int n = blockSizeUpTo (announced);
        runBlock (*plugin, n, Input::phrase, false, false);
        played += n / rate;
        sinceRestart += n / rate;

        // The plug-in switching "isLearning" back off marks the end of the capture.
        if (parameters[(size_t) learnIndex]->getValue() < 0.5f)
        {
            ended = true;
            ++counts.learnCapturesEnded;
            note ("the plug-in switched learning off after " + juce::String (played, 2) + " s of playing");
        }
        else if (sinceRestart > learnGiveUpSeconds)
        {
            // After 20 s since the last restart, 200 ms more of messages give the switch a last
            // chance. If it is still on, the session fails, switches learning off itself and skips
            // the glide check.
            Vst3Host::pumpMessages (4 * learnPollMilliseconds);
            if (parameters[(size_t) learnIndex]->getValue() >= 0.5f)
            {
                fail ("learn mode stays on", "\"isLearning\" still on after " + juce::String (sinceRestart, 1)
                                                 + " s of playing since the capture last (re)started ("
                                                 + juce::String (captureSeconds) + " s make a capture)");
                setParameter (parameters[(size_t) learnIndex], 0.0f);
            }
            return;
        }
    }

    // The plug-in now glides "gate" and "sens" to the learned values. A state
    // restored meanwhile must win over the rest of the glide.
    Vst3Host::pumpMessages (integer (0, glideMilliseconds / 3));
    if (enabled (Kind::saveRestore))
        checkSaveRestore (*plugin, glideMilliseconds + 200, " during the post-learn glide");
}

// A host that skips setActive: process() on a fresh instance straight after
// creation (JUCE's host has called setupProcessing, nothing more).
void StressHost::unpreparedProcess()
{
    auto fresh = createInstance();
    if (fresh == nullptr)
        return;
    // Visits the instance's VST3 extensions to reach its IComponent.
    struct ComponentFinder : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } finder;
    fresh->getExtensions (finder);
    auto* component = finder.component;
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    // On success, queryInterface hands over a reference, which is released after process.
    if (component == nullptr
        || component->queryInterface (Steinberg::Vst::IAudioProcessor::iid, (void**) &processor) != Steinberg::kResultOk
        || processor == nullptr)
    {
        fail ("no IAudioProcessor", "the component of a fresh instance has no IAudioProcessor");
        return;
    }

    // At most freshInstanceProcessLimit samples.
    const int numSamples = blockSizeUpTo (freshInstanceProcessLimit);
    // Two channels are filled whatever the layout, because the bus buffers below claim two
    // channels each.
    const auto content = fillInput (randomInput(), numSamples, 2);
    juce::AudioBuffer<float> output (2, numSamples);
    // Cleared, so output the plug-in leaves unwritten reads as silence.
    output.clear();
    float* inputPointers[2] = { inputs.getWritePointer (0), inputs.getWritePointer (1) };
    float* outputPointers[2] = { output.getWritePointer (0), output.getWritePointer (1) };
    Steinberg::Vst::AudioBusBuffers inBus, outBus;
    inBus.numChannels = outBus.numChannels = 2;
    inBus.channelBuffers32 = inputPointers;
    outBus.channelBuffers32 = outputPointers;
    // One input and one output bus, each with two 32-bit channels, in realtime mode.
    Steinberg::Vst::ProcessData data;
    data.processMode = Steinberg::Vst::kRealtime;
    data.symbolicSampleSize = Steinberg::Vst::kSample32;
    data.numSamples = numSamples;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;

    const auto blockDescription = juce::String (numSamples) + " samples, 2 ch, " + content + ", before any setActive";
    note ("IAudioProcessor::process on a fresh instance: " + blockDescription);
    processor->process (data);
    processor->release();
    ++counts.blocks;
    counts.hostCalls += 2;
    // The output is checked like any other block's, but its peak is not used.
    checkOutput (output, numSamples, blockDescription);
}

//==============================================================================
int StressHost::run()
{
    installCrashHandler();

    juce::AudioBuffer<float> file;
    juce::String error;
    // An empty File means there is no phrase: neither --input nor an installed default.
    if (options.phrase == juce::File())
    {
        std::cerr << "vi1-render: error: no demo phrase is installed beside the tool: give --input <file.wav>"
                  << std::endl;
        return runError;
    }
    if (! AudioFile::read (options.phrase, file, phraseRate, error))
    {
        std::cerr << "vi1-render: error: " << error << std::endl;
        return runError;
    }
    // Only the phrase's first channel is played.
    phrase.assign (file.getReadPointer (0), file.getReadPointer (0) + file.getNumSamples());

    // Loads the first instance at the starting rate and size, and fills description, which
    // createInstance reuses for every later instance.
    auto first = Vst3Host::load (options.bundle, rate, announced, description, error);
    if (first == nullptr)
    {
        std::cerr << "vi1-render: error: " << error << std::endl;
        return runError;
    }
    // The bundle's file name with a slash, as it appears in the paths of the plug-in's code.
    bundleMarker = options.bundle.getFileName() + "/";
    adopt (std::move (first));
    ++counts.instancesCreated;

    // The allocation check must see the plug-in's allocations through the
    // VST3 boundary: saving state allocates on both sides.
    AllocationProbe::initialise();
    {
        // The probe is tried on a call that allocates on both sides. If it sees no allocation on
        // either side, it cannot tell them apart, and the run stops.
        juce::MemoryBlock state;
        AllocationProbe::begin();
        plugin->getStateInformation (state);
        const auto report = AllocationProbe::end (bundleMarker);
        const auto sideCount = [&] (AllocationProbe::Side side)
        {
            return std::count_if (report.recorded.begin(), report.recorded.end(),
                                  [side] (const AllocationProbe::Allocation& a) { return a.side == side; });
        };
        if (sideCount (AllocationProbe::Side::plugin) == 0 || sideCount (AllocationProbe::Side::host) == 0)
        {
            std::cerr << "vi1-render: error: the allocation probe is blind: saving state showed "
                      << sideCount (AllocationProbe::Side::plugin) << " allocation(s) by the plug-in and "
                      << sideCount (AllocationProbe::Side::host) << " by the host" << std::endl;
            return runError;
        }
    }

    // Later steps index parameters without checking, "isLearning" above all, so every parameter
    // must be present.
    for (const auto* parameter : parameters)
        if (parameter == nullptr)
        {
            std::cerr << "vi1-render: error: the plug-in lacks one of the ten parameters" << std::endl;
            return runError;
        }

    setLayout (*plugin, channels);
    prepare (rate, announced);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    auto elapsed = [start] { return (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0; };
    // The run ends at the time limit or the operation limit, whichever comes first.
    while (elapsed() < options.seconds && (options.maxOperations < 0 || operationNumber < options.maxOperations))
    {
        ++operationNumber;
        // Two operations in a hundred pick a new automation mode. everything is listed twice, so
        // it comes up half the time.
        if (chance (0.02))
            automation = pick ({ Automation::everything, Automation::everything, Automation::some, Automation::none });

        const auto kind = pickKind();
        ++kindCounts[kind];
        perform (kind);
        // A missing instance ends the loop. Otherwise, after any operation but a plain block, one
        // to three blocks follow while the instance is prepared and not poisoned.
        if (plugin == nullptr)
            break;

        // Hosts play on between their other calls.
        if (kind != Kind::process && active && ! poisoned)
            play (integer (1, 3), randomInput());

        // A poisoned instance is replaced by a fresh one, prepared at the current rate and size,
        // so that its stuck output does not hide later faults.
        if (poisoned)
        {
            poisoned = false;
            note ("the instance with stuck output is replaced by a fresh one");
            auto fresh = freshInstance (false);
            if (fresh == nullptr)
                break;
            adopt (std::move (fresh));
            prepare (rate, announced);
        }
    }

    if (plugin != nullptr)
    {
        plugin->releaseResources();
        plugin.reset();
    }
    printSummary (elapsed());
    // Any recorded failure makes the exit status runError.
    return failures.empty() ? 0 : runError;
}

void StressHost::printSummary (double wallSeconds) const
{
    std::cout << "stress: " << description.name << " (" << options.bundle.getFullPathName() << "), seed "
              << (juce::int64) options.seed << ", " << juce::String (wallSeconds, 1) << " s\n";
    std::cout << "random operations by kind:\n";
    juce::int64 randomOperations = 0;
    // Kinds are listed in enum order. Random operations are those pickKind drew, while host
    // operations count every call the host made.
    for (const auto& [kind, count] : kindCounts)
    {
        std::cout << "  " << juce::String (infoFor (kind).name).paddedRight (' ', 22) << count << "\n";
        randomOperations += count;
    }
    std::cout << "random operations: " << randomOperations << "\n"
              << "host operations: " << counts.hostCalls << " (blocks " << counts.blocks
              << ", of them to pass untouched " << counts.bypassedBlocks << "; parameter changes "
              << counts.parameterChanges << "; prepareToPlay " << counts.prepares << "; state save/restores "
              << counts.saveRestores << "; instances created " << counts.instancesCreated << "; learn captures ended "
              << counts.learnCapturesEnded << ")\n"
              << "audio processed: " << juce::String (counts.audioSeconds, 1) << " s\n"
              << "allocations in processBlock: by the host (JUCE's hosting) " << counts.hostAllocations
              << ", by the plug-in at tolerated sites " << counts.toleratedAllocations << ", unattributed "
              << counts.unattributedAllocations << "\n";
    for (const auto& [site, count] : hostAllocationSites)
        std::cout << "  host: " << count << " at " << site << "\n";
    for (const auto& [site, count] : toleratedAllocationSites)
        std::cout << "  plug-in, tolerated: " << count << " at " << site << "\n";

    // The total adds up every occurrence, not only those kept as examples.
    int total = 0;
    for (const auto& entry : failures)
        total += entry.second.count;
    std::cout << "failures: " << total << "\n";
    for (const auto& [what, record] : failures)
    {
        std::cout << "  " << what << ": " << record.count << "\n";
        for (const auto& example : record.examples)
            std::cout << example;
    }
}

//==============================================================================
bool parseKinds (const juce::String& list, std::vector<Kind>& kinds, juce::String& error)
{
    // Comma-separated names, trimmed and matched exactly. Results are appended, so repeating an
    // option adds to its list.
    for (const auto& name : juce::StringArray::fromTokens (list, ",", {}))
    {
        const auto trimmed = name.trim();
        const auto* found = std::find_if (std::begin (kindTable), std::end (kindTable),
                                          [&] (const KindInfo& info) { return trimmed == info.name; });
        if (found == std::end (kindTable))
        {
            error = "unknown operation kind \"" + trimmed + "\" (see --list)";
            return false;
        }
        kinds.push_back (found->kind);
    }
    return true;
}

// Prints the error and returns the exit code. Unlike StressHost::fail, it records nothing.
int fail (const juce::String& message, int code)
{
    std::cerr << "vi1-render: error: " << message << std::endl;
    return code;
}
}  // namespace

namespace Stress
{
int runCommand (const juce::StringArray& args)
{
    // --help and --list are honoured anywhere in the arguments, before anything else is checked.
    if (args.contains ("--help") || args.contains ("-h"))
    {
        std::cout << "usage:\n" << usage;
        return 0;
    }
    if (args.contains ("--list"))
    {
        for (const auto& info : kindTable)
            std::cout << juce::String (info.name).paddedRight (' ', 22) << info.what
                      << (info.leftOut != nullptr ? juce::String (" [left out by default: ") + info.leftOut + "]"
                                                  : juce::String())
                      << "\n";
        return 0;
    }
    // args[1] is the bundle, and options begin at args[2].
    if (args.size() < 2)
        return fail (juce::String ("stress needs a plug-in\n") + usage, usageError);

    Options options;
    // Canonical, so that the bundle's name marks its code ("VI-1.vst3/") even
    // when the path given climbs out of it with "..".
    options.bundle = juce::File::getCurrentWorkingDirectory().getChildFile (args[1]);
    // realpath resolves ".." and symbolic links. If it fails, the path is kept as given.
    if (char* resolved = ::realpath (options.bundle.getFullPathName().toRawUTF8(), nullptr))
    {
        options.bundle = juce::File (juce::String::fromUTF8 (resolved));
        std::free (resolved);
    }
    options.phrase = InstalledFiles::defaultPhrase();
    std::vector<Kind> only, skip, include;

    for (int i = 2; i < args.size(); ++i)
    {
        const auto& option = args[i];
        if (option == "--trace")
        {
            options.trace = true;
            continue;
        }
        // Every option but --trace takes a value.
        if (i + 1 >= args.size())
            return fail ("option " + option + " needs a value", usageError);
        const auto value = args[++i];
        juce::String error;

        if (option == "--seconds")
        {
            options.seconds = value.getDoubleValue();
            // Only digits and dots are accepted, so signs and exponents are refused, and zero
            // fails the positivity test.
            if (! value.containsOnly ("0123456789.") || options.seconds <= 0.0)
                return fail ("--seconds needs a positive number, not \"" + value + "\"", usageError);
        }
        else if (option == "--seed")
        {
            if (! value.containsOnly ("0123456789") || value.isEmpty())
                return fail ("--seed needs a whole number, not \"" + value + "\"", usageError);
            options.seed = (juce::uint64) value.getLargeIntValue();
        }
        else if (option == "--operations")
        {
            if (! value.containsOnly ("0123456789") || value.isEmpty())
                return fail ("--operations needs a whole number, not \"" + value + "\"", usageError);
            options.maxOperations = value.getLargeIntValue();
        }
        else if (option == "--tolerate-allocation")
            options.toleratedAllocations.add (value);
        else if (option == "--input")
            options.phrase = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        else if (option == "--only" || option == "--skip" || option == "--include")
        {
            auto& list = option == "--only" ? only : option == "--skip" ? skip : include;
            if (! parseKinds (value, list, error))
                return fail (error, usageError);
        }
        else
            return fail ("unknown option " + option, usageError);
    }

    for (const auto& info : kindTable)
    {
        const auto listed = [&] (const std::vector<Kind>& list)
        { return std::find (list.begin(), list.end(), info.kind) != list.end(); };
        // With --only, exactly the listed kinds run; otherwise every kind not left out, plus those
        // named by --include. --skip removes kinds in both cases: --only process,pump --skip pump
        // leaves process.
        const bool on = only.empty() ? (info.leftOut == nullptr || listed (include)) : listed (only);
        if (on && ! listed (skip))
            options.enabled.push_back (info.kind);
    }
    if (options.enabled.empty())
        return fail ("no operation kinds left to run", usageError);

    // options lives on this stack for the host's whole run, which its reference needs.
    StressHost host (options);
    return host.run();
}
}  // namespace Stress
