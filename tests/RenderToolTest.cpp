// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the built mirrowen-render as a user does, and checks what it writes
// against the built Mirrowen.vst3 hosted here, against known folds, and
// against the files it must leave alone.
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "support/FloatBits.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <map>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{
// A debug build of JUCE announces its version on stderr when it starts, once
// for the tool and once for the plug-in it loads; what the tool itself says
// is the rest.
juce::String withoutDebugBanner (juce::String text)
{
    while (text.startsWith ("JUCE v"))
        text = text.fromFirstOccurrenceOf ("\n", false, false);

    return text;
}


//==============================================================================
// Settings in the parameters' own units; unset ones stay at the plug-in's default.
struct Settings
{
    std::optional<float> drive, bias, mix, output;
};

struct ParameterRange
{
    const char* name;
    const char* option;
    float minValue, maxValue;
};

constexpr std::array<ParameterRange, 4> parameterRanges
{{
    { "Drive",  "--drive",    0.0f,  36.0f },
    { "Bias",   "--bias",    -1.0f,   1.0f },
    { "Mix",    "--mix",      0.0f, 100.0f },
    { "Output", "--output", -36.0f,  12.0f },
}};

std::array<std::optional<float>, 4> valuesOf (const Settings& s)
{
    return { s.drive, s.bias, s.mix, s.output };
}

std::vector<std::string> optionsFor (const Settings& settings)
{
    std::vector<std::string> options;
    const auto values = valuesOf (settings);

    for (size_t i = 0; i < parameterRanges.size(); ++i)
    {
        if (values[i].has_value())
        {
            options.push_back (parameterRanges[i].option);
            options.push_back (juce::String (*values[i]).toStdString());
        }
    }

    return options;
}


//==============================================================================
// Runs the tool with its stdout and stderr captured in files of their own.
struct RunResult
{
    bool exited = false;
    int exitCode = -1;
    int signal = 0;
    std::string out, err;

    std::string describe() const
    {
        return (exited ? "exit " + std::to_string (exitCode) : "signal " + std::to_string (signal))
                 + "\nstdout: " + out + "\nstderr: " + err;
    }
};

class ToolProcess
{
public:
    ToolProcess (const std::vector<std::string>& arguments, const juce::File& logDirectory)
        : outFile (logDirectory.getNonexistentChildFile ("stdout", ".txt")),
          errFile (logDirectory.getNonexistentChildFile ("stderr", ".txt"))
    {
        std::vector<std::string> strings { MIRROWEN_RENDER };
        strings.insert (strings.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;

        for (auto& s : strings)
            argv.push_back (s.data());

        argv.push_back (nullptr);

        const auto outPath = outFile.getFullPathName().toStdString();
        const auto errPath = errFile.getFullPathName().toStdString();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        spawned = posix_spawn (&pid, MIRROWEN_RENDER, &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy (&actions);
    }

    void sendSignal (int signalNumber)    { ::kill (pid, signalNumber); }

    RunResult wait()
    {
        RunResult result;

        if (! spawned)
        {
            result.err = "could not start " MIRROWEN_RENDER;
            return result;
        }

        int status = 0;
        ::waitpid (pid, &status, 0);
        result.exited = WIFEXITED (status);
        result.exitCode = result.exited ? WEXITSTATUS (status) : -1;
        result.signal = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
        result.out = outFile.loadFileAsString().toStdString();
        result.err = withoutDebugBanner (errFile.loadFileAsString()).toStdString();
        outFile.deleteFile();
        errFile.deleteFile();
        return result;
    }

private:
    juce::File outFile, errFile;
    pid_t pid = 0;
    bool spawned = false;
};

//==============================================================================
struct WavContents
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    unsigned int bitsPerSample = 0;
    bool isFloat = false;
};

void writeAudio (juce::AudioFormat& format, const juce::File& file, const juce::AudioBuffer<float>& samples,
                 double sampleRate, int bits, int quality = 0)
{
    file.deleteFile();
    auto fileStream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (fileStream->openedOk()) << file.getFullPathName();

    std::unique_ptr<juce::OutputStream> stream = std::move (fileStream);
    const auto writer = format.createWriterFor (stream, juce::AudioFormatWriterOptions{}.withSampleRate (sampleRate)
                                                                                        .withNumChannels (samples.getNumChannels())
                                                                                        .withBitsPerSample (bits)
                                                                                        .withQualityOptionIndex (quality));
    ASSERT_NE (writer, nullptr) << "no " << format.getFormatName() << " writer for " << samples.getNumChannels()
                                << " channels of " << bits << " bits";
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples()));
}

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate, int bits = 32)
{
    juce::WavAudioFormat wav;
    writeAudio (wav, file, samples, sampleRate, bits);
}

// Any format the tool reads, decoded as JUCE decodes it.
juce::AudioBuffer<float> decode (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
    {
        ADD_FAILURE() << "cannot decode " << file.getFullPathName();
        return {};
    }

    juce::AudioBuffer<float> samples ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&samples, 0, samples.getNumSamples(), 0, true, true);
    return samples;
}

std::optional<WavContents> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));

    if (reader == nullptr)
        return {};

    WavContents contents;
    contents.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&contents.samples, 0, (int) reader->lengthInSamples, 0, true, true);
    contents.sampleRate = reader->sampleRate;
    contents.bitsPerSample = reader->bitsPerSample;
    contents.isFloat = reader->usesFloatingPointData;
    return contents;
}

