// SPDX-License-Identifier: GPL-3.0-or-later
#include "Render.h"
#include "Demo.h"
#include "Progress.h"

#include <cmath>

namespace
{

juce::String cannotRead (const juce::File& file, const juce::String& reason)
{
    return "cannot read " + file.getFullPathName() + ": " + reason;
}

//==============================================================================
// Finds the loudest stretch of the input as it streams past, in whole
// windows, so the plot can show where the fold is at work. The windows are
// ten times the plotted length, and the plot takes their middle: a steady
// stretch of the note rather than the click of its attack.
class LoudestWindow final
{
public:
    // The length is also the divisor in add(), so it is kept at 1 or more.
    explicit LoudestWindow (int lengthToUse) : length (juce::jmax (1, lengthToUse)) {}

    // Position and energy carry over from call to call, so a window may span several blocks and
    // block sizes need not divide the window length. Energy is summed over all channels.
    void add (const juce::AudioBuffer<float>& block)
    {
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            for (int channel = 0; channel < block.getNumChannels(); ++channel)
                energy += juce::square ((double) block.getSample (channel, i));

            // Position counts the frames taken so far, this one included. A tail shorter than a
            // window is never compared, and a source shorter than one window leaves the start at
            // 0.
            if (++position % length == 0)
            {
                // The strict comparison keeps the earliest of equally loud windows, and leaves the
                // start at 0 for pure silence.
                if (energy > bestEnergy)
                {
                    bestEnergy = energy;
                    // With a length of 4800, the window that closes at position 9600 started at
                    // 4800.
                    bestStart = position - length;
                }

                energy = 0.0;
            }
        }
    }

    juce::int64 getStart() const noexcept   { return bestStart; }

private:
    int length;
    juce::int64 position = 0, bestStart = 0;
    double energy = 0.0, bestEnergy = 0.0;
};

// Each channel counts separately, so a stereo frame with both sides too loud adds 2. A sample at
// exactly 1.0 or -1.0 is not counted.
juce::int64 countBeyondFullScale (const juce::AudioBuffer<float>& block)
{
    juce::int64 count = 0;

    for (int channel = 0; channel < block.getNumChannels(); ++channel)
        for (int i = 0; i < block.getNumSamples(); ++i)
            count += std::abs (block.getSample (channel, i)) > 1.0f ? 1 : 0;

    return count;
}

} // namespace

//==============================================================================
std::unique_ptr<RenderSource> RenderSource::openFile (const juce::File& file, juce::String& error)
{
    // Directories are tested first because existsAsFile() is false for them too, which would
    // report an existing folder as missing.
    if (file.isDirectory())         { error = cannotRead (file, "it is a directory"); return {}; }
    if (! file.existsAsFile())      { error = cannotRead (file, "no such file");      return {}; }
    if (! file.hasReadAccess())     { error = cannotRead (file, "permission denied"); return {}; }

    std::unique_ptr<RenderSource> source (new RenderSource());
    // The manager knows no formats until they are registered, so this has to come before
    // createReaderFor().
    source->formats.registerBasicFormats();
    source->reader.reset (source->formats.createReaderFor (file));

    if (source->reader == nullptr)
    {
        error = cannotRead (file, "not a WAV, AIFF, FLAC or Ogg Vorbis file");
        return {};
    }

    const auto& reader = *source->reader;

    if (reader.numChannels != 1 && reader.numChannels != 2)
    {
        error = file.getFullPathName() + " has " + juce::String (reader.numChannels)
                  + " channels: only mono and stereo files can be folded";
        return {};
    }

    // Written as a negated comparison so that a NaN sample rate is refused along with zero and
    // negative ones.
    if (! (reader.sampleRate > 0.0) || reader.lengthInSamples < 0)
    {
        error = cannotRead (file, "the file gives no usable sample rate or length");
        return {};
    }

    source->sampleRate = reader.sampleRate;
    source->numChannels = (int) reader.numChannels;
    source->length = reader.lengthInSamples;
    source->name = file.getFileName();
    return source;
}

// Leaves reader null, which is how read() knows to copy from memory. Only this factory sets
// showcaseStart; for files it stays empty.
std::unique_ptr<RenderSource> RenderSource::createDemo()
{
    std::unique_ptr<RenderSource> source (new RenderSource());
    source->demo = Demo::create();
    source->sampleRate = Demo::sampleRate;
    source->numChannels = Demo::numChannels;
    source->length = source->demo.getNumSamples();
    source->name = "the built-in demo";
    source->showcaseStart = (juce::int64) std::lround (Demo::showcaseSeconds * Demo::sampleRate);
    return source;
}

bool RenderSource::read (juce::AudioBuffer<float>& destination, juce::int64 start)
{
    // The file reader's result is passed on, so a failed read reaches render(), which stops there.
    // The demo branch below cannot fail.
    if (reader != nullptr)
        return reader->read (destination.getArrayOfWritePointers(), destination.getNumChannels(),
                             start, destination.getNumSamples());

    destination.clear();
    // Limits the copy to what is left of the demo; the clear above makes the remainder silent.
    // With a length of 1000, a start of 900 and 512 samples asked for, 100 are copied and 412 stay
    // zero. A start beyond the end gives 0.
    const auto available = (int) juce::jlimit ((juce::int64) 0, (juce::int64) destination.getNumSamples(), length - start);

    for (int channel = 0; channel < destination.getNumChannels(); ++channel)
        if (available > 0)
            destination.copyFrom (channel, 0, demo, channel, (int) start, available);

    return true;
}

