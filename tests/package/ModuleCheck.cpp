// SPDX-License-Identifier: GPL-3.0-or-later
//
// mirrowen-module-check: loads each shipped module as its hosts do, with
// nothing of JUCE on this side (the VST3 through its entry points and the
// SDK's interfaces, the CLAP through clap_entry, the LV2 through lilv), makes
// an instance, folds one stereo block at the defaults, compares every sample
// with the reference fold to the bit, and saves the instance's state. The
// package checks run it in a bare system root, to show that the modules load
// with only what the release says they need. It carries its C++ runtime, so
// that it needs of that root no more than the modules do, and lilv.

// Defines the interface IDs of the VST3 headers in this one file.
#define INIT_CLASS_IID

#include "tests/support/ClapTestHost.h"
#include "tests/support/Lv2TestHost.h"
#include "tests/support/Vst3TestHost.h"
#include "tests/ReferenceFold.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
constexpr int numChannels = 2;
constexpr uint32_t numFrames = 256;
constexpr const char* usage = "usage: mirrowen-module-check [--vst3 BUNDLE] [--clap FILE] [--lv2 BUNDLE]\n"
                              "Loads each module as a host does, folds one stereo block at the defaults,\n"
                              "compares it with the reference fold to the bit and saves its state.\n";

// A block that crosses every fold at the defaults, and its reference result.
struct Block
{
    Block()
    {
        const ReferenceFold defaults { 12.0f, 0.0f, 100.0f, 0.0f };

        for (int channel = 0; channel < numChannels; ++channel)
        {
            for (uint32_t i = 0; i < numFrames; ++i)
            {
                const auto x = 1.2f * std::sin (0.05f * (float) i + (float) channel);
                input[channel].push_back (x);
                expected[channel].push_back (defaults.process (x));
            }

            output[channel].assign (numFrames, 0.0f);
            inputs[channel] = input[channel].data();
            outputs[channel] = output[channel].data();
        }
    }

    // The first sample that differs from the reference, or nothing.
    std::string differences() const
    {
        for (int channel = 0; channel < numChannels; ++channel)
            for (uint32_t i = 0; i < numFrames; ++i)
                if (std::memcmp (&output[channel][i], &expected[channel][i], sizeof (float)) != 0)
                    return "channel " + std::to_string (channel) + ", sample " + std::to_string (i) + ": expected "
                           + std::to_string (expected[channel][i]) + ", got " + std::to_string (output[channel][i]);

        return {};
    }

    std::vector<float> input[numChannels], expected[numChannels], output[numChannels];
    float* inputs[numChannels];
    float* outputs[numChannels];
};

// What a check that went well reports; report() tells it by its first word.
std::string folded (size_t stateSize)
{
    return "folded " + std::to_string (numFrames) + " frames to the bit, saved " + std::to_string (stateSize)
           + " bytes of state";
}

std::string checkVst3 (const std::string& bundle)
{
    using namespace Steinberg;
    using namespace mirrowen::vst3host;

    Module module;

    if (auto problems = module.load (modulePathIn (bundle)); ! problems.empty())
        return "loading: " + problems;

    auto factory = module.getFactory();

    if (factory == nullptr)
        return "no factory";

    std::string problems;
    Block block;
    size_t stateSize = 0;

    {
        HostApplication host ("mirrowen-module-check");
        PluginInstance plugin;

        if (problems = plugin.insert (*factory, host); problems.empty())
            problems = plugin.startProcessing ((int32) numFrames);

        if (problems.empty() && processBlock (*plugin.processor, block.inputs, block.outputs, numChannels, (int32) numFrames) != kResultOk)
            problems = "process refused the block";

        if (problems.empty())
            problems = block.differences();

        MemoryStream state;

        if (problems.empty() && plugin.component->getState (&state) != kResultOk)
            problems = "the component saved no state";

        stateSize = state.size();
        addProblem (problems, plugin.remove());
    }

    factory = nullptr;
    addProblem (problems, module.unload());
    return problems.empty() ? folded (stateSize) : problems;
}

std::string checkClap (const std::string& file)
{
    using namespace mirrowen::claphost;

    Module module;

    if (auto problems = module.load (file); ! problems.empty())
        return "loading: " + problems;

    if (module.getFactory() == nullptr)
        return "no plug-in factory";

    std::string problems;
    Block block;
    size_t stateSize = 0;

    {
        Host host ("mirrowen-module-check");
        Instance plugin;

        if (problems = plugin.create (*module.getFactory(), host, "com.tallowby.mirrowen"); problems.empty())
            problems = plugin.start (numFrames);

        ParameterEvents none;
        OutputEvents out;

        if (problems.empty()
            && processBlock (*plugin.plugin, block.inputs, block.outputs, numChannels, numFrames, none.get(), out.get()) != CLAP_PROCESS_CONTINUE)
            problems = "process refused the block";

        if (problems.empty())
            problems = block.differences();

        if (problems.empty())
            if (stateSize = plugin.save().size(); stateSize == 0)
                problems = "state.save gave nothing";
    }

    addProblem (problems, module.unload());
    return problems.empty() ? folded (stateSize) : problems;
}

std::string checkLv2 (const std::string& bundle)
{
    using namespace mirrowen::lv2host;

    World world;

    if (auto problems = world.load (bundle); ! problems.empty())
        return problems;

    UridMap urids;
    Instance plugin { world, urids };

    if (auto problems = plugin.instantiate(); ! problems.empty())
        return problems;

    Block block;
    plugin.connectAudio (block.inputs, block.outputs);
    plugin.activate();
    plugin.run (numFrames);

    if (auto problems = block.differences(); ! problems.empty())
        return problems;

    PropertyStore state;

    if (plugin.save (state) != LV2_STATE_SUCCESS || state.properties.empty())
        return "the state interface saved nothing";

    size_t stateSize = 0;

    for (const auto& property : state.properties)
        stateSize += property.second.size();

    plugin.deactivate();
    return folded (stateSize);
}

bool report (const char* format, const std::string& path, const std::string& result)
{
    const auto passed = result.rfind ("folded ", 0) == 0;
    std::printf ("%s %s: %s%s\n", format, path.c_str(), passed ? "" : "FAILED: ", result.c_str());
    return passed;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc == 2 && (std::strcmp (argv[1], "--help") == 0 || std::strcmp (argv[1], "-h") == 0))
    {
        std::fputs (usage, stdout);
        return 0;
    }

    if (argc < 3 || argc % 2 == 0)
    {
        std::fputs (usage, stderr);
        return 2;
    }

    for (int i = 1; i < argc; i += 2)
    {
        const std::string option = argv[i];

        if (option != "--vst3" && option != "--clap" && option != "--lv2")
        {
            std::fprintf (stderr, "mirrowen-module-check: unknown option '%s'\n%s", argv[i], usage);
            return 2;
        }
    }

    auto passed = true;

    for (int i = 1; i < argc; i += 2)
    {
        const std::string option = argv[i], path = argv[i + 1];

        if (option == "--vst3")       passed = report ("VST3", path, checkVst3 (path)) && passed;
        else if (option == "--clap")  passed = report ("CLAP", path, checkClap (path)) && passed;
        else                          passed = report ("LV2", path, checkLv2 (path)) && passed;
    }

    return passed ? 0 : 1;
}
