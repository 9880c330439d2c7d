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
}

constexpr int width = 1000, height = 520, scale = 2;
constexpr double curveRange = 1.5;
constexpr int curvePoints = 3001;

juce::Font makeFont (float size, bool bold = false)
{
    return juce::Font (size, bold ? juce::Font::bold : juce::Font::plain);
}

//==============================================================================
// A plot area and the value ranges it shows.
struct Axes
{
    juce::Rectangle<float> area;
    juce::Range<double> x, y;

    juce::Point<float> map (double xValue, double yValue) const
    {
        return { area.getX() + (float) ((xValue - x.getStart()) / x.getLength()) * area.getWidth(),
                 area.getBottom() - (float) ((yValue - y.getStart()) / y.getLength()) * area.getHeight() };
    }
};

// A round step (1, 2, 2.5 or 5 times a power of ten) that gives four to
// eight grid lines over the span, however large the input's peaks.
double niceStep (double span)
{
    const auto magnitude = std::pow (10.0, std::floor (std::log10 (span / 8.0)));

    for (auto multiple : { 1.0, 2.0, 2.5, 5.0 })
        if (span / (multiple * magnitude) <= 8.0)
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
    return juce::jmax (minimum, std::ceil (peak * 1.04 / step) * step);
}

juce::String tickText (double value)
{
    auto text = juce::String (value, 2);
    text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    return text == "-0" ? juce::String ("0") : text;
}

//==============================================================================
void drawGrid (juce::Graphics& g, const Axes& axes)
{
    const auto xStep = niceStep (axes.x.getLength());
    const auto yStep = niceStep (axes.y.getLength());
    g.setFont (makeFont (12.0f));

    for (auto v = std::ceil (axes.x.getStart() / xStep) * xStep; v <= axes.x.getEnd() + 1.0e-9; v += xStep)
    {
        const auto p = axes.map (v, axes.y.getStart());
        g.setColour (std::abs (v) < 1.0e-9 ? PlotColours::axis : PlotColours::grid);
        g.drawVerticalLine ((int) std::round (p.x), axes.area.getY(), axes.area.getBottom());
        g.setColour (Palette::footnote);
        g.drawText (tickText (v), juce::Rectangle<float> (p.x - 30.0f, p.y + 4.0f, 60.0f, 14.0f), juce::Justification::centred);
    }

    for (auto v = std::ceil (axes.y.getStart() / yStep) * yStep; v <= axes.y.getEnd() + 1.0e-9; v += yStep)
    {
        const auto p = axes.map (axes.x.getStart(), v);
        g.setColour (std::abs (v) < 1.0e-9 ? PlotColours::axis : PlotColours::grid);
        g.drawHorizontalLine ((int) std::round (p.y), axes.area.getX(), axes.area.getRight());
        g.setColour (Palette::footnote);
        g.drawText (tickText (v), juce::Rectangle<float> (p.x - 44.0f, p.y - 7.0f, 38.0f, 14.0f), juce::Justification::centredRight);
    }

    g.setColour (PlotColours::axis);
    g.drawRect (axes.area, 1.0f);
}

void drawAxisLabels (juce::Graphics& g, const Axes& axes, const juce::String& xLabel, const juce::String& yLabel)
{
    g.setColour (Palette::footnote);
    g.setFont (makeFont (13.0f));
    g.drawText (xLabel, axes.area.withY (axes.area.getBottom() + 20.0f).withHeight (16.0f), juce::Justification::centred);

    // The y label reads upwards along the left edge.
    const auto centre = juce::Point<float> (axes.area.getX() - 50.0f, axes.area.getCentreY());
    juce::Graphics::ScopedSaveState saved (g);
    g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, centre.x, centre.y));
    g.drawText (yLabel, juce::Rectangle<float> (200.0f, 16.0f).withCentre (centre), juce::Justification::centred);
}

