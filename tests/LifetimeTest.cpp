// SPDX-License-Identifier: GPL-3.0-or-later
// Hosts create, reload and destroy instances all day. Each cycle here makes
// an instance, restores the state the previous one saved, plays a block,
// saves, and destroys it; the heap in use must not grow from cycle to cycle.
//
// Built twice: linked with the plug-in's code, reaching it through
// createPluginFilter and opening the editor in every cycle; and as a host
// test (MIRROWEN_BUNDLE defined), loading the built module through JUCE's
// VST3 hosting, where there is no display for the editor.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "ReferenceFold.h"
#include "support/FloatBits.h"
#include "support/MessageLoop.h"

#include <malloc.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <vector>

#ifndef MIRROWEN_BUNDLE
 #include "PluginUnderTest.h"
#endif

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int numParameters = 4;

struct Range
{
    const char* name;
    float minValue, maxValue;
};

const Range ranges[numParameters] { { "Drive", 0.0f, 36.0f }, { "Bias", -1.0f, 1.0f },
                                    { "Mix", 0.0f, 100.0f }, { "Output", -36.0f, 12.0f } };

// Grid values, so that normalised and plain values convert exactly.
float normalisedValueFor (int cycle, int parameter)   { return (float) ((5 * cycle + 3 * parameter + 1) % 17) / 16.0f; }

float plainValue (int parameter, float normalised)
{
    const auto& range = ranges[parameter];
    return range.minValue + (range.maxValue - range.minValue) * normalised;
}

// A sanitizer's allocator stands in for glibc's, and glibc's figures then
// say nothing about the plug-in.
#if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
 #define MIRROWEN_HEAP_MEASURABLE 0
#elif defined (__has_feature)
 #if __has_feature (address_sanitizer) || __has_feature (thread_sanitizer)
  #define MIRROWEN_HEAP_MEASURABLE 0
 #endif
#endif

#ifndef MIRROWEN_HEAP_MEASURABLE
 #define MIRROWEN_HEAP_MEASURABLE 1
#endif

// Bytes the allocator has handed out and not had back, mmapped blocks
// included; zero where that cannot be measured.
//
// glibc counts the small blocks a thread keeps cached for reuse (up to seven
// of each size) as in use, and that cache fills at random as the cycles run.
// Filling it to the brim first makes it weigh the same at every measurement.
size_t heapInUse()
{
   #if MIRROWEN_HEAP_MEASURABLE
    std::vector<void*> blocks;

    for (size_t size = 8; size <= 1100; size += 8)
        for (int i = 0; i < 16; ++i)
            blocks.push_back (std::malloc (size));

    for (auto* block : blocks)
        std::free (block);

    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
   #else
    return 0;
   #endif
}

// What a host's message loop does between two user actions.
void runPendingMessages()
{
    mirrowen::dispatchPendingMessages (1000);
}

// Plays a ramp over the fold's range in both channels and compares each
// output sample, bit for bit, with the reference fold of the given values.
::testing::AssertionResult playsTheFoldOf (juce::AudioProcessor& processor, const std::array<float, numParameters>& plain)
{
    juce::AudioBuffer<float> buffer (2, blockSize);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (channel, i, -2.5f + 5.0f * (float) i / (float) blockSize);

    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    const juce::ScopedNoDenormals noDenormals;
    const ReferenceFold fold (plain[0], plain[1], plain[2], plain[3]);

    for (int channel = 0; channel < 2; ++channel)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const auto input = -2.5f + 5.0f * (float) i / (float) blockSize;
            const auto expected = fold.process (input);
            const auto actual = buffer.getSample (channel, i);

            if (bitsOf (expected) != bitsOf (actual))
                return ::testing::AssertionFailure() << "channel " << channel << ", input " << describe (input)
                                                     << ": expected " << describe (expected) << ", got " << describe (actual);
        }
    }

    return ::testing::AssertionSuccess();
}

struct HeapGrowth
{
    size_t afterWarmUp = 0, atEnd = 0;

    bool measurable() const         { return afterWarmUp != 0 && atEnd != 0; }
    long long bytes() const         { return (long long) atEnd - (long long) afterWarmUp; }
};

