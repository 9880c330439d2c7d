// SPDX-License-Identifier: GPL-3.0-or-later
// Opens the built module's editor the way a JUCE-based host does on Linux:
// the hosting wrapper embeds the plug-in's VST3 view in a host window, and
// the test reads back what reached the X server. Needs an X display.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include "support/MessageLoop.h"

// Last: Xlib's macros (None, Bool, Status...) would clash with the headers above.
#include "support/XDisplay.h"
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>

namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int viewWidth = 500, viewHeight = 228;

// Runs the host's message loop until done() holds or the time is up.
template <typename Condition>
bool pumpUntil (Condition&& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    for (;;)
    {
        mirrowen::dispatchPendingMessages (200);

        if (done())
            return true;

        if (juce::Time::getMillisecondCounter() >= end)
            return false;

        juce::Thread::sleep (5);
    }
}

void pumpFor (int milliseconds)
{
    pumpUntil ([] { return false; }, milliseconds);
}

// One 8-bit channel of a TrueColor pixel, wherever the visual puts it.
juce::uint8 channelOf (unsigned long pixel, unsigned long mask)
{
    if (mask == 0)
        return 0;

    for (; (mask & 1) == 0; mask >>= 1)
        pixel >>= 1;

    return (juce::uint8) (pixel & mask);
}

struct FoldCase
{
    float input;
    float expected;
};

// At the defaults (Drive 12 dB, Bias 0, Mix 100 %, Output 0 dB).
const FoldCase defaultFoldCases[]
{
    {  0.1f,   0.39810717f   },
    {  0.25f,  0.9952679f    },
    { -0.5f,  -0.0094641475f },
};

struct PixelCase
{
    const char* what;
    int x, y;           // relative to the view's top-left corner
    juce::uint32 argb;
    int tolerance;      // per channel; the emblem's stroke is antialiased
};

const PixelCase paletteCases[]
{
    { "background, top-left corner",   4,   4,   0xff101d19, 0 },
    { "background, bottom-right",      495, 224, 0xff101d19, 0 },
    { "panel 0, below its knob",       71,  189, 0xff1e332b, 0 },
    { "panel 3, below its knob",       428, 189, 0xff1e332b, 0 },
    { "emblem stroke, first rise",     421, 32,  0xffa6df87, 4 },
};

bool closeEnough (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance
        && std::abs (a.getGreen() - b.getGreen()) <= tolerance
        && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

std::string describe (juce::Colour c)
{
    return "0x" + c.toDisplayString (true).toLowerCase().toStdString();
}

std::string describe (float value)
{
    return juce::String::formatted ("%.9g", (double) value).toStdString();
}

std::string sizeOf (juce::Rectangle<int> r)
{
    return std::to_string (r.getWidth()) + " x " + std::to_string (r.getHeight());
}

const std::string fixedSize = sizeOf ({ viewWidth, viewHeight });

//==============================================================================
class EditorWindowTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE (display, nullptr) << "no X display (DISPLAY=" << juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}) << ")";
        ASSERT_TRUE (juce::File (MIRROWEN_BUNDLE).exists()) << "no bundle at " << MIRROWEN_BUNDLE;

        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> descriptions;
        format.findAllTypesForFile (descriptions, MIRROWEN_BUNDLE);
        ASSERT_EQ (descriptions.size(), 1) << "plug-ins found in " << MIRROWEN_BUNDLE;

        juce::String error;
        instance = format.createInstanceFromDescription (*descriptions.getFirst(), sampleRate, blockSize, error);
        ASSERT_NE (instance, nullptr) << "creating the instance failed: " << error.toStdString();

        instance->prepareToPlay (sampleRate, blockSize);

        window = std::make_unique<juce::DocumentWindow> ("Mirrowen", juce::Colours::black, 0);
        window->setTopLeftPosition (40, 40);
    }

    void TearDown() override
    {
        closeEditor();
        window.reset();
    }

    // As a host's plug-in window does: the wrapper becomes the content of a
    // top-level window, which is then shown.
    void openEditor()
    {
        editor.reset (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr) << "the instance gave no editor";

        window->setContentNonOwned (editor.get(), true);
        window->setVisible (true);

        ASSERT_TRUE (pumpUntil ([this] { return isViewable (findView()); }, 5000))
            << "the plug-in's view window never appeared inside the host window";
    }

    void closeEditor()
    {
        if (window != nullptr)
        {
            window->setVisible (false);
            window->clearContentComponent();
        }

        editor.reset();
    }

    //==============================================================================
    // The plug-in's own X window: the child of the wrapper's embedding window.
    ::Window findView()
    {
        auto* embedding = editor != nullptr ? dynamic_cast<juce::XEmbedComponent*> (editor->getChildComponent (0)) : nullptr;

        if (embedding == nullptr)
            return 0;

        ::Window root = 0, parent = 0, found = 0;
        ::Window* children = nullptr;
        unsigned int numChildren = 0;

        if (XQueryTree (display, (::Window) embedding->getHostWindowID(), &root, &parent, &children, &numChildren) != 0
             && numChildren > 0)
            found = children[numChildren - 1];

        if (children != nullptr)
            XFree (children);

        return found;
    }

    bool isViewable (::Window w)
    {
        XWindowAttributes attributes {};
        return w != 0 && XGetWindowAttributes (display, w, &attributes) != 0 && attributes.map_state == IsViewable;
    }

    juce::Rectangle<int> viewBoundsOnScreen (::Window view)
    {
        XWindowAttributes attributes {};

        if (view == 0 || XGetWindowAttributes (display, view, &attributes) == 0)
            return {};

        int x = 0, y = 0;
        ::Window child = 0;
        XTranslateCoordinates (display, view, DefaultRootWindow (display), 0, 0, &x, &y, &child);
        return { x, y, attributes.width, attributes.height };
    }

    // What the screen shows where the view sits: read from the root window,
    // so it is what the X server has composed, the plug-in's drawing included.
    juce::Image grabView()
    {
        const auto area = viewBoundsOnScreen (findView());
        const auto screen = juce::Rectangle<int> (DisplayWidth (display, DefaultScreen (display)),
                                                  DisplayHeight (display, DefaultScreen (display)));

        if (area.isEmpty() || ! screen.contains (area))
            return {};

        auto* x = XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(),
                             (unsigned int) area.getWidth(), (unsigned int) area.getHeight(), AllPlanes, ZPixmap);

        if (x == nullptr)
            return {};

        juce::Image image (juce::Image::ARGB, area.getWidth(), area.getHeight(), false);

        for (int py = 0; py < area.getHeight(); ++py)
        {
            for (int px = 0; px < area.getWidth(); ++px)
            {
                const auto pixel = XGetPixel (x, px, py);
                image.setPixelAt (px, py, juce::Colour (channelOf (pixel, x->red_mask),
                                                        channelOf (pixel, x->green_mask),
                                                        channelOf (pixel, x->blue_mask)));
            }
        }

        XDestroyImage (x);
        return image;
    }

    // Plays one stereo block and checks every sample against the fold at the defaults.
    void expectPlaysAtTheDefaults (const std::string& when)
    {
        const auto numSamples = (int) std::size (defaultFoldCases);
        juce::AudioBuffer<float> buffer (2, numSamples);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (channel, i, defaultFoldCases[i].input);

        juce::MidiBuffer midi;
        instance->processBlock (buffer, midi);

        for (int channel = 0; channel < 2; ++channel)
        {
            for (int i = 0; i < numSamples; ++i)
            {
                const auto& c = defaultFoldCases[i];
                const auto actual = buffer.getSample (channel, i);

                EXPECT_EQ (actual, c.expected) << when << ", channel " << channel << ": input " << describe (c.input)
                                               << ", expected " << describe (c.expected) << ", actual " << describe (actual);
            }
        }
    }

    // JUCE installs its forgiving X error handler only in a standalone app,
    // and this host is not one; the display brings a host's own.
    mirrowen::XDisplay xDisplay;
    Display* const display = xDisplay.display;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<juce::DocumentWindow> window;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

