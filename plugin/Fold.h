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
//
// Every step is exact, so the result is the true curve at y: with k the
// integer nearest y / 4, r = y - 4k lies in [-2, 2] and needs no more bits
// than y (y / 4 and 4k are exact scalings), and 2 - r, -2 - r are exact for
// r in [1, 2]. That is what fmod (y, 4.0) followed by a shift into [-2, 2]
// gives too, without the cost of fmod. Two details keep it bit for bit the
// same: adding and subtracting 1.5 * 2^52 rounds y / 4 to an integer only
// while |y| < 2^53, so larger magnitudes keep fmod; and fmod gives a zero
// with the sign of y, where y - 4k gives +0.
constexpr double roundingConstant = 6755399441055744.0;   // 1.5 * 2^52
constexpr double fastFoldLimit    = 9007199254740992.0;   // 2^53

inline double reflectIntoRange (double r)
{
    if (r > 1.0)  return 2.0 - r;
    if (r < -1.0) return -2.0 - r;
    return r;
}

inline double foldLargeMagnitude (double y)
{
    auto r = std::fmod (y, 4.0);

    if (r > 2.0)       r -= 4.0;
    else if (r < -2.0) r += 4.0;

    return reflectIntoRange (r);
}

inline double foldTriangle (double y)
{
    if (! (std::abs (y) < fastFoldLimit))
        return foldLargeMagnitude (y);

    const auto nearest = (y * 0.25 + roundingConstant) - roundingConstant;
    const auto r = y - 4.0 * nearest;

    return r == 0.0 ? std::copysign (0.0, y) : reflectIntoRange (r);
}

inline float foldSample (float x, const FoldSettings& s)
{
    const auto input  = std::isfinite (x) ? (double) x : 0.0;
    const auto folded = foldTriangle (s.driveGain * input + s.bias);
    const auto mixed  = folded * s.wet + input * s.dry;
    return (float) juce::jlimit (-8.0, 8.0, mixed * s.outputGain);
}

inline void foldSamplesScalar (float* samples, int numSamples, const FoldSettings& settings)
{
    for (int i = 0; i < numSamples; ++i)
        samples[i] = foldSample (samples[i], settings);
}

} // namespace

#include "FoldAvx2.h"

namespace
{

// Processors without AVX2 take the scalar fold; both give the same bits.
inline void foldSamples (float* samples, int numSamples, const FoldSettings& settings)
{
   #if MIRROWEN_HAS_AVX2_FOLD
    static const bool useAvx2 = juce::SystemStats::hasAVX2();

    if (useAvx2)
        return foldSamplesAvx2 (samples, numSamples, settings);
   #endif

    foldSamplesScalar (samples, numSamples, settings);
}

} // namespace
