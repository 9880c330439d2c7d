// SPDX-License-Identifier: GPL-3.0-or-later
// Random blocks, as no host plays them but any host may: sizes from 0 to
// 4096, mono or stereo, buffers with more channels than inputs, parameters
// set through the host's normalised values (the ends of the range, and a few
// values no host should send), and samples that are NaN, infinite, huge,
// tiny or subnormal. Every block must match the reference fold of the values
// in the parameter cells bit for bit, stay finite and within +-8, and leave
// the channels beyond the inputs silent. The seed is fixed;
// MIRROWEN_RANDOM_SEED picks another.
#include "PluginUnderTest.h"
#include "ReferenceFold.h"

#include <array>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <random>
#include <sstream>

namespace
{
constexpr int numParameters = 4;
constexpr int maxBlockSize = 4096;
constexpr int numInstances = 300;

const char* const parameterNames[numParameters] { "Drive", "Bias", "Mix", "Output" };

uint32_t seedFromEnvironment()
{
    if (const auto* text = std::getenv ("MIRROWEN_RANDOM_SEED"))
        return (uint32_t) std::strtoul (text, nullptr, 0);

    return 0x4d697272;
}

class Random
{
public:
    explicit Random (uint32_t seed) : engine (seed) {}

    int between (int low, int high)     { return std::uniform_int_distribution<int> (low, high) (engine); }
    bool chance (double p)              { return std::bernoulli_distribution (p) (engine); }
    float uniform (float low, float high) { return std::uniform_real_distribution<float> (low, high) (engine); }
    uint32_t bits()                     { return (uint32_t) engine(); }

    float floatFromBits (uint32_t bits)
    {
        float value;
        std::memcpy (&value, &bits, sizeof (value));
        return value;
    }

    // Mostly ordinary audio, with every kind of float a broken source can send.
    float sample()
    {
        const auto sign = bits() & 0x80000000u;
        const auto roll = between (0, 99);

        if (roll < 3)   return floatFromBits (sign | 0x7f800000u | (1u + bits() % 0x7fffffu));  // NaN, any payload
        if (roll < 6)   return floatFromBits (sign | 0x7f800000u);                               // infinity
        if (roll < 10)  return floatFromBits (sign | (uint32_t) between (0x447a0000, 0x7f7fffff)); // 1000 to FLT_MAX
        if (roll < 11)  return floatFromBits (sign | 0x7f7fffffu);                               // FLT_MAX
        if (roll < 14)  return floatFromBits (sign | (uint32_t) between (0x00800000, 0x1e3ce508)); // FLT_MIN to 1e-20
        if (roll < 18)  return floatFromBits (sign | (1u + bits() % 0x7fffffu));                 // subnormal
        if (roll < 21)  return floatFromBits (sign);                                             // signed zero
        return uniform (-4.0f, 4.0f);
    }

    // A host's normalised value: the two ends often, and now and then one
    // outside [0, 1] or not finite at all.
    float normalisedValue()
    {
        const auto roll = between (0, 99);

        if (roll < 15)  return 0.0f;
        if (roll < 30)  return 1.0f;

        if (roll < 38)
        {
            const float strange[] { -0.25f, 1.5f, std::numeric_limits<float>::quiet_NaN(),
                                    std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                    std::numeric_limits<float>::denorm_min() };
            return strange[between (0, (int) std::size (strange) - 1)];
        }

        return uniform (0.0f, 1.0f);
    }

    int blockSize()
    {
        const auto roll = between (0, 99);

        if (roll < 8)   return 0;
        if (roll < 16)  return 1;
        if (roll < 36)  return between (2, 16);
        if (roll < 90)  return between (17, maxBlockSize - 1);
        return maxBlockSize;
    }

private:
    std::mt19937 engine;
};

juce::AudioProcessor::BusesLayout layoutOf (const juce::AudioChannelSet& set)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    return layout;
}

// The first few problems in full; the rest are only counted.
struct Problems
{
    void add (const std::string& text)
    {
        if (count++ < 8)
            report << text << "\n";
    }

