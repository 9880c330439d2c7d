// SPDX-License-Identifier: GPL-3.0-or-later
//
// What a host's real-time checker sees of the built module: process() called
// through the SDK's interfaces on a thread of its own, standing in for the
// host's audio thread, with every heap call on that thread counted
// (HeapWatch). The framework's client runs around the plug-in's own code
// there, so this covers what the processor-level test cannot.

// Defines the interface IDs of every header below in this one file.
#define INIT_CLASS_IID

#include "tests/support/Vst3TestHost.h"
#include "tests/support/HeapWatch.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace Steinberg;
using namespace mirrowen::vst3host;

const std::string modulePath = modulePathIn (MIRROWEN_BUNDLE);
constexpr int32 announcedBlockSize = 512;

struct Call
{
    const char* description;
    int32 numSamples;
    bool withParameterChanges;
};

// Block sizes a host uses, one past what it announced, and a flush of
// parameter changes with no audio.
const Call calls[]
{
    { "a block of 1",                      1,    false },
    { "a block of 32",                     32,   false },
    { "a block of 441",                    441,  true  },
    { "the announced block",               512,  false },
    { "the announced block, with changes", 512,  true  },
    { "a block longer than announced",     4096, false },
    { "a longer block, with changes",      4096, true  },
    { "a flush of parameter changes",      0,    true  },
};

class ModuleRealtimeSafetyTest : public ::testing::TestWithParam<int32>
{
protected:
    void SetUp() override
    {
        ASSERT_EQ (module.load (modulePath), "");
        ASSERT_NE (mirrowen::heapwatch::watchModule (module.nativeHandle()), 0) << "no heap function among the module's imports";
        factory = module.getFactory();
        ASSERT_NE (factory, nullptr);
        ASSERT_EQ (plugin.insert (*factory, host), "");

        const auto layout = GetParam() == 2 ? Vst::SpeakerArr::kStereo : Vst::SpeakerArr::kMono;
        ASSERT_EQ (plugin.setArrangement (layout, layout), kResultTrue);
        ASSERT_EQ (plugin.startProcessing (announcedBlockSize), "");

        for (int32 index = 0; index < plugin.controller->getParameterCount(); ++index)
        {
            Vst::ParameterInfo info {};
            ASSERT_EQ (plugin.controller->getParameterInfo (index, info), kResultOk);
            parameterIds.push_back (info.id);
        }
    }

    void TearDown() override
    {
        EXPECT_EQ (plugin.remove(), "");
        factory = nullptr;
        EXPECT_EQ (module.unload(), "");
    }

    HostApplication host;
    Module module;
    IPtr<IPluginFactory> factory;
    PluginInstance plugin;
    std::vector<Vst::ParamID> parameterIds;
};

TEST_P (ModuleRealtimeSafetyTest, processMakesNoHeapCallOnTheAudioThread)
{
    const auto numChannels = GetParam();
    std::vector<std::vector<float>> inputs, outputs;
    std::vector<float*> inputPointers, outputPointers;

    for (int32 channel = 0; channel < numChannels; ++channel)
    {
        inputs.emplace_back (4096, 0.5f);
        outputs.emplace_back (4096, 0.0f);
        inputPointers.push_back (inputs.back().data());
        outputPointers.push_back (outputs.back().data());
    }

    // Everything the host side needs is made here, before the audio thread runs.
    std::vector<ParameterChanges> changes (std::size (calls));

    for (size_t i = 0; i < std::size (calls); ++i)
        if (calls[i].withParameterChanges)
            for (const auto id : parameterIds)
                changes[i].add (id, (double) (i + 1) / (double) (std::size (calls) + 1));

    std::vector<mirrowen::heapwatch::HeapCalls> seen (std::size (calls));
    std::vector<tresult> results (std::size (calls));

    std::thread audioThread ([&]
    {
        for (size_t i = 0; i < std::size (calls); ++i)
        {
            auto* parameterChanges = calls[i].withParameterChanges ? &changes[i] : nullptr;

            mirrowen::heapwatch::start();
            results[i] = calls[i].numSamples > 0
                ? processBlock (*plugin.processor, inputPointers.data(), outputPointers.data(),
                                numChannels, calls[i].numSamples, parameterChanges)
                : flushParameters (*plugin.processor, *parameterChanges);
            seen[i] = mirrowen::heapwatch::stop();
        }
    });

    audioThread.join();

    for (size_t i = 0; i < std::size (calls); ++i)
    {
        EXPECT_EQ (results[i], kResultOk) << calls[i].description;
        EXPECT_EQ (seen[i].total(), 0)
            << calls[i].description << ": " << seen[i].allocations << " allocations, " << seen[i].releases
            << " releases, the first " << (seen[i].first != nullptr ? seen[i].first : "") << " of "
            << seen[i].firstBytes << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P (MonoAndStereo, ModuleRealtimeSafetyTest, ::testing::Values (1, 2),
                          [] (const auto& info) { return info.param == 2 ? std::string ("stereo") : std::string ("mono"); });

} // namespace
