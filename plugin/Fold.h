// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Parameters.h"

namespace
{

//==============================================================================
// Everything a block needs, derived once from the four parameter values.
struct FoldSettings
{
    double driveGain  = 1.0;
    double bias       = 0.0;
    double wet        = 1.0;
    double dry        = 0.0;
    double outputGain = 1.0;
};

// A value the host should never send (NaN, infinity, out of range) must not
// reach the signal path: non-finite falls back to the default, the rest is
// clamped, in single precision like the parameter itself.
inline float makeSafe (float value, const ParameterSpec& spec)
{
    if (! std::isfinite (value))
        return spec.defaultValue;

    return juce::jlimit (spec.minValue, spec.maxValue, value);
}

inline double decibelsToGain (float decibels)
{
    // 10^(dB * 0.05), not dB / 20: the two can differ in the last bit.
    return juce::Decibels::decibelsToGain ((double) decibels);
}

inline FoldSettings makeFoldSettings (float driveDb, float bias, float mixPercent, float outputDb)
{
    FoldSettings settings;
    settings.driveGain  = decibelsToGain (makeSafe (driveDb, parameterSpecs[driveIndex]));
    settings.bias       = (double) makeSafe (bias, parameterSpecs[biasIndex]);
    settings.wet        = (double) makeSafe (mixPercent, parameterSpecs[mixIndex]) / 100.0;
    settings.dry        = 1.0 - settings.wet;
    settings.outputGain = decibelsToGain (makeSafe (outputDb, parameterSpecs[outputIndex]));
    return settings;
}

//==============================================================================
// The triangle transfer curve: the identity on [-1, 1], continued as a
// triangle wave of period 4 (peaks at 1 + 4k, troughs at 3 + 4k).
inline double foldTriangle (double y)
{
    if (-1.0 <= y && y <= 1.0)
        return y;

    auto r = std::fmod (y, 4.0);

    if (r > 2.0)       r -= 4.0;
    else if (r < -2.0) r += 4.0;

    if (r > 1.0)  return 2.0 - r;
    if (r < -1.0) return -2.0 - r;
    return r;
}

inline float foldSample (float x, const FoldSettings& s)
{
    const auto input  = std::isfinite (x) ? (double) x : 0.0;
    const auto folded = foldTriangle (s.driveGain * input + s.bias);
    const auto mixed  = folded * s.wet + input * s.dry;
    return (float) juce::jlimit (-8.0, 8.0, mixed * s.outputGain);
}

inline void foldSamples (float* samples, int numSamples, const FoldSettings& settings)
{
    for (int i = 0; i < numSamples; ++i)
        samples[i] = foldSample (samples[i], settings);
}

} // namespace
