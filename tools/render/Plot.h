// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

#include "HostedMirrowen.h"
#include "Render.h"
#include "Welch.h"

#include <vector>

//==============================================================================
// What the plot shows, all of it measured through the hosted plug-in.
struct PlotData
{
    juce::String settings;                      // "Drive 12 dB, Bias 0, ..."
    juce::String sourceName;

    std::vector<float> curveInput, curveOutput; // the transfer curve, first channel

    double windowStartSeconds = 0.0;
    double sampleRate = 48000.0;
    bool isStereo = false;                      // the waveforms show the left channel only
    std::vector<float> windowInput, windowOutput;

    Spectra spectra;                            // averaged over the whole render
};

// Runs a ramp and the chosen stretch of the source through the plug-in.
PlotData measurePlot (RenderSource& source, HostedMirrowen& plugin, juce::int64 windowStart);

juce::Image drawPlot (const PlotData& data);

// The picture as PNG bytes.
juce::MemoryBlock encodePng (const juce::Image& image);
