// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace
{

// The editor's nine colours, by role. Everything that shows Mirrowen (the
// editor, the render tool's plots) paints with these.
namespace Palette
{
    const juce::Colour background      { 0xff101d19 };
    const juce::Colour panel           { 0xff1e332b };
    const juce::Colour text            { 0xffe9f3df };
    const juce::Colour accent          { 0xffa6df87 };
    const juce::Colour knobTrack       { 0xff3b5549 };
    const juce::Colour highlight       { 0xffecf5d7 };
    const juce::Colour valueBox        { 0xff152620 };
    const juce::Colour valueBoxOutline { 0xff567064 };
    const juce::Colour footnote        { 0xffb4c6b9 };
}

} // namespace
