// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

//==============================================================================
// Opens an audio file by what its first bytes say it is (WAV, AIFF, FLAC or
// Ogg Vorbis), whatever its name, once it is known to hold all the audio
// its header promises: a reader pads a cut file with silence instead of
// failing, so a cut file would otherwise fold into a render of the right
// length that goes quiet where the file ends.
//
// Fails with a one-line reason: missing or unreadable, not a format it
// reads, not decodable as the one it begins as, or where it ends short of
// what it declares.
std::unique_ptr<juce::AudioFormatReader> openAudioFile (const juce::File& file, juce::String& error);
