// FFTs the tracker could use, doing the tracker's job: the autocorrelation
// of a window zero-padded to twice its length (forward real transform, power
// spectrum, inverse). The engine's own RealFft is the one it uses; KissFFT
// (scalar) was the one before; JUCE's FFT is its fallback implementation
// here (no FFTW, IPP or vDSP in this build).

#include "engine/RealFft.h"

#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>
#include <kiss_fftr.h>

#include <random>
#include <vector>

namespace
{
std::vector<float> window (int n)
{
    std::mt19937 random (3);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::vector<float> w ((size_t) n);
    for (auto& s : w)
        s = uniform (random);
    return w;
}

// arg: log2 of the transform size (12: 48 kHz, 13: 96 kHz).
void kissAutocorrelation (benchmark::State& state)
{
    const int n = 1 << state.range (0);
    auto* forward = kiss_fftr_alloc (n, 0, nullptr, nullptr);
    auto* inverse = kiss_fftr_alloc (n, 1, nullptr, nullptr);
    auto input = window (n / 2);
    input.resize ((size_t) n, 0.0f);
    std::vector<kiss_fft_cpx> bins ((size_t) n / 2 + 1);
    std::vector<float> output ((size_t) n);
    for (auto _ : state)
    {
        kiss_fftr (forward, input.data(), bins.data());
        for (auto& b : bins)
            b = { b.r * b.r + b.i * b.i, 0.0f };
        kiss_fftri (inverse, bins.data(), output.data());
        benchmark::DoNotOptimize (output.data());
    }
    kiss_fftr_free (forward);
    kiss_fftr_free (inverse);
}

void engineAutocorrelation (benchmark::State& state)
{
    const int n = 1 << state.range (0);
    vi1::RealFft fft;
    fft.prepare (n);
    auto input = window (n / 2);
    input.resize ((size_t) n, 0.0f);
    std::vector<float> output ((size_t) n / 2);
    for (auto _ : state)
    {
        fft.autocorrelate (input.data(), output.data());
        benchmark::DoNotOptimize (output.data());
    }
}

// The engine's transforms one at a time: forward of a half-zero signal, and
// an inverse of which only the first half is kept, as the tracker uses them.
void engineForwardInverse (benchmark::State& state)
{
    const int n = 1 << state.range (0);
    vi1::RealFft fft;
    fft.prepare (n);
    auto input = window (n / 2);
    input.resize ((size_t) n, 0.0f);
    std::vector<float> re ((size_t) n / 2 + 1), im ((size_t) n / 2 + 1), output ((size_t) n / 2);
    for (auto _ : state)
    {
        fft.forward (input.data(), re.data(), im.data(), true);
        for (size_t k = 0; k < re.size(); ++k)
        {
            re[k] = re[k] * re[k] + im[k] * im[k];
            im[k] = 0.0f;
        }
        fft.inverse (re.data(), im.data(), output.data(), true);
        benchmark::DoNotOptimize (output.data());
    }
}

void juceAutocorrelation (benchmark::State& state)
{
    const int order = (int) state.range (0), n = 1 << order;
    juce::dsp::FFT fft (order);
    const auto input = window (n / 2);
    std::vector<float> buffer ((size_t) (2 * n));
    for (auto _ : state)
    {
        std::fill (buffer.begin(), buffer.end(), 0.0f);
        std::copy (input.begin(), input.end(), buffer.begin());
        fft.performRealOnlyForwardTransform (buffer.data(), true);
        for (int k = 0; k <= n / 2; ++k)
        {
            buffer[(size_t) (2 * k)] = buffer[(size_t) (2 * k)] * buffer[(size_t) (2 * k)]
                                       + buffer[(size_t) (2 * k + 1)] * buffer[(size_t) (2 * k + 1)];
            buffer[(size_t) (2 * k + 1)] = 0.0f;
        }
        fft.performRealOnlyInverseTransform (buffer.data());
        benchmark::DoNotOptimize (buffer.data());
    }
}
}  // namespace

BENCHMARK (kissAutocorrelation)->ArgName ("log2size")->DenseRange (12, 14)->Unit (benchmark::kMicrosecond);
BENCHMARK (engineAutocorrelation)->ArgName ("log2size")->DenseRange (12, 14)->Unit (benchmark::kMicrosecond);
BENCHMARK (engineForwardInverse)->ArgName ("log2size")->DenseRange (12, 14)->Unit (benchmark::kMicrosecond);
BENCHMARK (juceAutocorrelation)->ArgName ("log2size")->Arg (12)->Arg (13)->Unit (benchmark::kMicrosecond);