void strokeTrace (juce::Graphics& g, const Axes& axes, const std::vector<float>& xs, const std::vector<float>& ys,
                  juce::Colour colour, float thickness)
{
    juce::Path path;

    for (size_t i = 0; i < ys.size(); ++i)
    {
        const auto p = axes.map (xs[i], ys[i]);

        if (i == 0)
            path.startNewSubPath (p);
        else
            path.lineTo (p);
    }

    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (axes.area.toNearestInt());
    g.setColour (colour);
    g.strokePath (path, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void drawLegend (juce::Graphics& g, juce::Rectangle<float> area,
                 std::initializer_list<std::pair<juce::String, juce::Colour>> entries)
{
    g.setFont (makeFont (12.5f));

    for (const auto& [label, colour] : entries)
    {
        auto row = area.removeFromTop (18.0f);
        g.setColour (colour);
        g.fillRoundedRectangle (row.removeFromLeft (18.0f).withSizeKeepingCentre (18.0f, 3.0f), 1.5f);
        g.setColour (Palette::text);
        g.drawText (label, row.withTrimmedLeft (6.0f), juce::Justification::centredLeft);
    }
}

// A rounded panel with a caption; returns the space left for the plot.
juce::Rectangle<float> drawPanel (juce::Graphics& g, juce::Rectangle<float> bounds, const juce::String& caption)
{
    g.setColour (Palette::panel);
    g.fillRoundedRectangle (bounds, 10.0f);

    g.setColour (Palette::text);
    g.setFont (makeFont (15.0f, true));
    g.drawText (caption, bounds.reduced (16.0f, 10.0f).withHeight (20.0f), juce::Justification::centredLeft);

    return bounds.withTrimmedTop (42.0f).withTrimmedLeft (72.0f).withTrimmedRight (18.0f).withTrimmedBottom (46.0f);
}

//==============================================================================
void drawTransferPanel (juce::Graphics& g, juce::Rectangle<float> bounds, const PlotData& data)
{
    const auto limit = symmetricLimit (data.curveOutput, {}, curveRange);
    const Axes axes { drawPanel (g, bounds, "Transfer curve"), { -curveRange, curveRange }, { -limit, limit } };
    drawGrid (g, axes);

    const float dashes[] { 5.0f, 4.0f };
    juce::Path identityLine;
    identityLine.startNewSubPath (axes.map (-curveRange, -curveRange));
    identityLine.lineTo (axes.map (curveRange, curveRange));
    juce::Path dashed;
    juce::PathStrokeType (1.2f).createDashedStroke (dashed, identityLine, dashes, 2);

    {
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (axes.area.toNearestInt());
        g.setColour (Palette::footnote.withAlpha (0.7f));
        g.fillPath (dashed);
    }

    strokeTrace (g, axes, data.curveInput, data.curveOutput, Palette::accent, 2.5f);
    drawAxisLabels (g, axes, "input", "output");

    // Top left, where the identity line never passes.
    const auto legendArea = axes.area.reduced (10.0f).withWidth (120.0f).withHeight (36.0f);
    g.setColour (Palette::panel.withAlpha (0.8f));
    g.fillRoundedRectangle (legendArea.expanded (4.0f), 4.0f);
    drawLegend (g, legendArea, { { "Mirrowen", Palette::accent }, { "identity", Palette::footnote } });
}

void drawWaveformPanel (juce::Graphics& g, juce::Rectangle<float> bounds, const PlotData& data)
{
    if (data.windowInput.empty())
    {
        drawPanel (g, bounds, "Waveforms: the input holds no samples");
        return;
    }

    const auto limit = symmetricLimit (data.windowInput, data.windowOutput, 1.0);
    const auto milliseconds = 1000.0 * (double) data.windowInput.size() / data.sampleRate;
    const auto caption = juce::String (data.isStereo ? "Left channel, " : "Waveforms, ") + tickText (milliseconds)
                           + " ms from " + juce::String (data.windowStartSeconds, 3) + " s";
    const Axes axes { drawPanel (g, bounds, caption), { 0.0, milliseconds }, { -limit, limit } };
    drawGrid (g, axes);

    std::vector<float> times;

    for (size_t i = 0; i < data.windowInput.size(); ++i)
        times.push_back ((float) (1000.0 * (double) i / data.sampleRate));

    strokeTrace (g, axes, times, data.windowInput, PlotColours::input, 1.6f);
    strokeTrace (g, axes, times, data.windowOutput, Palette::accent, 2.0f);
    drawAxisLabels (g, axes, "time (ms)", "level");

    g.setColour (Palette::panel.withAlpha (0.8f));
    const auto legendArea = axes.area.reduced (10.0f).removeFromRight (90.0f).withHeight (36.0f);
    g.fillRoundedRectangle (legendArea.expanded (4.0f), 4.0f);
    drawLegend (g, legendArea, { { "input", PlotColours::input }, { "output", Palette::accent } });
}

// The editor's zigzag, small, top right.
void drawEmblem (juce::Graphics& g, juce::Rectangle<float> area)
{
    juce::Path zigzag;
    zigzag.startNewSubPath (area.getBottomLeft());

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
    PlotData data;
    data.settings = plugin.describeSettings();
    data.sourceName = source.getName();
    data.sampleRate = source.getSampleRate();
    data.isStereo = source.getNumChannels() == 2;

    // The curve is what the plug-in makes of a ramp: no model of the fold here.
    juce::AudioBuffer<float> ramp (source.getNumChannels(), curvePoints);

    for (int i = 0; i < curvePoints; ++i)
    {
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
    juce::AudioBuffer<float> window (source.getNumChannels(), windowLength);
    source.read (window, windowStart);
    data.windowInput.assign (window.getReadPointer (0), window.getReadPointer (0) + windowLength);

    // Shown as the plug-in hears them: a NaN or an infinity is silence.
    for (auto& sample : data.windowInput)
        sample = std::isfinite (sample) ? sample : 0.0f;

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

    auto bounds = juce::Rectangle<float> ((float) width, (float) height).reduced (24.0f, 18.0f);
    g.fillAll (Palette::background);

    drawHeader (g, bounds.removeFromTop (62.0f), data);
    bounds.removeFromTop (14.0f);

    const auto transferWidth = 440.0f;
    drawTransferPanel (g, bounds.removeFromLeft (transferWidth), data);
    bounds.removeFromLeft (16.0f);
    drawWaveformPanel (g, bounds, data);

    return image;
}

juce::MemoryBlock encodePng (const juce::Image& image)
{
    juce::MemoryBlock bytes;
    juce::MemoryOutputStream stream (bytes, false);
    juce::PNGImageFormat png;
    png.writeImageToStream (image, stream);
    stream.flush();
    return bytes;
}
