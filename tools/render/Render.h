// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include "HostedMirrowen.h"
#include "SafeOutput.h"
#include "Welch.h"

#include <optional>

//==============================================================================
// Where the audio comes from: a file, read block by block, or the built-in
// demo, held in memory.
class RenderSource final
{
public:
    // Refuses, with a one-line reason, anything that cannot be folded:
    // a missing or unreadable file, an unknown format, a file cut short,
    // more than two channels.
    static std::unique_ptr<RenderSource> openFile (const juce::File& file, juce::String& error);
    static std::unique_ptr<RenderSource> createDemo();

    double getSampleRate() const noexcept               { return sampleRate; }
    int getNumChannels() const noexcept                 { return numChannels; }
    juce::int64 getLength() const noexcept              { return length; }
    const juce::String& getName() const noexcept        { return name; }
    std::optional<juce::int64> getShowcaseStart() const { return showcaseStart; }

    // Fills the whole buffer with the samples from start on.
    bool read (juce::AudioBuffer<float>& destination, juce::int64 start);

private:
    RenderSource() = default;

    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::AudioBuffer<float> demo;
    double sampleRate = 0.0;
    int numChannels = 0;
    juce::int64 length = 0;
    juce::String name;
    std::optional<juce::int64> showcaseStart;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RenderSource)
};

//==============================================================================
// The rendered WAV file: written to a temporary, put in place by finish().
class WavOutput final
{
public:
    WavOutput (const juce::File& destination, const RenderSource& source, int bitsPerSample);

    juce::Result open();
    juce::Result write (const juce::AudioBuffer<float>& block);
    juce::Result finish();

private:
    PendingFile pending;
    double sampleRate;
    int numChannels, bitsPerSample;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::FileOutputStream* stream = nullptr;   // owned by the writer
    juce::int64 numFrames = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WavOutput)
};

//==============================================================================
struct RenderStats
{
    juce::int64 plotWindowStart = 0;        // the stretch the plot shows: around the input's peak, unless the source has its own
    juce::int64 numBeyondFullScale = 0;     // samples an integer format has to clip
};

constexpr double plotWindowSeconds = 0.01;

// Reads, folds and writes the whole source, one block at a time; when given
// a spectrum, feeds it what goes into the plug-in and what comes out.
juce::Result render (RenderSource& source, HostedMirrowen& plugin, WavOutput& output, RenderStats& stats,
                     SpectrumRecorder* spectrum);
