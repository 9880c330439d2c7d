// SPDX-License-Identifier: GPL-3.0-or-later
//
// What a host's real-time checker sees of the built LV2 bundle: run() called
// through lilv on a thread of its own, standing in for the host's audio
// thread, with every heap call on that thread counted (HeapWatch). The
// framework's LV2 client reads the control ports, slices long blocks and
// writes its atom output there, around the plug-in's own code.
#include "tests/support/Lv2TestHost.h"
#include "tests/support/HeapWatch.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace mirrowen::lv2host;

constexpr int32_t announcedBlockLength = 512;
constexpr uint32_t longestBlock = 4096;

struct Call
{
    const char* description;
    uint32_t numSamples;
    bool moveParameters;   // every parameter port to a value of its own for this call
    float enabled;
    bool afterRestore = false;   // a state restored before the call, which the atom output reports
};

// From the instance's first block, which is also its first parameter change,
// through the sizes a host uses up to the announced maximum and past it, with
// the ports moved, the plug-in switched off and on, and a state restored.
const std::vector<Call> calls
{
    { "the first block, with changes",         1,            true,  1.0f },
    { "a block of 1",                          1,            false, 1.0f },
    { "a block of 32",                         32,           false, 1.0f },
    { "a block of 441, with changes",          441,          true,  1.0f },
    { "the announced block",                   512,          false, 1.0f },
    { "the announced block, with changes",     512,          true,  1.0f },
    { "switched off",                          512,          false, 0.0f },
    { "switched off, with changes",            64,           true,  0.0f },
    { "switched on again",                     64,           false, 1.0f },
    { "a block longer than announced",         longestBlock, false, 1.0f },
    { "a longer block, with changes",          longestBlock, true,  1.0f },
    { "the first block after a restore",       512,          false, 1.0f, true },
};

// With the atom ports left unconnected, as control-port hosts do, and connected.
class Lv2RealtimeSafetyTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        ASSERT_EQ (world.load (MIRROWEN_LV2_BUNDLE), "");
        ASSERT_EQ (plugin.instantiate ({ true, true, true, announcedBlockLength, true }), "");

        for (int channel = 0; channel < 2; ++channel)
        {
            inputs[channel].assign (longestBlock, 0.5f);
            outputs[channel].assign (longestBlock, 0.0f);
            inputPointers[channel] = inputs[channel].data();
            outputPointers[channel] = outputs[channel].data();
        }

        plugin.connectAudio (inputPointers, outputPointers);

        if (GetParam())
            plugin.connectAtomPorts();

        plugin.activate();
    }

    UridMap urids;
    World world;
    Instance plugin { world, urids };
    std::vector<float> inputs[2], outputs[2];
    const float* inputPointers[2] {};
    float* outputPointers[2] {};
};

TEST_P (Lv2RealtimeSafetyTest, runMakesNoHeapCallOnTheAudioThread)
{
    std::vector<mirrowen::heapwatch::HeapCalls> seen (calls.size());

    PropertyStore state;
    ASSERT_EQ (plugin.save (state), LV2_STATE_SUCCESS);

    std::thread audioThread ([&]
    {
        for (size_t i = 0; i < calls.size(); ++i)
        {
            const auto& call = calls[i];

            // As a host does between blocks: its own values, into its own ports.
            if (call.moveParameters)
                for (const auto* symbol : parameterSymbols)
                    plugin.control (symbol) += 0.25f * (float) (i + 1);

            plugin.control ("enabled") = call.enabled;

            if (call.afterRestore)
                plugin.restore (state);

            mirrowen::heapwatch::start();
            plugin.run (call.numSamples);
            seen[i] = mirrowen::heapwatch::stop();
        }
    });

    audioThread.join();

    for (size_t i = 0; i < calls.size(); ++i)
    {
        EXPECT_EQ (seen[i].total(), 0)
            << calls[i].description << ": " << seen[i].allocations << " allocations, " << seen[i].releases
            << " releases, the first " << (seen[i].first != nullptr ? seen[i].first : "") << " of "
            << seen[i].firstBytes << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P (AtomPorts, Lv2RealtimeSafetyTest, ::testing::Values (false, true),
                          [] (const auto& info) { return info.param ? std::string ("connected") : std::string ("unconnected"); });

} // namespace
