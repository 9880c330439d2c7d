// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <vector>

// What a host hears from a fresh instance (Drive 12 dB, Bias 0, Mix 100 %,
// Output 0 dB): inputs and their stored results, exact to the bit.
struct FoldCase
{
    float input;
    float expected;
};

inline const std::vector<FoldCase> defaultSettingsCases
{
    {  0.0f,   0.0f          },
    {  0.1f,   0.39810717f   },
    {  0.25f,  0.9952679f    },
    {  0.5f,   0.0094641475f },
    { -0.5f,  -0.0094641475f },
    {  0.75f, -0.9858038f    },
    {  1.0f,  -0.018928295f  },
    {  2.0f,  -0.03785659f   },
};
