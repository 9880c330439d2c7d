// SPDX-License-Identifier: GPL-3.0-or-later
//
// The simplest LV2 host there is: lilv's lv2apply, which offers a plug-in no
// feature at all, drives nothing but control ports and audio ports, and runs
// a sound file through it. Mirrowen folds a 32-bit float WAV there exactly
// as the reference does, at the settings given on its command line.
#include "tests/ReferenceFold.h"
#include "tests/support/FloatBits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{

constexpr uint32_t numFrames = 4800;

void putLittleEndian (std::string& out, uint32_t value, int numBytes)
{
    for (int i = 0; i < numBytes; ++i)
        out.push_back ((char) ((value >> (8 * i)) & 0xff));
}

// A stereo 32-bit float WAV, the samples interleaved.
void writeFloatWav (const std::filesystem::path& path, const std::vector<float>& interleaved)
{
    const auto dataBytes = (uint32_t) (interleaved.size() * sizeof (float));
    std::string wav = "RIFF";
    putLittleEndian (wav, 36 + dataBytes, 4);
    wav += "WAVEfmt ";
    putLittleEndian (wav, 16, 4);
    putLittleEndian (wav, 3, 2);               // IEEE float
    putLittleEndian (wav, 2, 2);               // channels
    putLittleEndian (wav, 48000, 4);
    putLittleEndian (wav, 48000 * 8, 4);       // bytes per second
    putLittleEndian (wav, 8, 2);               // bytes per frame
    putLittleEndian (wav, 32, 2);
    wav += "data";
    putLittleEndian (wav, dataBytes, 4);
    wav.append (reinterpret_cast<const char*> (interleaved.data()), dataBytes);
    std::ofstream (path, std::ios::binary) << wav;
}

// The samples of a float WAV's data chunk, wherever the writer put it.
std::vector<float> readFloatWavSamples (const std::filesystem::path& path)
{
    std::ifstream file (path, std::ios::binary);
    const std::string wav ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());

    for (size_t chunk = 12; chunk + 8 <= wav.size();)
    {
        uint32_t size = 0;
        std::memcpy (&size, wav.data() + chunk + 4, 4);

        if (wav.compare (chunk, 4, "data") == 0)
        {
            std::vector<float> samples (std::min<size_t> (size, wav.size() - chunk - 8) / sizeof (float));
            std::memcpy (samples.data(), wav.data() + chunk + 8, samples.size() * sizeof (float));
            return samples;
        }

        chunk += 8 + size + (size & 1);
    }

    return {};
}

struct Case
{
    float drive, bias, mix, output;
};

} // namespace

TEST (Lv2Apply, foldsASoundFileAtTheSettingsGivenAsControlPorts)
{
    const auto folder = std::filesystem::temp_directory_path() / ("mirrowen-lv2apply-" + std::to_string (::getpid()));
    std::filesystem::create_directories (folder);
    const auto bundles = std::filesystem::path (MIRROWEN_LV2_BUNDLE).parent_path().string();

    std::vector<float> input (2 * numFrames);

    for (uint32_t i = 0; i < input.size(); ++i)
        input[i] = (float) ((double) ((i * 2654435761u) >> 8) / (double) (1u << 23) - 1.0) * 1.5f;

    writeFloatWav (folder / "in.wav", input);

    for (const auto& c : { Case { 12.0f, 0.0f, 100.0f, 0.0f }, Case { 27.0f, -0.5f, 50.0f, -12.0f },
                           Case { 36.0f, 1.0f, 0.0f, 12.0f } })
    {
        const auto output = folder / "out.wav";
        std::filesystem::remove (output);

        const auto command = "LV2_PATH='" + bundles + "' " MIRROWEN_LV2APPLY " -i '" + (folder / "in.wav").string()
                             + "' -o '" + output.string() + "'"
                             + " -c gain " + std::to_string (c.drive) + " -c bias " + std::to_string (c.bias)
                             + " -c mix " + std::to_string (c.mix) + " -c output " + std::to_string (c.output)
                             + " urn:tallowby:mirrowen";
        ASSERT_EQ (std::system (command.c_str()), 0) << command;

        const auto folded = readFloatWavSamples (output);
        ASSERT_EQ (folded.size(), input.size()) << command;

        const ReferenceFold fold (c.drive, c.bias, c.mix, c.output);
        int mismatches = 0;

        for (size_t i = 0; i < input.size(); ++i)
            if (const auto same = sameBits (fold.process (input[i]), folded[i]); ! same && ++mismatches <= 3)
                ADD_FAILURE() << command << "\nsample " << i << ", input " << describe (input[i]) << ": "
                              << same.message();

        EXPECT_EQ (mismatches, 0) << command;
    }

    std::filesystem::remove_all (folder);
}
