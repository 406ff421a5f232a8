/*
 * Sets the DC blocker's pole, exp(-2π·20/fs), about 0.9974 at 48 kHz, and clears its memories.
 */
#include "InputConditioner.h"

#include "DspMath.h"

#include <cmath>

namespace vi1
{
namespace
{
constexpr double dcBlockerHz = 20.0;
}  // namespace

void InputConditioner::prepare (double sampleRate) noexcept
{
    coefficient = (float) std::exp (-DspMath::twoPi * dcBlockerHz / sampleRate);
    previousOutput = previousInput = 0.0f;
}

}  // namespace vi1
