// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <optional>

//==============================================================================
// The plug-in's four parameters as the command line knows them, in the order
// the plug-in lists them. Ranges are the plug-in's own, in its own units.
struct RenderParameter
{
    const char* option;
    const char* name;
    const char* unit;
    float minValue;
    float maxValue;
    float defaultValue;
};

constexpr std::array<RenderParameter, 4> renderParameters
{{
    { "--drive",  "Drive",  "dB",   0.0f,  36.0f,  12.0f },
    { "--bias",   "Bias",   "",    -1.0f,   1.0f,   0.0f },
    { "--mix",    "Mix",    "%",    0.0f, 100.0f, 100.0f },
    { "--output", "Output", "dB", -36.0f,  12.0f,   0.0f }
}};

constexpr int minBlockSize = 1;
constexpr int maxBlockSize = 65536;

//==============================================================================
struct RenderOptions
{
    juce::String inputPath;             // empty: render the built-in demo
    juce::String outputPath;
    std::array<std::optional<float>, renderParameters.size()> parameterValues;
    int blockSize = 512;
    int bitsPerSample = 32;
    juce::String stateFile;
    juce::String saveStateFile;
    juce::String plotFile;
    juce::String spectrumFile;
    juce::String pluginPath;
    bool showHelp = false;
};

// Fills options from the arguments (without the program name). A failure
// carries a one-line message that names the argument at fault.
juce::Result parseOptions (const juce::StringArray& arguments, RenderOptions& options);

juce::String getHelpText();

// "12 dB", "0", "100 %": a value as the help, the plot and the summary show it.
juce::String formatParameter (const RenderParameter& parameter, float value);
