// SPDX-License-Identifier: GPL-3.0-or-later
// Renders the plug-in's editor, as a fresh instance opens it, to PNG files
// (the usage below says how).
#include <juce_audio_processors/juce_audio_processors.h>

#include "PngFile.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace
{

// A host puts the editor in an opaque window of the plug-in client's, as a
// child of a window of its own (JUCE's VST3 client does just this), so the
// window's renderer paints it as it paints an editor in a host.
class HostWindow final : private juce::Timer
{
public:
    HostWindow (juce::AudioProcessor& processorToAutomate, juce::Component& editor)
        : processor (processorToAutomate)
    {
        host.setOpaque (true);
        host.setSize (editor.getWidth(), editor.getHeight());
        host.addToDesktop (0);
        host.setVisible (true);

        client.setOpaque (true);
        client.setSize (editor.getWidth(), editor.getHeight());
        client.addAndMakeVisible (editor);
        client.addToDesktop (0, host.getWindowHandle());
        client.setVisible (true);

        startTimer (500);
    }

    ~HostWindow() override
    {
        client.removeFromDesktop();
        client.removeAllChildren();
    }

    juce::Image before, after;

private:
    // Half a second to paint, then the change, then a picture every tenth of
    // a second until the window shows it, or for five seconds.
    void timerCallback() override
    {
        const auto image = juce::createSnapshotOfNativeWindow (client.getWindowHandle());

        if (pictures++ == 0)
        {
            before = image;
            turnDriveUp();
            startTimer (100);
            return;
        }

        if (! samePixels (image, before) || pictures > 50)
        {
            stopTimer();
            after = image;
            juce::MessageManager::getInstance()->stopDispatchLoop();
        }
    }

    static bool samePixels (const juce::Image& a, const juce::Image& b)
    {
        if (a.isNull() || b.isNull())
            return a.isNull() && b.isNull();

        if (a.getBounds() != b.getBounds() || a.getFormat() != b.getFormat())
            return false;

        const juce::Image::BitmapData first (a, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData second (b, juce::Image::BitmapData::readOnly);

        for (int y = 0; y < a.getHeight(); ++y)
            if (std::memcmp (first.getLinePointer (y), second.getLinePointer (y), (size_t) (a.getWidth() * first.pixelStride)) != 0)
                return false;

        return true;
    }

    // As a host's automation moves a parameter.
    void turnDriveUp()
    {
        for (auto* parameter : processor.getParameters())
            if (auto* withID = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter); withID != nullptr && withID->paramID == "gain")
                withID->setValueNotifyingHost (1.0f);
    }

    juce::AudioProcessor& processor;
    juce::Component host, client;
    int pictures = 0;
};

constexpr auto usage =
    "usage: mirrowen-editor-snapshot OUTPUT.png\n"
    "       mirrowen-editor-snapshot --window BEFORE.png AFTER.png\n"
    "Renders the plug-in's editor, as a fresh instance opens it, to PNG files\n"
    "(paths relative to the current folder), printing each file's path:\n"
    "  OUTPUT.png  painted into an image\n"
    "  --window    shown in a window as a host shows it (on Linux, on the X\n"
    "              display DISPLAY names) and pictured as the window's renderer\n"
    "              painted it; pictured again once the window shows that the host\n"
    "              turned Drive up (or after five seconds), then closed\n";

bool writePng (const juce::Image& image, const char* name)
{
    if (! image.isValid())
    {
        std::cerr << "mirrowen-editor-snapshot: the window showed nothing to take a picture of\n";
        return false;
    }

    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (name));
    file.deleteFile();
    juce::FileOutputStream out (file);

    if (! out.openedOk() || ! PngFile::write (image, out))
    {
        std::cerr << "mirrowen-editor-snapshot: cannot write " << file.getFullPathName() << "\n";
        return false;
    }

    std::cout << file.getFullPathName() << "\n";
    return true;
}

} // namespace

int main (int argc, char** argv)
{
    const std::vector<std::string> arguments (argv + 1, argv + argc);

    if (std::find (arguments.begin(), arguments.end(), "--help") != arguments.end())
    {
        std::cout << usage;
        return 0;
    }

    const auto inAWindow = ! arguments.empty() && arguments.front() == "--window";
    const auto isOption = [] (const std::string& argument) { return argument.rfind ("-", 0) == 0; };

    // A file name that looks like an option is a mistyped option, not a file to write.
    if (arguments.size() != (inAWindow ? 3u : 1u)
        || std::any_of (arguments.begin() + (inAWindow ? 1 : 0), arguments.end(), isOption))
    {
        std::cerr << usage;
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
    auto written = false;

    if (inAWindow)
    {
        HostWindow window (*processor, *editor);
        juce::MessageManager::getInstance()->runDispatchLoop();
        written = writePng (window.before, argv[2]) && writePng (window.after, argv[3]);
    }
    else
    {
        written = writePng (editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f), argv[1]);
    }

    processor->editorBeingDeleted (editor.get());
    return written ? 0 : 1;
}
