// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Counts the heap calls one thread makes while it watches. On Linux,
// HeapWatch.cpp replaces malloc and its relatives and every operator new and
// delete, and all code in the process binds to them: the test or benchmark,
// libstdc++ and a module loaded with dlopen alike. Link it into one
// executable at a time, and not into a sanitized one, whose runtime owns the
// allocator. On Windows, each DLL binds its own heap calls when it loads, so
// a loaded module is watched through watchModule.
#include <cstddef>
#include <cstdint>

namespace mirrowen::heapwatch
{

struct HeapCalls
{
    std::int64_t allocations = 0, releases = 0, bytes = 0;
    const char* first = nullptr;        // the first call seen, as "operator new"
    std::size_t firstBytes = 0;

    std::int64_t total() const noexcept   { return allocations + releases; }
};

// Counts the calling thread's heap calls from now on, starting from none.
void start() noexcept;

// Stops counting on the calling thread and returns what was counted.
HeapCalls stop() noexcept;

// Has the heap calls of a loaded module (a dlopen or LoadLibrary handle)
// counted too, and returns how many heap functions it found in the module's
// imports to redirect; -1 where every module's calls are counted anyway.
int watchModule (void* module) noexcept;

} // namespace mirrowen::heapwatch
