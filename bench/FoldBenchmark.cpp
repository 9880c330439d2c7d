// SPDX-License-Identifier: GPL-3.0-or-later
// What folding costs per sample: the shipped processBlock (through
// createPluginFilter), each fold routine this processor runs and the one it
// dispatches to, the fold written out step by step with std::fmod, and a
// plain copy of the block as the floor, side by side in one run. Ends with a
// table of ns per sample and the ratios between them.
#include <juce_audio_processors/juce_audio_processors.h>
#include <benchmark/benchmark.h>

#include "plugin/Fold.h"
#include "tests/ReferenceFold.h"
#include "SummaryRuns.h"

#include <cstdio>
#include <map>
#include <random>

namespace
{
struct Scenario
{
    const char* name;
    float driveDb, amplitude;
};

// Full-scale noise at 36 dB folds nearly every sample; the defaults fold
// most; a quiet signal at 0 dB never reaches the fold.
const Scenario scenarios[]
{
    { "heavyFold", 36.0f, 1.0f },
    { "defaults",  12.0f, 1.0f },
    { "unfolded",   0.0f, 0.1f },
};

constexpr int numChannels = 2;

// Noise does not repeat, and neither may the blocks: folding the same short
// block over and over lets the branch predictor learn its pattern, which a
// real signal never allows. Each iteration copies the next stretch of a
// long noise recording into the block.
class NoiseSource
{
public:
    explicit NoiseSource (float amplitude)
        : noise (numChannels, length)
    {
        std::mt19937 rng (1);
        std::uniform_real_distribution<float> uniform (-amplitude, amplitude);

        for (int channel = 0; channel < numChannels; ++channel)
            for (int i = 0; i < length; ++i)
                noise.setSample (channel, i, uniform (rng));
    }

    void fill (juce::AudioBuffer<float>& block)
    {
        const auto numSamples = block.getNumSamples();

        if (position + numSamples > length)
            position = 0;

        for (int channel = 0; channel < numChannels; ++channel)
            block.copyFrom (channel, 0, noise, channel, position, numSamples);

        position += numSamples;
    }

private:
    static constexpr int length = 1 << 20;
    juce::AudioBuffer<float> noise;
    int position = 0;
};

void countSamples (benchmark::State& state, int numSamples)
{
    state.SetItemsProcessed ((int64_t) state.iterations() * numSamples * numChannels);
}

// Every variant folds the same noise, and the copy into the block is part
// of each measurement, as it is of the floor.
void shippedProcessBlock (benchmark::State& state, const Scenario& scenario)
{
    const auto numSamples = (int) state.range (0);
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    auto& drive = *processor->getParameters()[0];
    drive.setValueNotifyingHost (dynamic_cast<juce::RangedAudioParameter&> (drive).convertTo0to1 (scenario.driveDb));
    processor->prepareToPlay (48000.0, numSamples);

    NoiseSource source (scenario.amplitude);
    juce::AudioBuffer<float> block (numChannels, numSamples);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        source.fill (block);
        processor->processBlock (block, midi);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    countSamples (state, numSamples);
}

// Folds each block of the scenario's noise, channel by channel, with
// foldChannel (samples, numSamples).
template <typename FoldChannel>
void foldEachBlock (benchmark::State& state, const Scenario& scenario, FoldChannel&& foldChannel)
{
    const auto numSamples = (int) state.range (0);
    NoiseSource source (scenario.amplitude);
    juce::AudioBuffer<float> block (numChannels, numSamples);

    for (auto _ : state)
    {
        juce::ScopedNoDenormals noDenormals;
        source.fill (block);

        for (int channel = 0; channel < numChannels; ++channel)
            foldChannel (block.getWritePointer (channel), numSamples);

        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    countSamples (state, numSamples);
}

// The routine alone, at settings derived once, as processBlock derives them
// when nothing changes.
void foldRoutine (benchmark::State& state, const Scenario& scenario, FoldFunction fold)
{
    const auto settings = makeFoldSettings (scenario.driveDb, 0.0f, 100.0f, 0.0f);
    foldEachBlock (state, scenario, [&] (float* samples, int numSamples) { fold (samples, numSamples, settings); });
}

void literalFold (benchmark::State& state, const Scenario& scenario)
{
    const ReferenceFold fold (scenario.driveDb, 0.0f, 100.0f, 0.0f);

    foldEachBlock (state, scenario, [&] (float* samples, int numSamples)
    {
        for (int i = 0; i < numSamples; ++i)
            samples[i] = fold.process (samples[i]);
    });
}

void copyOnly (benchmark::State& state, const Scenario& scenario)
{
    const auto numSamples = (int) state.range (0);
    NoiseSource source (scenario.amplitude);
    juce::AudioBuffer<float> block (numChannels, numSamples);

    for (auto _ : state)
    {
        source.fill (block);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    countSamples (state, numSamples);
}

//==============================================================================
struct FoldRoutineToMeasure
{
    const char* name;
    FoldFunction fold;
};

// The routines this processor can run; foldSamples dispatches to one of them.
std::vector<FoldRoutineToMeasure> routinesToMeasure()
{
    std::vector<FoldRoutineToMeasure> routines { { "scalar", foldSamplesScalar } };

   #if MIRROWEN_HAS_AVX2_FOLD
    if (cpuHasAvx2())
        routines.push_back ({ "avx2", foldSamplesAvx2 });
   #endif

   #if MIRROWEN_HAS_AVX512_FOLD
    if (cpuHasAvx512())
        routines.push_back ({ "avx512", foldSamplesAvx512 });
   #endif

   #if MIRROWEN_HAS_NEON_FOLD
    routines.push_back ({ "neon", foldSamplesNeon });
   #endif

    return routines;
}

const char* dispatchedRoutineName()
{
    for (const auto& routine : routinesToMeasure())
        if (routine.fold == fastestFold())
            return routine.name;

    return "unknown";
}

const char* const columns[] { "shipped", "dispatched", "scalar", "avx2", "avx512", "literal", "copy" };

//==============================================================================
// Collects ns per sample for the table printed after the run.
class RatioReporter : public benchmark::ConsoleReporter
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

            nsPerSample[nameInSummary (run)] = 1.0e9 / items->second.value;
        }
    }

