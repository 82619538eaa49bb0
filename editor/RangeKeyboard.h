#pragma once

#include "editor/TimedCallback.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <array>
#include <cstdint>

namespace lyrelle
{

class LyrelleSantoorProcessor;

// The on-screen keyboard, MIDI notes 36 to 96. It dims the keys that the current
// raga leaves without a string course, marks the Sa keys with a gold dot, and
// lights the notes the processor is holding, whatever played them. Its Player is
// the only writer of the processor's keyboard queue.
class RangeKeyboard : public juce::MidiKeyboardComponent
{
public:
    RangeKeyboard (LyrelleSantoorProcessor& processor, juce::MidiKeyboardState& keyboardState);
    ~RangeKeyboard() override;

    // Takes the tuning and the processor's activity count again and repaints
    // when either changed. The poll calls it 30 times a second.
    void refresh();

    bool isPlayable (int note) const noexcept { return note >= 0 && note < 128 && playable[(size_t) note] != 0; }
    bool isTonic (int note) const noexcept { return note >= 0 && note < 128 && tonic[(size_t) note] != 0; }

    // Turns every note-on and note-off of the keyboard state into one event of
    // the processor's queue; a note-off travels as velocity 0.
    class Player : public juce::MidiKeyboardState::Listener
    {
    public:
        explicit Player (RangeKeyboard& ownerToUse) : owner (ownerToUse) {}
        ~Player() override {}

        void handleNoteOn (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float velocity) override;
        void handleNoteOff (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float velocity) override;

    private:
        RangeKeyboard& owner;
    };

    void drawWhiteNote (int midiNoteNumber, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver,
                        juce::Colour lineColour, juce::Colour textColour) override;
    void drawBlackNote (int midiNoteNumber, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver,
                        juce::Colour noteFillColour) override;

private:
    bool isHeld (int note) const noexcept;

    LyrelleSantoorProcessor* processor;
    juce::MidiKeyboardState* keyboardState;
    std::array<std::uint8_t, 128> playable {};
    std::array<std::uint8_t, 128> tonic {};
    int lastActivity = 0;
    Player player;
    TimedCallback poll;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RangeKeyboard)
};

} // namespace lyrelle
