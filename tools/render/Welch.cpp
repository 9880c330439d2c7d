// SPDX-License-Identifier: GPL-3.0-or-later
#include "Welch.h"

#include <cmath>

namespace
{

constexpr double widestBinHz = 6.0;
constexpr int shortestFrame = 256, longestFrame = 65536;

// A single NaN or infinity would otherwise spread through the transform into every bin and stay in
// the running sums for the rest of the render.
float finiteOrSilent (float sample)
{
    return std::isfinite (sample) ? sample : 0.0f;
}

} // namespace

//==============================================================================
WelchAverager::WelchAverager (int frameLengthToUse)
    : frameLength (frameLengthToUse),
      fft (juce::findHighestSetBit ((juce::uint32) frameLengthToUse)),
      window ((size_t) frameLengthToUse),
      frame ((size_t) frameLengthToUse),
      workspace ((size_t) frameLengthToUse * 2),
      powerSums ((size_t) frameLengthToUse / 2 + 1)
{
    // The transform's order is the highest set bit, which matches the frame only for powers of
    // two: 1024 gives order 10, but 1000 would give 9, a transform of 512.
    jassert (juce::isPowerOfTwo (frameLength));

    // The periodic Hann window, whose halves overlapping by half add up to a
    // constant: every sample of the render weighs the same in the average.
    for (size_t i = 0; i < window.size(); ++i)
    {
        window[i] = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * (double) i / frameLength));
        windowSum += window[i];
    }
}

// Blocks of any size will do, since a partly filled frame waits for the next call. With a frame of
// 8192, the first analysis comes after 8192 samples and each later one after 4096 more. A last
// frame that never fills is left out.
void WelchAverager::add (const float* samples, int numSamples)
{
    while (numSamples > 0)
    {
        const auto numTaken = juce::jmin (numSamples, frameLength - numFilled);
        std::copy (samples, samples + numTaken, frame.begin() + numFilled);
        samples += numTaken;
        numSamples -= numTaken;
        numFilled += numTaken;

        if (numFilled == frameLength)
        {
            analyseFrame();

            // The next frame starts half-way through this one.
            std::copy (frame.begin() + frameLength / 2, frame.end(), frame.begin());
            numFilled = frameLength / 2;
        }
    }
}

// The workspace is twice the frame length because the transform runs in place and writes complex
// pairs over the real input.
void WelchAverager::analyseFrame()
{
    for (size_t i = 0; i < frame.size(); ++i)
        workspace[i] = frame[i] * window[i];

    // Leaves the bins from DC to half the sample rate as (re, im) pairs.
    fft.performRealOnlyForwardTransform (workspace.data(), true);

    // Powers are summed, not complex values, so frames that catch a tone at different phases do
    // not cancel.
    for (size_t bin = 0; bin < powerSums.size(); ++bin)
        powerSums[bin] += juce::square ((double) workspace[2 * bin]) + juce::square ((double) workspace[2 * bin + 1]);

    ++numFrames;
}

// Empty until one frame has filled, so a render shorter than a frame has no levels.
std::vector<double> WelchAverager::getLevels() const
{
    std::vector<double> levels;

    if (numFrames == 0)
        return levels;

    const auto lastBin = powerSums.size() - 1;

    for (size_t bin = 0; bin < powerSums.size(); ++bin)
    {
        // A sine of amplitude A puts A * windowSum / 2 into its bin, and the
        // same into its mirror image above half the sample rate; a constant c
        // puts all of c * windowSum into DC.
        const auto amplitudePerMagnitude = (bin == 0 || bin == lastBin ? 1.0 : 2.0) / windowSum;
        // A sine of amplitude 1 centred on a bin has power (windowSum / 2) squared; times (2 /
        // windowSum) squared this is 1, or 0 dB.
        const auto meanSquare = powerSums[bin] / numFrames * juce::square (amplitudePerMagnitude);
        // An empty bin gives log10 (0), minus infinity, which is raised to silenceDb.
        levels.push_back (juce::jmax (silenceDb, 10.0 * std::log10 (meanSquare)));
    }

    return levels;
}

// Doubles until a bin is at most 6 Hz wide: at 48000 Hz, 4096 gives 11.7 Hz and 8192 gives 5.9, so
// 8192 is chosen. At very high rates the 65536 limit wins and bins get wider.
int chooseFrameLength (double sampleRate)
{
    auto length = shortestFrame;

    while (length < longestFrame && sampleRate / length > widestBinHz)
        length *= 2;

    return length;
}

//==============================================================================
SpectrumRecorder::SpectrumRecorder (double sampleRateToUse, int numChannels)
    : sampleRate (sampleRateToUse),
      channel (numChannels == 1 ? "mono" : "mid (L+R)/2"),
      input (chooseFrameLength (sampleRateToUse)),
      output (chooseFrameLength (sampleRateToUse))
{
}

// The result points into a member that the next call overwrites, so it has to be used before then.
// Opposite stereo samples such as 0.5 and -0.5 average to 0.
const float* SpectrumRecorder::toAnalysed (const juce::AudioBuffer<float>& block)
{
    analysed.resize ((size_t) block.getNumSamples());

    for (int i = 0; i < block.getNumSamples(); ++i)
    {
        auto sum = 0.0f;

        for (int c = 0; c < block.getNumChannels(); ++c)
            sum += finiteOrSilent (block.getSample (c, i));

        analysed[(size_t) i] = sum / (float) block.getNumChannels();
    }

    return analysed.data();
}

// Frame length and count come from the input alone, which holds for both as long as input and
// output are fed equally, as render() does.
Spectra SpectrumRecorder::getSpectra() const
{
    Spectra spectra;
    spectra.sampleRate = sampleRate;
    spectra.frameLength = input.getFrameLength();
    spectra.numFrames = input.getNumFrames();
    spectra.channel = channel;
    spectra.input = input.getLevels();
    spectra.output = output.getLevels();
    return spectra;
}

//==============================================================================
juce::MemoryBlock formatSpectraCsv (const Spectra& spectra)
{
    juce::MemoryOutputStream csv;
    csv << "frequency (Hz),input " << spectra.channel << " (dB),output " << spectra.channel << " (dB)\n";

    // The input's size sets the rows and also indexes the output, so both need equal lengths. With
    // no levels, only the heading is written.
    for (size_t bin = 0; bin < spectra.input.size(); ++bin)
        csv << juce::String (spectra.getBinFrequency (bin), 4) << ","
            << juce::String (spectra.input[bin], 3) << ","
            << juce::String (spectra.output[bin], 3) << "\n";

    return csv.getMemoryBlock();
}