// Runs the cycles; the first warmUpCycles fill the framework's caches and
// pools, whose one-off growth is not a leak.
HeapGrowth runCycles (int cycles, int warmUpCycles,
                      const std::function<std::unique_ptr<juce::AudioProcessor>()>& createInstance,
                      const std::function<void (juce::AudioProcessor&)>& betweenBlocks)
{
    HeapGrowth growth;
    juce::MemoryBlock state;
    std::array<float, numParameters> saved {};

    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        {
            auto instance = createInstance();

            if (instance == nullptr)
            {
                ADD_FAILURE() << "cycle " << cycle << ": no instance";
                return growth;
            }

            const auto& parameters = instance->getParameters();

            if (parameters.size() < numParameters)
            {
                ADD_FAILURE() << "cycle " << cycle << ": " << parameters.size() << " parameters";
                return growth;
            }

            instance->setRateAndBufferSizeDetails (sampleRate, blockSize);
            instance->prepareToPlay (sampleRate, blockSize);

            if (cycle > 0)
            {
                instance->setStateInformation (state.getData(), (int) state.getSize());

                for (int i = 0; i < numParameters; ++i)
                    EXPECT_TRUE (sameBits (saved[(size_t) i], parameters[i]->getValue()))
                        << "cycle " << cycle << ": " << ranges[i].name << " restored from the previous instance's save";
            }

            std::array<float, numParameters> plain {};

            for (int i = 0; i < numParameters; ++i)
            {
                saved[(size_t) i] = normalisedValueFor (cycle, i);
                parameters[i]->setValueNotifyingHost (saved[(size_t) i]);
                plain[(size_t) i] = plainValue (i, saved[(size_t) i]);
            }

            EXPECT_TRUE (playsTheFoldOf (*instance, plain)) << "cycle " << cycle;
            betweenBlocks (*instance);
            EXPECT_TRUE (playsTheFoldOf (*instance, plain)) << "cycle " << cycle << ", second block";

            state.reset();
            instance->getStateInformation (state);
            instance->releaseResources();
        }

        runPendingMessages();

        if (cycle + 1 == warmUpCycles)
            growth.afterWarmUp = heapInUse();
    }

    growth.atEnd = heapInUse();
    return growth;
}

void reportAndCheck (const char* what, int cycles, int warmUpCycles, const HeapGrowth& growth)
{
    // Well above what the allocator's bookkeeping moves (a few hundred bytes
    // to a few kilobytes over hundreds of cycles), well below an instance or
    // an editor left behind even once every ten cycles.
    constexpr long long allowedGrowth = 16 * 1024;

    if (! growth.measurable())
    {
        std::cout << what << ": " << cycles << " cycles; heap in use not measurable with this allocator" << std::endl;
        return;
    }

    std::cout << what << ": " << cycles << " cycles; heap in use " << growth.afterWarmUp << " bytes after "
              << warmUpCycles << ", " << growth.atEnd << " after " << cycles << ", growth " << growth.bytes()
              << " bytes" << std::endl;

    EXPECT_LT (growth.bytes(), allowedGrowth)
        << "heap grew from " << growth.afterWarmUp << " to " << growth.atEnd << " bytes over "
        << cycles - warmUpCycles << " cycles";
}

} // namespace

//==============================================================================
#ifndef MIRROWEN_BUNDLE

TEST (Lifetime, instancesWithEditorAndStateComeAndGoWithoutGrowingTheHeap)
{
    constexpr int cycles = 500, warmUpCycles = 20;

    const auto growth = runCycles (cycles, warmUpCycles, [] { return createMirrowen(); },
                                   [] (juce::AudioProcessor& processor)
                                   {
                                       std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
                                       ASSERT_NE (editor, nullptr);
                                       processor.editorBeingDeleted (editor.get());
                                   });

    reportAndCheck ("lifetime (processor)", cycles, warmUpCycles, growth);
}

#else

TEST (ModuleLifetime, hostedInstancesComeAndGoWithoutGrowingTheHeap)
{
    constexpr int cycles = 100, warmUpCycles = 20;

    ASSERT_TRUE (juce::File (MIRROWEN_BUNDLE).exists()) << "no bundle at " << MIRROWEN_BUNDLE;

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
    format.findAllTypesForFile (descriptions, MIRROWEN_BUNDLE);
    ASSERT_EQ (descriptions.size(), 1) << "plug-ins found in " << MIRROWEN_BUNDLE;

    const auto createInstance = [&]
    {
        juce::String error;
        std::unique_ptr<juce::AudioProcessor> instance (format.createInstanceFromDescription (*descriptions.getFirst(),
                                                                                             sampleRate, blockSize, error));
        EXPECT_NE (instance, nullptr) << "creating the instance failed: " << error.toStdString();
        return instance;
    };

    const auto growth = runCycles (cycles, warmUpCycles, createInstance, [] (juce::AudioProcessor&) {});

    reportAndCheck ("lifetime (module)", cycles, warmUpCycles, growth);
}

#endif
