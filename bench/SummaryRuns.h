// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <benchmark/benchmark.h>

#include <string>

// The benchmarks end with a table of ns per sample. With
// --benchmark_repetitions the median stands for the repetitions, and a
// single run for itself; the table knows it by its name without the
// aggregate's suffix.
inline bool standsForItsRepetitions (const benchmark::BenchmarkReporter::Run& run)
{
    return run.run_type == benchmark::BenchmarkReporter::Run::RT_Iteration ? run.repetitions <= 1
                                                                           : run.aggregate_name == "median";
}

inline std::string nameInSummary (const benchmark::BenchmarkReporter::Run& run)
{
    return run.run_name.str();
}
