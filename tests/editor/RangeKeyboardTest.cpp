#include "EditorTestSupport.h"

#include "editor/RangeKeyboard.h"
#include "support/TuningReference.h"


namespace lyrelle::test
{
namespace
{

class RangeKeyboardTest : public ::testing::Test
{
protected:
    RangeKeyboardTest()
    {
        keyboard->setBounds (0, 0, 940, 78);
        keyboard->setKeyWidth (940.0f / 36.0f);
    }

    // Draws the keyboard as the editor would show it.
    juce::Image paintKeyboard()
    {
        juce::Image image (juce::Image::ARGB, keyboard->getWidth(), keyboard->getHeight(), true);
        juce::Graphics g (image);
        keyboard->paintEntireComponent (g, true);
        return image;
    }

    juce::Colour pixelAt (const juce::Image& image, juce::Point<float> p)
    {
        return image.getPixelAt ((int) std::floor (p.x), (int) std::floor (p.y));
    }

    // A point on the lower part of a white key, below the black keys, away from its dot.
    juce::Point<float> whiteKeyFace (int note)
    {
        const auto r = keyboard->getRectangleForKey (note);
        return { r.getCentreX(), r.getBottom() - 5.0f };
    }

    juce::Point<float> saDot (int note)
    {
        const auto r = keyboard->getRectangleForKey (note);
        return { r.getX() + r.getWidth() * 0.5f, r.getBottom() - 16.0f };
    }

    void hold (int note, bool held)
    {
        const auto bit = std::uint64_t { 1 } << (note % 64);
        if (held)
            processor->heldNotes[note / 64].fetch_or (bit);
        else
            processor->heldNotes[note / 64].fetch_and (~bit);
    }

    // Renders one block, which drains the keyboard queue into the engine.
    void renderBlock (juce::MidiBuffer midi = {})
    {
        juce::AudioBuffer<float> buffer (2, 256);
        process (*processor, buffer, midi);
    }

