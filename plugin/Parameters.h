// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace
{

//==============================================================================
// The plug-in's four parameters, in the order the host lists them and the
// editor shows them. Values are in each parameter's own unit.
struct ParameterSpec
{
    const char* id;
    const char* name;
    const char* unit;
    float minValue;
    float maxValue;
    float defaultValue;
};

// Drive's ID is "gain": saved projects, automation and the editor know it by
// that ID, so it stays even though the display name differs.
constexpr ParameterSpec parameterSpecs[]
{
    { "gain",   "Drive",  "dB",   0.0f,  36.0f,  12.0f },
    { "bias",   "Bias",   "",    -1.0f,   1.0f,   0.0f },
    { "mix",    "Mix",    "%",    0.0f, 100.0f, 100.0f },
    { "output", "Output", "dB", -36.0f,  12.0f,   0.0f }
};

constexpr int numParameters = (int) std::size (parameterSpecs);

enum ParameterIndex { driveIndex, biasIndex, mixIndex, outputIndex };

inline juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& parameter : parameterSpecs)
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { parameter.id, 1 },
                                                                 parameter.name,
                                                                 juce::NormalisableRange<float> (parameter.minValue, parameter.maxValue),
                                                                 parameter.defaultValue,
                                                                 juce::AudioParameterFloatAttributes().withLabel (parameter.unit)));

    return layout;
}

} // namespace
