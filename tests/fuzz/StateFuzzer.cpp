// SPDX-License-Identifier: GPL-3.0-or-later
// Restores arbitrary bytes as saved state, the way a host hands back a
// project that may be corrupt or hostile, then checks what must hold whatever
// the bytes were: every parameter is finite and inside its range, and what the
// instance saves next reopens in a fresh instance with the same values.
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

// libFuzzer's entry points.
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

namespace
{
struct ExpectedParameter
{
    const char* id;
    float minValue;
    float maxValue;
};

// Written out here rather than read from the plug-in's table, so that a wrong
// range in the plug-in is caught rather than trusted.
constexpr std::array<ExpectedParameter, 4> expectedParameters
{{
    { "gain",    0.0f,  36.0f },
    { "bias",   -1.0f,   1.0f },
    { "mix",     0.0f, 100.0f },
    { "output", -36.0f,  12.0f }
}};

using Values = std::array<float, expectedParameters.size()>;

uint32_t bitsOf (float value)
{
    uint32_t bits;
    std::memcpy (&bits, &value, sizeof bits);
    return bits;
}

juce::String describe (float value)
{
    return juce::String::formatted ("%.9g (0x%08x)", (double) value, bitsOf (value));
}

// The saved XML text, for the failure message; the blob is what the plug-in
// itself wrote, so it is printable.
juce::String textOf (const juce::MemoryBlock& blob)
{
    if (blob.getSize() < 9)
        return "<" + juce::String ((int) blob.getSize()) + "-byte blob>";

    return juce::String::fromUTF8 (static_cast<const char*> (blob.getData()) + 8, (int) blob.getSize() - 9);
}

[[noreturn]] void fail (const juce::String& message)
{
    std::fprintf (stderr, "\n*** Mirrowen state fuzzer: %s\n\n", message.toRawUTF8());
    std::fflush (stderr);
    std::abort();
}

std::unique_ptr<juce::AudioProcessor> createMirrowen()
{
    return std::unique_ptr<juce::AudioProcessor> (createPluginFilter());
}

// The four plain values, each checked against its range on the way.
Values checkedValues (juce::AudioProcessor& processor, const char* when)
{
    const auto& parameters = processor.getParameters();

    if (parameters.size() != (int) expectedParameters.size())
        fail (juce::String (when) + ": expected " + juce::String ((int) expectedParameters.size())
              + " parameters, got " + juce::String (parameters.size()));

    Values values {};

    for (size_t i = 0; i < expectedParameters.size(); ++i)
    {
        const auto& expected = expectedParameters[i];
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[(int) i]);

        if (parameter == nullptr || parameter->getParameterID() != expected.id)
            fail (juce::String (when) + ": expected parameter " + juce::String ((int) i) + " to be \""
                  + expected.id + "\", got "
                  + (parameter == nullptr ? juce::String ("one without a range")
                                          : "\"" + parameter->getParameterID() + "\""));

        const auto normalised = parameter->getValue();
        const auto plain = parameter->convertFrom0to1 (normalised);

        if (! std::isfinite (normalised) || normalised < 0.0f || normalised > 1.0f)
            fail (juce::String (when) + ": \"" + expected.id + "\" normalised value expected in [0, 1], got "
                  + describe (normalised));

        if (! std::isfinite (plain) || plain < expected.minValue || plain > expected.maxValue)
            fail (juce::String (when) + ": \"" + expected.id + "\" expected in [" + juce::String (expected.minValue)
                  + ", " + juce::String (expected.maxValue) + "], got " + describe (plain));

        values[i] = plain;
    }

    return values;
}
} // namespace

//==============================================================================
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // A host's message thread: the state manager starts a timer in its
    // constructor. This thread is the one that runs every input.
    // Deliberately never destroyed: libFuzzer ends the process with exit(),
    // and shutting JUCE down from a static destructor would run after JUCE's
    // own statics (the shutdown list among them) are already gone.
    static const auto* juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juceInitialiser);
    return 0;
}

// A fresh instance per input: each input is judged from the same starting
// state, so a reported input reproduces on its own and no earlier input can
// mask or cause a failure. Creating an instance is cheap next to parsing,
// and the round trip needs a fresh one anyway.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    auto restored = createMirrowen();
    const auto fresh = checkedValues (*restored, "in a fresh instance");
    const auto accepted = restored->trySetStateInformation (data, (int) size);
    const auto values = checkedValues (*restored, "after restoring the input");

    // A state reported as refused must have changed nothing.
    for (size_t i = 0; i < expectedParameters.size() && ! accepted; ++i)
        if (bitsOf (values[i]) != bitsOf (fresh[i]))
            fail (juce::String ("\"") + expectedParameters[i].id + "\" changed to " + describe (values[i])
                  + " by a state the plug-in refused");

    juce::MemoryBlock saved;
    restored->getStateInformation (saved);

    auto reopened = createMirrowen();
    reopened->setStateInformation (saved.getData(), (int) saved.getSize());
    const auto reopenedValues = checkedValues (*reopened, "after reopening what it saved");

    for (size_t i = 0; i < expectedParameters.size(); ++i)
        if (bitsOf (values[i]) != bitsOf (reopenedValues[i]))
            fail (juce::String ("\"") + expectedParameters[i].id + "\" expected " + describe (values[i])
                  + " after reopening what it saved, got " + describe (reopenedValues[i])
                  + "\n    saved: " + textOf (saved));

    return 0;
}
