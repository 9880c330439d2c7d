// SPDX-License-Identifier: GPL-3.0-or-later
// The plug-in's window, made the way the host's view makes it: through the
// processor's createEditor, with the message manager running.
#include "PluginUnderTest.h"

namespace
{
// Index k means the same parameter in this table, in defaults, in the ranges further down and in
// the editor's child order, so a reordered parameter has to move in all of them.
const char* const expectedCaptions[] { "Drive (dB)", "Bias", "Mix (%)", "Output (dB)" };
const float defaults[] { 12.0f, 0.0f, 100.0f, 0.0f };

namespace Colours
{
    // Expected colours as opaque ARGB literals, kept apart from the editor's own drawing code so
    // that a changed shade there fails a test instead of changing both sides together.
    const juce::Colour background { 0xff101d19 }, panel { 0xff1e332b }, text { 0xffe9f3df },
                       accent { 0xffa6df87 }, knobTrack { 0xff3b5549 }, highlight { 0xffecf5d7 },
                       valueBox { 0xff152620 }, valueBoxOutline { 0xff567064 }, footnote { 0xffb4c6b9 };
}

// Gives each test a fresh processor and its editor, so parameter changes in one test can't reach
// the next.
class Editor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT here makes GoogleTest skip the test body but still run TearDown, which
        // is why TearDown has to cope with a null editor.
        ASSERT_TRUE (processor->hasEditor());
        editor.reset (processor->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
    }

    void TearDown() override
    {
        // Clears the processor's record of its active editor while the editor is still alive. The
        // unique_ptr deletes it later, and JUCE expects the processor to have let go by then.
        if (editor != nullptr)
            processor->editorBeingDeleted (editor.get());
    }

    // Children alternate caption, knob, caption, knob, so knob 2 is child 5 and its caption is
    // child 4. An extra child placed among them would shift every later index.
    juce::Slider& knob (int k)    { return *dynamic_cast<juce::Slider*> (editor->getChildComponent (2 * k + 1)); }
    juce::Label& caption (int k)  { return *dynamic_cast<juce::Label*> (editor->getChildComponent (2 * k)); }

    // Declared before the editor so that it is destroyed after it: members go in reverse order,
    // and an editor holds a reference to its processor.
    std::unique_ptr<juce::AudioProcessor> processor = createMirrowen();
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

// Records what a host is told about one parameter.
struct HostView : juce::AudioProcessorParameter::Listener
{
    // JUCE passes the normalised 0 to 1 value here, not decibels or percent, so tests compare
    // plain values through cellValue instead.
    void parameterValueChanged (int, float newValue) override           { values.push_back (newValue); }
    // True marks the start of a gesture and false its end, so one complete edit is recorded as {
    // true, false }.
    void parameterGestureChanged (int, bool starting) override          { gestures.push_back (starting); }

    std::vector<float> values;
    std::vector<bool> gestures;
};

// Builds a click at the slider's centre. The press and the event share one position and one time,
// and the drag flag is false, so the slider sees no movement that could change its value.
juce::MouseEvent clickOn (juce::Slider& slider, juce::ModifierKeys mods, int clicks)
{
    const auto now = juce::Time::getCurrentTime();
    const auto centre = slider.getLocalBounds().getCentre().toFloat();
    return { juce::Desktop::getInstance().getMainMouseSource(), centre, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
             &slider, &slider, now, centre, now, clicks, false };
}
} // namespace

//==============================================================================
TEST_F (Editor, opensAtItsFixedSizeAndCannotBeResized)
{
    EXPECT_EQ (editor->getWidth(), 500);
    EXPECT_EQ (editor->getHeight(), 228);
    EXPECT_FALSE (editor->isResizable());

    // Not being resizable restricts what a user or host is offered; a direct setSize still takes
    // effect. The children must then keep their places: caption 3 stays at x = 16 + 119 * 3 = 373.
    editor->setSize (800, 600);
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 800, 600)) << "a host forcing a size is obeyed";
    EXPECT_EQ (caption (3).getBounds(), juce::Rectangle<int> (373, 79, 111, 20)) << "but the layout stays fixed";
}

