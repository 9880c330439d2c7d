// SPDX-License-Identifier: GPL-3.0-or-later
// One instance driven from three threads at once, as a host drives it: the
// processing thread plays blocks without pause, a second thread automates
// all four parameters in gestures, and the message thread (this one) saves,
// restores and opens and closes the editor. Everything the threads share is
// atomic, so that a ThreadSanitizer build reports only races of the plug-in
// or of the framework. MIRROWEN_STRESS_SECONDS sets a longer run.
#include "PluginUnderTest.h"
#include "ReferenceFold.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <sstream>
#include <thread>

namespace
{
constexpr int numParameters = 4;
constexpr int maxBlockSize = 1024;
constexpr double sampleRate = 48000.0;

const char* const parameterIds[numParameters] { "gain", "bias", "mix", "output" };
const float defaultValues[numParameters] { 12.0f, 0.0f, 100.0f, 0.0f };

// Block sizes the processing thread cycles through, 0 and 1 included.
const int blockSizes[] { 512, 1, 64, 0, 333, 1024, 7, 128, 256, 17 };

double stressSeconds()
{
    if (const auto* text = std::getenv ("MIRROWEN_STRESS_SECONDS"))
        if (const auto seconds = std::strtod (text, nullptr); seconds > 0.0)
            return seconds;

    return 2.0;
}

// The values each thread may give a parameter lie on three disjoint grids of
// normalised values, all exact in single precision and in decimal text:
// automation on multiples of 1/16, restores racing with it on odd multiples
// of 1/32, restores checked with automation paused on odd multiples of 1/64.
// A saved value must come from one of them or be the default; and a restore
// checked afterwards can never find its value already in place by chance.
float automationValue (uint32_t random)                 { return (float) (random % 17) / 16.0f; }
float racingRestoreValue (int state, int parameter)     { return (float) (2 * ((3 * state + 5 * parameter) % 16) + 1) / 32.0f; }
float checkedRestoreValue (int state, int parameter)    { return (float) (2 * ((7 * state + 3 * parameter) % 32) + 1) / 64.0f; }

constexpr int numRacingStates = 16;
constexpr int numCheckedStates = 32;

uint32_t nextRandom (uint32_t& state)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

struct SavedState
{
    juce::MemoryBlock blob;
    std::array<float, numParameters> values;
};

// A state as a host keeps it: the plug-in's tree in the framework's envelope,
// holding the plain value of each parameter.
SavedState makeState (juce::AudioProcessor& processor, float (*normalisedValue) (int, int), int state)
{
    SavedState saved;
    juce::XmlElement root ("MirrowenState");

    for (int i = 0; i < numParameters; ++i)
    {
        saved.values[(size_t) i] = parameterAt (processor, i).convertFrom0to1 (normalisedValue (state, i));

        auto* element = root.createNewChildElement ("PARAM");
        element->setAttribute ("id", parameterIds[i]);
        element->setAttribute ("value", (double) saved.values[(size_t) i]);
    }

    juce::AudioProcessor::copyXmlToBinary (root, saved.blob);
    return saved;
}

// Inputs the processing thread plays when asked to show what its cells hold.
std::vector<float> probeInput()
{
    std::vector<float> input;

    for (int i = 0; i <= 64; ++i)
        input.push_back (-2.5f + 5.0f * (float) i / 64.0f);

    return input;
}

std::vector<float> referenceOutput (const std::array<float, numParameters>& values, const std::vector<float>& input)
{
    const juce::ScopedNoDenormals noDenormals;
    const ReferenceFold fold (values[0], values[1], values[2], values[3]);
    std::vector<float> output;

    for (auto x : input)
        output.push_back (fold.process (x));

    return output;
}

//==============================================================================
// The processing thread: plays blocks of noise with a few non-finite and huge
// samples, and checks every output sample. When the message thread asks, it
// plays the probe and compares it with what the restored values must give.
class AudioThread
{
public:
    AudioThread (juce::AudioProcessor& p, const std::vector<std::vector<float>>& expected)
        : processor (p), expectedProbes (expected)
    {
    }

    void run()
    {
        juce::AudioBuffer<float> buffer (2, maxBlockSize);
        juce::AudioBuffer<float> probe (2, (int) probeSamples.size());
        juce::MidiBuffer midi;
        uint32_t random = 0x2545f491;

        for (size_t blockIndex = 0; running.load(); ++blockIndex)
        {
            if (const auto request = probeRequest.load(); request != 0)
            {
                probeMismatches.store (playProbe (probe, midi, expectedProbes[(size_t) request - 1]));
                probeRequest.store (0);
            }

            const auto numSamples = blockSizes[blockIndex % std::size (blockSizes)];
            buffer.setSize (2, numSamples, false, false, true);

            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < numSamples; ++i)
                    buffer.setSample (channel, i, noiseSample (nextRandom (random)));

            processor.processBlock (buffer, midi);

            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < numSamples; ++i)
                    checkSample (buffer.getSample (channel, i), numSamples);

