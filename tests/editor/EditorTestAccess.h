/*
 * Wraps an EditorContent by reference and hands tests its knobs, buttons, label, keyboard, artwork
 * and octave and velocity fields, so they can drive and inspect the content directly. The static
 * accessors reach the editor's content, tooltip window and typefaces. The setters assign the
 * content's fields and do nothing else, so a test calls paint itself afterwards.
 */
#pragma once

#include "editor/EditorContent.h"
#include "editor/LyrelleSantoorEditor.h"

namespace lyrelle
{

// The editor's insides, for tests that read, click and paint them.
struct EditorContentTestAccess
{
    // Holds only a reference, so the content must outlive this accessor.
    explicit EditorContentTestAccess (EditorContent& contentToUse) : c (contentToUse) {}

    juce::Slider& knob (size_t i) const { return c.knobs.at (i)->slider; }
    const juce::String& knobTitle (size_t i) const { return c.knobs.at (i)->title; }
    const juce::String& knobMinText (size_t i) const { return c.knobs.at (i)->minText; }
    const juce::String& knobMaxText (size_t i) const { return c.knobs.at (i)->maxText; }
    size_t numKnobs() const { return c.knobs.size(); }

    juce::TextButton& prevButton() const { return c.prevButton; }
    juce::TextButton& nextButton() const { return c.nextButton; }
    juce::TextButton& settingsButton() const { return c.settingsButton; }
    juce::TextButton& keyboardButton() const { return c.keyboardButton; }
    juce::Label& presetLabel() const { return c.presetLabel; }
    SettingsPage& settingsPage() const { return c.settingsPage; }
    RangeKeyboard& keyboard() const { return c.keyboard; }
    juce::MidiKeyboardState& keyboardState() const { return c.keyboardState; }
    CopyWarning& copyWarning() const { return c.copyWarning; }
    juce::ComboBox& thaatBox() const { return c.thaatBox; }
    const juce::Image& artwork() const { return c.artwork; }
    // An empty image here makes the artwork band paint as plain background, as the painting test
    // checks.
    void setArtwork (const juce::Image& image) const { c.artwork = image; }

    bool isStandalone() const { return c.isStandalone; }
    int octave() const { return c.octave; }
    size_t velocityLevel() const { return c.velocityLevel; }
    // No range check is made; the painting test sets octaves 0 and 9 and expects those digits in
    // the hint line.
    void setOctave (int o) const { c.octave = o; }
    void setVelocityLevel (size_t level) const { c.velocityLevel = level; }

    EditorContent& c;
};

struct LyrelleSantoorEditorTestAccess
{
    // Each returns a member of the editor, valid only while that editor lives.
    static EditorContent& content (LyrelleSantoorEditor& editor) noexcept { return editor.content; }
    static juce::TooltipWindow& tooltipWindow (LyrelleSantoorEditor& editor) noexcept { return editor.tooltipWindow; }
    // The pointer does not own; the editor keeps the typefaces.
    static const gui::Typefaces* typefaces (LyrelleSantoorEditor& editor) noexcept { return editor.typefaces.get(); }
};

} // namespace lyrelle
