// How the agent cards ease their numbers: each frame a value moves (target − value) × (1 − e^(−dt/0.12))
// and takes the target once within 0.0001, so that a settled card draws the same frame after frame.
#pragma once

#include <cmath>

namespace rarar::detail {

inline float ease_factor(float dt)
{
    return 1.0f - std::exp(-dt / 0.12f);
}

inline float ease(float value, float target, float factor)
{
    value += (target - value) * factor;
    return std::abs(target - value) < 0.0001f ? target : value;
}

} // namespace rarar::detail
