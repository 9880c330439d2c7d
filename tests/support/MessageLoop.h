// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a host's message loop does between two user actions: dispatch the
// messages that are waiting. Modal loops are off in plug-in builds, so
// JUCE's runDispatchLoopUntil does not exist there; this drives the queue
// with the step that loop is made of, which JUCE 8 moved into juce::detail.
#include <juce_events/juce_events.h>

namespace juce
{
   #if JUCE_MAJOR_VERSION >= 8
    namespace detail { bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages); }
   #else
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
   #endif
}

namespace mirrowen
{

// Dispatches up to maxMessages waiting messages; false once none is left.
inline bool dispatchPendingMessages (int maxMessages)
{
   #if JUCE_MAJOR_VERSION >= 8
    using juce::detail::dispatchNextMessageOnSystemQueue;
   #else
    using juce::dispatchNextMessageOnSystemQueue;
   #endif

    for (int i = 0; i < maxMessages; ++i)
        if (! dispatchNextMessageOnSystemQueue (true))
            return false;

    return true;
}

} // namespace mirrowen
