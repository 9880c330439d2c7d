// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
// A one-line progress bar on stderr, for renders long enough to wait for.
// Silent when stderr is not a terminal, so scripts and logs stay clean.
class Progress final
{
public:
    Progress (const juce::String& label, juce::int64 total, double sampleRate);
    ~Progress();

    void update (juce::int64 done);

private:
    void draw (int percent);

    juce::String label;
    juce::int64 total;
    bool enabled;
    int lastPercent = -1;

    JUCE_DECLARE_NON_COPYABLE (Progress)
};