            blocks.fetch_add (1);
            samples.fetch_add (2 * numSamples);
        }
    }

    std::atomic<bool> running { true };
    std::atomic<int> probeRequest { 0 };       // checked state + 1, set by the message thread
    std::atomic<int> probeMismatches { 0 };

    std::atomic<long long> blocks { 0 }, samples { 0 }, badSamples { 0 };
    std::atomic<float> firstBadSample { 0.0f };
    std::atomic<int> firstBadBlockSize { -1 };

    const std::vector<float> probeSamples = probeInput();

private:
    static float noiseSample (uint32_t random)
    {
        switch (random % 64)
        {
            case 0:  return std::numeric_limits<float>::quiet_NaN();
            case 1:  return std::numeric_limits<float>::infinity();
            case 2:  return -std::numeric_limits<float>::infinity();
            case 3:  return 1.0e30f;
            case 4:  return -std::numeric_limits<float>::max();
            default: return (float) (random >> 8) / (float) (1 << 24) * 8.0f - 4.0f;
        }
    }

    void checkSample (float value, int numSamples)
    {
        if (std::abs (value) <= 8.0f)
            return;

        if (badSamples.fetch_add (1) == 0)
        {
            firstBadSample.store (value);
            firstBadBlockSize.store (numSamples);
        }
    }

    int playProbe (juce::AudioBuffer<float>& probe, juce::MidiBuffer& midi, const std::vector<float>& expected)
    {
        for (int channel = 0; channel < 2; ++channel)
            std::copy (probeSamples.begin(), probeSamples.end(), probe.getWritePointer (channel));

        processor.processBlock (probe, midi);

        int mismatches = 0;

        for (int channel = 0; channel < 2; ++channel)
            for (size_t i = 0; i < expected.size(); ++i)
                if (bitsOf (probe.getSample (channel, (int) i)) != bitsOf (expected[i]))
                    ++mismatches;

        return mismatches;
    }

    juce::AudioProcessor& processor;
    const std::vector<std::vector<float>>& expectedProbes;
};

//==============================================================================
// The automation thread: gestures of three changes each, one parameter after
// the other. It stops between gestures while the message thread checks a
// restore, acknowledging both the pause and the resumption.
class AutomationThread
{
public:
    explicit AutomationThread (juce::AudioProcessor& processor)
    {
        for (int i = 0; i < numParameters; ++i)
            parameters[(size_t) i] = &parameterAt (processor, i);
    }

    void run()
    {
        uint32_t random = 0x9e3779b9;

        for (size_t index = 0; running.load(); index = (index + 1) % parameters.size())
        {
            if (pauseRequested.load())
            {
                paused.store (true);

                while (pauseRequested.load() && running.load())
                    std::this_thread::yield();

                paused.store (false);
                continue;
            }

            auto& parameter = *parameters[index];
            parameter.beginChangeGesture();

            for (int step = 0; step < 3; ++step)
            {
                parameter.setValueNotifyingHost (automationValue (nextRandom (random)));
                changes.fetch_add (1);
            }

            parameter.endChangeGesture();
        }
    }

    std::atomic<bool> running { true }, pauseRequested { false }, paused { false };
    std::atomic<long long> changes { 0 };

private:
    std::array<juce::RangedAudioParameter*, numParameters> parameters {};
};

// Waits for another thread's answer, but never for ever: a lost handshake is
// a failure, not a hung test run.
template <typename Condition>
bool waitFor (Condition&& condition)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (10);

    while (! condition())
    {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;

        std::this_thread::yield();
    }

    return true;
}

// A saved value is one a parameter really held: on a grid of 1/64 of its
// range, or its default.
bool isValueAParameterHeld (juce::RangedAudioParameter& parameter, int index, float value)
{
    using juce::exactlyEqual;

    if (exactlyEqual (value, defaultValues[index]))
        return true;

    const auto scaled = parameter.convertTo0to1 (value) * 64.0f;
    return std::isfinite (value) && exactlyEqual (parameter.convertFrom0to1 (parameter.convertTo0to1 (value)), value)
             && exactlyEqual (scaled, std::floor (scaled));
}

// Reads a blob saved while the automation ran; empty if it holds what it should.
std::string problemsInSave (juce::AudioProcessor& processor, const juce::MemoryBlock& blob)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());

    if (xml == nullptr || ! xml->hasTagName ("MirrowenState"))
        return "saved blob of " + std::to_string (blob.getSize()) + " bytes does not read back as MirrowenState";

    std::ostringstream problems;

    for (int i = 0; i < numParameters; ++i)
    {
        int found = 0;

        for (const auto* element : xml->getChildWithTagNameIterator ("PARAM"))
        {
            if (element->getStringAttribute ("id") != parameterIds[i])
                continue;

            ++found;
            const auto value = (float) element->getDoubleAttribute ("value", std::nan (""));

            if (! isValueAParameterHeld (parameterAt (processor, i), i, value))
                problems << parameterIds[i] << " saved as " << describe (value) << ", a value it never held; ";
        }

        if (found != 1)
            problems << parameterIds[i] << " saved " << found << " times, expected once; ";
    }

    return problems.str();
}

} // namespace