// A test signal over twice full scale in both directions, with the values
// where the fold turns, and a NaN and an infinity the plug-in must silence.
juce::AudioBuffer<float> makeSignal (int numChannels, int numSamples, int seed)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    juce::Random random (seed);
    const float specials[] { 0.0f, 1.0f, -1.0f, 2.0f, -2.0f, 3.0f, std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity() };

    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (channel, i, random.nextFloat() * 4.0f - 2.0f);

    for (int i = 0; i < (int) std::size (specials) && i < numSamples; ++i)
        buffer.setSample (0, i * 7 % numSamples, specials[i]);

    return buffer;
}

//==============================================================================
// The plug-in hosted here, set up as a host sets it up, for what the tool
// should have written.
juce::AudioBuffer<float> foldWithPlugin (const juce::AudioBuffer<float>& input, double sampleRate, const Settings& settings)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
    format.findAllTypesForFile (descriptions, MIRROWEN_BUNDLE);

    if (descriptions.isEmpty())
    {
        ADD_FAILURE() << "no plug-in in " << MIRROWEN_BUNDLE;
        return {};
    }

    juce::String error;
    auto plugin = format.createInstanceFromDescription (*descriptions[0], sampleRate, input.getNumSamples(), error);

    if (plugin == nullptr)
    {
        ADD_FAILURE() << "creating the reference instance failed: " << error;
        return {};
    }

    const auto set = juce::AudioChannelSet::canonicalChannelSet (input.getNumChannels());
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    EXPECT_TRUE (plugin->setBusesLayout (layout));

    const auto values = valuesOf (settings);

    for (size_t i = 0; i < parameterRanges.size(); ++i)
    {
        if (! values[i].has_value())
            continue;

        const auto& range = parameterRanges[i];

        for (auto* parameter : plugin->getParameters())
            if (parameter->getName (100) == range.name)
                parameter->setValueNotifyingHost ((*values[i] - range.minValue) / (range.maxValue - range.minValue));
    }

    plugin->prepareToPlay (sampleRate, input.getNumSamples());
    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;
    plugin->processBlock (output, midi);
    return output;
}

::testing::AssertionResult sameSamples (const juce::AudioBuffer<float>& expected, const juce::AudioBuffer<float>& actual)
{
    if (expected.getNumChannels() != actual.getNumChannels() || expected.getNumSamples() != actual.getNumSamples())
        return ::testing::AssertionFailure() << "expected " << expected.getNumChannels() << " channels of "
                                             << expected.getNumSamples() << " samples, got " << actual.getNumChannels()
                                             << " of " << actual.getNumSamples();

    for (int channel = 0; channel < expected.getNumChannels(); ++channel)
        for (int i = 0; i < expected.getNumSamples(); ++i)
            if (bitsOf (expected.getSample (channel, i)) != bitsOf (actual.getSample (channel, i)))
                return ::testing::AssertionFailure() << "channel " << channel << ", sample " << i << ": expected "
                                                     << describe (expected.getSample (channel, i)) << ", got "
                                                     << describe (actual.getSample (channel, i));

    return ::testing::AssertionSuccess();
}

//==============================================================================
// A sine on every channel, each with its own amplitude.
juce::AudioBuffer<float> makeSine (const std::vector<float>& amplitudes, int numSamples, double cyclesPerSample)
{
    juce::AudioBuffer<float> buffer ((int) amplitudes.size(), numSamples);

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (channel, i, (float) (amplitudes[(size_t) channel]
                                                     * std::sin (juce::MathConstants<double>::twoPi * cyclesPerSample * i)));

    return buffer;
}

// What --spectrum writes: a header line, then frequency, input and output
// dB for every bin.
struct SpectrumRow
{
    double frequency, input, output;
};

struct SpectrumCsv
{
    std::string header;
    std::vector<SpectrumRow> rows;

    const SpectrumRow& nearest (double frequency) const
    {
        return *std::min_element (rows.begin(), rows.end(), [frequency] (const auto& a, const auto& b)
        {
            return std::abs (a.frequency - frequency) < std::abs (b.frequency - frequency);
        });
    }
};

// Every field must be a finite number: "nan" or "-inf" would spoil a
// spreadsheet's column.
bool parseFinite (const juce::String& text, double& value)
{
    const auto utf8 = text.toStdString();
    char* end = nullptr;
    value = std::strtod (utf8.c_str(), &end);
    return ! utf8.empty() && end == utf8.c_str() + utf8.size() && std::isfinite (value);
}

std::optional<SpectrumCsv> readSpectrumCsv (const juce::File& file)
{
    const auto text = file.loadFileAsString();

    if (! text.endsWith ("\n"))
    {
        ADD_FAILURE() << file.getFullPathName() << " is missing or its last line is cut short";
        return {};
    }

    const auto lines = juce::StringArray::fromLines (text.dropLastCharacters (1));
    SpectrumCsv csv;
    csv.header = lines[0].toStdString();

    for (int i = 1; i < lines.size(); ++i)
    {
        const auto fields = juce::StringArray::fromTokens (lines[i], ",", "");
        SpectrumRow row {};

        if (fields.size() != 3 || ! parseFinite (fields[0], row.frequency) || ! parseFinite (fields[1], row.input)
                || ! parseFinite (fields[2], row.output))
        {
            ADD_FAILURE() << "line " << i + 1 << " is not three numbers: " << lines[i];
            return {};
        }

        csv.rows.push_back (row);
    }

    return csv;
}

