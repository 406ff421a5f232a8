// Cost of processBlock on the demo bass phrase, resampled to each rate:
// average ns per sample frame and the worst single block against its
// real-time budget, with both, one or no sub voice sounding; the heap an
// instance holds. Also the pitch tracker's analysis, fast against the direct
// O(W x lags) evaluation, on the same window.

#include "plugin/Parameters.h"
#include "plugin/RuriVoruvivAudioProcessor.h"
#include "tests/support/TestSignals.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <numeric>

#if defined(__GLIBC__)
 #include <malloc.h>
#endif

using namespace vi1;

namespace
{
const std::vector<float>& demoAt (double sampleRate)
{
    static std::map<double, std::vector<float>> cache;
    auto& resampled = cache[sampleRate];
    if (resampled.empty())
    {
        double fileRate = 0.0;
        const auto original = TestSignals::readFixture ("demo/demo_bass.wav", fileRate);
        const double ratio = fileRate / sampleRate;
        resampled.resize ((size_t) ((double) original.size() / ratio));
        juce::LagrangeInterpolator interpolator;
        interpolator.process (ratio, original.data(), resampled.data(), (int) resampled.size());
    }
    return resampled;
}

void setParameter (RuriVoruvivAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.getParameterTree().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

void setLayout (RuriVoruvivAudioProcessor& processor, int channels)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (channels));
    layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (channels));
    processor.setBusesLayout (layout);
}

// args: sample rate (Hz), block size, channels, sub voices sounding (2: both
// at their default level; 1: SUB 2 at 0; 0: both at 0).
void processDemo (benchmark::State& state)
{
    const auto sampleRate = (double) state.range (0);
    const auto blockSize = (int) state.range (1);
    const auto channels = (int) state.range (2);
    const auto subsSounding = (int) state.range (3);
    const auto& demo = demoAt (sampleRate);

    RuriVoruvivAudioProcessor processor;
    setLayout (processor, channels);
    if (subsSounding < 2)
        setParameter (processor, ParameterIds::sub2, 0.0f);
    if (subsSounding < 1)
        setParameter (processor, ParameterIds::sub1, 0.0f);

    const int numBlocks = (int) demo.size() / blockSize;
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    double worstBlockSeconds = 0.0;
    double totalSeconds = 0.0;
    long long frames = 0;
    // Per block, the fastest of all passes: a block's own cost without the
    // preemptions and cache misses a busy machine adds at random.
    std::vector<double> fastestPerBlock ((size_t) numBlocks, 1.0e9);

    for (auto _ : state)
    {
        processor.prepareToPlay (sampleRate, blockSize);  // every pass sees the same phrase from the start
        for (int b = 0; b < numBlocks; ++b)
        {
            for (int ch = 0; ch < channels; ++ch)
                buffer.copyFrom (ch, 0, demo.data() + (size_t) b * (size_t) blockSize, blockSize);

            const auto start = std::chrono::steady_clock::now();
            processor.processBlock (buffer, midi);
            const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            worstBlockSeconds = std::max (worstBlockSeconds, seconds);
            fastestPerBlock[(size_t) b] = std::min (fastestPerBlock[(size_t) b], seconds);
            totalSeconds += seconds;
        }
        frames += (long long) numBlocks * blockSize;
    }

    const double blockBudget = blockSize / sampleRate;
    const double steadyWorst = *std::max_element (fastestPerBlock.begin(), fastestPerBlock.end());
    // The phrase at each block's own cost: the average without what a busy machine adds.
    const double steadyTotal = std::accumulate (fastestPerBlock.begin(), fastestPerBlock.end(), 0.0);
    state.counters["ns_per_frame"] = 1.0e9 * totalSeconds / (double) frames;
    state.counters["core_pct"] = 100.0 * totalSeconds / ((double) frames / sampleRate);
    state.counters["worst_block_us"] = 1.0e6 * worstBlockSeconds;
    state.counters["worst_block_pct"] = 100.0 * worstBlockSeconds / blockBudget;
    state.counters["steady_core_pct"] = 100.0 * steadyTotal / ((double) numBlocks * blockSize / sampleRate);
    state.counters["steady_worst_us"] = 1.0e6 * steadyWorst;
    state.counters["steady_worst_pct"] = 100.0 * steadyWorst / blockBudget;
}

#if defined(__GLIBC__)
// Bytes of heap in use by this process (the C allocator's arenas and its
// separately mapped blocks).
double heapInUse()
{
    const auto info = mallinfo2();
    return (double) (info.uordblks + info.hblkhd);
}

// The heap one more instance takes once prepared for the rate (arg, Hz), and
// how much that grows while it plays the whole demo phrase (it must not).
void instanceMemory (benchmark::State& state)
{
    const auto sampleRate = (double) state.range (0);
    constexpr int blockSize = 128;
    const auto& demo = demoAt (sampleRate);
    double perInstance = 0.0, growth = 0.0;
    {
        // One instance first, so that the framework's one-off allocations are not counted.
        RuriVoruvivAudioProcessor warmUp;
        warmUp.prepareToPlay (sampleRate, blockSize);
    }
    for (auto _ : state)
    {
        const double before = heapInUse();
        auto processor = std::make_unique<RuriVoruvivAudioProcessor>();
        setLayout (*processor, 2);
        processor->prepareToPlay (sampleRate, blockSize);
        const double prepared = heapInUse();

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        const double beforePlaying = heapInUse();
        for (size_t start = 0; start + blockSize <= demo.size(); start += blockSize)
        {
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, demo.data() + start, blockSize);
            processor->processBlock (buffer, midi);
        }
        growth = heapInUse() - beforePlaying;
        perInstance = prepared - before;
    }
    state.counters["instance_kib"] = perInstance / 1024.0;
    state.counters["growth_while_playing_bytes"] = growth;
}
#endif

