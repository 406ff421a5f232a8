#pragma once

#include <algorithm>

namespace vi1
{
namespace DspMath
{
// lo if v < lo, else min(hi, v). A NaN therefore maps to hi, never through.
template <typename T>
constexpr T clampToRange (T v, T lo, T hi) noexcept
{
    return v < lo ? lo : std::min (hi, v);
}

constexpr double twoPi = 6.283185307179586476925286766559;
}  // namespace DspMath

}  // namespace vi1
