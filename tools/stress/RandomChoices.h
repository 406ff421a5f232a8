#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <random>

namespace Stress
{
// Every random choice of a stress run, from one seeded generator: a seed
// replays its run as long as the choices are asked for in the same order.
class RandomChoices
{
public:
    explicit RandomChoices (juce::uint64 seed) : generator (seed) {}

    double uniform() { return (double) (generator() >> 11) * 0x1.0p-53; }
    int integer (int lowest, int highest) { return lowest + (int) (uniform() * (highest - lowest + 1)); }
    bool chance (double p) { return uniform() < p; }
    template <typename T, size_t N>
    T pick (const T (&items)[N])
    {
        return items[(size_t) integer (0, (int) N - 1)];
    }

    // Block sizes spread evenly over the octaves 1 ... limit.
    int blockSizeUpTo (int limit)
    {
        const double octaves = std::log2 ((double) limit);
        return juce::jlimit (1, limit, (int) std::floor (std::exp2 (uniform() * (octaves + 1.0))));
    }

    // For the standard library's shuffles.
    std::mt19937_64& engine() { return generator; }

private:
    std::mt19937_64 generator;
};
}  // namespace Stress