TEST_F (Editor, placesCaptionsAndKnobsInTableOrder)
{
    ASSERT_EQ (editor->getNumChildComponents(), 8);

    for (int k = 0; k < 4; ++k)
    {
        // Both casts are checked before caption() and knob() dereference the same casts below, so
        // a child of the wrong type ends the test with a message rather than a crash.
        ASSERT_NE (dynamic_cast<juce::Label*> (editor->getChildComponent (2 * k)), nullptr) << "child " << 2 * k;
        ASSERT_NE (dynamic_cast<juce::Slider*> (editor->getChildComponent (2 * k + 1)), nullptr) << "child " << 2 * k + 1;

        // Columns repeat every 119 pixels: 111 of caption and a gap of 8. The 93-pixel knob is
        // centred under its caption, (111 - 93) / 2 = 9 further in, hence 25 against 16.
        EXPECT_EQ (caption (k).getBounds(), juce::Rectangle<int> (16 + 119 * k, 79, 111, 20)) << "caption " << k;
        EXPECT_EQ (knob (k).getBounds(), juce::Rectangle<int> (25 + 119 * k, 100, 93, 85)) << "knob " << k;
        EXPECT_TRUE (caption (k).isVisible() && knob (k).isVisible()) << k;
    }
}

TEST_F (Editor, captionsNameTheParametersAndTitleTheKnobs)
{
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ (caption (k).getText(), expectedCaptions[k]);
        EXPECT_EQ (knob (k).getTitle(), expectedCaptions[k]);
        // The title is what accessibility clients read, so the caption text belongs there while
        // the component name stays empty.
        EXPECT_EQ (knob (k).getName(), juce::String());
        EXPECT_EQ (caption (k).getJustificationType(), juce::Justification::centred);
        EXPECT_EQ (caption (k).findColour (juce::Label::textColourId), Colours::text);
        EXPECT_FALSE (caption (k).isEditable());
    }
}

TEST_F (Editor, knobsAreColouredRotaryDialsWithEditableValueBoxes)
{
    const std::pair<int, juce::Colour> colours[]
    {
        { juce::Slider::rotarySliderFillColourId,    Colours::accent },
        { juce::Slider::rotarySliderOutlineColourId, Colours::knobTrack },
        { juce::Slider::thumbColourId,               Colours::highlight },
        { juce::Slider::textBoxTextColourId,         Colours::highlight },
        { juce::Slider::textBoxBackgroundColourId,   Colours::valueBox },
        { juce::Slider::textBoxOutlineColourId,      Colours::valueBoxOutline },
    };

    for (int k = 0; k < 4; ++k)
    {
        auto& slider = knob (k);

        EXPECT_EQ (slider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_EQ (slider.getTextBoxWidth(), 78);
        EXPECT_EQ (slider.getTextBoxHeight(), 23);
        EXPECT_TRUE (slider.isTextBoxEditable());

        // findColour falls back to the look-and-feel when the slider has no colour of its own, so
        // this checks the colour really used for drawing.
        for (auto [id, colour] : colours)
            EXPECT_EQ (slider.findColour (id), colour) << "knob " << k << ", colour id 0x" << std::hex << id;
    }
}

TEST_F (Editor, knobsShowTheirParametersRangeAndValue)
{
    const std::pair<double, double> ranges[] { { 0, 36 }, { -1, 1 }, { 0, 100 }, { -36, 12 } };

    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ (knob (k).getMinimum(), ranges[k].first) << k;
        EXPECT_EQ (knob (k).getMaximum(), ranges[k].second) << k;
        EXPECT_FLOAT_EQ ((float) knob (k).getValue(), defaults[k]) << k;
        EXPECT_TRUE (knob (k).isDoubleClickReturnEnabled()) << k;
        EXPECT_EQ (knob (k).getDoubleClickReturnValue(), (double) defaults[k]) << k;
    }
}

