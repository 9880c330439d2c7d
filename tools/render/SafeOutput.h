// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
// Every file the renderer writes goes to a hidden temporary beside its
// destination and is renamed over it only when complete, so a failed or
// interrupted run never leaves a half-written file under the user's name and
// an existing file is replaced only by a finished one.
class PendingFile final
{
public:
    explicit PendingFile (const juce::File& destination);
    ~PendingFile();

    const juce::File& getDestination() const noexcept   { return destination; }
    const juce::File& getTemporaryFile() const noexcept { return temporary.getFile(); }

    // Renames the finished temporary over the destination.
    juce::Result commit();

private:
    juce::File destination;
    juce::TemporaryFile temporary;
    int cleanupSlot = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PendingFile)
};

// Removes any pending temporaries when the run is interrupted (Ctrl-C, kill),
// then lets the signal end the process as it would have.
void removePendingFilesOnInterruption();

// Fails early, before any rendering, when a destination cannot be written.
juce::Result checkWritable (const juce::File& destination);

// Writes a small file (state, picture) through a PendingFile.
juce::Result writeFileSafely (const juce::File& destination, const juce::MemoryBlock& data);