// One tracker analysis on a window of the demo: args sample rate, 1 = fast, 0 = direct.
void trackerAnalysis (benchmark::State& state)
{
    const auto sampleRate = (double) state.range (0);
    const bool fast = state.range (1) != 0;
    const auto& demo = demoAt (sampleRate);

    PitchTracker tracker;
    tracker.prepare (sampleRate);
    for (int i = 0; i < (int) sampleRate; ++i)  // one second in: a full window of playing
        tracker.write (demo[(size_t) i]);

    std::vector<float> window ((size_t) tracker.windowLength());
    for (auto _ : state)
    {
        if (fast)
        {
            tracker.analyse();
        }
        else
        {
            tracker.copyWindow (window.data());
            TestSignals::directNsdf (window.data(), tracker.windowLength(), tracker.minLag, tracker.maxLag,
                                     tracker.nsdf.data());
            tracker.pickPitch();
        }
        benchmark::DoNotOptimize (tracker.f0Hz);
    }
    state.counters["hops_per_second_of_core"] =
        benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate);
}
// Every hop of the demo phrase analysed on its own (each timed as the fastest
// of several runs): the typical and the worst analysis, against the plain
// autocorrelation transform pair measured in the same run.
void trackerEveryHop (benchmark::State& state)
{
    const auto sampleRate = (double) state.range (0);
    const auto& demo = demoAt (sampleRate);
    PitchTracker tracker;
    tracker.prepare (sampleRate);
    const int w = tracker.windowLength();
    std::vector<float> window ((size_t) w);

    double worst = 0.0, sum = 0.0;
    int hops = 0;
    for (auto _ : state)
    {
        worst = sum = 0.0;
        hops = 0;
        for (size_t end = (size_t) w; end < demo.size(); end += (size_t) tracker.hopSize)
        {
            double fastest = 1.0e9;
            for (int run = 0; run < 5; ++run)
            {
                std::copy (demo.begin() + (long) (end - (size_t) w), demo.begin() + (long) end,
                           tracker.fastNsdf.window());
                const auto start = std::chrono::steady_clock::now();
                tracker.fastNsdf.compute (tracker.minLag, tracker.maxLag, tracker.nsdf.data());
                tracker.pickPitch();
                fastest = std::min (fastest,
                                    std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
            }
            worst = std::max (worst, fastest);
            sum += fastest;
            ++hops;
        }
    }
    state.counters["mean_us"] = 1.0e6 * sum / hops;
    state.counters["worst_us"] = 1.0e6 * worst;
}

// The voice shaping alone (eight biquads and four tanh per sample), ns per sample.
void voiceShaping (benchmark::State& state)
{
    OctaverDsp dsp;
    dsp.prepare (48000.0);
    EngineBlockParameters parameters;
    parameters.growl = 30.0f;
    dsp.setBlockParameters (parameters);
    dsp.shaper.designToneFilters (100.0f, 80.0f, 50.0f);
    const auto& demo = demoAt (48000.0);
    const int n = 48000;
    for (auto _ : state)
    {
        float acc = 0.0f;
        for (int i = 0; i < n; ++i)
        {
            const auto v = dsp.shaper.shape (demo[(size_t) i], 0.5f * demo[(size_t) i]);
            acc += v.sub1 + v.sub2;
        }
        benchmark::DoNotOptimize (acc);
    }
    state.counters["ns_per_sample"] =
        benchmark::Counter ((double) state.iterations() * n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
}  // namespace

BENCHMARK (voiceShaping)->Unit (benchmark::kMillisecond);
BENCHMARK (trackerEveryHop)
    ->ArgName ("rate")
    ->Arg (44100)
    ->Arg (48000)
    ->Arg (96000)
    ->Arg (192000)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1);

BENCHMARK (processDemo)
    ->ArgNames ({ "rate", "block", "channels", "subs" })
    ->Args ({ 44100, 128, 2, 2 })
    ->Args ({ 48000, 128, 2, 2 })
    ->Args ({ 96000, 128, 2, 2 })
    ->Args ({ 48000, 128, 2, 1 })  // SUB 2 silent
    ->Args ({ 48000, 128, 2, 0 })  // both sub voices silent
    ->Args ({ 44100, 32, 2, 2 })
    ->Args ({ 48000, 32, 2, 2 })
    ->Args ({ 96000, 32, 2, 2 })
    ->Args ({ 192000, 32, 2, 2 })
    ->Args ({ 8000, 32, 2, 2 })  // the ends of the supported rate range
    ->Args ({ 768000, 32, 2, 2 })
    ->Args ({ 768000, 128, 2, 2 })
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);

#if defined(__GLIBC__)
BENCHMARK (instanceMemory)->ArgName ("rate")->Arg (48000)->Arg (96000)->Arg (192000)->Iterations (1);
#endif

BENCHMARK (trackerAnalysis)
    ->ArgNames ({ "rate", "fast" })
    ->Args ({ 48000, 1 })
    ->Args ({ 48000, 0 })
    ->Args ({ 96000, 1 })
    ->Args ({ 96000, 0 })
    ->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
