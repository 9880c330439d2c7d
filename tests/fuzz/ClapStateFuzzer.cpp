// SPDX-License-Identifier: GPL-3.0-or-later
// Hands arbitrary bytes to the built CLAP module's state.load, as a host
// hands back a project that may be corrupt or hostile, through a stream
// that answers each read with as many bytes as the input's first bytes say.
// The wrapper reads the stream before the plug-in sees the state, so it is
// fuzzed along with the plug-in. After each input, whatever the bytes were:
// the process is alive, every parameter is finite and in its range, a block
// is finite and within 8, and a state saved now reopens to the same values.
#include "FuzzFailure.h"
#include "tests/support/ClapTestHost.h"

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
using namespace mirrowen::claphost;

constexpr const char* pluginId = "com.tallowby.mirrowen";
constexpr uint32_t numFrames = 64;

[[noreturn]] void fail (const std::string& message)   { mirrowen::fuzz::fail ("CLAP state fuzzer", message); }

using mirrowen::fuzz::text;

// Loaded once for the whole run, like a host that opens project after
// project; never unloaded, as libFuzzer ends the process with exit().
const clap_plugin_factory& factory()
{
    static auto* module = []
    {
        auto* loaded = new Module();

        if (const auto problems = loaded->load (MIRROWEN_CLAP); ! problems.empty())
            fail ("loading the module: " + problems);

        return loaded;
    }();

    const auto* pluginFactory = module->getFactory();

    if (pluginFactory == nullptr)
        fail ("the module has no plug-in factory");

    return *pluginFactory;
}

// Reads sized by the input: a byte of the schedule gives the next read's
// size (0 standing for all that is asked), cycling through the schedule.
class ScheduledStream
{
public:
    ScheduledStream (std::vector<uint8_t> scheduleToUse, std::vector<char> content)
        : schedule (std::move (scheduleToUse)), data (std::move (content))
    {
        stream.ctx = this;
        stream.read = [] (const clap_istream* s, void* buffer, uint64_t size) -> int64_t
        {
            auto& self = *static_cast<ScheduledStream*> (s->ctx);
            uint64_t count = std::min<uint64_t> (size, self.data.size() - self.position);

            if (! self.schedule.empty())
                if (const auto step = self.schedule[self.reads++ % self.schedule.size()]; step != 0)
                    count = std::min<uint64_t> (count, step);

            std::copy_n (self.data.begin() + (std::ptrdiff_t) self.position, count, static_cast<char*> (buffer));
            self.position += (size_t) count;
            return (int64_t) count;
        };
    }

    const clap_istream* get() const noexcept   { return &stream; }

private:
    std::vector<uint8_t> schedule;
    std::vector<char> data;
    size_t position = 0, reads = 0;
    clap_istream stream {};
};

std::vector<double> checkedValues (const Instance& plugin, const char* when)
{
    std::vector<double> values;

    for (const auto& info : plugin.parameterInfos())
    {
        const auto value = plugin.value (info.id);

        if (! (std::isfinite (value) && value >= info.min_value && value <= info.max_value))
            fail (std::string (when) + ": " + info.name + " expected in [" + text (info.min_value) + ", "
                  + text (info.max_value) + "], got " + text (value));

        values.push_back (value);
    }

    return values;
}

void checkProcessing (Instance& plugin)
{
    std::vector<float> channels[2];
    float* pointers[2];

    for (int channel = 0; channel < 2; ++channel)
    {
        for (uint32_t i = 0; i < numFrames; ++i)
            channels[channel].push_back (1.5f * std::sin (0.3f * (float) (i + 7 * (uint32_t) channel)));

        pointers[channel] = channels[channel].data();
    }

    ParameterEvents none;
    OutputEvents out;

    if (processBlock (*plugin.plugin, pointers, pointers, 2, numFrames, none.get(), out.get()) != CLAP_PROCESS_CONTINUE)
        fail ("process refused a block after the input");

    for (int channel = 0; channel < 2; ++channel)
        for (uint32_t i = 0; i < numFrames; ++i)
            if (const auto sample = channels[channel][i]; ! (std::abs (sample) <= 8.0f))
                fail ("channel " + std::to_string (channel) + ", sample " + std::to_string (i)
                      + ": expected finite and within 8, got " + text (sample));
}
} // namespace

//==============================================================================
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    factory();
    return 0;
}

// A fresh instance per input, so a reported input reproduces on its own. The
// first byte says how many of the next ones make the read schedule; the rest
// is the state.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto scheduleLength = size > 0 ? std::min<size_t> (data[0] % 8, size - 1) : 0;
    const auto stateStart = size > 0 ? 1 + scheduleLength : 0;
    std::vector<uint8_t> schedule (data + (size > 0 ? 1 : 0), data + stateStart);
    std::vector<char> state (data + stateStart, data + size);

    Host host ("Mirrowen CLAP state fuzzer");
    Instance plugin;

    if (const auto problems = plugin.create (factory(), host, pluginId); ! problems.empty())
        fail ("creating the instance: " + problems);

    if (const auto problems = plugin.start (numFrames); ! problems.empty())
        fail ("starting to process: " + problems);

    const auto fresh = checkedValues (plugin, "in a fresh instance");
    ScheduledStream stream (schedule, state);
    const auto loaded = plugin.state->load (plugin.plugin, stream.get());

    const auto values = checkedValues (plugin, "after loading the input");

    if (! loaded && values != fresh)
        fail ("a load reported as failed changed the parameters");
    checkProcessing (plugin);

    const auto saved = plugin.save();

    if (saved.empty())
        fail ("the instance could not save its state after the input");

    Instance reopened;

    if (const auto problems = reopened.create (factory(), host, pluginId); ! problems.empty())
        fail ("creating a second instance: " + problems);

    if (! reopened.load (saved, schedule.empty() ? 0 : 1 + schedule[0] % 64))
        fail ("what the instance saved did not load");

    const auto reopenedValues = checkedValues (reopened, "after reopening what it saved");

    for (size_t i = 0; i < values.size(); ++i)
        if (values[i] != reopenedValues[i])
            fail ("parameter " + std::to_string (i) + " expected " + text (values[i])
                  + " after reopening what it saved, got " + text (reopenedValues[i]));

    return 0;
}
