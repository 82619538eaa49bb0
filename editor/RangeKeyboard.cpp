/*
 * Shows MIDI notes 36 to 96 and draws three layers over the base keyboard: a dim layer on keys
 * without a course, a gold overlay on held notes, and a dot on Sa keys. The constructor registers
 * the Player on the shared keyboard state, so mouse clicks and the editor's computer keys both
 * reach the processor's queue through it. A 30 Hz poll calls refresh, which rebuilds the playable
 * and tonic tables from the current parameters. It repaints only when those tables or the activity
 * count changed. Held notes are read from the processor at each draw and are never stored.
 */
#include "editor/RangeKeyboard.h"

#include "engine/Tuning.h"
#include "processor/LyrelleSantoorProcessor.h"

namespace lyrelle
{

namespace
{

constexpr int lowestKey = 36;
constexpr int highestKey = 96;

constexpr juce::uint32 dimWhite = 0xb817110d;
constexpr juce::uint32 dimBlack = 0x993a3632;
constexpr juce::uint32 heldOverlay = 0x99d8a660;
constexpr juce::uint32 saDot = 0xffd8a660;
constexpr juce::uint32 saDotHeld = 0xff17110d;

} // namespace

RangeKeyboard::RangeKeyboard (LyrelleSantoorProcessor& processorToUse, juce::MidiKeyboardState& stateToUse)
    : juce::MidiKeyboardComponent (stateToUse, juce::MidiKeyboardComponent::horizontalKeyboard),
      processor (&processorToUse),
      keyboardState (&stateToUse),
      player (*this),
      poll ([this] { refresh(); })
{
    setAvailableRange (lowestKey, highestKey);
    setOctaveForMiddleC (4);

    // A key lights only when the processor really holds its note, so the
    // base's own overlay for keys down in the keyboard state stays invisible.
    setColour (keyDownOverlayColourId, juce::Colour (0x00000000));
    setColour (mouseOverKeyOverlayColourId, juce::Colour (0x40d8a660));

    // The editor content keeps the focus and plays the computer keys itself.
    setWantsKeyboardFocus (false);
    // Removes the base's computer-key mappings, so a key press never plays a note through this
    // keyboard itself.
    clearKeyMappings();

    // Removed again in the destructor, before the player and the poll are destroyed.
    keyboardState->addListener (&player);

    // Fills the tables at once; until the first poll their entries would all be zero, and every
    // key would draw dimmed.
    refresh();
    poll.startTimerHz (30);
}

RangeKeyboard::~RangeKeyboard()
{
    keyboardState->removeListener (&player);
    poll.stopTimer();
}

void RangeKeyboard::refresh()
{
    const auto p = processor->currentParams();
    const auto tuning = computeTuning (p.sa, p.thaat, p.intonation == 0, p.offNotes == 0, (double) p.a4);

    std::array<std::uint8_t, 128> newPlayable {};
    std::array<std::uint8_t, 128> newTonic {};

    for (int n = 0; n < 128; ++n)
    {
        newPlayable[(size_t) n] = tuning.noteToCourse[n] >= 0 ? 1 : 0;
        // A Sa key must be playable and a whole number of octaves from sa, above or below it: with
        // sa 60, notes 48 and 72 qualify, since -12 % 12 is 0.
        newTonic[(size_t) n] = (newPlayable[(size_t) n] != 0 && (n - p.sa) % 12 == 0) ? 1 : 0;
    }

    const int activity = processor->midiActivity.load();

    // The activity count forces a repaint even when the tuning is unchanged, so the held-note
    // lights, read at draw time, catch up.
    if (newPlayable == playable && newTonic == tonic && activity == lastActivity)
        return;

    playable = newPlayable;
    tonic = newTonic;
    lastActivity = activity;
    repaint();
}

bool RangeKeyboard::isHeld (int note) const noexcept
{
    // Each atomic word holds 64 notes: note 70 is bit 6 of word 1.
    return ((processor->heldNotes[note / 64].load() >> (note % 64)) & 1u) != 0;
}

void RangeKeyboard::drawWhiteNote (int midiNoteNumber, juce::Graphics& g, juce::Rectangle<float> area, bool isDown,
                                   bool isOver, juce::Colour lineColour, juce::Colour textColour)
{
    juce::MidiKeyboardComponent::drawWhiteNote (midiNoteNumber, g, area, isDown, isOver, lineColour, textColour);

    // Read at draw time, never cached: the audio thread owns these bits.
    const bool held = isHeld (midiNoteNumber);

    if (! isPlayable (midiNoteNumber))
    {
        g.setColour (juce::Colour (dimWhite));
        g.fillRect (area);
    }

    if (held)
    {
        g.setColour (juce::Colour (heldOverlay));
        g.fillRect (area);
    }

    if (isTonic (midiNoteNumber))
    {
        // On a held key the dot changes colour so it stays visible over the overlay.
        g.setColour (juce::Colour (held ? saDotHeld : saDot));
        const juce::Point<float> centre (area.getX() + area.getWidth() * 0.5f, area.getY() + area.getHeight() - 16.0f);
        g.fillEllipse (centre.x - 3.5f, centre.y - 3.5f, 7.0f, 7.0f);
    }
}

void RangeKeyboard::drawBlackNote (int midiNoteNumber, juce::Graphics& g, juce::Rectangle<float> area, bool isDown,
                                   bool isOver, juce::Colour noteFillColour)
{
    // Black keys get no Sa dot.
    juce::MidiKeyboardComponent::drawBlackNote (midiNoteNumber, g, area, isDown, isOver, noteFillColour);

    if (! isPlayable (midiNoteNumber))
    {
        g.setColour (juce::Colour (dimBlack));
        g.fillRect (area);
    }

    if (isHeld (midiNoteNumber))
    {
        g.setColour (juce::Colour (heldOverlay));
        g.fillRect (area);
    }
}

void RangeKeyboard::Player::handleNoteOn (juce::MidiKeyboardState*, int, int midiNoteNumber, float velocity)
{
    // A full queue drops the event: the audio thread is not draining it.
    owner.processor->keyboardQueue.push ({ midiNoteNumber, velocity });
}

void RangeKeyboard::Player::handleNoteOff (juce::MidiKeyboardState*, int, int midiNoteNumber, float)
{
    // Sent with velocity 0, whatever velocity the keyboard state reported for the release.
    owner.processor->keyboardQueue.push ({ midiNoteNumber, 0.0f });
}

} // namespace lyrelle
