// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The fold of foldSample, four samples at a time with AVX2, chosen at run
// time so that the module still loads on any x86-64 processor.
#if (defined (__x86_64__) || defined (_M_X64)) && (defined (__GNUC__) || defined (_MSC_VER))
 #define MIRROWEN_HAS_AVX2_FOLD 1
 #include <immintrin.h>

 #if defined (__GNUC__)
  #define MIRROWEN_TARGET_AVX2 __attribute__ ((target ("avx2")))
 #else
  #define MIRROWEN_TARGET_AVX2
 #endif

namespace
{

MIRROWEN_TARGET_AVX2 inline __m256d magnitudeOf (__m256d v)
{
    return _mm256_andnot_pd (_mm256_set1_pd (-0.0), v);
}

MIRROWEN_TARGET_AVX2 inline void foldSamplesAvx2 (float* samples, int numSamples, const FoldSettings& s)
{
    const auto driveGain  = _mm256_set1_pd (s.driveGain);
    const auto bias       = _mm256_set1_pd (s.bias);
    const auto wet        = _mm256_set1_pd (s.wet);
    const auto dry        = _mm256_set1_pd (s.dry);
    const auto outputGain = _mm256_set1_pd (s.outputGain);
    const auto signBit    = _mm256_set1_pd (-0.0);
    const auto largestFloat = _mm256_set1_pd ((double) std::numeric_limits<float>::max());
    const auto limit      = _mm256_set1_pd (fastFoldLimit);
    const auto rounding   = _mm256_set1_pd (roundingConstant);
    const auto quarter    = _mm256_set1_pd (0.25), four = _mm256_set1_pd (4.0);
    const auto one        = _mm256_set1_pd (1.0), two = _mm256_set1_pd (2.0);
    const auto eight      = _mm256_set1_pd (8.0), minusEight = _mm256_set1_pd (-8.0);
    const auto zero       = _mm256_setzero_pd();

    int i = 0;

    for (; i + 4 <= numSamples; i += 4)
    {
        const auto x = _mm256_cvtps_pd (_mm_loadu_ps (samples + i));
        const auto input = _mm256_and_pd (x, _mm256_cmp_pd (magnitudeOf (x), largestFloat, _CMP_LE_OQ)); // NaN, inf -> 0
        const auto y = _mm256_add_pd (_mm256_mul_pd (driveGain, input), bias);

        if (_mm256_movemask_pd (_mm256_cmp_pd (magnitudeOf (y), limit, _CMP_GE_OQ)) != 0)
        {
            foldSamplesScalar (samples + i, 4, s);
            continue;
        }

        const auto nearest = _mm256_sub_pd (_mm256_add_pd (_mm256_mul_pd (y, quarter), rounding), rounding);
        const auto r = _mm256_sub_pd (y, _mm256_mul_pd (four, nearest));
        const auto reflected = _mm256_sub_pd (_mm256_or_pd (two, _mm256_and_pd (r, signBit)), r); // +-2 - r
        auto folded = _mm256_blendv_pd (r, reflected, _mm256_cmp_pd (magnitudeOf (r), one, _CMP_GT_OQ));
        folded = _mm256_or_pd (folded, _mm256_and_pd (_mm256_and_pd (y, signBit), _mm256_cmp_pd (r, zero, _CMP_EQ_OQ)));

        const auto mixed = _mm256_add_pd (_mm256_mul_pd (folded, wet), _mm256_mul_pd (input, dry));
        const auto out = _mm256_max_pd (_mm256_min_pd (_mm256_mul_pd (mixed, outputGain), eight), minusEight);
        _mm_storeu_ps (samples + i, _mm256_cvtpd_ps (out));
    }

    foldSamplesScalar (samples + i, numSamples - i, s);
}

} // namespace
#endif
