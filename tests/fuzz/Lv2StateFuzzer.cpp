// SPDX-License-Identifier: GPL-3.0-or-later
//
// Hands arbitrary bytes to the built LV2 bundle the way a host hands back a
// session that may be corrupt or hostile: as the property the plug-in asks
// for when its state is restored through the state interface, under the key,
// type and size the input chooses. The size claimed never reaches past the
// bytes the host really holds, which sit in a buffer of their own so that
// the sanitizers see any read beyond them. The bundle is loaded through lilv
// alone, so the framework's LV2 client, which reads the property before the
// plug-in does, is fuzzed along with the plug-in. After each input, whatever
// the bytes were: the process is alive, the restore answered with an LV2
// status, a block comes out finite and within ±8, and a state saved now
// restores in a fresh instance to the same state.
//
// An input is a header byte, a little-endian 32-bit claimed size, then the
// property's bytes; a shorter one is all bytes, under the state's key as text.
// Header bits: 0 the program key instead of the state's, 1-2 the type (text,
// integer, chunk, float), 3 no property at all.

#include "FuzzFailure.h"
#include "tests/support/Lv2TestHost.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// libFuzzer's entry points.
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

namespace
{
using namespace mirrowen::lv2host;

constexpr uint32_t numSamples = 64;

[[noreturn]] void fail (const std::string& message)   { mirrowen::fuzz::fail ("LV2 state fuzzer", message); }

// The bundle, loaded once for the whole run like a host that opens session
// after session. Deliberately never freed: libFuzzer ends the process with
// exit().
struct Host
{
    UridMap urids;
    World world;
};

Host& host()
{
    static auto* loaded = []
    {
        auto* h = new Host();

        if (const auto problems = h->world.load (MIRROWEN_LV2_BUNDLE); ! problems.empty())
            fail (problems);

        // lilv unloads the library with its last instance, but libFuzzer
        // keeps counting coverage in it between inputs: it stays loaded.
        if (dlopen (h->world.libraryPath().c_str(), RTLD_NOW | RTLD_NODELETE) == nullptr)
            fail (dlerror());

        return h;
    }();

    return *loaded;
}

// One instance with its own buffers, run once so that its ports are read.
struct Insert
{
    Insert() : instance (host().world, host().urids)
    {
        if (const auto problems = instance.instantiate ({ true, true, true, (int32_t) numSamples, true }); ! problems.empty())
            fail (problems);

        for (int channel = 0; channel < 2; ++channel)
        {
            // Full scale and a little beyond, so every setting folds something.
            for (uint32_t i = 0; i < numSamples; ++i)
                inputs[channel].push_back (1.5f * std::sin (0.3f * (float) (i + 7 * (uint32_t) channel)));

            outputs[channel].resize (numSamples);
            inputPointers[channel] = inputs[channel].data();
            outputPointers[channel] = outputs[channel].data();
        }

        instance.connectAudio (inputPointers, outputPointers);
        instance.activate();
        instance.run (numSamples);
    }

    void checkBlock()
    {
        instance.run (numSamples);

        for (int channel = 0; channel < 2; ++channel)
            for (uint32_t i = 0; i < numSamples; ++i)
                if (const auto sample = outputs[channel][i]; ! (std::abs (sample) <= 8.0f))
                    fail ("channel " + std::to_string (channel) + ", sample " + std::to_string (i)
                          + ": expected finite and within 8, got " + std::to_string (sample));
    }

    std::string savedText()
    {
        PropertyStore saved;

        if (instance.save (saved) != LV2_STATE_SUCCESS || saved.properties.size() != 1)
            fail ("the instance could not save its state");

        return saved.properties.begin()->second.bytes;
    }

    Instance instance;
    std::vector<float> inputs[2], outputs[2];
    const float* inputPointers[2] {};
    float* outputPointers[2] {};
};

bool isStatus (LV2_State_Status status)
{
    return status == LV2_STATE_SUCCESS || status == LV2_STATE_ERR_UNKNOWN || status == LV2_STATE_ERR_BAD_TYPE
        || status == LV2_STATE_ERR_BAD_FLAGS || status == LV2_STATE_ERR_NO_FEATURE
        || status == LV2_STATE_ERR_NO_PROPERTY || status == LV2_STATE_ERR_NO_SPACE;
}

// What the retrieve function answers, with the bytes where only they are.
struct HostileRetrieve
{
    LV2_URID key, type;
    bool answerNull;
    std::unique_ptr<char[]> bytes;
    size_t claimedSize;

    static const void* retrieve (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
    {
        const auto& self = *static_cast<const HostileRetrieve*> (handle);

        if (key != self.key || self.answerNull)
            return nullptr;

        *size = self.claimedSize;
        *type = self.type;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        return self.bytes.get();
    }
};

HostileRetrieve fromInput (const uint8_t* data, size_t size)
{
    auto& urids = host().urids;
    const LV2_URID types[] { urids.map (LV2_ATOM__String), urids.map (LV2_ATOM__Int),
                             urids.map (LV2_ATOM__Chunk), urids.map (LV2_ATOM__Float) };

    const auto hasHeader = size >= 5;
    const auto header = hasHeader ? data[0] : 0;
    const auto* bytes = hasHeader ? data + 5 : data;
    const auto numBytes = hasHeader ? size - 5 : size;
    const auto claimed = hasHeader ? (size_t) data[1] | (size_t) data[2] << 8 | (size_t) data[3] << 16 | (size_t) data[4] << 24
                                   : numBytes;

    HostileRetrieve result { urids.map ((header & 1) != 0 ? programKeyUri : stateKeyUri),
                             types[(header >> 1) & 3],
                             (header & 8) != 0,
                             std::make_unique<char[]> (numBytes),
                             std::min (claimed, numBytes) };

    std::copy (bytes, bytes + numBytes, result.bytes.get());
    return result;
}
} // namespace

//==============================================================================
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    host();
    return 0;
}

// A fresh instance per input, so a reported input reproduces on its own.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    Insert plugin;
    auto hostile = fromInput (data, size);

    const auto* state = plugin.instance.stateInterface();
    const auto status = state->restore (lilv_instance_get_handle (plugin.instance.get()), &HostileRetrieve::retrieve,
                                        &hostile, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);

    if (! isStatus (status))
        fail ("the restore answered " + std::to_string ((int) status) + ", which is no LV2 status");

    plugin.checkBlock();

    const auto saved = plugin.savedText();

    Insert reopened;
    PropertyStore store;
    store.properties[host().urids.map (stateKeyUri)] = { saved, host().urids.map (LV2_ATOM__String) };

    if (reopened.instance.restore (store) != LV2_STATE_SUCCESS)
        fail ("a fresh instance refused the state saved after the input");

    reopened.checkBlock();

    if (reopened.savedText() != saved)
        fail ("a fresh instance saved something else after restoring the state saved after the input");

    return 0;
}
