// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <vector>

//==============================================================================
// Welch's averaged spectrum of one signal, fed as it streams past: Hann
// frames overlapping by half, their power spectra summed, read out as dB.
//
// Scaling: 0 dB is a full-scale sine (amplitude 1) centred on a bin, with
// the window's coherent gain divided out, so a sine of amplitude A reads
// 20 log10 (A) dB; between two bins it reads up to 1.42 dB lower (the Hann
// window's scalloping loss). DC reads c for a constant c, the top bin c for
// samples alternating ±c. Only whole frames count; the samples after the
// last are left out.
class WelchAverager final
{
public:
    // frameLength must be a power of two.
    explicit WelchAverager (int frameLength);

    void add (const float* samples, int numSamples);

    int getFrameLength() const noexcept     { return frameLength; }
    int getNumFrames() const noexcept       { return numFrames; }

    // One level per bin, from DC to half the sample rate, never below
    // silenceDb; empty until the first whole frame.
    std::vector<double> getLevels() const;

private:
    void analyseFrame();

    int frameLength;
    juce::dsp::FFT fft;
    std::vector<float> window, frame, workspace;
    std::vector<double> powerSums;
    double windowSum = 0.0;
    int numFilled = 0, numFrames = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WelchAverager)
};

constexpr double silenceDb = -200.0;

// Frames long enough for bins of 6 Hz or narrower, so the partials of low
// notes stand apart at any sample rate: 8192 samples at 44.1 and 48 kHz.
int chooseFrameLength (double sampleRate);

//==============================================================================
// The averaged spectra of what went into the plug-in and what came out.
struct Spectra
{
    double sampleRate = 0.0;
    int frameLength = 0;
    int numFrames = 0;                      // 0: the render was shorter than one frame
    juce::String channel;                   // "mono", or "mid (L+R)/2" of a stereo render
    std::vector<double> input, output;      // dB per bin, see WelchAverager

    double getBinFrequency (size_t bin) const   { return (double) bin * sampleRate / frameLength; }
};

// Analyses the render block by block: the one channel of a mono render, the
// mid of a stereo one, so that neither side is left out.
class SpectrumRecorder final
{
public:
    SpectrumRecorder (double sampleRate, int numChannels);

    // The input as the plug-in hears it: a NaN or an infinity is silence.
    void addInput (const juce::AudioBuffer<float>& block)     { input.add (toAnalysed (block), block.getNumSamples()); }
    void addOutput (const juce::AudioBuffer<float>& block)    { output.add (toAnalysed (block), block.getNumSamples()); }

    Spectra getSpectra() const;

private:
    const float* toAnalysed (const juce::AudioBuffer<float>& block);

    double sampleRate;
    juce::String channel;
    WelchAverager input, output;
    std::vector<float> analysed;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectrumRecorder)
};

// The spectra as CSV: a header line naming the channel, then frequency (Hz),
// input and output dB, one line per bin.
juce::MemoryBlock formatSpectraCsv (const Spectra& spectra);
