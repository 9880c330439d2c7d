// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The fold of foldSample, eight samples at a time with AVX-512 (F, DQ and VL),
// chosen at run time like the AVX2 fold. The steps are foldTriangle's, in its
// order; masks only pick lanes, so every lane rounds as the scalar fold does.
#if MIRROWEN_HAS_AVX2_FOLD
 #define MIRROWEN_HAS_AVX512_FOLD 1

 #if defined (__GNUC__)
  #define MIRROWEN_TARGET_AVX512  __attribute__ ((target ("avx512f,avx512dq,avx512vl")))
  #define MIRROWEN_ALWAYS_INLINE  __attribute__ ((always_inline)) inline
 #else
  #define MIRROWEN_TARGET_AVX512
  #define MIRROWEN_ALWAYS_INLINE  __forceinline
 #endif

namespace
{

struct FoldConstantsAvx512
{
    __m512d driveGain, bias, wet, dry, outputGain;
    __m512d signBit, limit, rounding, quarter, half, four, eight, minusEight;
};

// Folds the chosen lanes of the eight samples from samples on, and stores
// them; lanes left out are neither read nor written. Returns false, having
// stored nothing, when one of the lanes needs the scalar fold (non-finite
// input, or y at or past 2^53). With all lanes chosen, the compiler makes
// plain loads and stores of the masked ones.
MIRROWEN_TARGET_AVX512 MIRROWEN_ALWAYS_INLINE bool foldEightAvx512 (float* samples, __mmask8 lanes, const FoldConstantsAvx512& c)
{
    const auto input = _mm512_cvtps_pd (_mm256_maskz_loadu_ps (lanes, samples));
    const auto y = _mm512_add_pd (_mm512_mul_pd (c.driveGain, input), c.bias);
    const auto magnitude = _mm512_andnot_pd (c.signBit, y);

    if (_mm512_mask_cmp_pd_mask (lanes, magnitude, c.limit, _CMP_NLT_UQ) != 0)
        return false;

    const auto q = _mm512_mul_pd (magnitude, c.quarter);
    const auto distance = _mm512_sub_pd (q, _mm512_sub_pd (_mm512_add_pd (q, c.rounding), c.rounding));
    const auto d = _mm512_xor_pd (distance, _mm512_and_pd (y, c.signBit));
    const auto beyondPeak = _mm512_cmp_pd_mask (_mm512_andnot_pd (c.signBit, d), c.quarter, _CMP_GT_OQ);
    const auto reflected = _mm512_mask_sub_pd (d, beyondPeak, _mm512_or_pd (c.half, _mm512_and_pd (d, c.signBit)), d);
    const auto folded = _mm512_mul_pd (c.four, reflected);

    const auto mixed = _mm512_add_pd (_mm512_mul_pd (folded, c.wet), _mm512_mul_pd (input, c.dry));
    const auto out = _mm512_max_pd (_mm512_min_pd (_mm512_mul_pd (mixed, c.outputGain), c.eight), c.minusEight);
    _mm256_mask_storeu_ps (samples, lanes, _mm512_cvtpd_ps (out));
    return true;
}

// Folds groups of eight samples and then the last few as one masked group,
// so that short blocks need no scalar tail; returns where it stopped. The
// full groups go unmasked: measured, masking every group was slower.
MIRROWEN_TARGET_AVX512 MIRROWEN_NOINLINE inline int foldGroupsAvx512 (float* samples, int start, int numSamples, const FoldSettings& s)
{
    const FoldConstantsAvx512 constants { _mm512_set1_pd (s.driveGain), _mm512_set1_pd (s.bias),
                                          _mm512_set1_pd (s.wet), _mm512_set1_pd (s.dry), _mm512_set1_pd (s.outputGain),
                                          _mm512_set1_pd (-0.0), _mm512_set1_pd (fastFoldLimit), _mm512_set1_pd (roundingConstant),
                                          _mm512_set1_pd (0.25), _mm512_set1_pd (0.5), _mm512_set1_pd (4.0),
                                          _mm512_set1_pd (8.0), _mm512_set1_pd (-8.0) };
    int i = start;

    for (; i + 8 <= numSamples; i += 8)
        if (! foldEightAvx512 (samples + i, 0xff, constants))
            return i;

    if (i < numSamples && ! foldEightAvx512 (samples + i, (__mmask8) (0xffu >> (8 - (numSamples - i))), constants))
        return i;

    return numSamples;
}

inline void foldSamplesAvx512 (float* samples, int numSamples, const FoldSettings& s)
{
    foldInGroups<8> (foldGroupsAvx512, samples, numSamples, s);
}

} // namespace
#endif