    void printTable() const
    {
        std::printf ("\nns per sample (stereo blocks); dispatched is %s, a routine this processor lacks is nan\n%-16s",
                     dispatchedRoutineName(), "");

        for (auto column : columns)
            std::printf (" %10s", column);

        std::printf ("   shipped/copy  literal/shipped\n");

        for (const auto& scenario : scenarios)
            for (auto size : { 32, 512, 4096 })
            {
                const auto suffix = std::string (scenario.name) + "/" + std::to_string (size);
                std::printf ("%-16s", suffix.c_str());

                for (auto column : columns)
                    std::printf (" %10.3f", find (column + ("/" + suffix)));

                const auto shipped = find ("shipped/" + suffix);
                std::printf ("   %11.1fx  %14.1fx\n", shipped / find ("copy/" + suffix), find ("literal/" + suffix) / shipped);
            }
    }

private:
    double find (const std::string& name) const
    {
        const auto it = nsPerSample.find (name);
        return it != nsPerSample.end() ? it->second : std::nan ("");
    }

    std::map<std::string, double> nsPerSample;
};
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    for (const auto& scenario : scenarios)
    {
        const auto suffix = std::string ("/") + scenario.name;
        const auto registerSizes = [] (benchmark::internal::Benchmark* benchmark) { benchmark->Arg (32)->Arg (512)->Arg (4096); };

        registerSizes (benchmark::RegisterBenchmark (("shipped" + suffix).c_str(), shippedProcessBlock, scenario));
        registerSizes (benchmark::RegisterBenchmark (("dispatched" + suffix).c_str(), foldRoutine, scenario, foldSamples));

        for (const auto& routine : routinesToMeasure())
            registerSizes (benchmark::RegisterBenchmark ((routine.name + suffix).c_str(), foldRoutine, scenario, routine.fold));

        registerSizes (benchmark::RegisterBenchmark (("literal" + suffix).c_str(), literalFold, scenario));
        registerSizes (benchmark::RegisterBenchmark (("copy" + suffix).c_str(), copyOnly, scenario));
    }

    benchmark::Initialize (&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printTable();
    benchmark::Shutdown();
    return 0;
}
