// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a host's message loop does between two user actions: dispatch the
// messages that are waiting. Modal loops are off in plug-in builds, so
// JUCE's runDispatchLoopUntil does not exist there; this drives the queue
// with the step that loop is made of, which JUCE keeps in juce::detail.
#include <juce_events/juce_events.h>

namespace juce::detail
{
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace mirrowen
{

// Dispatches up to maxMessages waiting messages; false once none is left.
inline bool dispatchPendingMessages (int maxMessages)
{
    using juce::detail::dispatchNextMessageOnSystemQueue;

    for (int i = 0; i < maxMessages; ++i)
        if (! dispatchNextMessageOnSystemQueue (true))
            return false;

    return true;
}

} // namespace mirrowen