//==============================================================================
class RenderToolTest : public testing::Test
{
protected:
    void SetUp() override
    {
        const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);
        // ctest runs each test in a process of its own, several at once.
        root = temp.getNonexistentChildFile ("mirrowen-render-test-" + juce::String (::getpid()), "");
        ASSERT_TRUE (root.createDirectory());
        dir = root.getChildFile ("work");
        logs = root.getChildFile ("logs");
        ASSERT_TRUE (dir.createDirectory() && logs.createDirectory());
    }

    void TearDown() override
    {
        root.deleteRecursively();
    }

    RunResult run (const std::vector<std::string>& arguments)
    {
        return ToolProcess (arguments, logs).wait();
    }

    std::string path (const juce::String& name) const
    {
        return dir.getChildFile (name).getFullPathName().toStdString();
    }

    // Renders and reads back; fails the test if the tool did not succeed.
    std::optional<WavContents> render (const std::vector<std::string>& arguments, const std::string& output)
    {
        const auto result = run (arguments);
        EXPECT_TRUE (result.exited && result.exitCode == 0) << result.describe();
        auto contents = readWav (juce::File (output));
        EXPECT_TRUE (contents.has_value()) << "no readable WAV at " << output;
        return contents;
    }

    // Folds the input with --spectrum and reads back what it wrote.
    std::optional<SpectrumCsv> renderSpectrum (const juce::AudioBuffer<float>& input, double sampleRate,
                                               std::vector<std::string> options = {})
    {
        writeWav (dir.getChildFile ("in.wav"), input, sampleRate);
        options.insert (options.begin(), { path ("in.wav"), path ("out.wav"), "--spectrum", path ("spectrum.csv") });

        const auto result = run (options);
        EXPECT_TRUE (result.exited && result.exitCode == 0) << result.describe();
        return readSpectrumCsv (dir.getChildFile ("spectrum.csv"));
    }

    // Every file under the work folder, with its bytes.
    std::map<std::string, std::string> snapshot() const
    {
        std::map<std::string, std::string> files;

        // Hidden files included: that is where unfinished renders would hide.
        for (const auto& entry : juce::RangedDirectoryIterator (dir, true, "*", juce::File::findFilesAndDirectories))
        {
            juce::MemoryBlock bytes;

            if (entry.getFile().existsAsFile())
                entry.getFile().loadFileAsData (bytes);

            // Kept as std::string: JUCE's MemoryBlock hands memcpy and memcmp a
            // null pointer for an empty file.
            files[entry.getFile().getRelativePathFrom (dir).toStdString()]
                = bytes.isEmpty() ? std::string() : std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
        }

        return files;
    }

    juce::File root, dir, logs;
};

//==============================================================================
TEST_F (RenderToolTest, renderedFileMatchesThePluginSampleForSample)
{
    struct Case
    {
        const char* name;
        int numChannels, numSamples;
        double sampleRate;
        std::vector<std::string> blockOptions;
        Settings settings;
    };

    const Case cases[]
    {
        { "mono, blocks of 300 with a short last one",   1, 1000, 44100.0, { "--block", "300" }, { 20.0f, 0.3f, 70.0f, -3.0f } },
        { "stereo, blocks of 300 with a short last one", 2, 1000, 48000.0, { "--block", "300" }, { 20.0f, 0.3f, 70.0f, -3.0f } },
        { "stereo at the defaults, default blocks",      2, 1500, 96000.0, {},                    {} },
        { "mono, one sample per block",                  1,   37, 22050.0, { "--block", "1" },   { 36.0f, -1.0f, 0.0f, 12.0f } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto input = makeSignal (c.numChannels, c.numSamples, c.numSamples + c.numChannels);
        writeWav (dir.getChildFile ("in.wav"), input, c.sampleRate);

        // An earlier file under the output name is replaced by the finished render.
        dir.getChildFile ("out.wav").replaceWithText ("an older render");

        auto arguments = optionsFor (c.settings);
        arguments.insert (arguments.begin(), { path ("in.wav"), path ("out.wav") });
        arguments.insert (arguments.end(), c.blockOptions.begin(), c.blockOptions.end());

        const auto output = render (arguments, path ("out.wav"));
        ASSERT_TRUE (output.has_value());

        EXPECT_EQ (output->sampleRate, c.sampleRate);
        EXPECT_EQ (output->bitsPerSample, 32u);
        EXPECT_TRUE (output->isFloat) << "32-bit output must be float";
        EXPECT_TRUE (sameSamples (foldWithPlugin (input, c.sampleRate, c.settings), output->samples));
    }
}

// What the tool folds is what the file decodes to, whatever its format.
TEST_F (RenderToolTest, aiffFlacAndOggInputsAreFoldedAsDecoded)
{
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;

    struct Case
    {
        juce::AudioFormat& format;
        const char* fileName;
        int numChannels, bits;
    };

    const Case cases[]
    {
        { aiff, "in.aiff", 2, 24 },
        { flac, "in.flac", 1, 24 },
        { ogg,  "in.ogg",  2, 32 },
    };

    // Within full scale, which integer formats can hold.
    juce::AudioBuffer<float> signal (2, 4000);
    juce::Random random (23);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < signal.getNumSamples(); ++i)
            signal.setSample (channel, i, 0.9f * std::sin (0.03f * (float) i * (float) (channel + 1)) + 0.05f * random.nextFloat());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fileName);
        const auto file = dir.getChildFile (c.fileName);
        juce::AudioBuffer<float> input (c.numChannels, signal.getNumSamples());

        for (int channel = 0; channel < c.numChannels; ++channel)
            input.copyFrom (channel, 0, signal, channel, 0, signal.getNumSamples());

        writeAudio (c.format, file, input, 44100.0, c.bits);

        const auto output = render ({ file.getFullPathName().toStdString(), path ("out.wav"), "--drive", "9" }, path ("out.wav"));
        ASSERT_TRUE (output.has_value());
        EXPECT_EQ (output->sampleRate, 44100.0);
        EXPECT_TRUE (sameSamples (foldWithPlugin (decode (file), 44100.0, { 9.0f, {}, {}, {} }), output->samples));
    }
}