    PresetsFolder folder;
    std::unique_ptr<LyrelleSantoorProcessor> processor = makeProcessor (folder);
    juce::MidiKeyboardState state;
    std::unique_ptr<RangeKeyboard> keyboard = std::make_unique<RangeKeyboard> (*processor, state);
};

TEST_F (RangeKeyboardTest, CoversNotes36To96AndLeavesFocusAndComputerKeysToTheEditor)
{
    EXPECT_EQ (keyboard->getRangeStart(), 36);
    EXPECT_EQ (keyboard->getRangeEnd(), 96);
    EXPECT_EQ (keyboard->getOctaveForMiddleC(), 4);
    EXPECT_FALSE (keyboard->getWantsKeyboardFocus());
    EXPECT_EQ (keyboard->findColour (juce::MidiKeyboardComponent::keyDownOverlayColourId).getARGB(), 0x00000000u);
    EXPECT_EQ (keyboard->findColour (juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId).getARGB(), 0x40d8a660u);

    // The base's "awsed..." mapping is gone: a computer key plays nothing here.
    EXPECT_FALSE (keyboard->keyPressed (juce::KeyPress ('a')));
    EXPECT_EQ (processor->keyboardQueue.fifo.getNumReady(), 0);

    // The whole range fits the width at once.
    EXPECT_NEAR (keyboard->getRectangleForKey (96).getRight(), 940.0f, 0.5f);
    EXPECT_NEAR (keyboard->getRectangleForKey (36).getX(), 0.0f, 0.5f);
}

struct MaskCase
{
    int sa;
    int thaat;
    bool mute; // with Snap every note in range plays its nearest course
};

TEST_F (RangeKeyboardTest, MasksFollowTheTuningForATableOfRagas)
{
    // Every thaat muted, each on another Sa, against the rows typed from the instrument's documentation.
    namespace ref = tuningReference;
    const MaskCase cases[] = {
        { 0, 0, true },  // Bilawal on C
        { 2, 1, true },  // Kalyan on D
        { 7, 2, true },  // Khamaj on G
        { 4, 3, true },  // Bhairav on E
        { 10, 4, true }, // Poorvi on A#
        { 3, 5, true },  // Marwa on D#
        { 9, 6, true },  // Kafi on A
        { 8, 7, true },  // Asavari on G#
        { 1, 8, true },  // Bhairavi on C#
        { 11, 9, true }, // Todi on B
        { 5, 10, true }, // Chromatic on F
        { 0, 0, false },
        { 6, 5, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("sa " + std::to_string (c.sa) + ", " + ref::thaats[c.thaat].name + (c.mute ? ", mute" : ", snap"));
        setPlain (*processor, "sa", (float) c.sa);
        setPlain (*processor, "thaat", (float) c.thaat);
        setPlain (*processor, "off_notes", c.mute ? 1.0f : 0.0f);
        // Intonation and A4 change pitches, never which keys play.
        setPlain (*processor, "intonation", c.sa % 2 == 0 ? 0.0f : 1.0f);
        setPlain (*processor, "a4", 415.0f + (float) c.sa);
        keyboard->refresh();

        for (int note = 0; note < 128; ++note)
        {
            const bool inRange = note >= ref::lowestNote && note <= ref::highestNote;
            const bool playable = c.mute ? ref::hasCourse (c.thaat, c.sa, note) : inRange;
            EXPECT_EQ (keyboard->isPlayable (note), playable) << "note " << note;
            EXPECT_EQ (keyboard->isTonic (note), playable && ref::degreeOf (note, c.sa) == 0) << "note " << note;
        }
    }
}

TEST_F (RangeKeyboardTest, DrawsDimmedKeysSaDotsAndHeldNotes)
{
    setPlain (*processor, "off_notes", 1.0f); // Bilawal on C, muted: only white keys in 43..86 play
    keyboard->refresh();
    hold (64, true); // E4, playable
    hold (72, true); // C5, a Sa
    hold (61, true); // C#4, black and off the raga

    const auto image = paintKeyboard();

    const auto playable = pixelAt (image, whiteKeyFace (62));
    const auto outOfRange = pixelAt (image, whiteKeyFace (38));
    EXPECT_GT (playable.getBrightness(), 0.8f);
    EXPECT_LT (outOfRange.getBrightness(), 0.35f);

    // Held: the gold overlay over the white key.
    const auto held = pixelAt (image, whiteKeyFace (64));
    EXPECT_GT (held.getRed(), held.getBlue() + 40);
    EXPECT_LT (held.getBrightness(), playable.getBrightness());

    // Sa dots: gold on a key at rest, dark on a held one; none off the Sa.
    EXPECT_EQ (pixelAt (image, saDot (60)).getARGB(), 0xffd8a660u);
    EXPECT_EQ (pixelAt (image, saDot (72)).getARGB(), 0xff17110du);
    EXPECT_EQ (pixelAt (image, saDot (62)), playable);
    // C2 and C7 lie outside the strings' range: no course, so no dot either.
    EXPECT_NE (pixelAt (image, saDot (36)).getARGB(), 0xffd8a660u);
    EXPECT_NE (pixelAt (image, saDot (96)).getARGB(), 0xffd8a660u);

    // Black keys: off the raga they are greyed; held, the gold overlay is on top.
    const auto blackKey = [this, &image] (int note) {
        return pixelAt (image, keyboard->getRectangleForKey (note).getCentre());
    };
    const auto dimmedBlack = blackKey (63);
    const auto heldBlack = blackKey (61);
    EXPECT_GT (dimmedBlack.getBrightness(), 0.1f);
    EXPECT_LT (dimmedBlack.getBrightness(), 0.4f);
    EXPECT_GT (heldBlack.getRed(), dimmedBlack.getRed() + 40);
}

TEST_F (RangeKeyboardTest, WithSaOnABlackKeyNoDotIsDrawn)
{
    setPlain (*processor, "sa", 1.0f); // C#
    keyboard->refresh();
    EXPECT_TRUE (keyboard->isTonic (61));

    const auto image = paintKeyboard();
    for (int note = 36; note <= 96; ++note)
    {
        if (! juce::MidiMessage::isMidiNoteBlack (note))
        {
            EXPECT_NE (pixelAt (image, saDot (note)).getARGB(), 0xffd8a660u) << note;
        }
    }
}

TEST_F (RangeKeyboardTest, QueueKeeps63EventsInOrderAndDropsThe64th)
{
    // With no audio running nothing drains the queue. A note that is struck and
    // released over and over ends held only if the 63 events keep their order
    // and the 64th, a release, is dropped.
    for (int i = 0; i < 31; ++i)
    {
        state.noteOn (1, 60, 0.5f);
        state.noteOff (1, 60, 0.9f);
    }
    state.noteOn (5, 60, 100.0f / 127.0f);
    ASSERT_EQ (processor->keyboardQueue.fifo.getNumReady(), 63);
    state.noteOff (5, 60, 0.0f);
    EXPECT_EQ (processor->keyboardQueue.fifo.getNumReady(), 63);

    // Nothing lights before the processor has handled anything.
    EXPECT_FALSE (isHeld (*processor, 60));

    processor->prepareToPlay (48000.0, 256);
    renderBlock();
    EXPECT_EQ (processor->keyboardQueue.fifo.getNumReady(), 0);
    EXPECT_TRUE (isHeld (*processor, 60));
    EXPECT_EQ (processor->midiActivity.load(), 63);

    // With room again, the next event is taken.
    state.noteOn (1, 62, 0.3f);
    EXPECT_EQ (processor->keyboardQueue.fifo.getNumReady(), 1);
}

TEST_F (RangeKeyboardTest, EachNoteOnAndOffBecomesOneEventWithoutChannelOrReleaseVelocity)
{
    state.noteOn (3, 64, 0.5f);
    state.noteOff (3, 64, 0.7f);
    state.noteOn (16, 43, 1.0f);

    const auto events = drainKeyboardQueue (*processor);
    ASSERT_EQ (events.size(), 3u);
    EXPECT_EQ (events[0].note, 64);
    EXPECT_EQ (events[0].velocity, 0.5f);
    EXPECT_EQ (events[1].note, 64);
    EXPECT_EQ (events[1].velocity, 0.0f);
    EXPECT_EQ (events[2].note, 43);
    EXPECT_EQ (events[2].velocity, 1.0f);
}

TEST_F (RangeKeyboardTest, RepaintsOnlyWhenTheTuningOrTheActivityChanged)
{
    keyboard->setVisible (true);
    auto* counter = new RepaintCounter();
    keyboard->setCachedComponentImage (counter);
    processor->prepareToPlay (48000.0, 256);
    counter->repaints = 0; // installing it repainted once

    pumpMessages (250);
    EXPECT_EQ (counter->repaints, 0) << "the poll runs but nothing changed";

    setPlain (*processor, "sa", 2.0f);
    EXPECT_TRUE (pumpUntil ([counter] { return counter->repaints > 0; }));
    EXPECT_TRUE (keyboard->isTonic (62));
    EXPECT_FALSE (keyboard->isTonic (60));

    // A parameter that moves no key repaints nothing.
    counter->repaints = 0;
    setPlain (*processor, "reverb", 0.9f);
    pumpMessages (150);
    EXPECT_EQ (counter->repaints, 0);

    // A note from a MIDI device: handled by the processor, it lights its key.
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 67, (juce::uint8) 90), 0);
    renderBlock (midi);
    EXPECT_TRUE (pumpUntil ([counter] { return counter->repaints > 0; }));

