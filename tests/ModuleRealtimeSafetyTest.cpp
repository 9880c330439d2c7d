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

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace Steinberg;
using namespace mirrowen::vst3host;

const std::string modulePath = modulePathIn (MIRROWEN_BUNDLE);
constexpr int32 announcedBlockSize = 512;

// What a call sends besides audio.
enum class Changes
{
    none,
    foldParameters,   // Drive, Bias, Mix and Output, to a value of their own for each call
    bypassOn,
    bypassOff
};

struct Call
{
    const char* description;
    int32 numSamples;   // 0: a flush of parameter changes with no audio
    Changes changes;
};

// Block sizes a host uses, one past what it announced, and a flush of
// parameter changes with no audio, all of them folded.
const std::vector<Call> foldCalls
{
    { "a block of 1",                      1,    Changes::none           },
    { "a block of 32",                     32,   Changes::none           },
    { "a block of 441",                    441,  Changes::foldParameters },
    { "the announced block",               512,  Changes::none           },
    { "the announced block, with changes", 512,  Changes::foldParameters },
    { "a block longer than announced",     4096, Changes::none           },
    { "a longer block, with changes",      4096, Changes::foldParameters },
    { "a flush of parameter changes",      0,    Changes::foldParameters },
};

// The insert bypassed and brought back, in blocks and in flushes, starting
// with the first call.
const std::vector<Call> bypassCalls
{
    { "bypassing in a block of 32",           32,   Changes::bypassOn       },
    { "a bypassed block of 1",                1,    Changes::none           },
    { "a bypassed announced block",           512,  Changes::none           },
    { "a bypassed block, with changes",       441,  Changes::foldParameters },
    { "a bypassed longer block",              4096, Changes::none           },
    { "bringing back in a longer block",      4096, Changes::bypassOff      },
    { "bypassing in a flush",                 0,    Changes::bypassOn       },
    { "a bypassed block after the flush",     512,  Changes::none           },
    { "bringing back in a flush",             0,    Changes::bypassOff      },
    { "a folded block after the flush",       32,   Changes::none           },
    { "bypassing in the announced block",     512,  Changes::bypassOn       },
};

constexpr float inputLevel = 0.5f;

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

            if ((info.flags & Vst::ParameterInfo::kIsBypass) != 0)
                bypassId = info.id;
            else
                foldParameterIds.push_back (info.id);
        }

        ASSERT_EQ (foldParameterIds.size(), 4u);
        ASSERT_NE (bypassId, Vst::kNoParamId) << "no bypass parameter";
    }

    void TearDown() override
    {
        EXPECT_EQ (plugin.remove(), "");
        factory = nullptr;
        EXPECT_EQ (module.unload(), "");
    }

    // Makes the calls in order on a thread of their own, standing in for the
    // host's audio thread, and expects no heap call in any of them. Each
    // block must also come out bypassed or folded as the changes so far say,
    // so that a case cannot drift onto the other path unnoticed.
    void expectNoHeapCalls (const std::vector<Call>& calls)
    {
        const auto numChannels = GetParam();
        std::vector<std::vector<float>> inputs, outputs;
        std::vector<float*> inputPointers, outputPointers;

        for (int32 channel = 0; channel < numChannels; ++channel)
        {
            inputs.emplace_back (4096, inputLevel);
            outputs.emplace_back (4096, 0.0f);
            inputPointers.push_back (inputs.back().data());
            outputPointers.push_back (outputs.back().data());
        }

        // Everything the host side needs is made here, before the audio thread runs.
        std::vector<ParameterChanges> changes (calls.size());

        for (size_t i = 0; i < calls.size(); ++i)
        {
            if (calls[i].changes == Changes::foldParameters)
                for (const auto id : foldParameterIds)
                    changes[i].add (id, (double) (i + 1) / (double) (calls.size() + 1));
            else if (calls[i].changes != Changes::none)
                changes[i].add (bypassId, calls[i].changes == Changes::bypassOn ? 1.0 : 0.0);
        }

        std::vector<mirrowen::heapwatch::HeapCalls> seen (calls.size());
        std::vector<tresult> results (calls.size());
        std::vector<int64_t> samplesPassedThrough (calls.size());

        std::thread audioThread ([&]
        {
            for (size_t i = 0; i < calls.size(); ++i)
            {
                const auto numSamples = calls[i].numSamples;
                auto* parameterChanges = calls[i].changes != Changes::none ? &changes[i] : nullptr;

                for (auto& output : outputs)
                    std::fill (output.begin(), output.end(), 0.0f);

                mirrowen::heapwatch::start();
                results[i] = numSamples > 0
                    ? processBlock (*plugin.processor, inputPointers.data(), outputPointers.data(),
                                    numChannels, numSamples, parameterChanges)
                    : flushParameters (*plugin.processor, *parameterChanges);
                seen[i] = mirrowen::heapwatch::stop();

                for (const auto& output : outputs)
                    samplesPassedThrough[i] += std::count (output.begin(), output.begin() + numSamples, inputLevel);
            }
        });

        audioThread.join();

        bool bypassed = false;

        for (size_t i = 0; i < calls.size(); ++i)
        {
            EXPECT_EQ (results[i], kResultOk) << calls[i].description;
            EXPECT_EQ (seen[i].total(), 0)
                << calls[i].description << ": " << seen[i].allocations << " allocations, " << seen[i].releases
                << " releases, the first " << (seen[i].first != nullptr ? seen[i].first : "") << " of "
                << seen[i].firstBytes << " bytes";

            if (calls[i].changes == Changes::bypassOn || calls[i].changes == Changes::bypassOff)
                bypassed = calls[i].changes == Changes::bypassOn;

            EXPECT_EQ (samplesPassedThrough[i], bypassed ? (int64_t) numChannels * calls[i].numSamples : 0)
                << calls[i].description << ": samples that came out as they went in, expected "
                << (bypassed ? "all (bypassed)" : "none (folded)");
        }
    }

    HostApplication host;
    Module module;
    IPtr<IPluginFactory> factory;
    PluginInstance plugin;
    std::vector<Vst::ParamID> foldParameterIds;
    Vst::ParamID bypassId = Vst::kNoParamId;
};

TEST_P (ModuleRealtimeSafetyTest, processMakesNoHeapCallOnTheAudioThread)
{
    expectNoHeapCalls (foldCalls);
}

TEST_P (ModuleRealtimeSafetyTest, bypassChangesMakeNoHeapCallOnTheAudioThread)
{
    expectNoHeapCalls (bypassCalls);
}

INSTANTIATE_TEST_SUITE_P (MonoAndStereo, ModuleRealtimeSafetyTest, ::testing::Values (1, 2),
                          [] (const auto& info) { return info.param == 2 ? std::string ("stereo") : std::string ("mono"); });

} // namespace
