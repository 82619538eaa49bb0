/*
 * Builds the editor's main panel out of the processor's state: four rotary knobs, each tied to its
 * parameter by a slider attachment and a DragGuard, a preset name with previous and next buttons,
 * a thaat box bound to its parameter through a ParameterAttachment, and hidden children for
 * settings, the on-screen keyboard and the copy warning. The constructor wires all of these and
 * ends with showKeyboard, which stores the choice in the processor, sets the height and calls
 * onLayoutChanged. The destructor removes its listeners and releases computer keys before the
 * children go away.
 */
#include "editor/EditorContent.h"

#include "editor/Typefaces.h"
#include "processor/LyrelleSantoorProcessor.h"

#include <LyrelleData.h>

namespace lyrelle
{

namespace
{

// One row per main knob. The two texts are copied onto the knob; resonance has empty ones.
struct MainKnobRow
{
    const char* parameterId;
    const char* minText;
    const char* maxText;
};

constexpr MainKnobRow mainKnobRows[] = {
    { "tone", "DARK", "BRIGHT" },
    { "resonance", "", "" },
    { "decay", "SHORT", "LONG" },
    { "reverb", "DRY", "WET" },
};

// In the order of the thaat parameter's choices; item id = choice index + 1.
constexpr const char* thaatNames[] = { "Bilawal", "Kalyan", "Khamaj", "Bhairav", "Poorvi", "Marwa",
                                       "Kafi", "Asavari", "Bhairavi", "Todi", "Chromatic" };

// Dereferences without a check, so a layout without "thaat" would crash here.
juce::RangedAudioParameter& thaatParameter (LyrelleSantoorProcessor& processor)
{
    // The parameter layout always declares "thaat".
    return *processor.parameters.getParameter ("thaat");
}

} // namespace

//==============================================================================
EditorContent::EditorContent (LyrelleSantoorProcessor& processorToUse)
    : processor (processorToUse),
      artwork (juce::ImageCache::getFromMemory (LyrelleData::artwork_jpg, LyrelleData::artwork_jpgSize)),
      settingsPage (processorToUse),
      keyboard (processorToUse, keyboardState),
      isStandalone (processorToUse.wrapperType == juce::AudioProcessor::wrapperType_Standalone),
      thaatAttachment (
          thaatParameter (processorToUse),
          [this] (float value) { thaatBox.setSelectedId (juce::roundToInt (value) + 1, juce::dontSendNotification); },
          nullptr)
{
    heldNote.fill (-1);
    // The destructor sets the look and feel back to nullptr, so no child keeps pointing at look
    // once it is gone.
    setLookAndFeel (&look);
    setOpaque (true); // paint covers every pixel: nothing behind it needs painting

    for (const auto& row : mainKnobRows)
    {
        auto knob = std::make_unique<MainKnob>();
        auto& slider = knob->slider;
        slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        // The value pops up beside the knob, parented to this component, and disappears 2000 ms
        // after the last change.
        slider.setPopupDisplayEnabled (true, true, this, 2000);

        // The attachment is made before guard.attach, as DragGuard requires: the attachment's
        // listener then runs ahead of the guard's drag hooks, so dragging is true exactly while a
        // gesture is open.
        knob->attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
            processor.parameters, row.parameterId, slider);

        auto* parameter = processor.parameters.getParameter (row.parameterId);
        knob->guard.attach (slider, parameter);
        // Every id in mainKnobRows must exist in the parameter layout, or this dereferences null.
        knob->title = parameter->getName (32).toUpperCase();
        knob->minText = row.minText;
        knob->maxText = row.maxText;

        addAndMakeVisible (slider);
        knobs.push_back (std::move (knob));
    }

    presetLabel.setJustificationType (juce::Justification::centred);
    presetLabel.setFont (gui::font (1, 16.0f));
    presetLabel.setColour (juce::Label::textColourId, juce::Colour (0xffe9dcc8));
    presetLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (presetLabel);

    prevButton.onClick = [this] { processor.stepPreset (-1); };
    nextButton.onClick = [this] { processor.stepPreset (+1); };

    settingsButton.setClickingTogglesState (true);
    settingsButton.setTitle ("Settings");
    // The button has already flipped its own toggle state when onClick runs, so the page's
    // visibility follows the new state.
    settingsButton.onClick = [this] {
        const bool on = settingsButton.getToggleState();
        settingsPage.setVisible (on);
        settingsButton.setToggleState (on, juce::dontSendNotification);
        repaint(); // the gear's colour and the artwork's opacity follow the page
    };

