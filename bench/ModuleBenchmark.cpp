// SPDX-License-Identifier: GPL-3.0-or-later
// What one IAudioProcessor::process call costs through the built module, as
// a host pays it: the framework's client maps the host's buffers, takes the
// callback lock, runs the shipped processBlock and copies the result back.
// Same noise, Drive and block sizes as FoldBenchmark's heavyFold and defaults
// scenarios, so its "shipped" column against this one is the client's share
// per sample. The module folds with the dispatched routine, the one
// FoldBenchmark names.
//
// Also counts the heap calls made on the calling thread while it is inside
// process() (HeapWatch): the module's calls bind to the counting allocator.

// Defines the interface IDs of every header below in this one file.
#define INIT_CLASS_IID

#include "tests/support/Vst3TestHost.h"
#include "tests/support/HeapWatch.h"
#include "SummaryRuns.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>

//==============================================================================
namespace
{
using namespace mirrowen::vst3host;

const std::string modulePath = modulePathIn (MIRROWEN_BUNDLE);
constexpr int32 numChannels = 2;

// Drive's range is linear from 0 to 36 dB: its top folds nearly every sample
// of full-scale noise, as FoldBenchmark's heavyFold does.
struct Scenario
{
    const char* name;
    Vst::ParamValue drive;
    const char* driveText;
};

const Scenario scenarios[]
{
    { "heavyFold", 1.0,         "36" },
    { "defaults",  1.0 / 3.0,   "12" },
};

// Full-scale noise that does not repeat within a run, so the branch
// predictor cannot learn the blocks; the same recording as FoldBenchmark's.
class NoiseSource
{
public:
    NoiseSource()
    {
        std::mt19937 rng (1);
        std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);

        for (auto& channel : noise)
        {
            channel.resize (length);

            for (auto& sample : channel)
                sample = uniform (rng);
        }
    }

    void fill (std::vector<float> (&block)[numChannels])
    {
        const auto numSamples = block[0].size();

        if (position + numSamples > length)
            position = 0;

        for (int32 channel = 0; channel < numChannels; ++channel)
            std::copy_n (noise[channel].begin() + (std::ptrdiff_t) position, numSamples, block[channel].begin());

        position += numSamples;
    }

private:
    static constexpr size_t length = 1 << 20;
    std::vector<float> noise[numChannels];
    size_t position = 0;
};

// Inside process() on this thread, and only there, heap calls count.
tresult countedProcessBlock (Vst::IAudioProcessor& processor, float** inputs, float** outputs,
                             int32 numSamples, mirrowen::heapwatch::HeapCalls& counted)
{
    mirrowen::heapwatch::start();
    const auto result = processBlock (processor, inputs, outputs, numChannels, numSamples);
    const auto calls = mirrowen::heapwatch::stop();

    counted.allocations += calls.allocations;
    counted.releases += calls.releases;
    counted.bytes += calls.bytes;
    return result;
}

std::string toStdString (const Vst::String128 text)
{
    std::string result;

    for (size_t i = 0; i < 128 && text[i] != 0; ++i)
        result += text[i] < 0x80 ? (char) text[i] : '?';

    return result;
}

