// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>

// The editor's picture as an 8-bit RGBA PNG file. The plug-in's Linux build
// leaves JUCE's PNG codec out, as the plug-in writes no images, so the tool
// writes the few chunks a picture needs itself, compressed with JUCE's zlib.
class PngFile final
{
public:
    static bool write (const juce::Image& image, juce::OutputStream& out)
    {
        juce::MemoryOutputStream header;
        header.writeIntBigEndian (image.getWidth());
        header.writeIntBigEndian (image.getHeight());
        const uint8_t format[] { 8, 6, 0, 0, 0 };   // 8 bits per channel, RGBA, deflate, no interlace
        header.write (format, sizeof (format));

        const uint8_t signature[] { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
        return out.write (signature, sizeof (signature))
            && writeChunk (out, "IHDR", header.getMemoryBlock())
            && writeChunk (out, "IDAT", compressedRows (image))
            && writeChunk (out, "IEND", {});
    }

private:
    // Each row after a filter byte of 0 (none), unpremultiplied, in zlib's
    // format (JUCE's GZIP stream writes zlib's header, not gzip's).
    static juce::MemoryBlock compressedRows (const juce::Image& image)
    {
        juce::MemoryOutputStream compressed;

        {
            juce::GZIPCompressorOutputStream zlib (compressed, 9);

            for (int y = 0; y < image.getHeight(); ++y)
            {
                zlib.writeByte (0);

                for (int x = 0; x < image.getWidth(); ++x)
                {
                    const auto pixel = image.getPixelAt (x, y);
                    const uint8_t rgba[] { pixel.getRed(), pixel.getGreen(), pixel.getBlue(), pixel.getAlpha() };
                    zlib.write (rgba, sizeof (rgba));
                }
            }
        }

        return compressed.getMemoryBlock();
    }

    static bool writeChunk (juce::OutputStream& out, const char (&type)[5], const juce::MemoryBlock& data)
    {
        juce::MemoryOutputStream chunk;
        chunk.write (type, 4);
        chunk.write (data.getData(), data.getSize());

        return out.writeIntBigEndian ((int) data.getSize())
            && out.write (chunk.getData(), chunk.getDataSize())
            && out.writeIntBigEndian ((int) crc (chunk.getData(), chunk.getDataSize()));
    }

    // PNG's CRC-32 (the polynomial 0xedb88320, reflected) over a chunk's type and data.
    static uint32_t crc (const void* data, size_t size)
    {
        static const auto table = []
        {
            std::array<uint32_t, 256> entries {};

            for (uint32_t n = 0; n < 256; ++n)
            {
                auto c = n;

                for (int k = 0; k < 8; ++k)
                    c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;

                entries[n] = c;
            }

            return entries;
        }();

        auto c = 0xffffffffu;

        for (size_t i = 0; i < size; ++i)
            c = table[(c ^ static_cast<const uint8_t*> (data)[i]) & 0xff] ^ (c >> 8);

        return c ^ 0xffffffffu;
    }
};
