// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The plug-in's saved state as every format carries it: the state manager's
// tree as XML text in the framework's envelope. Written out here, with no
// JUCE, so that hosts of any format can check what a module saves and hand
// it states of their own.
#include <cstdint>
#include <string>
#include <vector>

namespace mirrowen
{

// What a fresh instance saves: every parameter at its default, by ID.
inline const std::string freshStateText =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?> "
    "<MirrowenState><PARAM id=\"bias\" value=\"0.0\"/><PARAM id=\"gain\" value=\"12.0\"/>"
    "<PARAM id=\"mix\" value=\"100.0\"/><PARAM id=\"output\" value=\"0.0\"/></MirrowenState>";

// The envelope around a state text: "VC2!", the little-endian text length,
// the text and a zero byte.
inline std::vector<char> stateBlob (const std::string& text)
{
    std::vector<char> blob { 'V', 'C', '2', '!' };

    for (int shift = 0; shift < 32; shift += 8)
        blob.push_back ((char) (std::uint8_t) (text.size() >> shift));

    blob.insert (blob.end(), text.begin(), text.end());
    blob.push_back (0);
    return blob;
}

// A state with the given values, as the plug-in writes them.
inline std::vector<char> stateBlobWithValues (const char* drive, const char* bias, const char* mix, const char* output)
{
    return stateBlob (std::string ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <MirrowenState>")
                      + "<PARAM id=\"bias\" value=\"" + bias + "\"/>"
                      + "<PARAM id=\"gain\" value=\"" + drive + "\"/>"
                      + "<PARAM id=\"mix\" value=\"" + mix + "\"/>"
                      + "<PARAM id=\"output\" value=\"" + output + "\"/>"
                      + "</MirrowenState>");
}

} // namespace mirrowen