// A fresh insert for each run, processing stereo blocks of the benchmark's
// size at the scenario's Drive. The first block, which carries the Drive
// change, is not measured.
void moduleProcess (benchmark::State& state, IPluginFactory* factory, const Scenario& scenario)
{
    const auto numSamples = (int32) state.range (0);

    HostApplication host ("Mirrowen module benchmark");
    PluginInstance plugin;

    const auto fail = [&state] (const std::string& problem)
    {
        state.SkipWithError (problem.c_str());
    };

    if (const auto problems = plugin.insert (*factory, host); ! problems.empty())
        return fail ("insert: " + problems);

    if (plugin.setArrangement (Vst::SpeakerArr::kStereo, Vst::SpeakerArr::kStereo) != kResultTrue)
        return fail ("stereo in and out refused");

    if (const auto problems = plugin.startProcessing (numSamples); ! problems.empty())
        return fail ("start processing: " + problems);

    Vst::ParameterInfo drive {};
    Vst::String128 driveText {};

    if (plugin.controller->getParameterInfo (0, drive) != kResultOk
        || toStdString (drive.title) != "Drive"
        || plugin.controller->getParamStringByValue (drive.id, scenario.drive, driveText) != kResultOk
        || toStdString (driveText).rfind (scenario.driveText, 0) != 0)
        return fail (std::string ("the first parameter is not Drive at ") + scenario.driveText + " dB");

    NoiseSource source;
    std::vector<float> inputs[numChannels], outputs[numChannels];
    float* inputPointers[numChannels];
    float* outputPointers[numChannels];

    for (int32 channel = 0; channel < numChannels; ++channel)
    {
        inputs[channel].resize ((size_t) numSamples);
        outputs[channel].resize ((size_t) numSamples);
        inputPointers[channel] = inputs[channel].data();
        outputPointers[channel] = outputs[channel].data();
    }

    ParameterChanges driveChange;
    driveChange.add (drive.id, scenario.drive);
    source.fill (inputs);

    if (processBlock (*plugin.processor, inputPointers, outputPointers, numChannels, numSamples, &driveChange) != kResultOk)
        return fail ("process refused the first block");

    mirrowen::heapwatch::HeapCalls counted;
    auto allResultsOk = true;

    for (auto _ : state)
    {
        source.fill (inputs);
        allResultsOk &= countedProcessBlock (*plugin.processor, inputPointers, outputPointers, numSamples, counted) == kResultOk;
        benchmark::ClobberMemory();
    }

    if (! allResultsOk)
        return fail ("process refused a block");

    state.SetItemsProcessed ((int64_t) state.iterations() * numSamples * numChannels);

    using Counter = benchmark::Counter;
    state.counters["allocs/call"] = Counter ((double) counted.allocations, Counter::kAvgIterations);
    state.counters["bytes/call"]  = Counter ((double) counted.bytes,       Counter::kAvgIterations);
    state.counters["frees/call"]  = Counter ((double) counted.releases,    Counter::kAvgIterations);
}

//==============================================================================
// Collects ns per sample and allocations per call for the table printed
// after the run.
class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);

        for (const auto& run : runs)
        {
            const auto items = run.counters.find ("items_per_second");

            if (run.error_occurred || ! standsForItsRepetitions (run) || items == run.counters.end())
                continue;

            rows.push_back ({ nameInSummary (run),
                              1.0e9 / items->second.value,
                              run.counters.at ("allocs/call").value,
                              run.counters.at ("bytes/call").value });
        }
    }

    // Per sample, each size against 512 shows what the per-block work costs.
    void printTable() const
    {
        std::printf ("\nprocess() through the module, stereo   ns per sample  vs 512  allocs/call  bytes/call\n");

        for (const auto& row : rows)
            std::printf ("%-38s %13.3f  %5.2fx  %11.2f  %10.1f\n", row.name.c_str(), row.nsPerSample,
                         row.nsPerSample / at512 (row.name), row.allocations, row.bytes);
    }

private:
    struct Row
    {
        std::string name;
        double nsPerSample, allocations, bytes;
    };

    double at512 (const std::string& name) const
    {
        const auto scenario = name.substr (0, name.rfind ('/'));

        for (const auto& row : rows)
            if (row.name == scenario + "/512")
                return row.nsPerSample;

        return std::nan ("");
    }

    std::vector<Row> rows;
};
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);

    Module module;

    if (const auto problems = module.load (modulePath); ! problems.empty())
    {
        std::fprintf (stderr, "%s\n", problems.c_str());
        return 1;
    }

    auto factory = module.getFactory();

    for (const auto& scenario : scenarios)
        benchmark::RegisterBenchmark ((std::string ("module/") + scenario.name).c_str(), moduleProcess, factory.get(), scenario)
            ->Arg (32)->Arg (512)->Arg (4096);

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printTable();
    benchmark::Shutdown();

    factory = nullptr;

    if (const auto problems = module.unload(); ! problems.empty())
    {
        std::fprintf (stderr, "%s\n", problems.c_str());
        return 1;
    }

    return 0;
}