    keyboardButton.setClickingTogglesState (true);
    keyboardButton.setTitle ("Keyboard");
    keyboardButton.setTooltip ("Show or hide the keyboard");
    // showKeyboard stores the choice in processor.showKeys as well as resizing.
    keyboardButton.onClick = [this] { showKeyboard (keyboardButton.getToggleState()); };
    // A fully transparent "on" colour, so the toggled button is not filled in.
    keyboardButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0x00000000));

    addAndMakeVisible (prevButton);
    addAndMakeVisible (nextButton);
    addAndMakeVisible (settingsButton);
    addAndMakeVisible (keyboardButton);

    // Added hidden. Only findOtherInstalledCopy can show it, and only for a hosted plug-in.
    addChildComponent (copyWarning);

    // Hosted as a plug-in, a host may find another installed copy of it first.
    if (processor.wrapperType != juce::AudioProcessor::wrapperType_Standalone)
        findOtherInstalledCopy (copyWarning);

    // Both start hidden: the settings button and showKeyboard make them visible.
    addChildComponent (settingsPage);
    addChildComponent (keyboard);

    thaatBox.setTitle ("Thaat");
    // Ids start at 1 because a ComboBox uses id 0 for no selection; choice 0 (Bilawal) is id 1.
    for (int i = 0; i < (int) std::size (thaatNames); ++i)
        thaatBox.addItem (thaatNames[i], i + 1);
    thaatBox.onChange = [this] {
        // Only the user's pick gets here: the parameter's own changes reach the
        // box without notification.
        if (const int id = thaatBox.getSelectedId(); id > 0)
            thaatAttachment.setValueAsCompleteGesture ((float) (id - 1));
    };
    // Runs after the items exist, so setSelectedId can find the current choice's id.
    thaatAttachment.sendInitialUpdate();
    addAndMakeVisible (thaatBox);

    // Runs after every child is added, so the recursive pass reaches them all.
    disableClickFocus (*this);

    if (isStandalone)
        setUpKeyboardFocus();

    updatePresetLabel();
    // A provisional size; showKeyboard below sets the final height from the stored showKeys.
    setSize (designWidth, heightWithoutKeyboard);
    showKeyboard (processor.showKeys.load());
}

EditorContent::~EditorContent()
{
    // Leaves the focus listeners first, so none runs while the components are being taken down.
    removeMouseListener (&focusOnClick);
    juce::Desktop::getInstance().removeFocusChangeListener (&focusKeeper);
    // While the keyboard and its player still exist, so the note-offs reach the queue.
    releaseComputerKeys();
    setLookAndFeel (nullptr);
}

//==============================================================================
void EditorContent::updatePresetLabel()
{
    // The part of the key after its first "/": a key "x/y" shows "y", and a key with no "/" gives
    // an empty name, which becomes "Init".
    auto name = juce::String::fromUTF8 (processor.currentPresetKey.c_str()).fromFirstOccurrenceOf ("/", false, false);

    if (name.isEmpty())
        name = "Init";

    if (processor.presetDirty.load())
        name << " *";

    presetLabel.setText (name, juce::dontSendNotification);
}

void EditorContent::showKeyboard (bool show)
{
    processor.showKeys.store (show);
    keyboardButton.setToggleState (show, juce::dontSendNotification);
    keyboard.setVisible (show);
    setSize (designWidth, show ? heightWithKeyboard : heightWithoutKeyboard);

    // Lets the owner follow the new height.
    if (onLayoutChanged)
        onLayoutChanged();
}

void EditorContent::resized()
{
    prevButton.setBounds (346, 16, 28, 28);
    nextButton.setBounds (626, 16, 28, 28);
    presetLabel.setBounds (380, 13, 240, 34);
    settingsButton.setBounds (940, 12, 36, 36);
    thaatBox.setBounds (760, 18, 150, 30);

    for (size_t i = 0; i < knobs.size(); ++i)
        knobs[i]->slider.setBounds (49 + 250 * (int) i, 468, 152, 152);

    settingsPage.setBounds (0, 60, 1000, 404);
    keyboardButton.setBounds (16, 624, 40, 30);
    copyWarning.setBounds (24, 344, 952, 44);

    // At 664 high the keyboard lies below the content, hidden.
    keyboard.setBounds (30, 668, 940, 78);
    // 940 / 36 gives about 26.1 pixels for each white key.
    keyboard.setKeyWidth (940.0f / 36.0f); // its 36 white keys fill its width
}

//==============================================================================
void disableClickFocus (juce::Component& component)
{
    // Walks the whole component tree, but leaves text editors able to take focus on a click.
    for (auto* child : component.getChildren())
    {
        if (dynamic_cast<juce::TextEditor*> (child) != nullptr)
            continue;

        child->setMouseClickGrabsKeyboardFocus (false);
        disableClickFocus (*child);
    }
}

} // namespace lyrelle
