// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "Options.h"

//==============================================================================
// One instance of the built Mirrowen.vst3, loaded through JUCE's VST3 hosting
// exactly as a JUCE-based DAW loads it: the renderer hears what a user hears.
class HostedMirrowen final
{
public:
    // Loads the bundle and gives it a mono or stereo layout to match the
    // audio. On failure returns null and says why in error.
    static std::unique_ptr<HostedMirrowen> load (const juce::File& bundle, double sampleRate,
                                                 int numChannels, int blockSize, juce::String& error);

    //==============================================================================
    // A blob from saveState, handed back as a host does when it reopens a project.
    juce::Result restoreState (const juce::MemoryBlock& state);
    juce::MemoryBlock saveState();

    // Values in the parameter's own unit, as listed in renderParameters.
    void setParameter (size_t index, float plainValue);
    float getParameter (size_t index) const;
    juce::String describeSettings() const;

    //==============================================================================
    // Starts processing; parameter changes made before reach the plug-in here.
    void prepare();

    // Folds the buffer in place, in blocks of at most the block size.
    void process (juce::AudioBuffer<float>& buffer);

    int getBlockSize() const noexcept   { return blockSize; }

private:
    HostedMirrowen (std::unique_ptr<juce::AudioPluginInstance>, double sampleRate, int blockSize);

    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::array<juce::AudioProcessorParameter*, renderParameters.size()> parameters {};
    double sampleRate;
    int blockSize;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HostedMirrowen)
};
