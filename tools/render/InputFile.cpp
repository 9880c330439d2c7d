// SPDX-License-Identifier: GPL-3.0-or-later
#include "InputFile.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace
{

juce::String cannotRead (const juce::File& file, const juce::String& reason)
{
    return "cannot read " + file.getFullPathName() + ": " + reason;
}

juce::Result endsAfter (const juce::File& file, juce::int64 reached, const juce::String& ofWhat)
{
    return juce::Result::fail (file.getFullPathName() + ": ends after " + juce::String (reached) + ofWhat);
}

//==============================================================================
// WAV and AIFF: the audio chunk must hold every byte it declares. A file cut
// before that chunk falls short of the size its outer chunk declares.
juce::Result checkChunksAreWhole (const juce::File& file, bool bigEndian, const char* audioChunk)
{
    juce::FileInputStream in (file);
    const auto fileSize = in.getTotalLength();
    const auto readSize = [&] { return (juce::int64) (juce::uint32) (bigEndian ? in.readIntBigEndian() : in.readInt()); };
    char id[4] {};

    in.read (id, 4);
    const auto isRf64 = std::memcmp (id, "RF64", 4) == 0;
    auto declaredEnd = 8 + readSize();
    juce::int64 rf64DataSize = -1;

    // An RF64 file, too large for RIFF's sizes, keeps its own and its data's
    // in the ds64 chunk that comes first.
    if (isRf64 && in.setPosition (12) && in.read (id, 4) == 4 && std::memcmp (id, "ds64", 4) == 0)
    {
        in.skipNextBytes (4);
        declaredEnd = 8 + in.readInt64();
        rf64DataSize = in.readInt64();
    }

    for (juce::int64 chunk = 12; chunk + 8 <= fileSize;)
    {
        in.setPosition (chunk);
        in.read (id, 4);
        const auto size = readSize();

        if (std::memcmp (id, audioChunk, 4) == 0)
        {
            declaredEnd = chunk + 8 + (isRf64 && size == 0xffffffff ? rf64DataSize : size);
            break;
        }

        chunk += 8 + size + (size & 1);
    }

    if (declaredEnd <= fileSize)
        return juce::Result::ok();

    return endsAfter (file, fileSize, " of " + juce::String (declaredEnd) + " bytes");
}

juce::Result checkWavIsWhole (const juce::File& file)   { return checkChunksAreWhole (file, false, "data"); }
juce::Result checkAiffIsWhole (const juce::File& file)  { return checkChunksAreWhole (file, true, "SSND"); }

//==============================================================================
// STREAMINFO, the first block after "fLaC" and its 4-byte header, holds the
// file's total of samples per channel in the low 36 bits of bytes 21 to 25.
constexpr juce::int64 flacTotalStart = 21, flacTotalEnd = 26;

// JUCE's FLAC reader counts the samples it can decode when the stream info
// gives no total, so shown the file with its total hidden it counts what the
// file really holds.
class FlacWithoutTotal final : public juce::InputStream
{
public:
    explicit FlacWithoutTotal (const juce::File& file) : source (file) {}

    juce::int64 getTotalLength() override               { return source.getTotalLength(); }
    bool isExhausted() override                         { return source.isExhausted(); }
    juce::int64 getPosition() override                  { return source.getPosition(); }
    bool setPosition (juce::int64 position) override    { return source.setPosition (position); }

    int read (void* destination, int maxBytes) override
    {
        const auto start = source.getPosition();
        const auto numRead = source.read (destination, maxBytes);
        auto* bytes = static_cast<juce::uint8*> (destination);

        for (auto i = juce::jmax (start, flacTotalStart); i < juce::jmin (start + numRead, flacTotalEnd); ++i)
            bytes[i - start] &= i == flacTotalStart ? 0xf0 : 0x00;

        return numRead;
    }

private:
    juce::FileInputStream source;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FlacWithoutTotal)
};

juce::Result checkFlacIsWhole (const juce::File& file)
{
    juce::uint8 info[flacTotalEnd] {};

    // Too short for its stream info, or with no total in it: the reader decides.
    if (juce::FileInputStream (file).read (info, (int) flacTotalEnd) != (int) flacTotalEnd)
        return juce::Result::ok();

    const auto declared = ((juce::int64) (info[flacTotalStart] & 0x0f) << 32)
                        | (juce::int64) juce::ByteOrder::bigEndianInt (info + flacTotalStart + 1);

    if (declared == 0)
        return juce::Result::ok();

    // A file cut inside its stream info does not open at all: none of it decodes.
    juce::FlacAudioFormat flac;
    const std::unique_ptr<juce::AudioFormatReader> counter (flac.createReaderFor (new FlacWithoutTotal (file), true));
    const auto decodable = counter != nullptr ? counter->lengthInSamples : 0;

    if (decodable >= declared)
        return juce::Result::ok();

    return endsAfter (file, decodable, " of " + juce::String (declared) + " samples");
}