//==============================================================================
TEST (Concurrency, processingAutomationStateAndEditorRunTogetherSafely)
{
    auto processor = createMirrowen();
    ASSERT_NE (processor, nullptr);
    processor->setRateAndBufferSizeDetails (sampleRate, maxBlockSize);
    processor->prepareToPlay (sampleRate, maxBlockSize);

    std::vector<SavedState> racingStates, checkedStates;
    std::vector<std::vector<float>> expectedProbes;

    for (int s = 0; s < numRacingStates; ++s)
        racingStates.push_back (makeState (*processor, racingRestoreValue, s));

    AudioThread audio (*processor, expectedProbes);

    for (int s = 0; s < numCheckedStates; ++s)
    {
        checkedStates.push_back (makeState (*processor, checkedRestoreValue, s));
        expectedProbes.push_back (referenceOutput (checkedStates.back().values, audio.probeSamples));
    }

    AutomationThread automation (*processor);
    std::thread audioThread ([&] { audio.run(); });
    std::thread automationThread ([&] { automation.run(); });

    // Checks made on this thread; the first problem stops the run.
    std::string failure;
    long long saves = 0, racingRestores = 0, checkedRestores = 0, editorsOpened = 0;

    const auto seconds = stressSeconds();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);

    for (int iteration = 0; failure.empty() && std::chrono::steady_clock::now() < deadline; ++iteration)
    {
        // Every other round restores with the editor open, so restores also
        // move its knobs while the automation does.
        std::unique_ptr<juce::AudioProcessorEditor> editor;

        if (iteration % 2 == 0)
        {
            editor.reset (processor->createEditorIfNeeded());
            ++editorsOpened;

            if (editor == nullptr)
            {
                failure = "createEditorIfNeeded gave no editor";
                break;
            }
        }

        juce::MemoryBlock blob;
        processor->getStateInformation (blob);
        ++saves;

        if (auto problems = problemsInSave (*processor, blob); ! problems.empty())
            failure = "save " + std::to_string (saves) + ", during automation: " + problems;

        const auto& racing = racingStates[(size_t) iteration % racingStates.size()];
        processor->setStateInformation (racing.blob.getData(), (int) racing.blob.getSize());
        ++racingRestores;

        // Restore and check with the automation held between gestures.
        automation.pauseRequested.store (true);

        if (! waitFor ([&] { return automation.paused.load(); }))
            failure = "the automation thread never paused";

        const auto checkedIndex = iteration % numCheckedStates;
        const auto& checked = checkedStates[(size_t) checkedIndex];

        if (failure.empty())
        {
            processor->setStateInformation (checked.blob.getData(), (int) checked.blob.getSize());
            ++checkedRestores;

            for (int i = 0; i < numParameters; ++i)
            {
                const auto actual = cellValue (*processor, i);

                if (bitsOf (actual) != bitsOf (checked.values[(size_t) i]))
                    failure += std::string ("restore ") + std::to_string (checkedRestores) + ": " + parameterIds[i]
                             + " expected " + describe (checked.values[(size_t) i]) + ", got " + describe (actual) + "; ";
            }

            audio.probeRequest.store (checkedIndex + 1);

            if (! waitFor ([&] { return audio.probeRequest.load() == 0; }))
                failure = "the processing thread never played the probe";
            else if (const auto mismatches = audio.probeMismatches.load(); mismatches != 0)
                failure = "restore " + std::to_string (checkedRestores) + ": " + std::to_string (mismatches)
                        + " probe samples differ from the reference fold of the restored values";
        }

        automation.pauseRequested.store (false);

        if (! waitFor ([&] { return ! automation.paused.load(); }))
            failure = "the automation thread never resumed";

        if (editor != nullptr)
        {
            processor->editorBeingDeleted (editor.get());
            editor.reset();
        }
    }

    automation.running.store (false);
    audio.running.store (false);
    automationThread.join();
    audioThread.join();

    std::cout << "concurrency: " << seconds << " s, " << audio.blocks.load() << " blocks, "
              << audio.samples.load() << " samples, " << automation.changes.load() << " automated changes, "
              << saves << " saves, " << racingRestores << " restores during automation, "
              << checkedRestores << " checked restores, " << editorsOpened << " editors" << std::endl;

    EXPECT_TRUE (failure.empty()) << failure;
    EXPECT_EQ (audio.badSamples.load(), 0)
        << "output samples not finite or beyond +-8; the first: " << describe (audio.firstBadSample.load())
        << " in a block of " << audio.firstBadBlockSize.load();

    // A run in which one side never got going proves nothing.
    EXPECT_GT (audio.blocks.load(), 0);
    EXPECT_GT (automation.changes.load(), 0);
    EXPECT_GT (checkedRestores, 0);

    // Whatever the last save holds, a fresh instance reopens it exactly.
    juce::MemoryBlock finalState;
    processor->getStateInformation (finalState);
    processor->releaseResources();

    auto reopened = createMirrowen();
    reopened->setStateInformation (finalState.getData(), (int) finalState.getSize());

    for (int i = 0; i < numParameters; ++i)
        EXPECT_TRUE (sameBits (cellValue (*processor, i), cellValue (*reopened, i)))
            << parameterIds[i] << " in a fresh instance restored from the final save";
}
