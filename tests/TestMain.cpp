// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the tests with JUCE initialised, as a host has it: a message manager
// on this thread, which the state manager's timer and the editor need.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
