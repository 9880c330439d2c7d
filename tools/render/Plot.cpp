// SPDX-License-Identifier: GPL-3.0-or-later
#include "Plot.h"
#include "../../editor/Palette.h"

#include <cmath>

namespace
{

// The plot's own colours beside the editor's dark greens, so the picture
// reads as the same product.
namespace PlotColours
{
    const juce::Colour grid  { 0xff2c473c };
    const juce::Colour axis  = Palette::valueBoxOutline;
    const juce::Colour input { 0xff6f9fb0 };
    const juce::Colour minorGrid = grid.withAlpha (0.45f);
}

using Legend = std::vector<std::pair<juce::String, juce::Colour>>;
const Legend inputAndOutput { { "input", PlotColours::input }, { "output", Palette::accent } };

// Width and height are the units of the whole layout; drawPlot multiplies them by scale, so the
// image has 2000 by 1040 pixels.
constexpr int width = 1000, height = 520, scale = 2;
constexpr double curveRange = 1.5;
// 3001 points make 3000 steps of 0.001, and point 1500 falls exactly on zero.
constexpr int curvePoints = 3001;

// Room each numbered grid line needs on an axis, for the 12-point numbers.
constexpr float pixelsPerXLine = 60.0f, pixelsPerYLine = 22.0f;

// The spectrum panel's frequency axis starts at the bottom of hearing and
// shows this many dB below its top.
constexpr double lowestFrequency = 20.0;
constexpr double spectrumRangeDb = 100.0;

juce::Font makeFont (float size, bool bold = false)
{
    return juce::Font (juce::FontOptions (size, bold ? juce::Font::bold : juce::Font::plain));
}

//==============================================================================
// A plot area and the value ranges it shows.
struct Axes
{
    juce::Rectangle<float> area;
    juce::Range<double> x, y;