// Values worked out by hand from the fold's definition, so that a wrong
// parameter mapping in the tool cannot hide behind the same mistake here.
TEST_F (RenderToolTest, knownFoldsComeOutExactly)
{
    struct Point { float input, expected; };
    struct Case
    {
        const char* name;
        Settings settings;
        std::vector<Point> points;
    };

    const Case cases[]
    {
        { "defaults", {}, { { 0.1f, 0.39810717f }, { 0.5f, 0.0094641475f }, { 1.0f, -0.018928295f }, { -0.5f, -0.0094641475f } } },
        { "unity drive", { 0.0f, 0.0f, 100.0f, 0.0f },
          { { 1.0f, 1.0f }, { 1.5f, 0.5f }, { 2.0f, 0.0f }, { 2.5f, -0.5f }, { 3.0f, -1.0f }, { -3.0f, 1.0f } } },
        { "bias +1 at unity drive", { 0.0f, 1.0f, 100.0f, 0.0f }, { { 0.0f, 1.0f }, { 1.0f, 0.0f }, { 2.0f, -1.0f } } },
        { "half mix", { 12.0f, 0.0f, 50.0f, 0.0f }, { { 0.5f, 0.25473207f }, { 1.0f, 0.49053586f } } },
        { "dry at +12 dB, clamped", { 12.0f, 0.0f, 0.0f, 12.0f }, { { 0.5f, 1.9905359f }, { 2.5f, 8.0f }, { -3.0f, -8.0f } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::AudioBuffer<float> input (1, (int) c.points.size());

        for (size_t i = 0; i < c.points.size(); ++i)
            input.setSample (0, (int) i, c.points[i].input);

        writeWav (dir.getChildFile ("in.wav"), input, 48000.0);
        auto arguments = optionsFor (c.settings);
        arguments.insert (arguments.begin(), { path ("in.wav"), path ("out.wav") });

        const auto output = render (arguments, path ("out.wav"));
        ASSERT_TRUE (output.has_value());
        ASSERT_EQ (output->samples.getNumSamples(), (int) c.points.size());

        for (size_t i = 0; i < c.points.size(); ++i)
        {
            const auto actual = output->samples.getSample (0, (int) i);
            EXPECT_EQ (bitsOf (actual), bitsOf (c.points[i].expected))
                << "input " << describe (c.points[i].input) << ": expected " << describe (c.points[i].expected)
                << ", got " << describe (actual);
        }
    }
}

TEST_F (RenderToolTest, integerOutputsHaveTheRequestedDepth)
{
    const auto input = makeSignal (2, 800, 5);
    writeWav (dir.getChildFile ("in.wav"), input, 48000.0);
    const auto expected = foldWithPlugin (input, 48000.0, {});

    for (auto bits : { 16, 24 })
    {
        SCOPED_TRACE (std::to_string (bits) + " bits");
        const auto output = render ({ path ("in.wav"), path ("out.wav"), "--bits", std::to_string (bits) }, path ("out.wav"));
        ASSERT_TRUE (output.has_value());

        EXPECT_EQ (output->bitsPerSample, (unsigned int) bits);
        EXPECT_FALSE (output->isFloat);
        ASSERT_EQ (output->samples.getNumSamples(), expected.getNumSamples());

        // Rounding to the integer grid moves a sample by at most one step.
        const auto step = 1.0f / (float) (1 << (bits - 1));

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < expected.getNumSamples(); ++i)
                ASSERT_NEAR (output->samples.getSample (channel, i), expected.getSample (channel, i), step)
                    << "channel " << channel << ", sample " << i;
    }
}

//==============================================================================
TEST_F (RenderToolTest, savedSettingsRenderIdenticallyWhenRestored)
{
    writeWav (dir.getChildFile ("in.wav"), makeSignal (2, 600, 11), 44100.0);

    const auto original = render ({ path ("in.wav"), path ("a.wav"), "--drive", "27.5", "--bias", "-0.4",
                                    "--mix", "65", "--output", "-7", "--save-state", path ("settings.state") },
                                  path ("a.wav"));
    const auto restored = render ({ path ("in.wav"), path ("b.wav"), "--state", path ("settings.state") }, path ("b.wav"));
    const auto defaults = render ({ path ("in.wav"), path ("c.wav") }, path ("c.wav"));
    ASSERT_TRUE (original && restored && defaults);

    EXPECT_TRUE (sameSamples (original->samples, restored->samples));
    EXPECT_FALSE (sameSamples (original->samples, defaults->samples)) << "the saved settings must differ from the defaults";
}

TEST_F (RenderToolTest, parameterOptionsOverrideARestoredState)
{
    const auto input = makeSignal (1, 500, 13);
    writeWav (dir.getChildFile ("in.wav"), input, 48000.0);

    ASSERT_EQ (run ({ path ("in.wav"), path ("a.wav"), "--drive", "30", "--bias", "0.5", "--mix", "40",
                      "--save-state", path ("settings.state") }).exitCode, 0);

    const auto overridden = render ({ path ("in.wav"), path ("b.wav"), "--state", path ("settings.state"), "--drive", "6" },
                                    path ("b.wav"));
    ASSERT_TRUE (overridden.has_value());
    EXPECT_TRUE (sameSamples (foldWithPlugin (input, 48000.0, { 6.0f, 0.5f, 40.0f, {} }), overridden->samples));
}

// Restoring settings, changing one and saving them back into the same file
// is how a preset is edited; the checks that guard every other file read
// must let it through.
TEST_F (RenderToolTest, settingsSavedOverTheFileTheyCameFromAreUpdated)
{
    const auto input = makeSignal (2, 500, 14);
    writeWav (dir.getChildFile ("in.wav"), input, 48000.0);

    ASSERT_EQ (run ({ path ("in.wav"), path ("a.wav"), "--drive", "30", "--mix", "40",
                      "--save-state", path ("settings.state") }).exitCode, 0);

    const auto updated = run ({ path ("in.wav"), path ("b.wav"), "--state", path ("settings.state"), "--bias", "0.5",
                                "--save-state", path ("settings.state") });
    ASSERT_TRUE (updated.exited && updated.exitCode == 0) << updated.describe();

    const auto restored = render ({ path ("in.wav"), path ("c.wav"), "--state", path ("settings.state") }, path ("c.wav"));
    ASSERT_TRUE (restored.has_value());
    EXPECT_TRUE (sameSamples (foldWithPlugin (input, 48000.0, { 30.0f, 0.5f, 40.0f, {} }), restored->samples));
}

//==============================================================================
// A sine of 1/64 of the sample rate has whole cycles in every frame, however
// long, so it sits on a bin centre and the Hann window leaks it into its two
// neighbours only. Everything else in the spectrum is rounding noise, far
// below floorDb; a full-scale sine reads 0 dB, half of one -6.02 dB.
constexpr double cyclesPerSample = 1.0 / 64.0;
constexpr double floorDb = -100.0;
constexpr double halfScaleDb = -6.02;

TEST_F (RenderToolTest, spectrumOfAnUnfoldedSineIsThatSine)
{
    // Drive 0 dB leaves a sine inside ±1 as it is. Stereo is analysed as its
    // mid, (L+R)/2: half scale here too.
    struct Case
    {
        const char* name;
        double sampleRate;
        std::vector<float> amplitudes;
        std::string channel;
    };

    const Case cases[]
    {
        { "mono, 48 kHz",     48000.0, { 0.5f },       "mono" },
        { "stereo, 44.1 kHz", 44100.0, { 0.8f, 0.2f }, "mid (L+R)/2" },
        { "mono, 96 kHz",     96000.0, { 0.5f },       "mono" },
        { "mono, 8 kHz",       8000.0, { 0.5f },       "mono" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto csv = renderSpectrum (makeSine (c.amplitudes, (int) c.sampleRate, cyclesPerSample), c.sampleRate,
                                         { "--drive", "0" });
        ASSERT_TRUE (csv.has_value());
        EXPECT_EQ (csv->header, "frequency (Hz),input " + c.channel + " (dB),output " + c.channel + " (dB)");

        // Evenly spaced bins from DC to half the sample rate.
        const auto& rows = csv->rows;
        ASSERT_GT (rows.size(), 2u);
        const auto binWidth = c.sampleRate / 2.0 / (double) (rows.size() - 1);

        for (size_t bin = 0; bin < rows.size(); ++bin)
            ASSERT_NEAR (rows[bin].frequency, (double) bin * binWidth, 1.0e-4) << "bin " << bin;

        const auto frequency = c.sampleRate * cyclesPerSample;
        const auto louder = [] (const SpectrumRow& a, const SpectrumRow& b) { return a.output < b.output; };
        const auto loudest = *std::max_element (rows.begin(), rows.end(), louder);
        EXPECT_NEAR (loudest.frequency, frequency, 1.0e-3);
        EXPECT_NEAR (loudest.output, halfScaleDb, 0.01);

        const auto silence = -std::numeric_limits<double>::infinity();
        SpectrumRow loudestElsewhere { 0.0, silence, silence };
        double largestDifference = 0.0;

        for (const auto& row : rows)
        {
            largestDifference = std::max (largestDifference, std::abs (row.input - row.output));

            if (std::abs (row.frequency - frequency) > 1.5 * binWidth)
                loudestElsewhere = std::max (loudestElsewhere, row, louder);
        }

        EXPECT_LT (loudestElsewhere.output, floorDb) << "at " << loudestElsewhere.frequency << " Hz";
        EXPECT_LT (largestDifference, 0.001) << "the sine came out as it went in; so must its spectrum";
    }
}

// 750 Hz at 48 kHz also puts every harmonic on a bin centre, and those that
// fold back from above half the sample rate land on harmonics of the same
// parity, so only the fold itself decides which are there.
TEST_F (RenderToolTest, foldedSineHasOddHarmonicsAndBiasAddsEvenOnes)
{
    constexpr double sampleRate = 48000.0, fundamental = sampleRate * cyclesPerSample;
    constexpr double audibleDb = -40.0;

    struct Case
    {
        const char* bias;
        bool hasEvenHarmonics;
    };

    const Case cases[] { { "0", false }, { "0.5", true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string ("Bias ") + c.bias);

        // Driven 12 dB, the default, the sine's peaks reach 2: folded once.
        const auto csv = renderSpectrum (makeSine ({ 0.5f }, (int) sampleRate, cyclesPerSample), sampleRate,
                                         { "--bias", c.bias });
        ASSERT_TRUE (csv.has_value());

        for (int harmonic = 1; harmonic <= 5; ++harmonic)
        {
            const auto& row = csv->nearest (harmonic * fundamental);
            const auto isOdd = harmonic % 2 == 1;
            SCOPED_TRACE ("harmonic " + std::to_string (harmonic) + " at " + std::to_string (row.frequency) + " Hz");

            ASSERT_NEAR (row.frequency, harmonic * fundamental, 1.0e-3);

            if (isOdd || c.hasEvenHarmonics)
                EXPECT_GT (row.output, audibleDb);
            else
                EXPECT_LT (row.output, floorDb);

            if (harmonic == 1)
                EXPECT_NEAR (row.input, halfScaleDb, 0.01);
            else
                EXPECT_LT (row.input, floorDb) << "the input is a pure sine";
        }
    }
}

// A tone in each half of the render: each reads 3 dB below a tone heard
// throughout, so every part of the render counts, and counts once.
TEST_F (RenderToolTest, spectrumAveragesTheWholeRender)
{
    // Halves of 24576 samples: whole frames up to 16384 long cover both alike.
    constexpr int half = 24576;
    auto input = makeSine ({ 0.5f }, 2 * half, cyclesPerSample);
    input.copyFrom (0, half, makeSine ({ 0.5f }, half, 2.0 * cyclesPerSample), 0, 0, half);

    const auto csv = renderSpectrum (input, 48000.0, { "--drive", "0" });
    ASSERT_TRUE (csv.has_value());

    for (const auto frequency : { 750.0, 1500.0 })
        EXPECT_NEAR (csv->nearest (frequency).output, halfScaleDb - 3.01, 0.25) << frequency << " Hz";
}

// The plug-in hears a NaN or an infinity as silence; so does the analysis,
// where one of them would otherwise spoil every bin of the average.
TEST_F (RenderToolTest, nonFiniteInputIsSilenceInTheSpectrum)
{
    auto input = makeSine ({ 0.5f, 0.5f }, 48000, cyclesPerSample);
    input.setSample (0, 1000, std::numeric_limits<float>::quiet_NaN());
    input.setSample (1, 30000, -std::numeric_limits<float>::infinity());

    const auto csv = renderSpectrum (input, 48000.0, { "--drive", "0" });
    ASSERT_TRUE (csv.has_value());
    EXPECT_NEAR (csv->nearest (750.0).input, halfScaleDb, 0.1);
    EXPECT_NEAR (csv->nearest (750.0).output, halfScaleDb, 0.1);
}

// The spectrum panel sits below the waveforms, on the right. A render
// shorter than one frame still gets its plot; the panel then only says so.
TEST_F (RenderToolTest, plotDrawsTheSpectraOfARenderLongEnoughForThem)
{
    struct Case
    {
        const char* name;
        int numSamples;
        bool hasTraces;
    };

    const Case cases[] { { "one second", 48000, true }, { "shorter than a frame", 1000, false } };
    const juce::Colour inputColour { 0xff6f9fb0 }, outputColour { 0xffa6df87 };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // Some noise, so the input's trace runs the whole width.
        auto input = makeSine ({ 0.5f }, c.numSamples, cyclesPerSample);
        juce::Random random (29);

        for (int i = 0; i < c.numSamples; ++i)
            input.addSample (0, i, 0.01f * (random.nextFloat() - 0.5f));

        writeWav (dir.getChildFile ("in.wav"), input, 48000.0);
        const auto result = run ({ path ("in.wav"), path ("out.wav"), "--plot", path ("plot.png") });
        ASSERT_TRUE (result.exited && result.exitCode == 0) << result.describe();

        const auto image = juce::ImageFileFormat::loadFrom (dir.getChildFile ("plot.png"));
        ASSERT_TRUE (image.isValid());

        // Below the panel's caption and legend, right of the transfer curve.
        int inputPixels = 0, outputPixels = 0;

        for (int y = image.getHeight() * 66 / 100; y < image.getHeight(); ++y)
        {
            for (int x = image.getWidth() * 40 / 100; x < image.getWidth(); ++x)
            {
                inputPixels += image.getPixelAt (x, y) == inputColour ? 1 : 0;
                outputPixels += image.getPixelAt (x, y) == outputColour ? 1 : 0;
            }
        }

        if (c.hasTraces)
        {
            EXPECT_GT (inputPixels, 500);
            EXPECT_GT (outputPixels, 500);
        }
        else
        {
            EXPECT_EQ (inputPixels, 0);
            EXPECT_EQ (outputPixels, 0);
        }
    }
}

//==============================================================================
TEST_F (RenderToolTest, demoRendersWithoutAnInputAndDrawsAPlot)
{
    const auto result = run ({ path ("demo.wav"), "--plot", path ("demo.png") });
    ASSERT_TRUE (result.exited && result.exitCode == 0) << result.describe();

    const auto demo = readWav (dir.getChildFile ("demo.wav"));
    ASSERT_TRUE (demo.has_value());
    EXPECT_EQ (demo->sampleRate, 48000.0);
    EXPECT_EQ (demo->samples.getNumChannels(), 2);
    EXPECT_GE (demo->samples.getNumSamples(), 3 * 48000) << "a few seconds";

    // At the defaults everything is folded, so nothing exceeds full scale,
    // and both halves (sweep, then chord) are heard.
    const auto half = demo->samples.getNumSamples() / 2;
    EXPECT_LE (demo->samples.getMagnitude (0, demo->samples.getNumSamples()), 1.0f);
    EXPECT_GT (demo->samples.getRMSLevel (0, 0, half), 0.1f) << "first half (sweep)";
    EXPECT_GT (demo->samples.getRMSLevel (1, half, half), 0.01f) << "second half (chord)";

    const auto image = juce::ImageFileFormat::loadFrom (dir.getChildFile ("demo.png"));
    EXPECT_TRUE (image.isValid()) << "the plot is not a readable picture";
    EXPECT_GT (image.getWidth(), image.getHeight());
}

TEST_F (RenderToolTest, helpListsEveryOptionWithItsRange)
{
    const auto result = run ({ "--help" });
    ASSERT_EQ (result.exitCode, 0) << result.describe();

    for (const auto* expected : { "--drive", "0 to 36 dB", "--bias", "-1 to 1", "--mix", "0 to 100 %", "--output",
                                  "-36 to 12 dB", "--block", "1 to 65536", "--bits", "16|24|32", "--state",
                                  "--save-state", "--plot", "--spectrum", "--plugin", MIRROWEN_BUNDLE })
        EXPECT_NE (result.out.find (expected), std::string::npos) << "help lacks \"" << expected << "\":\n" << result.out;
}

//==============================================================================
TEST_F (RenderToolTest, badInputIsRefusedAndNothingIsLost)
{
    // {IN} is a good stereo input, {OUT} the output, {DIR} the work folder.
    struct Case
    {
        std::vector<std::string> arguments;
        std::string message;
    };

    const Case cases[]
    {
        { { "{DIR}/missing.wav", "{OUT}" },             "no such file" },
        { { "{DIR}/folder", "{OUT}" },                  "is a directory" },
        { { "{DIR}/notes.wav", "{OUT}" },               "not a WAV, AIFF, FLAC or Ogg Vorbis file" },
        { { "{DIR}/three.wav", "{OUT}" },               "3 channels" },
        { { "{IN}", "{OUT}", "--drive", "40" },         "out of range: Drive takes 0 to 36 dB" },
        { { "{IN}", "{OUT}", "--drive", "-0.5" },       "out of range: Drive takes 0 to 36 dB" },
        { { "{IN}", "{OUT}", "--bias", "1.5" },         "out of range: Bias takes -1 to 1" },
        { { "{IN}", "{OUT}", "--mix", "100.5" },        "out of range: Mix takes 0 to 100 %" },
        { { "{IN}", "{OUT}", "--output=-37" },          "out of range: Output takes -36 to 12 dB" },
        { { "{IN}", "{OUT}", "--output", "13" },        "out of range: Output takes -36 to 12 dB" },
        { { "{IN}", "{OUT}", "--drive", "loud" },       "not a number: Drive takes 0 to 36 dB" },
        { { "{IN}", "{OUT}", "--drive", "12dB" },       "not a number: Drive takes 0 to 36 dB" },
        { { "{IN}", "{OUT}", "--bias", "nan" },         "not a number: Bias takes -1 to 1" },
        { { "{IN}", "{OUT}", "--mix", "" },             "not a number: Mix takes 0 to 100 %" },
        { { "{IN}", "{OUT}", "--drive" },               "--drive needs a value" },
        { { "{IN}", "{OUT}", "--frobnicate", "1" },     "unknown option \"--frobnicate\"" },
        { { "{IN}", "{OUT}", "--block", "0" },          "the block size takes 1 to 65536 samples" },
        { { "{IN}", "{OUT}", "--block", "65537" },      "the block size takes 1 to 65536 samples" },
        { { "{IN}", "{OUT}", "--block", "2.5" },        "the block size takes 1 to 65536 samples" },
        { { "{IN}", "{OUT}", "--bits", "8" },           "16, 24 or 32" },
        { { "{IN}", "{DIR}/nowhere/out.wav" },          "no such directory" },
        { { "{IN}", "{DIR}/folder" },                   "is a directory" },
        { { "{IN}", "{IN}" },                           "same file as the input" },
        { { "{IN}", "{DIR}/folder/../in.wav" },         "same file as the input" },
        { { "{IN}", "{DIR}/link.wav" },                 "same file as the input" },
        { { "{IN}", "{OUT}", "--plot", "{OUT}" },       "are the same file" },
        { { "{IN}", "{OUT}", "--plot", "{DIR}/nowhere/p.png" }, "no such directory" },
        { { "{IN}", "{OUT}", "--spectrum", "{DIR}/nowhere/s.csv" }, "no such directory" },
        { { "{IN}", "{OUT}", "--spectrum", "{DIR}/folder" },    "is a directory" },
        { { "{IN}", "{OUT}", "--spectrum", "{IN}" },            "same file as the input" },
        { { "{IN}", "{OUT}", "--plot", "{DIR}/p", "--spectrum", "{DIR}/p" }, "are the same file" },
        { { "{IN}", "{OUT}", "--spectrum", "" },                "--spectrum needs a file name" },
        { { "{IN}", "{OUT}", "--plugin=" },                     "--plugin needs a file name" },
        { { "{IN}", "{OUT}", "--save-state", "{IN}" },          "same file as the input" },
        { { "{IN}", "{OUT}", "--state", "{OUT}" },              "the output is the same file as the --state file" },
        { { "{IN}", "{OUT}", "--state", "{DIR}/s", "--plot", "{DIR}/s" }, "the --plot file is the same file as the --state file" },
        { { "{IN}", "{OUT}", "--spectrum", "{DIR}/s.csv" },     "too short for a spectrum: 256 samples" },
        { { "{IN}", "{OUT}", "--state", "{DIR}/missing.state" }, "no such file" },
        { { "{IN}", "{OUT}", "--state", "{DIR}/notes.wav" },     "not a settings file" },
        { { "{IN}", "{OUT}", "--plugin", "{DIR}/missing.vst3" }, "no plug-in at" },
        { { "{IN}", "{OUT}", "--plugin", "{DIR}/folder" },       "not a VST3 plug-in" },
        { { "{IN}", "{OUT}", "{DIR}/third.wav" },        "too many file names" },
        { {},                                            "no output file given" },
    };

    writeWav (dir.getChildFile ("in.wav"), makeSignal (2, 256, 3), 48000.0);
    writeWav (dir.getChildFile ("three.wav"), makeSignal (3, 256, 4), 48000.0);
    dir.getChildFile ("notes.wav").replaceWithText ("not audio at all");
    dir.getChildFile ("folder").createDirectory();
    ASSERT_TRUE (dir.getChildFile ("in.wav").createSymbolicLink (dir.getChildFile ("link.wav"), true));

    const auto expand = [this] (const std::string& argument)
    {
        return juce::String (argument).replace ("{IN}", path ("in.wav"))
                                      .replace ("{OUT}", path ("out.wav"))
                                      .replace ("{DIR}", dir.getFullPathName()).toStdString();
    };

    // Each case runs with no file under the output name, then with an older one.
    for (const auto withOlderOutput : { false, true })
    {
        for (const auto& c : cases)
        {
            std::vector<std::string> arguments;

            for (const auto& argument : c.arguments)
                arguments.push_back (expand (argument));

            std::string trace = withOlderOutput ? "(output exists)" : "(no output yet)";

            for (const auto& argument : c.arguments)
                trace += " " + argument;

            SCOPED_TRACE (trace);

            dir.getChildFile ("out.wav").deleteFile();

            if (withOlderOutput)
                dir.getChildFile ("out.wav").replaceWithText ("an older render");

            const auto before = snapshot();
            const auto result = run (arguments);

            EXPECT_TRUE (result.exited && result.exitCode != 0) << result.describe();
            EXPECT_EQ (result.err.rfind ("mirrowen-render: ", 0), 0u) << result.describe();
            EXPECT_NE (result.err.find (c.message), std::string::npos) << "expected \"" << c.message << "\"\n" << result.describe();
            EXPECT_EQ (std::count (result.err.begin(), result.err.end(), '\n'), 1) << "one line:\n" << result.err;
            EXPECT_TRUE (before == snapshot()) << "files in the work folder changed, appeared or vanished";
        }
    }
}

// Killed half-way (Ctrl-C, a closed terminal), the tool takes its unfinished
// file with it: under the output name there is nothing, or a whole render.
TEST_F (RenderToolTest, interruptedRenderLeavesNoPartialOutput)
{
    writeWav (dir.getChildFile ("in.wav"), makeSignal (2, 48000 * 120, 17), 48000.0);
    dir.getChildFile ("out.wav").replaceWithText ("an older render");

    for (const auto signalNumber : { SIGTERM, SIGINT })
    {
        SCOPED_TRACE ("signal " + std::to_string (signalNumber));
        ToolProcess tool ({ path ("in.wav"), path ("out.wav"), "--block", "64" }, logs);

        // Waits for the unfinished file to appear beside the output.
        const auto isStray = [] (const juce::File& f) { return f.getFileName() != "in.wav" && f.getFileName() != "out.wav"; };
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;
        bool started = false;

        while (! started && juce::Time::getMillisecondCounter() < deadline)
        {
            for (const auto& f : dir.findChildFiles (juce::File::findFiles, false, "*"))
                started = started || isStray (f);

            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }

        tool.sendSignal (signalNumber);
        const auto result = tool.wait();
        ASSERT_TRUE (started) << "the render never started writing";

        const auto output = dir.getChildFile ("out.wav");

        if (result.exited && result.exitCode == 0)
            ADD_FAILURE() << "the render finished before the signal; the test proves nothing";
        else
            EXPECT_EQ (output.loadFileAsString(), "an older render") << "the older file must survive";

        for (const auto& f : dir.findChildFiles (juce::File::findFiles, false, "*"))
            EXPECT_FALSE (isStray (f)) << "left behind: " << f.getFileName();
    }
}

} // namespace
