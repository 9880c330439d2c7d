// SPDX-License-Identifier: GPL-3.0-or-later
#include "PlotWindow.h"

#include <cmath>

void PeakFinder::add (const juce::AudioBuffer<float>& block)
{
    // Sample by sample, so that of equal peaks the earliest is kept, on
    // whichever channel.
    for (int i = 0; i < block.getNumSamples(); ++i)
    {
        for (int channel = 0; channel < block.getNumChannels(); ++channel)
        {
            const auto magnitude = std::abs (block.getSample (channel, i));

            if (std::isfinite (magnitude) && magnitude > peakMagnitude)
            {
                peakMagnitude = magnitude;
                peakPosition = position + i;
            }
        }
    }

    position += block.getNumSamples();
}

juce::int64 centreWindowOn (juce::int64 sample, juce::int64 windowLength, juce::int64 sourceLength)
{
    return juce::jlimit ((juce::int64) 0, juce::jmax ((juce::int64) 0, sourceLength - windowLength), sample - windowLength / 2);
}