//==============================================================================
TEST_F (Editor, doubleClickOrAltClickResetsAndTheHostIsTold)
{
    const std::pair<juce::ModifierKeys, int> resets[]
    {
        { juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 2 },
        { juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier), 1 },
    };

    for (auto [mods, clicks] : resets)
    {
        for (int k = 0; k < 4; ++k)
        {
            auto& parameter = parameterAt (*processor, k);
            // Moves the parameter off its default first, or the reset would have nothing to
            // change. The listener is added only afterwards, so it records the reset alone.
            setPlainValue (*processor, k, parameter.convertFrom0to1 (0.1f));

            HostView host;
            parameter.addListener (&host);

            // The handlers are called directly, since no real mouse events arrive. A double click
            // has its own handler, while an Alt-click has to be recognised inside mouseDown.
            if (clicks == 2)
                knob (k).mouseDoubleClick (clickOn (knob (k), mods, 2));
            else
                knob (k).mouseDown (clickOn (knob (k), mods, 1));

            // The host object dies at the end of this pass while the parameter lives on, so
            // leaving it registered would leave a dangling listener.
            parameter.removeListener (&host);

            EXPECT_FLOAT_EQ (cellValue (*processor, k), defaults[k]) << "knob " << k << ", clicks " << clicks;
            EXPECT_FALSE (host.values.empty()) << "knob " << k;
            // No mouseUp is sent, so the gesture must be both opened and closed within the one
            // handler call, exactly once.
            EXPECT_EQ (host.gestures, (std::vector<bool> { true, false })) << "knob " << k << ", clicks " << clicks;
        }
    }
}

TEST_F (Editor, aPlainClickDoesNotReset)
{
    // 30 is inside the 0 to 36 range and away from the default of 12, so an unwanted reset would
    // show.
    setPlainValue (*processor, 0, 30.0f);
    knob (0).mouseDown (clickOn (knob (0), juce::ModifierKeys::leftButtonModifier, 1));
    knob (0).mouseUp (clickOn (knob (0), juce::ModifierKeys::leftButtonModifier, 1));

    EXPECT_FLOAT_EQ (cellValue (*processor, 0), 30.0f);
}

TEST_F (Editor, typingIntoAValueBoxSetsTheParameter)
{
    juce::Label* valueBox = nullptr;

    // The slider's value box is an internal Label with no public accessor, so it is looked up by
    // type among the knob's children.
    for (auto* child : knob (2).getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            valueBox = label;

    ASSERT_NE (valueBox, nullptr);
    // Synchronous notification runs the slider's listener before setText returns, so the parameter
    // can be read on the next line without running the message loop.
    valueBox->setText ("25", juce::sendNotificationSync);

    EXPECT_FLOAT_EQ (cellValue (*processor, 2), 25.0f);
}

TEST_F (Editor, hostAutomationMovesTheKnob)
{
    // On the message thread the attachment moves the knob at once.
    setPlainValue (*processor, 3, -18.0f);

    EXPECT_FLOAT_EQ ((float) knob (3).getValue(), -18.0f);
}

//==============================================================================
// The painted face, checked in a rendered image.
namespace
{
// Compares channel by channel and ignores alpha. The default tolerance absorbs rounding yet still
// separates the closest neighbours: background and panel differ by 14 in red (0x10 against 0x1e).
bool near (juce::Colour actual, juce::Colour expected, int tolerance = 3)
{
    return std::abs (actual.getRed() - expected.getRed()) <= tolerance
        && std::abs (actual.getGreen() - expected.getGreen()) <= tolerance
        && std::abs (actual.getBlue() - expected.getBlue()) <= tolerance;
}

int countNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    int count = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += near (image.getPixelAt (x, y), colour, tolerance) ? 1 : 0;

    return count;
}

// Pixels of text in the given ink on the given paper: those closer to the
// ink than to the paper. Counts the glyphs' strokes however the font
// renderer shades their edges.
int countInked (const juce::Image& image, juce::Rectangle<int> area, juce::Colour ink, juce::Colour paper)
{
    // Squared distance is enough because results are only compared with each other, and its
    // maximum, 3 * 255 * 255 = 195075, fits an int.
    const auto distance = [] (juce::Colour a, juce::Colour b)
    {
        const auto square = [] (int d) { return d * d; };
        return square (a.getRed() - b.getRed()) + square (a.getGreen() - b.getGreen()) + square (a.getBlue() - b.getBlue());
    };

    int count = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto pixel = image.getPixelAt (x, y);
            // The strict comparison counts a pixel exactly midway as paper.
            count += distance (pixel, ink) < distance (pixel, paper) ? 1 : 0;
        }

    return count;
}
} // namespace

class Face : public Editor
{
protected:
    // At scale 1.0 one image pixel is one component unit, so layout coordinates serve directly as
    // pixel coordinates. Child components are drawn too.
    juce::Image render() { return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); }

    void expectPixel (const juce::Image& image, int x, int y, juce::Colour expected, const char* what)
    {
        const auto actual = image.getPixelAt (x, y);
        EXPECT_TRUE (near (actual, expected)) << what << " at (" << x << ", " << y << "): expected "
                                              << expected.toDisplayString (false) << ", got " << actual.toDisplayString (false);
    }
};