//==============================================================================
// Ogg declares no length up front: a whole stream ends on a page flagged as
// its end, a cut one on a partial page or a whole one without the flag. How
// far it got is the granule position, in samples, of its last whole page.
juce::Result checkOggIsWhole (const juce::File& file)
{
    constexpr int headerSize = 27;
    constexpr juce::uint8 endOfStream = 0x04;

    juce::FileInputStream in (file);
    const auto fileSize = in.getTotalLength();
    juce::int64 reached = 0;
    bool ended = false;

    for (juce::int64 page = 0; page < fileSize;)
    {
        juce::uint8 header[headerSize + 255] {};
        in.setPosition (page);
        const auto numRead = in.read (header, headerSize);

        // Whatever follows the last page (a tag, padding) is not audio.
        if (std::memcmp (header, "OggS", (size_t) juce::jmin (numRead, 4)) != 0)
            break;

        const auto numSegments = header[headerSize - 1];
        auto pageEnd = page + headerSize + numSegments;

        if (numRead == headerSize && in.read (header + headerSize, numSegments) == numSegments)
            for (int i = 0; i < numSegments; ++i)
                pageEnd += header[headerSize + i];

        if (numRead < headerSize || pageEnd > fileSize)
        {
            ended = false;
            break;
        }

        if (const auto granule = (juce::int64) juce::ByteOrder::littleEndianInt64 (header + 6); granule >= 0)
            reached = granule;

        ended = (header[5] & endOfStream) != 0;
        page = pageEnd;
    }

    return ended ? juce::Result::ok() : endsAfter (file, reached, " samples, before the end of its stream");
}

//==============================================================================
struct InputFormat
{
    const char* name;
    std::array<const char*, 2> firstBytes;      // the file starts with either
    std::array<const char*, 2> formType;        // and, for RIFF and IFF, has either at byte 8
    std::unique_ptr<juce::AudioFormat> (*create)();
    juce::Result (*checkWhole) (const juce::File&);
};

template <typename Format>
std::unique_ptr<juce::AudioFormat> create()
{
    return std::make_unique<Format>();
}

const std::array<InputFormat, 4> inputFormats
{{
    { "WAV",        { "RIFF", "RF64" },  { "WAVE", nullptr },   create<juce::WavAudioFormat>,       checkWavIsWhole },
    { "AIFF",       { "FORM", nullptr }, { "AIFF", "AIFC" },    create<juce::AiffAudioFormat>,      checkAiffIsWhole },
    { "FLAC",       { "fLaC", nullptr }, { nullptr, nullptr },  create<juce::FlacAudioFormat>,      checkFlacIsWhole },
    { "Ogg Vorbis", { "OggS", nullptr }, { nullptr, nullptr },  create<juce::OggVorbisAudioFormat>, checkOggIsWhole },
}};

constexpr size_t signatureLength = 12;

bool hasTag (const juce::MemoryBlock& start, size_t offset, const std::array<const char*, 2>& tags)
{
    return std::any_of (tags.begin(), tags.end(), [&] (const char* tag)
    {
        return tag != nullptr && start.getSize() >= offset + 4 && std::memcmp (start.begin() + offset, tag, 4) == 0;
    });
}

bool recognises (const InputFormat& format, const juce::MemoryBlock& start)
{
    return hasTag (start, 0, format.firstBytes) && (format.formType[0] == nullptr || hasTag (start, 8, format.formType));
}

// "WAV, AIFF, FLAC or Ogg Vorbis"
juce::String listFormats()
{
    juce::StringArray names;

    for (const auto& format : inputFormats)
        names.add (format.name);

    return names.joinIntoString (", ", 0, names.size() - 1) + " or " + names[names.size() - 1];
}

} // namespace

//==============================================================================
std::unique_ptr<juce::AudioFormatReader> openAudioFile (const juce::File& file, juce::String& error)
{
    if (file.isDirectory())         { error = cannotRead (file, "it is a directory"); return {}; }
    if (! file.existsAsFile())      { error = cannotRead (file, "no such file");      return {}; }
    if (! file.hasReadAccess())     { error = cannotRead (file, "permission denied"); return {}; }

    juce::MemoryBlock start;
    juce::FileInputStream (file).readIntoMemoryBlock (start, (juce::pointer_sized_int) signatureLength);

    const auto format = std::find_if (inputFormats.begin(), inputFormats.end(),
                                      [&] (const auto& f) { return recognises (f, start); });

    if (format == inputFormats.end())
    {
        error = cannotRead (file, "not a " + listFormats() + " file");
        return {};
    }

    if (const auto whole = format->checkWhole (file); whole.failed())
    {
        error = whole.getErrorMessage();
        return {};
    }

    std::unique_ptr<juce::AudioFormatReader> reader (format->create()->createReaderFor (file.createInputStream().release(), true));

    if (reader == nullptr)
    {
        error = cannotRead (file, juce::String ("it begins as ") + format->name + " but does not decode");
        return {};
    }

    if (! (reader->sampleRate > 0.0) || reader->lengthInSamples < 0)
    {
        error = cannotRead (file, "the file gives no usable sample rate or length");
        return {};
    }

    return reader;
}
