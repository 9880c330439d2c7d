// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

//==============================================================================
// The built-in demo, so that the first run needs no audio file: a sine sweep
// that grows from clean to deeply folded, then a strummed, plucked chord.
// Always the same samples.
struct Demo
{
    static constexpr double sampleRate = 48000.0;
    static constexpr int numChannels = 2;
    static constexpr double lengthSeconds = 6.0;

    // Where the plot's waveform stretch is taken: mid-sweep, where a few
    // cycles of a 220 Hz tone fold clearly.
    static constexpr double showcaseSeconds = 1.5;

    static juce::AudioBuffer<float> create();
};