TEST_F (Face, paintsBackgroundAndFourRoundedPanels)
{
    const auto image = render();
    ASSERT_EQ (image.getWidth(), 500);

    expectPixel (image, 2, 2, Colours::background, "top-left background");
    expectPixel (image, 497, 225, Colours::background, "bottom-right background");
    expectPixel (image, 492, 100, Colours::background, "right margin");

    for (int k = 0; k < 4; ++k)
    {
        // Each panel is as wide as its caption, from x to x + 110. The row at 189 lies below the
        // knob, which ends at 185, and x - 4 falls in the 8-pixel gap.
        const auto x = 16 + 119 * k;
        expectPixel (image, x + 55, 189, Colours::panel, "panel below its knob");
        expectPixel (image, x + 2, 140, Colours::panel, "panel's left edge");
        expectPixel (image, x + 108, 140, Colours::panel, "panel's right edge");
        expectPixel (image, x, 75, Colours::background, "panel's rounded top-left corner");
        expectPixel (image, x + 110, 192, Colours::background, "panel's rounded bottom-right corner");
        expectPixel (image, x - 4, 140, Colours::background, "gap before the panel");
    }
}

TEST_F (Face, strokesTheZigzagEmblemWithFlatEnds)
{
    const auto image = render();

    expectPixel (image, 421, 32, Colours::accent, "first rising stroke");
    expectPixel (image, 439, 32, Colours::accent, "first falling stroke");
    expectPixel (image, 475, 32, Colours::accent, "last falling stroke");
    expectPixel (image, 448, 30, Colours::background, "between the peaks");

    // Butt ends stop at the end points: nothing beyond them.
    expectPixel (image, 410, 45, Colours::background, "beyond the left end");
    // A round or square cap would extend past the end point and colour this pixel.
    expectPixel (image, 486, 45, Colours::background, "beyond the right end");
}

TEST_F (Face, drawsTitleSubtitleAndFooterInTheirBands)
{
    const auto image = render();

    // The thresholds are kept low because glyph shapes and shading vary with the installed font;
    // they show that text is present, not which text.
    EXPECT_GT (countInked (image, { 16, 10, 390, 34 }, Colours::text, Colours::background), 100) << "title";
    EXPECT_GT (countInked (image, { 17, 45, 330, 18 }, Colours::text, Colours::background), 50) << "subtitle";
    EXPECT_GT (countInked (image, { 16, 198, 468, 22 }, Colours::footnote, Colours::background), 50) << "footer";
    // countInked alone can't tell the two inks apart: the brighter text colour is also nearer to
    // the footnote colour (squared distance 6278) than to the background (132089). This check
    // rules it out.
    EXPECT_EQ (countNear (image, { 16, 198, 468, 22 }, Colours::text, 2), 0) << "footer is in the footnote colour";

    // Text starts at the left margin and ends well before the emblem.
    EXPECT_GT (countInked (image, { 16, 10, 10, 34 }, Colours::text, Colours::background), 0) << "title starts at x = 16";
    EXPECT_EQ (countInked (image, { 360, 45, 50, 18 }, Colours::text, Colours::background), 0) << "subtitle ends before x = 360";
}

TEST_F (Face, doesNotChangeWithParameterValues)
{
    const auto before = render();

    for (int k = 0; k < 4; ++k)
        setPlainValue (*processor, k, parameterAt (*processor, k).convertFrom0to1 (0.9f));

    const auto after = render();

    for (int y = 0; y < 228; ++y)
        for (int x = 0; x < 500; ++x)
        {
            // True inside a knob's bounds, where changes are expected. For x = 144, (144 - 25) %
            // 119 = 0 is the first column of knob 1; for x = 135 the remainder 110 is outside. The
            // x >= 25 test is needed because C++ gives a negative remainder to the left of it,
            // which would pass as less than 93.
            const auto underAKnob = y >= 100 && y < 185 && ((x - 25) % 119) < 93 && x >= 25 && x < 475;

            if (! underAKnob)
            {
                // ASSERT stops at the first differing pixel, as the loops visit 114000 and a
                // repaint fault could otherwise report thousands. Equality is exact because both
                // images come from the same renderer.
                ASSERT_EQ (before.getPixelAt (x, y), after.getPixelAt (x, y)) << "pixel (" << x << ", " << y << ")";
            }
        }
}
