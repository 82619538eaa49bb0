/*
 * Builds the settings panel from the processor's parameter tree: three selectors for choice
 * parameters and thirteen rotary knobs, each bound to its parameter by an attachment and captioned
 * with the parameter's upper-cased name. paint draws the panel's background, two section headings
 * and a divider between them; resized places the selectors across the top and the knobs in a grid
 * below. The positions in paint and resized share the same 30-pixel side margin and vertical
 * bands.
 */
#include "editor/SettingsPage.h"

#include "editor/Typefaces.h"
#include "processor/LyrelleSantoorProcessor.h"

namespace lyrelle
{

namespace
{

// Ids looked up in the processor's parameter tree; their order here is their order on screen.
constexpr const char* choiceIds[] = { "sa", "intonation", "off_notes" };

constexpr const char* sliderIds[] = { "stroke", "spread", "variation", "strike", "roll_speed", "damping", "vel_curve",
                                      "a4", "volume", "width", "room", "eq_low", "eq_high" };

constexpr int knobColumns = 8;

juce::String captionFor (const juce::RangedAudioParameter& parameter)
{
    // The name is limited to 32 characters before upper-casing.
    return parameter.getName (32).toUpperCase();
}

} // namespace

SettingsPage::SettingsPage (LyrelleSantoorProcessor& processor)
{
    auto& tree = processor.parameters;

    for (const auto* id : choiceIds)
    {
        auto row = std::make_unique<ChoiceRow>();
        auto* parameter = tree.getParameter (id);

        // Items are added before the attachment is made, so the attachment can show the current
        // choice in a filled list.
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
            row->box.addItemList (choice->choices, 1);

        row->attachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (tree, id, row->box);

        row->caption.setText (captionFor (*parameter), juce::dontSendNotification);
        row->caption.setJustificationType (juce::Justification::centredLeft);
        row->caption.setFont (gui::font (2, 11.0f));

        addAndMakeVisible (row->box);
        addAndMakeVisible (row->caption);
        choiceRows.push_back (std::move (row));
    }

    for (const auto* id : sliderIds)
    {
        auto row = std::make_unique<SliderRow>();
        auto& slider = row->slider;

        slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 70, 15);
        slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0x00000000));

        row->attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (tree, id, slider);

        auto* parameter = tree.getParameter (id);
        // Attached only after the slider and its attachment are in place, matching the member
        // order that destroys the guard first.
        row->guard.attach (slider, parameter);

        row->caption.setText (captionFor (*parameter), juce::dontSendNotification);
        row->caption.setJustificationType (juce::Justification::centred);
        row->caption.setFont (gui::font (2, 9.5f));

        addAndMakeVisible (slider);
        addAndMakeVisible (row->caption);
        sliderRows.push_back (std::move (row));
    }
}

SettingsPage::~SettingsPage()
{
    // Selectors first, then knobs; within each, the last row first.
    while (! choiceRows.empty())
        choiceRows.pop_back();

    while (! sliderRows.empty())
        sliderRows.pop_back();
}

void SettingsPage::paint (juce::Graphics& g)
{
    // The editor's background brown, slightly translucent over the artwork.
    g.fillAll (juce::Colour (0xf017110d));

    g.setColour (juce::Colour (0xd9d8a660));
    g.setFont (gui::font (2, 12.0f));
    g.drawText ("T U N I N G", juce::Rectangle<float> (30.0f, 12.0f, 300.0f, 16.0f), juce::Justification::centredLeft, true);
    g.drawText ("P L A Y I N G   A N D   S O U N D", juce::Rectangle<float> (30.0f, 108.0f, 400.0f, 16.0f),
                juce::Justification::centredLeft, true);

    g.setColour (juce::Colour (0x26d8a660));
    // Skips the divider when the page is 60 pixels wide or less.
    if (30 < getWidth() - 30)
        g.drawHorizontalLine (98, 30.0f, (float) (getWidth() - 30));
}

void SettingsPage::resized()
{
    // The width inside the 30-pixel margins; e.g. an 860-wide page gives a = 800, colW = 200 and
    // selectors 176 wide at x = 30, 230 and 430, so three selectors fill three of four columns.
    const int a = getWidth() - 60;
    const int colW = a / 4;

    for (size_t i = 0; i < choiceRows.size(); ++i)
    {
        const int x = 30 + (int) i * colW;
        choiceRows[i]->caption.setBounds (x, 34, colW - 24, 16);
        choiceRows[i]->box.setBounds (x, 54, colW - 24, 30);
    }

    // Eight grid columns; each knob is 12 narrower than its column on both
    // sides and shares its centre with the caption below it.
    const int cw = a / knobColumns;

    for (size_t i = 0; i < sliderRows.size(); ++i)
    {
        // Thirteen knobs give a first row of eight and a second of five; with cw = 100, knob 9 has
        // c = 1 and r = 1, so it sits at x = 142, y = 254, 76 wide, with both it and its caption
        // centred on x = 180.
        const int c = (int) i % knobColumns;
        const int r = (int) i / knobColumns;
        sliderRows[i]->slider.setBounds (c * cw + 42, 134 + 120 * r, cw - 24, 84);
        sliderRows[i]->caption.setBounds (c * cw + 30, 220 + 120 * r, cw, 16);
    }
}

} // namespace lyrelle
