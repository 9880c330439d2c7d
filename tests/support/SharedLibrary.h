// SPDX-License-Identifier: GPL-3.0-or-later
//
// Loading a module as the platform's hosts do, for the test hosts of every
// format.
#pragma once

#if defined (_WIN32)
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #define WIN32_LEAN_AND_MEAN
 #include <windows.h>
#else
 #include <dlfcn.h>
#endif

#include <string>

namespace mirrowen::sharedlibrary
{
#if defined (_WIN32)
    // The path is read in the process's ANSI code page; null means the load failed.
    inline void* open (const std::string& path)            { return (void*) LoadLibraryA (path.c_str()); }
    inline void* symbol (void* handle, const char* name)   { return (void*) GetProcAddress ((HMODULE) handle, name); }
    inline bool close (void* handle)                       { return FreeLibrary ((HMODULE) handle) != 0; }
    // The code is per thread and later API calls may overwrite it, so ask right after the failure.
    inline std::string lastError()                         { return "Windows error " + std::to_string (GetLastError()); }
#else
    // RTLD_NOW makes an unresolved function fail here, not at its first call; RTLD_LOCAL keeps the
    // module's symbols from resolving those of libraries loaded later.
    inline void* open (const std::string& path)            { return dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL); }
    inline void* symbol (void* handle, const char* name)   { return dlsym (handle, name); }
    // dlclose reports success as zero, the reverse of FreeLibrary.
    inline bool close (void* handle)                       { return dlclose (handle) == 0; }
    // dlerror clears the error it returns, so a second call gives an empty text.
    inline std::string lastError()                         { const auto* error = dlerror(); return error != nullptr ? error : ""; }
#endif
} // namespace mirrowen::sharedlibrary
