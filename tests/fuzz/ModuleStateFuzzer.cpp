// SPDX-License-Identifier: GPL-3.0-or-later
// Hands arbitrary bytes to the built module the way a host hands back a
// project that may be corrupt or hostile: as the component's state and to
// the controller (setComponentState and setState), each through a stream
// that answers in short reads, as many hosts' streams do. The module is
// loaded through the SDK's interfaces alone, so the framework's VST3 client,
// which reads a record of its own after the plug-in's state, is fuzzed along
// with the plug-in. After each input, whatever the bytes were: the process
// is alive, every parameter the controller reports is finite and in range, a
// processed block is finite and within ±8, and a state saved now restores to
// the same values.

// Defines the interface IDs of every header below in this one file.
#define INIT_CLASS_IID

#include "FuzzFailure.h"
#include "tests/support/Vst3TestHost.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// libFuzzer's entry points.
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

namespace
{
using namespace Steinberg;
using namespace mirrowen::vst3host;

const std::string modulePath = modulePathIn (MIRROWEN_BUNDLE);
constexpr int32 numChannels = 2, numSamples = 64;

[[noreturn]] void fail (const std::string& message)   { mirrowen::fuzz::fail ("module state fuzzer", message); }

using mirrowen::fuzz::text;

void check (const std::string& problems, const char* step)
{
    if (! problems.empty())
        fail (std::string (step) + ": " + problems);
}

// The module and its factory, loaded once for the whole run like a host
// that opens project after project. Deliberately never unloaded: libFuzzer
// ends the process with exit().
IPluginFactory& factory()
{
    static auto* module = []
    {
        auto* loaded = new Module();
        check (loaded->load (modulePath), "loading the module");
        return loaded;
    }();

    static auto* pluginFactory = module->getFactory().take();

    if (pluginFactory == nullptr)
        fail ("the module has no factory");

    return *pluginFactory;
}

std::vector<double> checkedParameters (PluginInstance& plugin, const char* when)
{
    std::vector<double> values;

    for (int32 index = 0; index < plugin.controller->getParameterCount(); ++index)
    {
        Vst::ParameterInfo info {};

        if (plugin.controller->getParameterInfo (index, info) != kResultOk)
            fail (std::string (when) + ": no information for parameter " + std::to_string (index));

        const auto value = plugin.controller->getParamNormalized (info.id);

        if (! std::isfinite (value) || value < 0.0 || value > 1.0)
            fail (std::string (when) + ": parameter " + std::to_string (index) + " expected in [0, 1], got "
                  + text (value));

        values.push_back (value);
    }

    return values;
}

void checkProcessing (PluginInstance& plugin)
{
    std::vector<float> channels[numChannels];
    float* pointers[numChannels];

    for (int32 channel = 0; channel < numChannels; ++channel)
    {
        // Full scale and a little beyond, so every setting folds something.
        for (int32 i = 0; i < numSamples; ++i)
            channels[channel].push_back (1.5f * std::sin (0.3f * (float) (i + 7 * channel)));

        pointers[channel] = channels[channel].data();
    }

    if (processBlock (*plugin.processor, pointers, pointers, numChannels, numSamples) != kResultOk)
        fail ("process refused a block after the input");

    for (int32 channel = 0; channel < numChannels; ++channel)
        for (int32 i = 0; i < numSamples; ++i)
            if (const auto sample = channels[channel][(size_t) i]; ! (std::abs (sample) <= 8.0f))
                fail ("channel " + std::to_string (channel) + ", sample " + std::to_string (i)
                      + ": expected finite and within 8, got " + text (sample));
}

// Gives the bytes to the component and to the controller, as a host does
// when it reopens a project.
void restore (PluginInstance& plugin, const std::vector<char>& bytes, size_t maxBytesPerRead)
{
    MemoryStream componentState (bytes, maxBytesPerRead);
    plugin.component->setState (&componentState);

    MemoryStream controllerComponentState (bytes, maxBytesPerRead);
    plugin.controller->setComponentState (&controllerComponentState);

    MemoryStream controllerState (bytes, maxBytesPerRead);
    plugin.controller->setState (&controllerState);
}
} // namespace

//==============================================================================
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    factory();
    return 0;
}

// A fresh insert per input, so a reported input reproduces on its own.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    HostApplication host ("Mirrowen module state fuzzer");
    PluginInstance plugin;

    check (plugin.insert (factory(), host), "inserting the plug-in");

    if (plugin.setArrangement (Vst::SpeakerArr::kStereo, Vst::SpeakerArr::kStereo) != kResultTrue)
        fail ("stereo in and out refused");

    check (plugin.startProcessing (numSamples), "starting to process");

    // Reads of 1 to 64 bytes, chosen by the input, and sometimes whole.
    const auto maxBytesPerRead = size % 5 == 0 ? 0 : 1 + size % 64;
    restore (plugin, { data, data + size }, maxBytesPerRead);

    const auto values = checkedParameters (plugin, "after restoring the input");
    checkProcessing (plugin);

    MemoryStream saved;

    if (plugin.component->getState (&saved) != kResultOk)
        fail ("the component could not save its state after the input");

    HostApplication otherHost ("Mirrowen module state fuzzer, reopened");
    PluginInstance reopened;
    check (reopened.insert (factory(), otherHost), "inserting a second instance");
    restore (reopened, saved.bytes(), maxBytesPerRead);

    const auto reopenedValues = checkedParameters (reopened, "after reopening what it saved");

    for (size_t i = 0; i < values.size(); ++i)
        if (values[i] != reopenedValues[i])
            fail ("parameter " + std::to_string (i) + " expected " + text (values[i])
                  + " after reopening what it saved, got " + text (reopenedValues[i]));

    check (reopened.remove(), "removing the second instance");
    check (plugin.remove(), "removing the plug-in");
    return 0;
}
