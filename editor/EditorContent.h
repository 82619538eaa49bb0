#pragma once

#include "editor/ComputerKeys.h"
#include "editor/CopyWarning.h"
#include "editor/DragGuard.h"
#include "editor/RangeKeyboard.h"
#include "editor/SantoorLook.h"
#include "editor/SelectorBox.h"
#include "editor/SettingsPage.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace lyrelle
{

class LyrelleSantoorProcessor;
struct EditorContentTestAccess;

// The editor's whole panel: the header with the preset bar and the thaat
// selector, the artwork (under the settings page when it is open), the four
// main knobs and the on-screen keyboard. It lays itself out once in design
// units, 1000 wide and 664 high (760 with the keyboard shown); the editor
// shell scales it as a whole. In the standalone application it also plays the
// computer keyboard and keeps the keyboard focus for that.
class EditorContent : public juce::Component
{
public:
    explicit EditorContent (LyrelleSantoorProcessor& processor);
    ~EditorContent() override;

    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    bool keyStateChanged (bool isKeyDown) override;
    void focusLost (FocusChangeType cause) override;
    void resized() override;

    // Shows the current preset's name ("Init" when none), with " *" once modified.
    void updatePresetLabel();

    // Ends every note the computer keyboard still holds; a key still down
    // plays again at the next key event.
    void releaseComputerKeys();

    // Called after every show or hide of the keyboard, once the height is set.
    std::function<void()> onLayoutChanged;

    // The computer keyboard's key and modifier state (JUCE's, unless replaced).
    KeyStateSource keyState;

    static constexpr int designWidth = 1000;
    static constexpr int heightWithoutKeyboard = 664;
    static constexpr int heightWithKeyboard = 760;

private:
    friend struct EditorContentTestAccess;

    struct MainKnob
    {
        juce::Slider slider;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
        DragGuard guard;
        juce::String title, minText, maxText;
    };

    // Gives the content the keyboard focus on any press inside it, unless the
    // press lands in a text editor, which then takes the focus for typing.
    class FocusOnClick : public juce::MouseListener
    {
    public:
        explicit FocusOnClick (EditorContent& ownerToUse) : owner (ownerToUse) {}
        ~FocusOnClick() override {}
        void mouseDown (const juce::MouseEvent& event) override;

    private:
        EditorContent& owner;
    };

    // Takes the focus back when it went to nobody, or up to the window around
    // the content, while that window is the active one: after a text box closed,
    // or when the window's own focus arrives late and it takes the focus itself.
    class FocusKeeper : public juce::FocusChangeListener
    {
    public:
        explicit FocusKeeper (EditorContent& ownerToUse) : owner (ownerToUse) {}
        ~FocusKeeper() override {}
        void globalFocusChanged (juce::Component* focusedComponent) override;

    private:
        EditorContent& owner;
    };

    void showKeyboard (bool show);
    void setUpKeyboardFocus();
    void takeFocusBackAfterMenu();
    void paintIcons (juce::Graphics& g);
    void paintKnobCaptions (juce::Graphics& g);
    void paintHintLine (juce::Graphics& g);
    void repaintHintLine();

    LyrelleSantoorProcessor& processor;
    SantoorLook look;
    juce::Image artwork;
    std::vector<std::unique_ptr<MainKnob>> knobs;
    juce::TextButton prevButton { "<" };
    juce::TextButton nextButton { ">" };
    juce::TextButton settingsButton;
    juce::TextButton keyboardButton;
    juce::Label presetLabel;
    SettingsPage settingsPage;
    juce::MidiKeyboardState keyboardState;
    RangeKeyboard keyboard;
    CopyWarning copyWarning;
    const bool isStandalone;
    int octave = 4;
    size_t velocityLevel = 5;
    std::array<bool, numNoteKeys> keyDown {};
    std::array<int, numNoteKeys> heldNote {};
    FocusOnClick focusOnClick { *this };
    FocusKeeper focusKeeper { *this };
    SelectorBox thaatBox;
    juce::ParameterAttachment thaatAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditorContent)
};

// Clicks on the component's descendants no longer move the keyboard focus
// (text editors, and whatever lies inside them, excepted).
void disableClickFocus (juce::Component& component);

} // namespace lyrelle