//==============================================================================
WavOutput::WavOutput (const juce::File& destination, const RenderSource& source, int bits)
    : pending (destination),
      sampleRate (source.getSampleRate()),
      numChannels (source.getNumChannels()),
      bitsPerSample (bits)
{
}

// Has to succeed before write() or finish() is called, since both use the writer and stream set
// here without checking them.
juce::Result WavOutput::open()
{
    auto fileStream = std::make_unique<juce::FileOutputStream> (pending.getTemporaryFile());
    const auto failure = "cannot write " + pending.getDestination().getFullPathName() + ": ";

    if (! fileStream->openedOk())
        return juce::Result::fail (failure + fileStream->getStatus().getErrorMessage());

    // The writer takes the stream over; the status is still read through it.
    auto* const openedStream = fileStream.get();
    std::unique_ptr<juce::OutputStream> output = std::move (fileStream);
    juce::WavAudioFormat wav;
    writer = wav.createWriterFor (output, juce::AudioFormatWriterOptions{}.withSampleRate (sampleRate)
                                                                          .withNumChannels (numChannels)
                                                                          .withBitsPerSample (bitsPerSample));

    if (writer == nullptr)
        return juce::Result::fail (failure + "WAV cannot hold this sample rate or format");

    // Set only once the writer exists: on the failure path above, the file stream is destroyed on
    // return and this pointer would dangle.
    stream = openedStream;
    return juce::Result::ok();
}

juce::Result WavOutput::write (const juce::AudioBuffer<float>& block)
{
    // Both are checked: the writer reports whether it accepted the block, the stream whether the
    // bytes it has passed on reached the file.
    if (writer->writeFromAudioSampleBuffer (block, 0, block.getNumSamples()) && stream->getStatus().wasOk())
        return juce::Result::ok();

    return juce::Result::fail ("cannot write " + pending.getDestination().getFullPathName()
                                 + ": " + stream->getStatus().getErrorMessage());
}

juce::Result WavOutput::finish()
{
    // The header is completed on flush; a full disk shows up in the stream.
    const auto flushed = writer->flush();
    // The order matters from here: the status is copied while the stream still exists, then
    // resetting the writer destroys the stream and closes the file, and only then can commit()
    // rename it. On failure commit() is skipped, which leaves the destination untouched.
    stream->flush();
    const auto status = stream->getStatus();
    writer.reset();
    stream = nullptr;

    if (! flushed || status.failed())
        return juce::Result::fail ("cannot write " + pending.getDestination().getFullPathName()
                                     + ": " + status.getErrorMessage());

    return pending.commit();
}

//==============================================================================
juce::Result render (RenderSource& source, HostedMirrowen& plugin, WavOutput& output, RenderStats& stats,
                     SpectrumRecorder* spectrum)
{
    // One buffer serves the whole render and is overwritten by each block. The caller still has to
    // call output.finish() after a successful return; an early return leaves the temporary for
    // PendingFile to delete.
    const auto blockSize = plugin.getBlockSize();
    juce::AudioBuffer<float> buffer (source.getNumChannels(), blockSize);
    const auto plotLength = std::lround (plotWindowSeconds * source.getSampleRate());
    LoudestWindow loudest ((int) plotLength * 10);
    Progress progress (source.getName(), source.getLength(), source.getSampleRate());

    for (juce::int64 start = 0; start < source.getLength(); start += blockSize)
    {
        const auto numSamples = (int) juce::jmin ((juce::int64) blockSize, source.getLength() - start);

        // The last block is shorter: a view of the front of the buffer.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), numSamples);

        if (! source.read (block, start))
            return juce::Result::fail ("reading " + source.getName() + " failed at sample " + juce::String (start));

        // The loudness and the input spectrum are taken before process(), which replaces the
        // block's contents with the plug-in's output.
        loudest.add (block);

        if (spectrum != nullptr)
            spectrum->addInput (block);

        plugin.process (block);
        // Added to whatever the caller's stats already hold, so they should start at zero.
        stats.numBeyondFullScale += countBeyondFullScale (block);

        if (spectrum != nullptr)
            spectrum->addOutput (block);

        const auto written = output.write (block);

        if (written.failed())
            return written;

        progress.update (start + numSamples);
    }

    // Centres the plot in the loudest window: at 48000 Hz the plot is 480 frames and the window
    // 4800, so it starts 2160 frames in, with 2160 left after it. The upper limit keeps the plot
    // inside the source, and becomes 0 when the source is shorter than the plot.
    stats.plotWindowStart = juce::jmin (loudest.getStart() + plotLength * 9 / 2,
                                           juce::jmax ((juce::int64) 0, source.getLength() - plotLength));
    return juce::Result::ok();
}
