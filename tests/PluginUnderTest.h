// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include "support/FloatBits.h"

#include <cstring>
#include <vector>

// createPluginFilter is the plug-in's factory function, as the VST3 client
// calls it; JUCE declares it.
inline std::unique_ptr<juce::AudioProcessor> createMirrowen()
{
    return std::unique_ptr<juce::AudioProcessor> (createPluginFilter());
}

inline juce::RangedAudioParameter& parameterAt (juce::AudioProcessor& processor, int index)
{
    return *dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[index]);
}

// Sets a parameter the way a host does: through its normalised value.
inline void setPlainValue (juce::AudioProcessor& processor, int index, float plainValue)
{
    auto& parameter = parameterAt (processor, index);
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (plainValue));
}

// The value the processing sees after a host change: the state manager
// stores the parameter's normalised value mapped back to its range.
inline float cellValue (juce::AudioProcessor& processor, int index)
{
    auto& parameter = parameterAt (processor, index);
    return parameter.convertFrom0to1 (parameter.getValue());
}

// Runs one block through the processor with every channel holding a copy of
// the input, and returns the channels.
inline std::vector<std::vector<float>> processChannels (juce::AudioProcessor& processor,
                                                        const std::vector<float>& input,
                                                        int numChannels)
{
    juce::AudioBuffer<float> buffer (numChannels, (int) input.size());

    for (int channel = 0; channel < numChannels; ++channel)
        std::copy (input.begin(), input.end(), buffer.getWritePointer (channel));

    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    std::vector<std::vector<float>> output;

    for (int channel = 0; channel < numChannels; ++channel)
        output.emplace_back (buffer.getReadPointer (channel), buffer.getReadPointer (channel) + input.size());

    return output;
}
