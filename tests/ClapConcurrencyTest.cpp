// SPDX-License-Identifier: GPL-3.0-or-later
//
// One CLAP instance driven from two threads at once, as a host drives it:
// the audio thread plays blocks without pause, each with parameter events,
// while the main thread saves and restores state and reads the parameters
// back. Everything the test's own threads share is atomic, so that a
// ThreadSanitizer build (scripts/sanitize.sh thread) reports only races of
// the wrapper, the plug-in or the framework. MIRROWEN_STRESS_SECONDS sets a
// longer run.
#include "tests/support/ClapTestHost.h"
#include "tests/support/StateBlobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace mirrowen::claphost;

constexpr uint32_t maxFrames = 1024;

double stressSeconds()
{
    if (const auto* text = std::getenv ("MIRROWEN_STRESS_SECONDS"))
        if (const auto seconds = std::strtod (text, nullptr); seconds > 0.0)
            return seconds;

    return 2.0;
}

uint32_t nextRandom (uint32_t& state)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

TEST (ClapConcurrency, processingWithEventsAndStateOnTheMainThreadRunTogetherSafely)
{
    Module module;
    ASSERT_EQ (module.load (MIRROWEN_CLAP), "");
    ASSERT_NE (module.getFactory(), nullptr);

    Host host;
    Instance plugin;
    ASSERT_EQ (plugin.create (*module.getFactory(), host, "com.tallowby.mirrowen"), "");
    const auto infos = plugin.parameterInfos();
    ASSERT_EQ (infos.size(), 4u);
    ASSERT_TRUE (plugin.plugin->activate (plugin.plugin, 48000.0, 1, maxFrames));
    plugin.active = true;

    // The audio thread's events, made before it runs: one parameter a block,
    // on a grid of 1/16 of its range, at an offset inside the block.
    const uint32_t blockSizes[] { 512, 1, 64, 333, 1024, 7, 128 };
    std::vector<ParameterEvents> events (64);
    uint32_t random = 0x2545f491;

    for (auto& blockEvents : events)
    {
        const auto& info = infos[nextRandom (random) % infos.size()];
        blockEvents.add (info.id, info.min_value + (info.max_value - info.min_value) * (nextRandom (random) % 17) / 16.0,
                         nextRandom (random) % 8, info.cookie);
    }

    std::atomic<bool> running { true }, started { false };
    std::atomic<long long> blocks { 0 }, badSamples { 0 };

    std::thread audioThread ([&]
    {
        host.setAudioThread (std::this_thread::get_id());

        if (! plugin.plugin->start_processing (plugin.plugin))
            return;

        started = true;
        std::vector<float> left (maxFrames), right (maxFrames);
        float* channels[] { left.data(), right.data() };
        OutputEvents out (256);
        uint32_t noise = 0x9e3779b9;

        for (size_t block = 0; running.load(); ++block)
        {
            const auto numFrames = blockSizes[block % std::size (blockSizes)];

            for (uint32_t i = 0; i < numFrames; ++i)
            {
                left[i] = (float) (nextRandom (noise) >> 8) / (float) (1 << 24) * 8.0f - 4.0f;
                right[i] = -left[i];
            }

            out.clear();
            processBlock (*plugin.plugin, channels, channels, 2, numFrames, events[block % events.size()].get(), out.get());

            for (uint32_t i = 0; i < numFrames; ++i)
                if (! (std::abs (left[i]) <= 8.0f && std::abs (right[i]) <= 8.0f))
                    badSamples++;

            blocks++;
        }

        plugin.plugin->stop_processing (plugin.plugin);
    });

    const std::vector<std::vector<char>> states
    {
        mirrowen::stateBlobWithValues ("30.0", "-0.25", "40.0", "-6.0"),
        mirrowen::stateBlobWithValues ("6.0", "0.5", "25.0", "-12.0"),
        mirrowen::stateBlob (mirrowen::freshStateText),
    };

    std::string failure;
    long long saves = 0, restores = 0;
    const auto seconds = stressSeconds();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);

    while (! started.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();

    while (failure.empty() && std::chrono::steady_clock::now() < deadline)
    {
        if (! plugin.load (states[(size_t) restores % states.size()]))
            failure = "restore " + std::to_string (restores) + " refused";

        ++restores;

        const auto saved = plugin.save();
        ++saves;

        // A save made while the audio thread moves parameters still reopens.
        Instance reopened;

        if (reopened.create (*module.getFactory(), host, "com.tallowby.mirrowen") != "" || ! reopened.load (saved))
            failure = "save " + std::to_string (saves) + " of " + std::to_string (saved.size()) + " bytes did not reopen";

        for (const auto& info : infos)
        {
            const auto value = plugin.value (info.id);

            if (! (value >= info.min_value && value <= info.max_value))
                failure = std::string (info.name) + " read back as " + std::to_string (value);
        }
    }

    running = false;
    audioThread.join();

    std::cout << "CLAP concurrency: " << seconds << " s, " << blocks.load() << " blocks, " << saves << " saves, "
              << restores << " restores" << std::endl;

    EXPECT_TRUE (started.load()) << "start_processing refused on the audio thread";
    EXPECT_TRUE (failure.empty()) << failure;
    EXPECT_EQ (badSamples.load(), 0) << "output samples not finite or beyond 8";
    EXPECT_GT (blocks.load(), 0);
    EXPECT_GT (restores, 0);
}

} // namespace