    // Screen y grows downwards, so the height is taken off the bottom edge: with y from -1 to 1,
    // the value 0.5 lies three quarters of the way up. Both ranges need a length above zero, as it
    // is the divisor. Values outside them map outside the area.
    juce::Point<float> map (double xValue, double yValue) const
    {
        return { area.getX() + (float) ((xValue - x.getStart()) / x.getLength()) * area.getWidth(),
                 area.getBottom() - (float) ((yValue - y.getStart()) / y.getLength()) * area.getHeight() };
    }
};

// A round step (1, 2, 2.5 or 5 times a power of ten) that gives at most
// maxLines grid lines over the span, however large the input's peaks.
double niceStep (double span, int maxLines)
{
    // The power of ten at or below the ideal step. A span of 3 with 4 lines has an ideal step of
    // 0.75, so the magnitude is 0.1; steps of 0.1, 0.2, 0.25 and 0.5 are all too fine, and the
    // fallback 10 * 0.1 = 1 is returned. The span must be above zero for the logarithm.
    const auto magnitude = std::pow (10.0, std::floor (std::log10 (span / maxLines)));

    for (auto multiple : { 1.0, 2.0, 2.5, 5.0 })
        if (span / (multiple * magnitude) <= maxLines)
            return multiple * magnitude;

    return 10.0 * magnitude;
}

// The symmetric range, at least ±minimum, that holds every value.
double symmetricLimit (const std::vector<float>& a, const std::vector<float>& b, double minimum)
{
    double peak = 0.0;

    for (const auto* values : { &a, &b })
        for (auto value : *values)
            peak = juce::jmax (peak, (double) std::abs (value));

    const auto step = 0.5;
    // Adds 4 % of headroom, then goes up to the next half: a peak of 1.5 becomes 1.56 and gives 2,
    // a peak of 0.9 becomes 0.936 and gives 1. Empty vectors leave the peak at 0, so the minimum
    // is returned.
    return juce::jmax (minimum, std::ceil (peak * 1.04 / step) * step);
}

juce::String tickText (double value)
{
    // Two decimals guarantee a point, at which the trimming of zeros stops: "20.00" becomes "20",
    // not "2". A "-0" can come from a tiny negative left by the repeated addition in linearGrid.
    auto text = juce::String (value, 2);
    text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    return text == "-0" ? juce::String ("0") : text;
}

//==============================================================================
struct GridLine
{
    // In the units of the axis, which for the spectrum's frequencies is log10 (Hz), not Hz.
    double value;
    juce::String label;         // empty for a line without a number
    juce::Colour colour;
};

// Round values across the range; as many as fit the pixels the axis has.
std::vector<GridLine> linearGrid (juce::Range<double> range, float pixels, float pixelsPerLine)
{
    // The count handed to niceStep stays between 2 and 8, so it never divides by zero on a tiny
    // axis. An axis 250 wide at 60 per line gets 4.
    const auto step = niceStep (range.getLength(), juce::jlimit (2, 8, (int) (pixels / pixelsPerLine)));
    std::vector<GridLine> lines;

    // Begins at the first multiple of the step inside the range: -1.5 with a step of 1 starts at
    // -1. Repeated addition gathers rounding errors, so the end and the test for zero have a
    // tolerance; otherwise the last line or the axis colour could be lost.
    for (auto v = std::ceil (range.getStart() / step) * step; v <= range.getEnd() + 1.0e-9; v += step)
        lines.push_back ({ v, tickText (v), std::abs (v) < 1.0e-9 ? PlotColours::axis : PlotColours::grid });

    return lines;
}

// Every whole multiple of a power of ten on a range of log10 (Hz); the 1, 2
// and 5 are numbered, the rest only drawn, fainter.
std::vector<GridLine> frequencyGrid (juce::Range<double> logRange)
{
    std::vector<GridLine> lines;

    // The decade at or below the lower edge: log10 of 20 Hz is about 1.3, which rounds down to 1
    // and starts at 10 Hz.
    const auto firstDecade = std::pow (10.0, std::floor (logRange.getStart()));

    for (auto decade = firstDecade; std::log10 (decade) <= logRange.getEnd(); decade *= 10.0)
    {
        for (int multiple = 1; multiple < 10; ++multiple)
        {
            const auto frequency = decade * multiple;
            const auto value = std::log10 (frequency);

            // The outer decades can stick out of the range: from 20 Hz to 24 kHz, 10 Hz and 30 to
            // 90 kHz are skipped. The tolerance saves a line right on the edge, such as 20 Hz.
            if (value < logRange.getStart() - 1.0e-9 || value > logRange.getEnd() + 1.0e-9)
                continue;

            if (multiple == 1 || multiple == 2 || multiple == 5)
                lines.push_back ({ value, frequency >= 1000.0 ? tickText (frequency / 1000.0) + "k" : tickText (frequency),
                                   PlotColours::grid });
            else
                lines.push_back ({ value, {}, PlotColours::minorGrid });
        }
    }

    return lines;
}

void drawGrid (juce::Graphics& g, const Axes& axes, const std::vector<GridLine>& xLines, const std::vector<GridLine>& yLines)
{
    g.setFont (makeFont (12.0f));

    for (const auto& line : xLines)
    {
        const auto p = axes.map (line.value, axes.y.getStart());
        g.setColour (line.colour);
        g.drawVerticalLine ((int) std::round (p.x), axes.area.getY(), axes.area.getBottom());
        g.setColour (Palette::footnote);
        g.drawText (line.label, juce::Rectangle<float> (p.x - 30.0f, p.y + 4.0f, 60.0f, 14.0f), juce::Justification::centred);
    }

    for (const auto& line : yLines)
    {
        const auto p = axes.map (axes.x.getStart(), line.value);
        g.setColour (line.colour);
        g.drawHorizontalLine ((int) std::round (p.y), axes.area.getX(), axes.area.getRight());
        g.setColour (Palette::footnote);
        g.drawText (line.label, juce::Rectangle<float> (p.x - 44.0f, p.y - 7.0f, 38.0f, 14.0f), juce::Justification::centredRight);
    }

    g.setColour (PlotColours::axis);
    g.drawRect (axes.area, 1.0f);
}

void drawLinearGrid (juce::Graphics& g, const Axes& axes)
{
    drawGrid (g, axes, linearGrid (axes.x, axes.area.getWidth(), pixelsPerXLine),
              linearGrid (axes.y, axes.area.getHeight(), pixelsPerYLine));
}

void drawAxisLabels (juce::Graphics& g, const Axes& axes, const juce::String& xLabel, const juce::String& yLabel)
{
    g.setColour (Palette::footnote);
    g.setFont (makeFont (13.0f));
    // Starts 19 below the area to clear the tick numbers, whose boxes end at 18.
    g.drawText (xLabel, axes.area.withY (axes.area.getBottom() + 19.0f).withHeight (15.0f), juce::Justification::centred);

    // The y label reads upwards along the left edge.
    const auto centre = juce::Point<float> (axes.area.getX() - 50.0f, axes.area.getCentreY());
    juce::Graphics::ScopedSaveState saved (g);
    // A quarter turn about the label's own centre, so the 200 wide box becomes 200 tall in the
    // same place. The saved state undoes it on return; without that, later drawing would be
    // rotated too.
    g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, centre.x, centre.y));
    g.drawText (yLabel, juce::Rectangle<float> (200.0f, 16.0f).withCentre (centre), juce::Justification::centred);
}