    long long count = 0;
    std::ostringstream report;
};

} // namespace

//==============================================================================
TEST (RandomProcessing, randomBlocksMatchTheReferenceFoldAndLeaveExtraChannelsSilent)
{
    const auto seed = seedFromEnvironment();
    Random random (seed);
    Problems problems;
    long long blocks = 0, samples = 0, extraChannelSamples = 0;

    for (int instance = 0; instance < numInstances; ++instance)
    {
        auto processor = createMirrowen();
        ASSERT_NE (processor, nullptr);

        const double sampleRates[] { 44100.0, 48000.0, 96000.0 };
        const auto sampleRate = sampleRates[random.between (0, 2)];
        const auto numBlocks = random.between (1, 30);

        for (int block = 0; block < numBlocks; ++block)
        {
            // Layout changes only while inactive, as the host makes them.
            if (block == 0 || random.chance (0.1))
            {
                const auto set = random.chance (0.5) ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();

                processor->releaseResources();
                ASSERT_TRUE (processor->setBusesLayout (layoutOf (set))) << set.getDescription();
                processor->setRateAndBufferSizeDetails (sampleRate, maxBlockSize);
                processor->prepareToPlay (sampleRate, maxBlockSize);
            }

            for (int i = 0; i < numParameters; ++i)
                if (random.chance (0.3))
                    parameterAt (*processor, i).setValueNotifyingHost (random.normalisedValue());

            const auto numInputs = processor->getTotalNumInputChannels();
            const auto numChannels = numInputs + (random.chance (0.3) ? random.between (1, 2) : 0);
            const auto numSamples = random.blockSize();

            juce::AudioBuffer<float> buffer (numChannels, numSamples);

            for (int channel = 0; channel < numChannels; ++channel)
                for (int i = 0; i < numSamples; ++i)
                    buffer.setSample (channel, i, random.sample());

            const juce::AudioBuffer<float> input (buffer);
            juce::MidiBuffer midi;
            processor->processBlock (buffer, midi);

            std::array<float, numParameters> cells;

            for (int i = 0; i < numParameters; ++i)
                cells[(size_t) i] = cellValue (*processor, i);

            const auto where = [&] (int channel, int i)
            {
                std::ostringstream text;
                text << "instance " << instance << ", block " << block << " (" << numSamples << " samples, "
                     << numInputs << " inputs, " << numChannels << " channels), channel " << channel
                     << ", sample " << i << ", input " << describe (input.getSample (channel, i)) << ", cells";

                for (int p = 0; p < numParameters; ++p)
                    text << " " << parameterNames[p] << " " << describe (cells[(size_t) p]);

                return text.str();
            };

            const juce::ScopedNoDenormals noDenormals;
            const ReferenceFold fold (cells[0], cells[1], cells[2], cells[3]);

            for (int channel = 0; channel < numChannels; ++channel)
            {
                for (int i = 0; i < numSamples; ++i)
                {
                    const auto actual = buffer.getSample (channel, i);
                    const auto expected = channel < numInputs ? fold.process (input.getSample (channel, i)) : 0.0f;

                    if (! (std::abs (actual) <= 8.0f))
                        problems.add (where (channel, i) + ": output " + describe (actual) + " not finite or beyond +-8");
                    else if (bitsOf (actual) != bitsOf (expected))
                        problems.add (where (channel, i) + ": expected " + describe (expected) + ", got " + describe (actual)
                                      + (channel < numInputs ? "" : " in a channel beyond the inputs"));
                }
            }

            ++blocks;
            samples += (long long) numChannels * numSamples;
            extraChannelSamples += (long long) (numChannels - numInputs) * numSamples;
        }
    }

    std::cout << "random processing: seed " << seed << ", " << numInstances << " instances, " << blocks << " blocks, "
              << samples << " samples (" << extraChannelSamples << " in channels beyond the inputs)" << std::endl;

    EXPECT_EQ (problems.count, 0) << problems.report.str();
}
