// SPDX-License-Identifier: GPL-3.0-or-later
//
// The folds' block loops under names of their own, compiled with the
// module's flags and never linked, so that scripts/fold-cycles.sh can find
// each loop in the compiler's assembly and have llvm-mca model its cost on
// processors this machine does not have.
#include <juce_audio_processors/juce_audio_processors.h>

#include "plugin/Fold.h"

extern "C" void mirrowenScalarFoldKernel (float* samples, int numSamples, double driveGain, double bias,
                                          double wet, double outputGain)
{
    foldSamplesScalar (samples, numSamples, { driveGain, bias, wet, 1.0 - wet, outputGain });
}

#if MIRROWEN_HAS_NEON_FOLD
extern "C" void mirrowenNeonFoldKernel (float* samples, int numSamples, double driveGain, double bias,
                                        double wet, double outputGain)
{
    foldSamplesNeon (samples, numSamples, { driveGain, bias, wet, 1.0 - wet, outputGain });
}
#endif
