// SPDX-License-Identifier: GPL-3.0-or-later
// The framework's message queue, built as the modules build it. A host that
// unloads a plug-in's last instance shuts the module's message manager down
// on one thread while others still post to it (timers, parameter changes, a
// host destroying another instance under the message manager's lock), and
// a host need not ignore SIGPIPE. This process starts with no message
// manager, so that the test can make and delete them.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <csignal>
#include <thread>

TEST (MessageQueueConcurrency, postsFromOtherThreadsWhileMessageManagersComeAndGo)
{
    // As in a host that leaves SIGPIPE alone: a write to a queue whose
    // socket is closing ends the process.
    std::signal (SIGPIPE, SIG_DFL);

    std::atomic<bool> stop { false };
    std::atomic<int> posts { 0 };
    std::vector<std::thread> posters;

    for (int i = 0; i < 2; ++i)
        posters.emplace_back ([&]
        {
            while (! stop)
            {
                juce::MessageManager::callAsync ([] {});
                ++posts;
            }
        });

    for (int cycle = 0; cycle < 2000; ++cycle)
    {
        juce::MessageManager::getInstance();

        // Let the posters reach the new queue before it goes again.
        for (const auto target = posts.load() + 20; posts.load() < target;)
            std::this_thread::yield();

        juce::MessageManager::deleteInstance();
    }

    stop = true;

    for (auto& poster : posters)
        poster.join();

    EXPECT_EQ (juce::MessageManager::getInstanceWithoutCreating(), nullptr);
}
