// SPDX-License-Identifier: GPL-3.0-or-later
// Renders the plug-in's editor, as a fresh instance opens it, to a PNG file:
//   mirrowen-editor-snapshot OUTPUT.png
#include <juce_audio_processors/juce_audio_processors.h>

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: mirrowen-editor-snapshot OUTPUT.png\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());

    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    processor->editorBeingDeleted (editor.get());
    editor.reset();

    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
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
