#include "OctaveDivider.h"

#include <algorithm>
#include <cmath>

namespace vi1
{
namespace
{
constexpr double ringSeconds = 0.2;  // holds two periods of the lowest estimate (12.5 Hz)
}  // namespace

void OctaveDivider::prepare (double fs)
{
    const auto needed = (int32_t) std::ceil (ringSeconds * fs);
    int32_t length = 1;
    while (length < needed)
        length <<= 1;

    ring.assign ((size_t) length, 0.0f);
    ringMask = length - 1;
    writeIndex = 0;
    delay1 = delay2 = 0.0f;
    voicedFade = 0.0f;
}

}  // namespace vi1
