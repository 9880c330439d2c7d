// SPDX-License-Identifier: GPL-3.0-or-later
//
// What a host's real-time checker sees of the built CLAP module: process()
// and params.flush called through the CLAP headers on a thread of its own,
// standing in for the host's audio thread, with every heap call on that
// thread counted (HeapWatch). The wrapper runs around the plug-in's own code
// there, so this covers what the processor-level test cannot.
#include "tests/support/ClapTestHost.h"
#include "tests/support/HeapWatch.h"
#include "tests/support/StateBlobs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace mirrowen::claphost;

constexpr uint32_t announcedFrames = 512;

struct Call
{
    const char* description;
    uint32_t numFrames;   // 0: a params.flush with no audio
    bool changes;         // all four parameters to a value of their own for this call
};

// Block sizes from one frame to the announced maximum and past it, the
// parameters' first change in the very first call, and a flush.
const std::vector<Call> calls
{
    { "a block of 1, the first changes",   1,               true  },
    { "a block of 32",                     32,              false },
    { "a block of 441, with changes",      441,             true  },
    { "the announced block",               announcedFrames, false },
    { "the announced block, with changes", announcedFrames, true  },
    { "a block longer than announced",     4096,            true  },
    { "a flush of parameter changes",      0,               true  },
    { "a block after the flush",           64,              false },
};

TEST (ClapRealtimeSafety, processAndFlushMakeNoHeapCallOnTheAudioThread)
{
    Module module;
    ASSERT_EQ (module.load (MIRROWEN_CLAP), "");
    const auto* factory = module.getFactory();
    ASSERT_NE (factory, nullptr);

    Host host;
    Instance plugin;
    ASSERT_EQ (plugin.create (*factory, host, "com.tallowby.mirrowen"), "");
    ASSERT_TRUE (plugin.plugin->activate (plugin.plugin, 48000.0, 1, announcedFrames));
    plugin.active = true;

    const auto infos = plugin.parameterInfos();
    ASSERT_EQ (infos.size(), 4u);

    // A restore leaves the new values for the wrapper to send the host from
    // the audio thread, in the first call.
    ASSERT_TRUE (plugin.load (mirrowen::stateBlobWithValues ("30.0", "-0.25", "40.0", "-6.0")));

    // Everything the host side needs is made here, before the audio thread runs.
    std::vector<std::vector<float>> channels (2, std::vector<float> (4096, 0.5f));
    std::vector<float*> pointers { channels[0].data(), channels[1].data() };
    std::vector<ParameterEvents> events (calls.size());
    std::vector<OutputEvents> out (calls.size());

    for (size_t i = 0; i < calls.size(); ++i)
        if (calls[i].changes)
            for (const auto& info : infos)
                events[i].add (info.id, info.min_value + (info.max_value - info.min_value) * (double) (i + 1) / 16.0,
                               calls[i].numFrames / 2, info.cookie);

    std::vector<mirrowen::heapwatch::HeapCalls> seen (calls.size());
    std::vector<clap_process_status> results (calls.size(), CLAP_PROCESS_CONTINUE);
    std::vector<bool> finite (calls.size(), true);
    bool started = false;

    std::thread audioThread ([&]
    {
        host.setAudioThread (std::this_thread::get_id());
        started = plugin.plugin->start_processing (plugin.plugin);

        for (size_t i = 0; started && i < calls.size(); ++i)
        {
            mirrowen::heapwatch::start();

            if (calls[i].numFrames > 0)
                results[i] = processBlock (*plugin.plugin, pointers.data(), pointers.data(), 2, calls[i].numFrames,
                                           events[i].get(), out[i].get());
            else
                plugin.params->flush (plugin.plugin, events[i].get(), out[i].get());

            seen[i] = mirrowen::heapwatch::stop();

            for (const auto& channel : channels)
                for (uint32_t n = 0; n < calls[i].numFrames; ++n)
                    finite[i] = finite[i] && std::abs (channel[n]) <= 8.0f;
        }

        if (started)
            plugin.plugin->stop_processing (plugin.plugin);
    });

    audioThread.join();
    ASSERT_TRUE (started) << "start_processing refused on the audio thread";

    for (size_t i = 0; i < calls.size(); ++i)
    {
        EXPECT_EQ (results[i], CLAP_PROCESS_CONTINUE) << calls[i].description;
        EXPECT_TRUE (finite[i]) << calls[i].description << ": output not finite or beyond 8";
        EXPECT_EQ (seen[i].total(), 0)
            << calls[i].description << ": " << seen[i].allocations << " allocations, " << seen[i].releases
            << " releases, the first " << (seen[i].first != nullptr ? seen[i].first : "") << " of "
            << seen[i].firstBytes << " bytes";
    }

    EXPECT_EQ (out[0].values.size(), infos.size()) << "the restored values sent to the host from the first block";
    EXPECT_TRUE (host.logged (CLAP_LOG_HOST_MISBEHAVING).empty()) << host.logged (CLAP_LOG_HOST_MISBEHAVING).front();
}

} // namespace