    counter->repaints = 0;
    pumpMessages (150);
    EXPECT_EQ (counter->repaints, 0);
}

// The road of a click from the keyboard state on (the base turns a mouse press
// into a note-on of the state, on channel 1): the key lights only once the
// processor has handled the event, and exactly as a note from a MIDI device does.
TEST_F (RangeKeyboardTest, APlayedKeyLightsOnceTheProcessorHandledIt)
{
    processor->prepareToPlay (48000.0, 256);
    const auto where = whiteKeyFace (65);
    const auto atRest = pixelAt (paintKeyboard(), where);

    state.noteOn (1, 65, 0.8f);
    EXPECT_EQ (processor->keyboardQueue.fifo.getNumReady(), 1);
    EXPECT_EQ (pixelAt (paintKeyboard(), where), atRest) << "lit before the processor has it";

    renderBlock();
    ASSERT_TRUE (isHeld (*processor, 65));
    const auto played = pixelAt (paintKeyboard(), where);
    EXPECT_NE (played, atRest);

    state.noteOff (1, 65, 0.0f);
    renderBlock();
    EXPECT_FALSE (isHeld (*processor, 65));
    EXPECT_EQ (pixelAt (paintKeyboard(), where), atRest);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (2, 65, (juce::uint8) 64), 0);
    renderBlock (midi);
    EXPECT_EQ (pixelAt (paintKeyboard(), where), played);
}

TEST (TimedCallbackTest, CallsItsFunctionWhileRunningAndNotAfterStopping)
{
    int calls = 0;
    TimedCallback callback ([&calls] { ++calls; });
    EXPECT_FALSE (callback.isTimerRunning());

    callback.startTimerHz (100);
    EXPECT_EQ (callback.getTimerInterval(), 10);
    EXPECT_TRUE (pumpUntil ([&calls] { return calls > 2; }));

    callback.stopTimer();
    const int stopped = calls;
    pumpMessages (60);
    EXPECT_EQ (calls, stopped);
}

} // namespace
} // namespace lyrelle::test
