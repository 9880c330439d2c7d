// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The fold of foldSample, four samples at a time with AVX2, chosen at run
// time so that the module still loads on any x86-64 processor.
#if (defined (__x86_64__) || defined (_M_X64)) && (defined (__GNUC__) || defined (_MSC_VER))
 #define MIRROWEN_HAS_AVX2_FOLD 1
 #include <immintrin.h>

 #if defined (__GNUC__)
  #define MIRROWEN_TARGET_AVX2 __attribute__ ((target ("avx2")))
  #define MIRROWEN_NOINLINE    __attribute__ ((noinline))
 #else
  #define MIRROWEN_TARGET_AVX2
  #define MIRROWEN_NOINLINE    __declspec (noinline)
 #endif

namespace
{

// Folds groups of four samples until the end, or until a group that the
// scalar fold must take; returns where it stopped. Kept apart from any call,
// which would cost the loop its constants held in registers.
MIRROWEN_TARGET_AVX2 MIRROWEN_NOINLINE inline int foldGroupsAvx2 (float* samples, int start, int numSamples, const FoldSettings& s)
{
    const auto driveGain  = _mm256_set1_pd (s.driveGain);
    const auto bias       = _mm256_set1_pd (s.bias);
    const auto wet        = _mm256_set1_pd (s.wet);
    const auto dry        = _mm256_set1_pd (s.dry);
    const auto outputGain = _mm256_set1_pd (s.outputGain);
    const auto signBit    = _mm256_set1_pd (-0.0);
    const auto limit      = _mm256_set1_pd (fastFoldLimit);
    const auto rounding   = _mm256_set1_pd (roundingConstant);
    const auto quarter    = _mm256_set1_pd (0.25), half = _mm256_set1_pd (0.5), four = _mm256_set1_pd (4.0);
    const auto eight      = _mm256_set1_pd (8.0), minusEight = _mm256_set1_pd (-8.0);

    int i = start;

    for (; i + 4 <= numSamples; i += 4)
    {
        const auto input = _mm256_cvtps_pd (_mm_loadu_ps (samples + i));
        const auto y = _mm256_add_pd (_mm256_mul_pd (driveGain, input), bias);
        const auto magnitude = _mm256_andnot_pd (signBit, y);

        // Non-finite input (y is NaN or infinite) and huge y are rare: the
        // scalar fold takes such a group.
        if (_mm256_movemask_pd (_mm256_cmp_pd (magnitude, limit, _CMP_NLT_UQ)) != 0)
            break;

        const auto q = _mm256_mul_pd (magnitude, quarter);
        const auto distance = _mm256_sub_pd (q, _mm256_sub_pd (_mm256_add_pd (q, rounding), rounding));
        const auto d = _mm256_xor_pd (distance, _mm256_and_pd (y, signBit));
        const auto mirrored = _mm256_sub_pd (_mm256_or_pd (half, _mm256_and_pd (d, signBit)), d);
        const auto beyondPeak = _mm256_cmp_pd (_mm256_andnot_pd (signBit, d), quarter, _CMP_GT_OQ);
        const auto folded = _mm256_mul_pd (four, _mm256_blendv_pd (d, mirrored, beyondPeak));

        const auto mixed = _mm256_add_pd (_mm256_mul_pd (folded, wet), _mm256_mul_pd (input, dry));
        const auto out = _mm256_max_pd (_mm256_min_pd (_mm256_mul_pd (mixed, outputGain), eight), minusEight);
        _mm_storeu_ps (samples + i, _mm256_cvtpd_ps (out));
    }

    return i;
}

inline void foldSamplesAvx2 (float* samples, int numSamples, const FoldSettings& s)
{
    foldInGroups<4> (foldGroupsAvx2, samples, numSamples, s);
}

} // namespace
#endif
