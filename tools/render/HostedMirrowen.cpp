// SPDX-License-Identifier: GPL-3.0-or-later
#include "HostedMirrowen.h"

namespace
{

// Loads the plug-in bundle, feeds it audio block by block and converts between plain parameter
// values and the normalised 0 to 1 values a host exchanges with it. load hands back an object only
// once the instance, its layout and its parameters have all been obtained, so the other methods
// use them without null checks. Restored state and parameter changes come before prepare, which
// delivers them, and process comes last.
juce::AudioProcessor::BusesLayout makeLayout (int numChannels)
{
    const auto set = juce::AudioChannelSet::canonicalChannelSet (numChannels);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    return layout;
}

// Returns the first exact match, or null, which load turns into an error. The pointer belongs to
// the instance and must not outlive it.
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (100) == name)
            return parameter;

    return nullptr;
}

std::unique_ptr<juce::PluginDescription> describeBundle (juce::VST3PluginFormat& format, const juce::File& bundle,
                                                         juce::String& error)
{
    // A VST3 bundle may be a directory, so this accepts more than a plain file.
    if (! bundle.exists())
    {
        error = "no plug-in at " + bundle.getFullPathName() + " (build it, or pass --plugin PATH)";
        return {};
    }

    juce::OwnedArray<juce::PluginDescription> descriptions;
    format.findAllTypesForFile (descriptions, bundle.getFullPathName());

    // The match is copied because the array deletes its descriptions on return.
    for (auto* description : descriptions)
        if (description->name == "Mirrowen")
            return std::make_unique<juce::PluginDescription> (*description);

    error = bundle.getFullPathName() + (descriptions.isEmpty() ? " is not a VST3 plug-in that can be loaded"
                                                               : " does not contain Mirrowen");
    return {};
}

} // namespace

//==============================================================================
HostedMirrowen::HostedMirrowen (std::unique_ptr<juce::AudioPluginInstance> instanceToUse, double rate, int size)
    : instance (std::move (instanceToUse)), sampleRate (rate), blockSize (size)
{
}

std::unique_ptr<HostedMirrowen> HostedMirrowen::load (const juce::File& bundle, double sampleRate,
                                                      int numChannels, int blockSize, juce::String& error)
{
    juce::VST3PluginFormat format;
    const auto description = describeBundle (format, bundle, error);

    if (description == nullptr)
        return {};

    juce::String instanceError;
    auto instance = format.createInstanceFromDescription (*description, sampleRate, blockSize, instanceError);

    if (instance == nullptr)
    {
        error = "cannot load " + bundle.getFullPathName() + ": " + instanceError;
        return {};
    }

    // The layout is settled before prepare activates the plug-in.
    if (! instance->setBusesLayout (makeLayout (numChannels)))
    {
        error = "the plug-in refuses " + juce::String (numChannels) + " channels in and out";
        return {};
    }

    // Plain (non-realtime) processing, as a host bounces a track to disk.
    instance->setNonRealtime (true);

    // The constructor is private, so std::make_unique cannot call it.
    std::unique_ptr<HostedMirrowen> hosted (new HostedMirrowen (std::move (instance), sampleRate, blockSize));

    // Slot i here matches entry i of renderParameters, which lets setParameter and getParameter
    // share one index.
    for (size_t i = 0; i < renderParameters.size(); ++i)
    {
        hosted->parameters[i] = findParameter (*hosted->instance, renderParameters[i].name);

        if (hosted->parameters[i] == nullptr)
        {
            error = bundle.getFullPathName() + " has no parameter \"" + renderParameters[i].name + "\"";
            return {};
        }
    }

    return hosted;
}

//==============================================================================
juce::Result HostedMirrowen::restoreState (const juce::MemoryBlock& state)
{
    // A host-side state is the hosting format's envelope around the module's
    // own component and controller states; anything else would be ignored
    // silently by the module, so say so instead.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());

    // Data without JUCE's binary XML header gives null. On failure the plug-in keeps its current
    // settings.
    if (xml == nullptr || ! xml->hasTagName ("VST3PluginState"))
        return juce::Result::fail ("is not a settings file saved by mirrowen-render --save-state");

    // Success means the envelope was recognised, not that the module confirmed its contents.
    instance->setStateInformation (state.getData(), (int) state.getSize());
    return juce::Result::ok();
}

juce::MemoryBlock HostedMirrowen::saveState()
{
    juce::MemoryBlock state;
    instance->getStateInformation (state);
    return state;
}

void HostedMirrowen::setParameter (size_t index, float plainValue)
{
    // The scaling is linear: on a range of -12 to 12, a plain 6 becomes (6 + 12) / 24 = 0.75.
    // Nothing is clamped here.
    const auto& range = renderParameters[index];
    parameters[index]->setValueNotifyingHost ((plainValue - range.minValue) / (range.maxValue - range.minValue));
}

float HostedMirrowen::getParameter (size_t index) const
{
    const auto& parameter = renderParameters[index];
    // The inverse of setParameter: 0.75 on that range gives -12 + 24 * 0.75 = 6.
    return parameter.minValue + (parameter.maxValue - parameter.minValue) * parameters[index]->getValue();
}

juce::String HostedMirrowen::describeSettings() const
{
    juce::StringArray settings;

    for (size_t i = 0; i < renderParameters.size(); ++i)
        settings.add (juce::String (renderParameters[i].name) + " " + formatParameter (renderParameters[i], getParameter (i)));

    return settings.joinIntoString (", ");
}

//==============================================================================
void HostedMirrowen::prepare()
{
    // blockSize is a promise to the plug-in that process must not exceed.
    instance->prepareToPlay (sampleRate, blockSize);

    // An empty block delivers the parameter changes, so that settings saved
    // without any audio in between (an empty input) still hold them.
    juce::AudioBuffer<float> empty (instance->getTotalNumInputChannels(), 0);
    juce::MidiBuffer midi;
    instance->processBlock (empty, midi);
}

void HostedMirrowen::process (juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;

    // With a block size of 512, 1000 samples go through as 512 and then 488. The block size must
    // be positive, or start would not advance.
    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        const auto numSamples = juce::jmin (blockSize, buffer.getNumSamples() - start);
        // This buffer refers to the caller's memory from start onwards, so the plug-in's output
        // lands in place without a copy.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, numSamples);
        instance->processBlock (block, midi);
        // Events the plug-in left behind must not be fed into the next block.
        midi.clear();
    }
}
