// SPDX-License-Identifier: GPL-3.0-or-later
// What the processor answers the host before any audio flows: its name,
// programs, tail, MIDI, buses and the channel layouts it accepts.
#include "PluginUnderTest.h"

using juce::AudioChannelSet;

TEST (ProcessorShell, answersWithItsFixedIdentity)
{
    auto processor = createMirrowen();

    EXPECT_EQ (processor->getName(), "Mirrowen");
    EXPECT_EQ (processor->getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor->acceptsMidi());
    EXPECT_FALSE (processor->producesMidi());
    EXPECT_FALSE (processor->isMidiEffect());
    EXPECT_FALSE (processor->supportsDoublePrecisionProcessing());
    EXPECT_EQ (processor->getLatencySamples(), 0);
    EXPECT_EQ (processor->getBypassParameter(), nullptr);
}

TEST (ProcessorShell, everyCallMakesAnIndependentInstance)
{
    auto first = createMirrowen();
    auto second = createMirrowen();

    ASSERT_NE (first.get(), second.get());
    setPlainValue (*first, 0, 30.0f);

    EXPECT_FLOAT_EQ (cellValue (*first, 0), 30.0f);
    EXPECT_FLOAT_EQ (cellValue (*second, 0), 12.0f);
}

TEST (ProcessorShell, hasOneProgramThatHostCallsCannotChange)
{
    auto processor = createMirrowen();

    EXPECT_EQ (processor->getNumPrograms(), 1);
    EXPECT_EQ (processor->getCurrentProgram(), 0);

    for (auto index : { 3, -1, 0, 1000 })
    {
        processor->setCurrentProgram (index);
        processor->changeProgramName (index, "Renamed");
        EXPECT_EQ (processor->getCurrentProgram(), 0) << "after setCurrentProgram (" << index << ")";
        EXPECT_EQ (processor->getProgramName (index), juce::String()) << "program " << index;
    }
}

TEST (ProcessorShell, startsWithStereoInputAndOutputBuses)
{
    auto processor = createMirrowen();

    ASSERT_EQ (processor->getBusCount (true), 1);
    ASSERT_EQ (processor->getBusCount (false), 1);
    EXPECT_EQ (processor->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (processor->getMainBusNumOutputChannels(), 2);
    EXPECT_TRUE (processor->getBus (true, 0)->isEnabled());
    EXPECT_TRUE (processor->getBus (false, 0)->isEnabled());
    EXPECT_FALSE (processor->canAddBus (true));
    EXPECT_FALSE (processor->canRemoveBus (false));
}

//==============================================================================
struct LayoutCase
{
    const char* description;
    AudioChannelSet input, output;
    bool accepted;
};

static AudioChannelSet discreteSingle()
{
    return AudioChannelSet::discreteChannels (1);
}

TEST (ProcessorShell, acceptsOnlyMonoToMonoAndStereoToStereo)
{
    const LayoutCase cases[]
    {
        { "stereo to stereo",           AudioChannelSet::stereo(),        AudioChannelSet::stereo(),        true  },
        { "mono to mono",               AudioChannelSet::mono(),          AudioChannelSet::mono(),          true  },
        { "mono to stereo",             AudioChannelSet::mono(),          AudioChannelSet::stereo(),        false },
        { "stereo to mono",             AudioChannelSet::stereo(),        AudioChannelSet::mono(),          false },
        { "disabled input",             AudioChannelSet::disabled(),      AudioChannelSet::stereo(),        false },
        { "disabled output",            AudioChannelSet::stereo(),        AudioChannelSet::disabled(),      false },
        { "one discrete channel",       discreteSingle(),                 discreteSingle(),                 false },
        { "left, centre, right",        AudioChannelSet::createLCR(),     AudioChannelSet::createLCR(),     false },
        { "quadraphonic",               AudioChannelSet::quadraphonic(),  AudioChannelSet::quadraphonic(),  false },
    };

    auto processor = createMirrowen();

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);

        EXPECT_EQ (processor->checkBusesLayoutSupported (layout), c.accepted) << c.description;
    }
}

TEST (ProcessorShell, refusesLayoutsWithoutMainBuses)
{
    auto processor = createMirrowen();
    juce::AudioProcessor::BusesLayout noBuses;

    juce::AudioProcessor::BusesLayout inputOnly;
    inputOnly.inputBuses.add (AudioChannelSet::stereo());

    EXPECT_FALSE (processor->checkBusesLayoutSupported (noBuses));
    EXPECT_FALSE (processor->checkBusesLayoutSupported (inputOnly));
}

TEST (ProcessorShell, keepsItsLayoutWhenARequestIsRefused)
{
    auto processor = createMirrowen();

    juce::AudioProcessor::BusesLayout monoToStereo;
    monoToStereo.inputBuses.add (AudioChannelSet::mono());
    monoToStereo.outputBuses.add (AudioChannelSet::stereo());

    EXPECT_FALSE (processor->setBusesLayout (monoToStereo));
    EXPECT_EQ (processor->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (processor->getMainBusNumOutputChannels(), 2);

    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (AudioChannelSet::mono());
    mono.outputBuses.add (AudioChannelSet::mono());

    EXPECT_TRUE (processor->setBusesLayout (mono));
    EXPECT_EQ (processor->getTotalNumInputChannels(), 1);
    EXPECT_EQ (processor->getTotalNumOutputChannels(), 1);
}
