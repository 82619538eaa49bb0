#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

namespace lyrelle
{

// The computer keyboard as a second instrument: these 18 keys play a chromatic
// run upwards from C of the current octave, laid out like a piano (the middle
// row of letters the white keys, the row above it the black ones).
inline constexpr char noteKeys[] = "awsedftgyhujkolp;'";
inline constexpr int numNoteKeys = 18;
static_assert (sizeof (noteKeys) == numNoteKeys + 1);

// The MIDI velocity of each computer-keyboard velocity level 0 to 6.
inline constexpr std::array<int, 7> velocityTable { 1, 20, 40, 60, 80, 100, 127 };

// The position 0 to 17 of a key in noteKeys, or -1. Only the character's low
// 8 bits count, and only ASCII capitals are folded, so Shift plays like no Shift.
int semitoneForKey (juce::juce_wchar character) noexcept;

// Where the editor reads which keys are down and which modifiers are held:
// the window system's state, through JUCE, unless a test puts its own in place
// (JUCE's key state follows real key events and cannot be driven otherwise).
struct KeyStateSource
{
    std::function<bool (int keyCode)> isKeyDown = [] (int keyCode) { return juce::KeyPress::isKeyCurrentlyDown (keyCode); };
    std::function<juce::ModifierKeys()> currentModifiers = [] { return juce::ModifierKeys::getCurrentModifiers(); };
};

} // namespace lyrelle
