// SPDX-License-Identifier: GPL-3.0-or-later
// Renders the plug-in's editor, as a fresh instance opens it, to a PNG file:
//   mirrowen-editor-snapshot OUTPUT.png            painted into an image
//   mirrowen-editor-snapshot --window OUTPUT.png   shown in a window of its own
//                                                  for a second, the picture
//                                                  taken of what the window
//                                                  shows, then closed
#include <juce_audio_processors/juce_audio_processors.h>

#include <iostream>

namespace
{

// Shows the editor on the desktop, lets the window's renderer paint it as a
// host's window would be painted, and keeps what the window shows.
class WindowSnapshot final : private juce::Timer
{
public:
    explicit WindowSnapshot (juce::Component& editorToShow) : editor (editorToShow)
    {
        editor.addToDesktop (0);
        editor.setVisible (true);
        startTimer (1000);
    }

    ~WindowSnapshot() override
    {
        editor.removeFromDesktop();
    }

    juce::Image image;

private:
    void timerCallback() override
    {
        stopTimer();
        image = juce::createSnapshotOfNativeWindow (editor.getWindowHandle());
        juce::MessageManager::getInstance()->stopDispatchLoop();
    }

    juce::Component& editor;
};

juce::Image paint (juce::Component& editor, bool inAWindow)
{
    if (! inAWindow)
        return editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);

    WindowSnapshot window (editor);
    juce::MessageManager::getInstance()->runDispatchLoop();
    return window.image;
}

} // namespace

int main (int argc, char** argv)
{
    const auto inAWindow = argc == 3 && juce::String (argv[1]) == "--window";

    if (argc != 2 && ! inAWindow)
    {
        std::cerr << "usage: mirrowen-editor-snapshot [--window] OUTPUT.png\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());

    const auto image = paint (*editor, inAWindow);
    processor->editorBeingDeleted (editor.get());
    editor.reset();

    if (! image.isValid())
    {
        std::cerr << "mirrowen-editor-snapshot: the window showed nothing to take a picture of\n";
        return 1;
    }

    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (argv[argc - 1]));
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;

    if (! out.openedOk() || ! png.writeImageToStream (image, out))
    {
        std::cerr << "mirrowen-editor-snapshot: cannot write " << file.getFullPathName() << "\n";
        return 1;
    }

    std::cout << file.getFullPathName() << "\n";
    return 0;
}
