// SPDX-License-Identifier: GPL-3.0-or-later
#include "SafeOutput.h"

#include <array>
#include <climits>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace
{

// The signal handler may only touch plain memory, so the temporaries'
// names are kept here as C strings, ready for unlink.
constexpr int numCleanupSlots = 4;
std::array<char[PATH_MAX], numCleanupSlots> cleanupPaths {};
// sig_atomic_t is the integer type a handler can read while the main program may be writing it.
std::array<volatile std::sig_atomic_t, numCleanupSlots> cleanupSlotInUse {};

// Returns -1 when the path is too long or all four slots are taken. The file can still be written
// then, but an interruption will not remove it.
int registerForCleanup (const juce::File& file)
{
    const auto path = file.getFullPathName().toStdString();

    if (path.size() >= PATH_MAX)
        return -1;

    for (int slot = 0; slot < numCleanupSlots; ++slot)
    {
        if (cleanupSlotInUse[(size_t) slot] == 0)
        {
            // The path is copied before the flag is raised, so a signal arriving between the two
            // finds the slot unused instead of half a name.
            std::memcpy (cleanupPaths[(size_t) slot], path.c_str(), path.size() + 1);
            cleanupSlotInUse[(size_t) slot] = 1;
            return slot;
        }
    }

    return -1;
}

void unregisterForCleanup (int slot)
{
    if (slot >= 0)
        cleanupSlotInUse[(size_t) slot] = 0;
}

// A signal handler, so with C linkage; declared first, as every function
// that leaves this file is.
extern "C" void removePendingFilesAndExit (int signalNumber);

extern "C" void removePendingFilesAndExit (int signalNumber)
{
    for (size_t slot = 0; slot < cleanupPaths.size(); ++slot)
        if (cleanupSlotInUse[slot] != 0)
            ::unlink (cleanupPaths[slot]);

    // With the default action restored, the raised signal ends the process instead of coming back
    // into this handler.
    std::signal (signalNumber, SIG_DFL);
    std::raise (signalNumber);
}

juce::String describeFailure (const juce::File& file, const juce::String& reason)
{
    return "cannot write " + file.getFullPathName() + ": " + reason;
}

} // namespace

//==============================================================================
PendingFile::PendingFile (const juce::File& destinationToUse)
    : destination (destinationToUse),
      temporary (destinationToUse, juce::TemporaryFile::useHiddenFile)
{
    cleanupSlot = registerForCleanup (temporary.getFile());
}

PendingFile::~PendingFile()
{
    // The temporary goes first: the handler must never see a slot whose file
    // has already been handed over to the destination.
    temporary.deleteTemporaryFile();
    unregisterForCleanup (cleanupSlot);
}

// If the rename fails, the slot stays registered, so the handler or the destructor can still
// remove the temporary.
juce::Result PendingFile::commit()
{
    if (! temporary.overwriteTargetFileWithTemporary())
        return juce::Result::fail (describeFailure (destination, "renaming the finished file into place failed"));

    unregisterForCleanup (cleanupSlot);
    // Keeps the destructor from freeing this slot again, when another PendingFile may already have
    // claimed it.
    cleanupSlot = -1;
    return juce::Result::ok();
}

//==============================================================================
void removePendingFilesOnInterruption()
{
   #if defined (SIGHUP)
    for (auto signalNumber : { SIGINT, SIGTERM, SIGHUP, SIGPIPE })
   #else
    for (auto signalNumber : { SIGINT, SIGTERM })   // Windows has no hang-up or broken pipe signal
   #endif
        std::signal (signalNumber, removePendingFilesAndExit);
}

juce::Result checkWritable (const juce::File& destination)
{
    const auto directory = destination.getParentDirectory();

    if (destination.isDirectory())
        return juce::Result::fail (describeFailure (destination, "it is a directory"));

    if (! directory.isDirectory())
        return juce::Result::fail (describeFailure (destination, "no such directory " + directory.getFullPathName()));

    // The directory must be writable even when the destination exists, because the temporary is
    // created there and renamed.
    if (! directory.hasWriteAccess() || (destination.exists() && ! destination.hasWriteAccess()))
        return juce::Result::fail (describeFailure (destination, "permission denied"));

    return juce::Result::ok();
}

juce::Result writeFileSafely (const juce::File& destination, const juce::MemoryBlock& data)
{
    PendingFile pending (destination);

    {
        // The inner scope closes the stream before commit(), as Windows does not rename a file
        // that is held open. On the early return, too, the stream closes before pending deletes
        // the temporary.
        juce::FileOutputStream stream (pending.getTemporaryFile());

        if (stream.openedOk())
        {
            stream.write (data.getData(), data.getSize());
            stream.flush();
        }

        if (stream.failedToOpen() || stream.getStatus().failed())
            return juce::Result::fail (describeFailure (destination, stream.getStatus().getErrorMessage()));
    }

    return pending.commit();
}
