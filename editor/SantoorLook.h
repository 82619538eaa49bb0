#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lyrelle
{

// The look of the whole editor: dark brown and gold, the embedded Inter faces,
// and one drawing for every rotary knob. The editor content installs it on
// itself so that every child inherits it.
class SantoorLook : public juce::LookAndFeel_V4
{
public:
    SantoorLook();

    juce::Font getPopupMenuFont() override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    juce::Font getLabelFont (juce::Label&) override;

    // Every knob is drawn by the same rule, from its bounds and value alone;
    // the slider's own colours are not consulted.
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;
};

} // namespace lyrelle
