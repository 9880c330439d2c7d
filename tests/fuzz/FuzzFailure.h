// SPDX-License-Identifier: GPL-3.0-or-later
//
// How a fuzzer reports a broken invariant: in a line of its own, then an
// abort, which libFuzzer keeps as a crash with the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace mirrowen::fuzz
{

[[noreturn]] inline void fail (const char* fuzzer, const std::string& message)
{
    std::fprintf (stderr, "\n*** Mirrowen %s: %s\n\n", fuzzer, message.c_str());
    std::fflush (stderr);
    std::abort();
}

// Every digit, so that values differing in the last bit show it.
inline std::string text (double value)
{
    char buffer[32];
    std::snprintf (buffer, sizeof (buffer), "%.17g", value);
    return buffer;
}

} // namespace mirrowen::fuzz
