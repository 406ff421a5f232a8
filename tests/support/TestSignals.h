#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <random>
#include <vector>

// Signals and measurements shared by the tests.
namespace TestSignals
{
inline std::vector<float> sine (double frequency, double sampleRate, int numSamples, float amplitude = 0.5f,
                                double phase = 0.0)
{
    std::vector<float> out ((size_t) numSamples);
    for (int i = 0; i < numSamples; ++i)
        out[(size_t) i] =
            amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / sampleRate + phase);
    return out;
}

inline std::vector<float> noise (int numSamples, float amplitude, unsigned seed = 1)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (-amplitude, amplitude);
    std::vector<float> out ((size_t) numSamples);
    for (auto& s : out)
        s = uniform (random);
    return out;
}

inline double rms (const float* x, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (double) x[i] * x[i];
    return n > 0 ? std::sqrt (sum / n) : 0.0;
}

inline double rms (const std::vector<float>& x, int from = 0)
{
    return rms (x.data() + from, (int) x.size() - from);
}

inline double decibels (double ratio)
{
    return 20.0 * std::log10 (ratio);
}

// The direct NSDF of a window, as the tracker's definition states it: float
// sums over the overlapping pairs for every lag.
// It is the oracle, quadratic in the window, not code under test: sanitizer
// trees leave it uninstrumented (instrumented, it took minutes of each
// sanitizer run). Its arithmetic is the same either way.
#if defined(__clang__)
 #define VI1_ORACLE_UNINSTRUMENTED __attribute__ ((no_sanitize ("address", "undefined", "coverage")))
#elif defined(__GNUC__)
 #define VI1_ORACLE_UNINSTRUMENTED __attribute__ ((no_sanitize ("address", "undefined")))
#else
 #define VI1_ORACLE_UNINSTRUMENTED
#endif
VI1_ORACLE_UNINSTRUMENTED inline void directNsdf (const float* window, int windowLength, int minLag, int maxLag,
                                                  float* nsdf)
{
    for (int tau = minLag; tau <= maxLag; ++tau)
    {
        const int count = windowLength - tau;
        if (count < 1)
        {
            nsdf[tau] = 0.0f;
            continue;
        }
        float r = 0.0f, e = 0.0f;
        for (int i = 0; i < count; ++i)
        {
            const float a = window[i], b = window[i + tau];
            r += a * b;
            e += b * b + a * a;
        }
        nsdf[tau] = e > 1.0e-12f ? 2.0f * r / e : 0.0f;
    }
}

// Fundamental of a signal from the direct NSDF over its whole length: the
// first key maximum within 0.9 of the best, refined by a parabola.
inline double nsdfPitch (const float* x, int n, double sampleRate, double lowestHz, double highestHz)
{
    const int minLag = std::max (2, (int) (sampleRate / highestHz));
    const int maxLag = std::min (n - 2, (int) (sampleRate / lowestHz) + 1);
    std::vector<float> d ((size_t) maxLag + 2, 0.0f);
    directNsdf (x, n, minLag, maxLag + 1, d.data());

    int from = minLag;
    while (from < maxLag && d[(size_t) from] > 0.0f)
        ++from;

    float best = 0.0f;
    for (int l = from + 1; l < maxLag; ++l)
        best = std::max (best, d[(size_t) l]);

    for (int l = from + 1; l < maxLag; ++l)
    {
        if (d[(size_t) l] > d[(size_t) l - 1] && d[(size_t) l] >= d[(size_t) l + 1] && d[(size_t) l] >= 0.9f * best
            && best > 0.3f)
        {
            const double den = d[(size_t) l - 1] - 2.0 * d[(size_t) l] + d[(size_t) l + 1];
            const double shift = std::abs (den) > 1e-12 ? 0.5 * (d[(size_t) l - 1] - d[(size_t) l + 1]) / den : 0.0;
            return sampleRate / (l + shift);
        }
    }
    return 0.0;
}

inline double centsBetween (double f, double reference)
{
    return 1200.0 * std::log2 (f / reference);
}

// Reads a mono (channel 0) fixture file from the source tree.
inline std::vector<float> readFixture (const juce::String& relativePath, double& sampleRate)
{
    const auto file = juce::File (VI1_SOURCE_DIR).getChildFile (relativePath);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, true);
    sampleRate = reader->sampleRate;
    return { buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples() };
}
}  // namespace TestSignals