//==============================================================================
TEST_F (EditorWindowTest, hostedViewIs500By228AndDrawsThePalette)
{
    ASSERT_NO_FATAL_FAILURE (openEditor());

    const auto onScreen = viewBoundsOnScreen (findView());
    EXPECT_EQ (sizeOf (editor->getBounds()), fixedSize) << "hosting wrapper";
    EXPECT_EQ (sizeOf (onScreen), fixedSize) << "the plug-in's X window";

    // The first paint arrives asynchronously and can reach the screen in
    // parts, so one pixel drawn says nothing of the others: wait for the
    // whole palette, then say what differs.
    const auto showsThePalette = [] (const juce::Image& image)
    {
        return std::all_of (std::begin (paletteCases), std::end (paletteCases), [&image] (const auto& c)
        {
            return closeEnough (image.getPixelAt (c.x, c.y), juce::Colour (c.argb), c.tolerance);
        });
    };

    juce::Image shot;
    pumpUntil ([&]
    {
        shot = grabView();
        return shot.isValid() && showsThePalette (shot);
    }, 5000);

    ASSERT_TRUE (shot.isValid()) << "could not read the view's area " << onScreen.toString() << " from the screen";

    for (const auto& c : paletteCases)
    {
        const auto actual = shot.getPixelAt (c.x, c.y);
        EXPECT_TRUE (closeEnough (actual, juce::Colour (c.argb), c.tolerance))
            << c.what << " at (" << c.x << ", " << c.y << "): expected " << describe (juce::Colour (c.argb))
            << " (within " << c.tolerance << " per channel), seen " << describe (actual);
    }
}

TEST_F (EditorWindowTest, hostResizeLeavesTheViewAtItsFixedSize)
{
    ASSERT_NO_FATAL_FAILURE (openEditor());

    // A view that answers canResize with true would be handed this size
    // through onSize and grow; a fixed one keeps its own size inside the host's area.
    editor->setSize (640, 300);
    pumpFor (200);

    const auto* embedding = editor->getChildComponent (0);
    ASSERT_NE (embedding, nullptr);
    EXPECT_EQ (sizeOf (embedding->getBounds()), fixedSize) << "embedded view, after the host asked for 640 x 300";
    EXPECT_EQ (sizeOf (viewBoundsOnScreen (findView())), fixedSize) << "the plug-in's X window, after the host asked for 640 x 300";
}

TEST_F (EditorWindowTest, openingAndClosingTheEditorRepeatedlyLeavesTheInstancePlaying)
{
    constexpr int cycles = 30;

    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        const auto when = "cycle " + std::to_string (cycle);

        ASSERT_NO_FATAL_FAILURE (openEditor()) << when;
        EXPECT_EQ (sizeOf (viewBoundsOnScreen (findView())), fixedSize) << when << ": the plug-in's X window";

        closeEditor();
        EXPECT_EQ (instance->getActiveEditor(), nullptr) << when << ": the instance still names a deleted editor";

        // Opening the editor must not move a parameter: its knobs only mirror them.
        expectPlaysAtTheDefaults ("after " + when);
        pumpFor (10);

        if (HasFailure())
            return;
    }

    pumpFor (100);
    expectPlaysAtTheDefaults ("after all " + std::to_string (cycles) + " cycles");
}

} // namespace