juce::Path joinPoints (const std::vector<juce::Point<float>>& points)
{
    juce::Path path;

    for (size_t i = 0; i < points.size(); ++i)
    {
        if (i == 0)
            path.startNewSubPath (points[i]);
        else
            path.lineTo (points[i]);
    }

    return path;
}

juce::Path makeTrace (const Axes& axes, const std::vector<float>& xs, const std::vector<float>& ys)
{
    std::vector<juce::Point<float>> points;

    // The loop goes by the length of ys, so xs must be at least as long.
    for (size_t i = 0; i < ys.size(); ++i)
        points.push_back (axes.map (xs[i], ys[i]));

    return joinPoints (points);
}

void strokeTrace (juce::Graphics& g, const Axes& axes, const juce::Path& path, juce::Colour colour, float thickness)
{
    juce::Graphics::ScopedSaveState saved (g);
    // Cuts off what lies outside the axes, such as levels below the bottom of the spectrum, which
    // would otherwise run into the labels. The saved state lifts the clip again afterwards.
    g.reduceClipRegion (axes.area.toNearestInt());
    g.setColour (colour);
    g.strokePath (path, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// A rounded panel with a caption and, on the caption's right, what each
// colour means; returns the space left for the plot.
juce::Rectangle<float> drawPanel (juce::Graphics& g, juce::Rectangle<float> bounds, const juce::String& caption,
                                  const Legend& legend = {})
{
    g.setColour (Palette::panel);
    g.fillRoundedRectangle (bounds, 10.0f);

    auto captionRow = bounds.reduced (16.0f, 10.0f).withHeight (20.0f);
    g.setFont (makeFont (12.5f));

    // Entries are taken off the right end, so walking the legend backwards leaves them in their
    // given order from left to right. The caption gets what remains of the row.
    for (auto entry = legend.rbegin(); entry != legend.rend(); ++entry)
    {
        auto area = captionRow.removeFromRight (86.0f);
        g.setColour (entry->second);
        g.fillRoundedRectangle (area.removeFromLeft (18.0f).withSizeKeepingCentre (18.0f, 3.0f), 1.5f);
        g.setColour (Palette::text);
        g.drawText (entry->first, area.withTrimmedLeft (6.0f), juce::Justification::centredLeft);
    }

    g.setColour (Palette::text);
    g.setFont (makeFont (15.0f, true));
    g.drawText (caption, captionRow, juce::Justification::centredLeft);

    // These margins hold what drawGrid and drawAxisLabels write outside the area: 72 on the left
    // for the y numbers and label, 40 at the bottom, where the x label ends at 19 + 15 = 34.
    return bounds.withTrimmedTop (38.0f).withTrimmedLeft (72.0f).withTrimmedRight (18.0f).withTrimmedBottom (40.0f);
}

//==============================================================================
void drawTransferPanel (juce::Graphics& g, juce::Rectangle<float> bounds, const PlotData& data)
{
    const auto limit = symmetricLimit (data.curveOutput, {}, curveRange);
    const Legend legend { { "Mirrowen", Palette::accent }, { "identity", Palette::footnote } };
    // drawPanel runs inside this initialiser, so the background is painted before anything is
    // drawn on it. The x range is that of the ramp in measurePlot.
    const Axes axes { drawPanel (g, bounds, "Transfer curve", legend), { -curveRange, curveRange }, { -limit, limit } };
    drawLinearGrid (g, axes);

    const float dashes[] { 5.0f, 4.0f };
    juce::Path identityLine;
    identityLine.startNewSubPath (axes.map (-curveRange, -curveRange));
    identityLine.lineTo (axes.map (curveRange, curveRange));
    juce::Path dashed;
    // The result is the outline of the dashes, 5 long with gaps of 4 and their thickness already
    // in it, so it is filled and not stroked again.
    juce::PathStrokeType (1.2f).createDashedStroke (dashed, identityLine, dashes, 2);

    {
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (axes.area.toNearestInt());
        g.setColour (Palette::footnote.withAlpha (0.7f));
        g.fillPath (dashed);
    }

    strokeTrace (g, axes, makeTrace (axes, data.curveInput, data.curveOutput), Palette::accent, 2.5f);
    drawAxisLabels (g, axes, "input", "output");
}

void drawWaveformPanel (juce::Graphics& g, juce::Rectangle<float> bounds, const PlotData& data)
{
    // With no samples the time axis would have a length of zero, by which Axes::map divides.
    if (data.windowInput.empty())
    {
        drawPanel (g, bounds, "Waveforms: the input holds no samples");
        return;
    }

    const auto limit = symmetricLimit (data.windowInput, data.windowOutput, 1.0);
    const auto milliseconds = 1000.0 * (double) data.windowInput.size() / data.sampleRate;
    const auto caption = juce::String (data.isStereo ? "Left channel, " : "Waveforms, ") + tickText (milliseconds)
                           + " ms from " + juce::String (data.windowStartSeconds, 3) + " s";
    const Axes axes { drawPanel (g, bounds, caption, inputAndOutput), { 0.0, milliseconds }, { -limit, limit } };
    drawLinearGrid (g, axes);

    std::vector<float> times;

    // Sample i of 480 at 48 kHz lies at i / 48 ms, so the last one is at 9.98 ms, just short of
    // the right edge at 10.
    for (size_t i = 0; i < data.windowInput.size(); ++i)
        times.push_back ((float) (1000.0 * (double) i / data.sampleRate));

    strokeTrace (g, axes, makeTrace (axes, times, data.windowInput), PlotColours::input, 1.6f);
    strokeTrace (g, axes, makeTrace (axes, times, data.windowOutput), Palette::accent, 2.0f);
    drawAxisLabels (g, axes, "time (ms)", "level");
}

// Towards half the sample rate many bins share a pixel column; the loudest
// of them stands for it, as on an analyser, where every bin would smear.
juce::Path makeSpectrumTrace (const Axes& axes, const Spectra& spectra, const std::vector<double>& levels, size_t firstBin)
{
    std::vector<juce::Point<float>> points;

    for (auto bin = firstBin; bin < levels.size(); ++bin)
    {
        // Needs a firstBin of 1 or more, as the logarithm of 0 Hz is not finite.
        const auto p = axes.map (std::log10 (spectra.getBinFrequency (bin)), levels[bin]);

        // Frequencies rise from bin to bin, so comparing with the last point kept is enough. That
        // point keeps the x of its first bin and takes the smaller y, which is the higher level
        // because y grows downwards.
        if (! points.empty() && juce::exactlyEqual (std::floor (p.x), std::floor (points.back().x)))
            points.back().y = juce::jmin (points.back().y, p.y);
        else
            points.push_back (p);
    }

    return joinPoints (points);
}

void drawSpectrumPanel (juce::Graphics& g, juce::Rectangle<float> bounds, const PlotData& data)
{
    const auto& spectra = data.spectra;

    if (spectra.numFrames == 0)
    {
        drawPanel (g, bounds, "Spectrum: the render is too short for a spectrum, which needs "
                                + juce::String (spectra.frameLength) + " samples");
        return;
    }

    // A decade at least, for a file at a very low sample rate.
    const auto nyquist = spectra.sampleRate / 2.0;
    // At 48 kHz a tenth of half the rate is 2400, so 20 Hz stays; at a rate of 200 Hz the axis
    // runs from 10 to 100 Hz.
    const auto lowest = juce::jmin (lowestFrequency, nyquist / 10.0);

    // From the bin below the axis, so the traces start at its left edge;
    // DC has no place on a logarithmic axis.
    const auto firstBin = juce::jmax ((size_t) 1, (size_t) (lowest / spectra.getBinFrequency (1)));
    // One scale serves both traces, so the search goes through both. It starts at firstBin, so the
    // DC bin has no say in the top of the axis.
    auto loudest = silenceDb;

    for (const auto* levels : { &spectra.input, &spectra.output })
        for (auto bin = firstBin; bin < levels->size(); ++bin)
            loudest = juce::jmax (loudest, (*levels)[bin]);

    // Up to the next ten, but never below 0 dB: 3.2 gives 10, so the axis shows -90 to 10; -12
    // gives -10, which is raised to 0.
    const auto top = juce::jmax (0.0, std::ceil (loudest / 10.0) * 10.0);
    const auto caption = "Spectrum, " + spectra.channel + ", average of " + juce::String (spectra.numFrames) + " frames";
    const Axes axes { drawPanel (g, bounds, caption, inputAndOutput),
                      { std::log10 (lowest), std::log10 (nyquist) }, { top - spectrumRangeDb, top } };
    drawGrid (g, axes, frequencyGrid (axes.x), linearGrid (axes.y, axes.area.getHeight(), pixelsPerYLine));

    strokeTrace (g, axes, makeSpectrumTrace (axes, spectra, spectra.input, firstBin), PlotColours::input, 1.4f);
    strokeTrace (g, axes, makeSpectrumTrace (axes, spectra, spectra.output, firstBin), Palette::accent, 1.6f);
    drawAxisLabels (g, axes, "frequency (Hz)", "dB");
}

// The editor's zigzag, small, top right.
void drawEmblem (juce::Graphics& g, juce::Rectangle<float> area)
{
    juce::Path zigzag;
    zigzag.startNewSubPath (area.getBottomLeft());

    // Odd corners lie at the top and even ones at the bottom, so the line ends at the bottom
    // right.
    for (int i = 1; i <= 4; ++i)
        zigzag.lineTo (area.getX() + area.getWidth() * (float) i / 4.0f, (i % 2) != 0 ? area.getY() : area.getBottom());

    g.setColour (Palette::accent);
    g.strokePath (zigzag, juce::PathStrokeType (2.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));
}

void drawHeader (juce::Graphics& g, juce::Rectangle<float> area, const PlotData& data)
{
    auto titleRow = area.removeFromTop (36.0f);
    drawEmblem (g, titleRow.removeFromRight (60.0f).withSizeKeepingCentre (60.0f, 22.0f));

    g.setColour (Palette::text);
    g.setFont (makeFont (26.0f, true));
    g.drawText ("Mirrowen", titleRow, juce::Justification::centredLeft);

    // The settings at the left and the source at the right share this one row.
    auto settingsRow = area.removeFromTop (22.0f);
    g.setFont (makeFont (14.0f));
    g.setColour (Palette::footnote);
    g.drawText ("Input: " + data.sourceName + ", " + tickText (data.sampleRate / 1000.0) + " kHz "
                  + (data.isStereo ? "stereo" : "mono"),
                settingsRow, juce::Justification::centredRight);

    g.setColour (Palette::accent);
    g.drawText (data.settings, settingsRow, juce::Justification::centredLeft);
}

} // namespace

//==============================================================================
PlotData measurePlot (RenderSource& source, HostedMirrowen& plugin, juce::int64 windowStart)
{
    // The plug-in runs twice, on the ramp and on a window of the source. process works in place,
    // so each input is copied into data before the call overwrites it.
    PlotData data;
    data.settings = plugin.describeSettings();
    data.sourceName = source.getName();
    data.sampleRate = source.getSampleRate();
    data.isStereo = source.getNumChannels() == 2;

    // The curve is what the plug-in makes of a ramp: no model of the fold here.
    juce::AudioBuffer<float> ramp (source.getNumChannels(), curvePoints);

    for (int i = 0; i < curvePoints; ++i)
    {
        // Point 0 gives -1.5, point 1500 gives 0 and point 3000 gives 1.5. Each channel gets the
        // same ramp, and the curve is read from the first.
        const auto value = (float) (-curveRange + 2.0 * curveRange * i / (curvePoints - 1));
        data.curveInput.push_back (value);

        for (int channel = 0; channel < ramp.getNumChannels(); ++channel)
            ramp.setSample (channel, i, value);
    }

    plugin.process (ramp);
    data.curveOutput.assign (ramp.getReadPointer (0), ramp.getReadPointer (0) + curvePoints);

    // The plug-in keeps nothing from sample to sample, so folding this
    // stretch again gives exactly what went into the file.
    const auto windowLength = (int) juce::jmin ((juce::int64) std::lround (plotWindowSeconds * data.sampleRate),
                                                source.getLength());
    // The length is capped at that of the source, so a short file gives a shorter window and an
    // empty one an empty window, which drawWaveformPanel answers with a message.
    juce::AudioBuffer<float> window (source.getNumChannels(), windowLength);
    source.read (window, windowStart);
    // Just the first channel is kept, which is why the panel says "Left channel" for stereo.
    data.windowInput.assign (window.getReadPointer (0), window.getReadPointer (0) + windowLength);

    // Shown as the plug-in hears them: a NaN or an infinity is silence.
    for (auto& sample : data.windowInput)
        sample = std::isfinite (sample) ? sample : 0.0f;

    // Gets the samples as read; the loop above changed only the copy for the picture.
    plugin.process (window);
    data.windowOutput.assign (window.getReadPointer (0), window.getReadPointer (0) + windowLength);
    data.windowStartSeconds = (double) windowStart / data.sampleRate;

    return data;
}

juce::Image drawPlot (const PlotData& data)
{
    juce::Image image (juce::Image::RGB, width * scale, height * scale, true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale ((float) scale));

    // Strips are cut off this rectangle in turn, so the order of the calls below sets the layout.
    // The margins leave 952 by 484; after the header and the gap, 408 of the height remain.
    auto bounds = juce::Rectangle<float> ((float) width, (float) height).reduced (24.0f, 18.0f);
    g.fillAll (Palette::background);

    drawHeader (g, bounds.removeFromTop (62.0f), data);
    bounds.removeFromTop (14.0f);

    // The curve at the left, full height; waveforms and spectra share the
    // width on the right, which both need more than height.
    const auto transferWidth = 340.0f, gap = 16.0f;
    drawTransferPanel (g, bounds.removeFromLeft (transferWidth), data);
    bounds.removeFromLeft (gap);

    // (408 - 16) / 2 = 196 each. The gap between the rows is what is left when one is taken from
    // the top and the other from the bottom.
    const auto rowHeight = (bounds.getHeight() - gap) / 2.0f;
    drawWaveformPanel (g, bounds.removeFromTop (rowHeight), data);
    drawSpectrumPanel (g, bounds.removeFromBottom (rowHeight), data);

    return image;
}

juce::MemoryBlock encodePng (const juce::Image& image)
{
    juce::MemoryBlock bytes;
    juce::MemoryOutputStream stream (bytes, false);
    juce::PNGImageFormat png;
    png.writeImageToStream (image, stream);
    // The stream can grow the block ahead of what it writes; flush trims it to the bytes written,
    // which has to happen before the block is returned.
    stream.flush();
    return bytes;
}
