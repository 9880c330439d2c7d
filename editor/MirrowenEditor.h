// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "../plugin/Parameters.h"
#include "Palette.h"

namespace
{

// Fixed geometry: a 500 by 228 window, one rounded panel per knob, 119 pixels
// apart. Captions and knobs are placed relative to their panel.
namespace Layout
{
    constexpr int width = 500, height = 228;
    // With four knobs the row fills the window evenly: the last panel spans x = 16 + 3 * 119 = 373
    // to 484, which leaves the same 16 pixels on the right as on the left. Neighbouring panels are
    // 119 - 111 = 8 pixels apart.
    constexpr int panelX = 16, panelY = 75, panelSpacing = 119, panelWidth = 111, panelHeight = 118;
    constexpr float panelCornerSize = 8.0f;

    inline juce::Rectangle<int> panel (int k)    { return { panelX + panelSpacing * k, panelY, panelWidth, panelHeight }; }
    inline juce::Rectangle<int> caption (int k)  { return panel (k).withY (panelY + 4).withHeight (20); }
    // Only x follows the panel, inset by 9 pixels on both sides (9 + 93 + 9 = 111). The top is
    // fixed at 100, just under the caption's bottom edge at 75 + 4 + 20 = 99, so a change to
    // panelY has to be matched here.
    inline juce::Rectangle<int> knob (int k)     { return { panel (k).getX() + 9, 100, 93, 85 }; }
}

inline juce::Font makeFont (float height, int styleFlags)
{
    return juce::Font (juce::FontOptions (height, styleFlags));
}

//==============================================================================
class MirrowenEditor final : public juce::AudioProcessorEditor
{
public:
    // The tree state is not stored here, but the attachments made from it stay tied to its
    // parameters, so it must outlive the editor.
    MirrowenEditor (juce::AudioProcessor& processorToEdit, juce::AudioProcessorValueTreeState& valueTreeState)
        : AudioProcessorEditor (processorToEdit)
    {
        for (int k = 0; k < numParameters; ++k)
            addKnob (k, valueTreeState);

        // Last, because it lays out the children at once.
        setSize (Layout::width, Layout::height);
    }

    //==============================================================================
    void paint (juce::Graphics& g) override
    {
        g.fillAll (Palette::background);

        g.setColour (Palette::text);
        g.setFont (makeFont (28.0f, juce::Font::bold));
        g.drawText (JucePlugin_Name, 16, 10, 390, 34, juce::Justification::centredLeft, true);

        g.setFont (makeFont (13.0f, juce::Font::plain));
        g.drawText ("STEREO TRIANGLE WAVEFOLDER", 17, 45, 330, 18, juce::Justification::centredLeft, true);

        // A zigzag of four 18-pixel steps between y = 22 and y = 43. It starts at 412, clear of
        // the title box that ends at 406, and ends at 484, in line with the last panel's right
        // edge.
        juce::Path emblem;
        emblem.startNewSubPath (412.0f, 43.0f);
        emblem.lineTo (430.0f, 22.0f);
        emblem.lineTo (448.0f, 43.0f);
        emblem.lineTo (466.0f, 22.0f);
        emblem.lineTo (484.0f, 43.0f);

        g.setColour (Palette::accent);
        g.strokePath (emblem, juce::PathStrokeType (2.0f));

        g.setColour (Palette::panel);

        // The panels belong to the editor's own painting, which comes before its children's, so
        // captions and knobs appear on top of them.
        for (int k = 0; k < numParameters; ++k)
            g.fillRoundedRectangle (Layout::panel (k).toFloat(), Layout::panelCornerSize);

        // Only the colour changes; the 13-point plain font set for the subtitle is still in
        // effect.
        g.setColour (Palette::footnote);
        g.drawText ("Double-click a knob to reset  /  Bias can produce DC",
                    16, 198, 468, 22, juce::Justification::centredLeft, true);
    }

    void resized() override
    {
        for (int k = 0; k < numParameters; ++k)
        {
            labels[(size_t) k].setBounds (Layout::caption (k));
            sliders[(size_t) k].setBounds (Layout::knob (k));
        }
    }

private:
    //==============================================================================
    void addKnob (int k, juce::AudioProcessorValueTreeState& valueTreeState)
    {
        // The one index k ties together the parameter, its label, slider and attachment, and its
        // panel in Layout.
        const auto& parameter = parameterSpecs[k];
        auto& label = labels[(size_t) k];
        auto& slider = sliders[(size_t) k];

        juce::String caption (parameter.name);

        // Reads the unit's first character, so a parameter without a unit needs an empty string,
        // not null. A unit of "dB" adds " (dB)"; an empty one adds no brackets.
        if (*parameter.unit != 0)
            caption << " (" << parameter.unit << ")";

        label.setText (caption, juce::dontSendNotification);
        label.setJustificationType (juce::Justification::centred);
        label.setColour (juce::Label::textColourId, Palette::text);
        addAndMakeVisible (label);

        // Screen readers announce the knob by its caption.
        slider.setTitle (caption);
        slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        // The false keeps the value box editable, so values can be typed. Its 23 pixels come out
        // of the knob's 85, leaving 62 for the dial.
        slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 78, 23);
        slider.setColour (juce::Slider::rotarySliderFillColourId, Palette::accent);
        slider.setColour (juce::Slider::rotarySliderOutlineColourId, Palette::knobTrack);
        slider.setColour (juce::Slider::thumbColourId, Palette::highlight);
        slider.setColour (juce::Slider::textBoxTextColourId, Palette::highlight);
        slider.setColour (juce::Slider::textBoxBackgroundColourId, Palette::valueBox);
        slider.setColour (juce::Slider::textBoxOutlineColourId, Palette::valueBoxOutline);
        addAndMakeVisible (slider);

        // Takes the slider's range and current value from the parameter, then keeps the two in
        // step.
        attachments[(size_t) k] = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (valueTreeState, parameter.id, slider);

        // After the attachment, which sets a reset value of its own.
        slider.setDoubleClickReturnValue (true, (double) parameter.defaultValue, juce::ModifierKeys::altModifier);
    }

    //==============================================================================
    // Declared in this order so the attachments go first, while their knobs exist.
    std::array<juce::Slider, numParameters> sliders;
    std::array<juce::Label, numParameters> labels;
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>, numParameters> attachments;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MirrowenEditor)
};

} // namespace
