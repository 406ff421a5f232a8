#pragma once

namespace vi1
{
// The sample rates VI-1 runs at, Hz. At any other rate the plug-in passes its
// input through untouched; the render tool refuses such files.
namespace SampleRateRange
{
inline constexpr double lowest = 8000.0;
inline constexpr double highest = 768000.0;

inline constexpr bool contains (double sampleRate) noexcept
{
    return sampleRate >= lowest && sampleRate <= highest;  // false for NaN
}
}  // namespace SampleRateRange

}  // namespace vi1
