// SPDX-License-Identifier: GPL-3.0-or-later
#include "HeapWatch.h"

#include <cerrno>
#include <new>

namespace
{
using mirrowen::heapwatch::HeapCalls;

thread_local bool watching = false;
thread_local HeapCalls calls;

void noteFirst (const char* function, std::size_t bytes) noexcept
{
    if (calls.first == nullptr)
    {
        calls.first = function;
        calls.firstBytes = bytes;
    }
}

void noteHeapCall (const char* function, std::size_t bytes) noexcept
{
    if (watching)
    {
        noteFirst (function, bytes);
        ++calls.allocations;
        calls.bytes += (std::int64_t) bytes;
    }
}

void noteRelease (const char* function) noexcept
{
    if (watching)
    {
        noteFirst (function, 0);
        ++calls.releases;
    }
}
} // namespace

namespace mirrowen::heapwatch
{

void start() noexcept
{
    calls = {};
    watching = true;
}

HeapCalls stop() noexcept
{
    watching = false;
    return calls;
}

} // namespace mirrowen::heapwatch

//==============================================================================
// The heap, counted. The C library's own entry points do the work, so that
// one request is counted once however it arrives.
extern "C"
{
void* __libc_malloc (std::size_t) noexcept;
void* __libc_calloc (std::size_t, std::size_t) noexcept;
void* __libc_realloc (void*, std::size_t) noexcept;
void* __libc_memalign (std::size_t, std::size_t) noexcept;
void  __libc_free (void*) noexcept;

void* malloc (std::size_t size) noexcept
{
    noteHeapCall ("malloc", size);
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size) noexcept
{
    noteHeapCall ("calloc", count * size);
    return __libc_calloc (count, size);
}

void* realloc (void* block, std::size_t size) noexcept
{
    noteHeapCall ("realloc", size);
    return __libc_realloc (block, size);
}

void* memalign (std::size_t alignment, std::size_t size) noexcept
{
    noteHeapCall ("memalign", size);
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
{
    noteHeapCall ("aligned_alloc", size);
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** block, std::size_t alignment, std::size_t size) noexcept
{
    noteHeapCall ("posix_memalign", size);

    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;

    *block = __libc_memalign (alignment, size);
    return *block != nullptr ? 0 : ENOMEM;
}

void free (void* block) noexcept
{
    if (block != nullptr)
        noteRelease ("free");

    __libc_free (block);
}
} // extern "C"

namespace
{
void* allocate (const char* function, std::size_t size) noexcept
{
    noteHeapCall (function, size);
    return __libc_malloc (size == 0 ? 1 : size);
}

void* allocateAligned (const char* function, std::size_t size, std::align_val_t alignment) noexcept
{
    noteHeapCall (function, size);
    return __libc_memalign ((std::size_t) alignment, size == 0 ? 1 : size);
}

void release (const char* function, void* block) noexcept
{
    if (block != nullptr)
        noteRelease (function);

    __libc_free (block);
}

void* orThrow (void* block)
{
    if (block == nullptr)
        throw std::bad_alloc();

    return block;
}
} // namespace

void* operator new   (std::size_t size)                                             { return orThrow (allocate ("operator new", size)); }
void* operator new[] (std::size_t size)                                             { return orThrow (allocate ("operator new[]", size)); }
void* operator new   (std::size_t size, const std::nothrow_t&) noexcept             { return allocate ("operator new (nothrow)", size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept             { return allocate ("operator new[] (nothrow)", size); }
void* operator new   (std::size_t size, std::align_val_t alignment)                 { return orThrow (allocateAligned ("operator new (aligned)", size, alignment)); }
void* operator new[] (std::size_t size, std::align_val_t alignment)                 { return orThrow (allocateAligned ("operator new[] (aligned)", size, alignment)); }
void* operator new   (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept { return allocateAligned ("operator new (aligned, nothrow)", size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept { return allocateAligned ("operator new[] (aligned, nothrow)", size, alignment); }

void operator delete   (void* block) noexcept                                       { release ("operator delete", block); }
void operator delete[] (void* block) noexcept                                       { release ("operator delete[]", block); }
void operator delete   (void* block, std::size_t) noexcept                          { release ("operator delete (sized)", block); }
void operator delete[] (void* block, std::size_t) noexcept                          { release ("operator delete[] (sized)", block); }
void operator delete   (void* block, const std::nothrow_t&) noexcept                { release ("operator delete (nothrow)", block); }
void operator delete[] (void* block, const std::nothrow_t&) noexcept                { release ("operator delete[] (nothrow)", block); }
void operator delete   (void* block, std::align_val_t) noexcept                     { release ("operator delete (aligned)", block); }
void operator delete[] (void* block, std::align_val_t) noexcept                     { release ("operator delete[] (aligned)", block); }
void operator delete   (void* block, std::size_t, std::align_val_t) noexcept        { release ("operator delete (sized, aligned)", block); }
void operator delete[] (void* block, std::size_t, std::align_val_t) noexcept        { release ("operator delete[] (sized, aligned)", block); }
void operator delete   (void* block, std::align_val_t, const std::nothrow_t&) noexcept { release ("operator delete (aligned, nothrow)", block); }
void operator delete[] (void* block, std::align_val_t, const std::nothrow_t&) noexcept { release ("operator delete[] (aligned, nothrow)", block); }

