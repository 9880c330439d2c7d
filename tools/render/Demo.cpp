// SPDX-License-Identifier: GPL-3.0-or-later
#include "Demo.h"

#include <cmath>
#include <vector>

namespace
{

constexpr double twoPi = juce::MathConstants<double>::twoPi;

int toSamples (double seconds)
{
    return (int) std::lround (seconds * Demo::sampleRate);
}

// Raised-cosine fades at both ends, so neither part starts or stops with a click.
float edgeFade (int index, int length, int fadeLength)
{
    const auto distance = juce::jmin (index, length - 1 - index);

    if (distance >= fadeLength)
        return 1.0f;

    return (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * distance / fadeLength));
}

//==============================================================================
// An exponential sweep from A1 to A5 whose level rises over its first two
// seconds: the fold sets in audibly once the driven peak passes full scale.
void addSweep (juce::AudioBuffer<float>& buffer)
{
    constexpr double startFrequency = 55.0, endFrequency = 880.0, seconds = 3.0, peak = 0.9, riseSeconds = 2.0;

    const auto length = toSamples (seconds);
    const auto ratio = endFrequency / startFrequency;
    const auto phaseScale = twoPi * startFrequency * seconds / std::log (ratio);

    for (int i = 0; i < length; ++i)
    {
        const auto t = i / Demo::sampleRate;
        const auto phase = phaseScale * (std::pow (ratio, t / seconds) - 1.0);
        const auto level = peak * juce::jmin (1.0, t / riseSeconds) * edgeFade (i, length, toSamples (0.05));
        const auto sample = (float) (level * std::sin (phase));

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            buffer.setSample (channel, i, sample);
    }
}

//==============================================================================
// One plucked string (Karplus-Strong): a burst of soft noise circulating in
// a delay line one period long, losing its highs a little on every pass.
std::vector<float> pluck (double frequency, int length, juce::Random& random)
{
    // The averaging filter adds half a sample to the loop.
    const auto period = juce::jmax (2, (int) std::lround (Demo::sampleRate / frequency - 0.5));
    std::vector<float> line ((size_t) period);
    float smoothed = 0.0f;

    for (auto& sample : line)
    {
        smoothed += 0.5f * (random.nextFloat() * 2.0f - 1.0f - smoothed);
        sample = smoothed;
    }

    std::vector<float> output ((size_t) length);
    constexpr float loopGain = 0.997f;

    for (size_t i = 0, position = 0; i < output.size(); ++i)
    {
        const auto next = (position + 1) % line.size();
        output[i] = line[position];
        line[position] = loopGain * 0.5f * (line[position] + line[next]);
        position = next;
    }

    return output;
}

// A minor, strummed low to high and spread across the stereo field.
void addChord (juce::AudioBuffer<float>& buffer, int start)
{
    constexpr double frequencies[] { 110.0, 164.81, 220.0, 261.63, 329.63 };
    constexpr int numStrings = (int) std::size (frequencies);
    constexpr float peak = 0.8f;

    juce::AudioBuffer<float> chord (2, buffer.getNumSamples() - start);
    chord.clear();
    juce::Random random (0x4d69727277656eLL);

    for (int string = 0; string < numStrings; ++string)
    {
        const auto offset = toSamples (0.03 * string);
        const auto pan = -0.7 + 1.4 * string / (numStrings - 1);
        const auto angle = juce::MathConstants<double>::pi * 0.25 * (1.0 + pan);
        const auto samples = pluck (frequencies[string], chord.getNumSamples() - offset, random);

        chord.addFrom (0, offset, samples.data(), (int) samples.size(), (float) std::cos (angle));
        chord.addFrom (1, offset, samples.data(), (int) samples.size(), (float) std::sin (angle));
    }

    chord.applyGain (peak / juce::jmax (1.0e-6f, chord.getMagnitude (0, chord.getNumSamples())));

    const auto fadeLength = toSamples (0.25);

    for (int i = chord.getNumSamples() - fadeLength; i < chord.getNumSamples(); ++i)
        for (int channel = 0; channel < 2; ++channel)
            chord.setSample (channel, i, chord.getSample (channel, i) * edgeFade (i, chord.getNumSamples(), fadeLength));

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        buffer.copyFrom (channel, start, chord, channel, 0, chord.getNumSamples());
}

} // namespace

//==============================================================================
juce::AudioBuffer<float> Demo::create()
{
    juce::AudioBuffer<float> buffer (numChannels, toSamples (lengthSeconds));
    buffer.clear();

    addSweep (buffer);
    addChord (buffer, toSamples (3.15));
    return buffer;
}
