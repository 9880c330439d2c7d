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

#if defined (_WIN32)
//==============================================================================
// The heap calls of a watched module, counted. A DLL reaches the C runtime's
// heap and the system's through its import table, bound when it loads, so
// watchModule points the entries of those functions at counting stand-ins
// that then call the originals. The module carries its own C++ runtime, so
// its operator new arrives here as malloc.
#ifndef NOMINMAX
 #define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>

namespace
{
using Malloc        = void* (__cdecl*) (std::size_t);
using Calloc        = void* (__cdecl*) (std::size_t, std::size_t);
using Realloc       = void* (__cdecl*) (void*, std::size_t);
using Free          = void  (__cdecl*) (void*);
using AlignedMalloc = void* (__cdecl*) (std::size_t, std::size_t);
using AlignedFree   = void  (__cdecl*) (void*);
using HeapAllocType   = LPVOID (WINAPI*) (HANDLE, DWORD, SIZE_T);
using HeapReAllocType = LPVOID (WINAPI*) (HANDLE, DWORD, LPVOID, SIZE_T);
using HeapFreeType    = BOOL   (WINAPI*) (HANDLE, DWORD, LPVOID);

Malloc          originalMalloc;
Calloc          originalCalloc;
Realloc         originalRealloc;
Free            originalFree;
AlignedMalloc   originalAlignedMalloc;
AlignedFree     originalAlignedFree;
HeapAllocType   originalHeapAlloc;
HeapReAllocType originalHeapReAlloc;
HeapFreeType    originalHeapFree;

void* __cdecl countedMalloc (std::size_t size)                      { noteHeapCall ("malloc", size);  return originalMalloc (size); }
void* __cdecl countedCalloc (std::size_t count, std::size_t size)   { noteHeapCall ("calloc", count * size); return originalCalloc (count, size); }
void* __cdecl countedRealloc (void* block, std::size_t size)        { noteHeapCall ("realloc", size); return originalRealloc (block, size); }
void  __cdecl countedFree (void* block)                             { if (block != nullptr) noteRelease ("free"); originalFree (block); }
void* __cdecl countedAlignedMalloc (std::size_t size, std::size_t alignment) { noteHeapCall ("_aligned_malloc", size); return originalAlignedMalloc (size, alignment); }
void  __cdecl countedAlignedFree (void* block)                      { if (block != nullptr) noteRelease ("_aligned_free"); originalAlignedFree (block); }

LPVOID WINAPI countedHeapAlloc (HANDLE heap, DWORD flags, SIZE_T size)                 { noteHeapCall ("HeapAlloc", size); return originalHeapAlloc (heap, flags, size); }
LPVOID WINAPI countedHeapReAlloc (HANDLE heap, DWORD flags, LPVOID block, SIZE_T size) { noteHeapCall ("HeapReAlloc", size); return originalHeapReAlloc (heap, flags, block, size); }
BOOL   WINAPI countedHeapFree (HANDLE heap, DWORD flags, LPVOID block)                 { if (block != nullptr) noteRelease ("HeapFree"); return originalHeapFree (heap, flags, block); }

struct Interception
{
    const char* name;
    void* standIn;
    void** original;
};

const Interception interceptions[]
{
    { "malloc",          (void*) countedMalloc,        (void**) &originalMalloc },
    { "calloc",          (void*) countedCalloc,        (void**) &originalCalloc },
    { "realloc",         (void*) countedRealloc,       (void**) &originalRealloc },
    { "free",            (void*) countedFree,          (void**) &originalFree },
    { "_aligned_malloc", (void*) countedAlignedMalloc, (void**) &originalAlignedMalloc },
    { "_aligned_free",   (void*) countedAlignedFree,   (void**) &originalAlignedFree },
    { "HeapAlloc",       (void*) countedHeapAlloc,     (void**) &originalHeapAlloc },
    { "HeapReAlloc",     (void*) countedHeapReAlloc,   (void**) &originalHeapReAlloc },
    { "HeapFree",        (void*) countedHeapFree,      (void**) &originalHeapFree },
};
} // namespace

namespace mirrowen::heapwatch
{

int watchModule (void* module) noexcept
{
    auto* base = static_cast<unsigned char*> (module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*> (base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*> (base + dos->e_lfanew);
    const auto& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    int redirected = 0;

    for (auto* import = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*> (base + directory.VirtualAddress);
         directory.VirtualAddress != 0 && import->Name != 0; ++import)
    {
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*> (base + import->OriginalFirstThunk);
        auto* bound = reinterpret_cast<IMAGE_THUNK_DATA*> (base + import->FirstThunk);

        for (; names->u1.AddressOfData != 0; ++names, ++bound)
        {
            if (IMAGE_SNAP_BY_ORDINAL (names->u1.Ordinal))
                continue;

            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*> (base + names->u1.AddressOfData);

            for (const auto& interception : interceptions)
            {
                if (std::strcmp (reinterpret_cast<const char*> (byName->Name), interception.name) != 0)
                    continue;

                DWORD protection;
                VirtualProtect (&bound->u1.Function, sizeof (bound->u1.Function), PAGE_READWRITE, &protection);

                if (reinterpret_cast<void*> (bound->u1.Function) != interception.standIn)
                {
                    *interception.original = reinterpret_cast<void*> (bound->u1.Function);
                    bound->u1.Function = reinterpret_cast<ULONG_PTR> (interception.standIn);
                }

                VirtualProtect (&bound->u1.Function, sizeof (bound->u1.Function), protection, &protection);
                ++redirected;
            }
        }
    }

    return redirected;
}

} // namespace mirrowen::heapwatch

#else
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

namespace mirrowen::heapwatch
{

// Every module's calls bind to the functions above already.
int watchModule (void*) noexcept   { return -1; }

} // namespace mirrowen::heapwatch
#endif
