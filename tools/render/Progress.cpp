// SPDX-License-Identifier: GPL-3.0-or-later
#include "Progress.h"

#include <cstdio>
#include <unistd.h>

namespace
{

// Shorter renders finish before a bar would be worth reading.
constexpr double minimumSeconds = 5.0;
constexpr int barWidth = 32;

} // namespace

// At 48000 Hz this means more than 240000 samples; a render of exactly five seconds shows no bar.
Progress::Progress (const juce::String& labelToShow, juce::int64 totalSamples, double sampleRate)
    : label (labelToShow),
      total (totalSamples),
      enabled (::isatty (STDERR_FILENO) != 0 && totalSamples > (juce::int64) (minimumSeconds * sampleRate))
{
}

Progress::~Progress()
{
    // lastPercent stays at -1 until the first draw, so a bar that never appeared leaves nothing to
    // wipe.
    if (enabled && lastPercent >= 0)
    {
        // Leaves the line empty for whatever is printed next.
        std::fprintf (stderr, "\r%*s\r", barWidth + 40 + label.length(), "");
        std::fflush (stderr);
    }
}

void Progress::update (juce::int64 done)
{
    if (! enabled)
        return;

    // Multiplying first keeps what integer division would drop: 50 of 200 gives 25, not 0. The
    // floor of 1 prevents a division by zero.
    const auto percent = (int) (100 * done / juce::jmax ((juce::int64) 1, total));

    if (percent != lastPercent)
        draw (percent);
}

void Progress::draw (int percent)
{
    lastPercent = percent;
    // At 50 percent, 16 of the 32 cells are filled and dots take the rest.
    const auto filled = barWidth * percent / 100;

    juce::String bar;
    bar << juce::String::repeatedString ("#", filled) << juce::String::repeatedString (".", barWidth - filled);

    std::fprintf (stderr, "\rmirrowen-render: [%s] %3d%%  %s", bar.toRawUTF8(), percent, label.toRawUTF8());
    std::fflush (stderr);
}
