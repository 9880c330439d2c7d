// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

//==============================================================================
// Where the plot takes its stretch of a file's waveform: centred on the
// input's peak, its sample of largest magnitude on any channel, so that a
// drum hit shows the hit and not the quiet after it.
class PeakFinder final
{
public:
    PeakFinder() = default;

    // Blocks in the order they are played. A NaN or an infinity is no peak:
    // the plug-in hears it as silence, and the plot shows it as such.
    void add (const juce::AudioBuffer<float>& block);

    // The first sample at the largest magnitude; 0 for silence.
    juce::int64 getPeakPosition() const noexcept   { return peakPosition; }

private:
    juce::int64 position = 0, peakPosition = 0;
    float peakMagnitude = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PeakFinder)
};

// The first sample of a window of windowLength samples with the given
// sample at its centre, moved only as far as needed to lie inside a source
// of sourceLength samples (at its start, for a source shorter than it).
juce::int64 centreWindowOn (juce::int64 sample, juce::int64 windowLength, juce::int64 sourceLength);
