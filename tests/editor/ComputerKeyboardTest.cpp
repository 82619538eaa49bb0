/*
 * Tests the editor's computer-keyboard playing. The fixture swaps the content's key-state queries
 * for a set of held key codes and a modifier value the test sets, then calls keyStateChanged and
 * keyPressed in the order the X11 peer uses. What the content plays is read back from the
 * processor's keyboard queue and compared note for note and velocity bit for bit. The cases cover
 * the note-key map, the octave range 0 to 9 (default 4), the velocity levels (default 5, top 6),
 * the Ctrl, Alt and Shift modifiers, focus loss, closing the editor, the repainted area, and
 * hosting as a plug-in.
 */
#include "EditorTestAccess.h"
#include "EditorTestSupport.h"

#include <set>

namespace lyrelle::test
{
namespace
{

// The keys a test holds down, read by the content in place of the window
// system's key state. Events are delivered as JUCE's X11 peer delivers them: a
// key going down calls keyStateChanged and then keyPressed (and auto-repeat
// calls keyPressed again); a key going up calls keyStateChanged alone.
class ComputerKeyboardTest : public ::testing::Test
{
protected:
    ComputerKeyboardTest()
    {
        // Without these the content would ask the real window system and see no key held, so a
        // still-held key would never replay.
        content().keyState.isKeyDown = [this] (int keyCode) { return down.count (keyCode) > 0; };
        content().keyState.currentModifiers = [this] { return modifiers; };
    }

    EditorContent& content() { return LyrelleSantoorEditorTestAccess::content (*editor); }
    EditorContentTestAccess access() { return EditorContentTestAccess (content()); }

    // Returns what keyPressed said.
    bool press (char key)
    {
        // The set holds the lower-case code, so Shift+'A' and 'a' are one key and either release
        // erases it; the unsigned char cast keeps codes above 127 from going negative.
        const auto lower = (int) (unsigned char) juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) key);
        down.insert (lower);
        // keyStateChanged comes first: other tests rely on it to replay keys still held.
        content().keyStateChanged (true);
        return content().keyPressed (juce::KeyPress (lower, modifiers, (juce::juce_wchar) key));
    }

    void release (char key)
    {
        down.erase ((int) (unsigned char) juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) key));
        content().keyStateChanged (false);
    }

    void tap (char key)
    {
        press (key);
        release (key);
    }

    // Draining empties the queue, so each call returns only what arrived since the last one; a
    // bare events() call discards.
    std::vector<KeyboardEvent> events() { return drainKeyboardQueue (*processor); }

    // Velocity is built as velocity / 127.0f and eventsAre compares with ==, so on (60, 100)
    // matches only a float of exactly 100 / 127.0f.
    static KeyboardEvent on (int note, int velocity) { return { note, (float) velocity / 127.0f }; }
    static KeyboardEvent off (int note) { return { note, 0.0f }; }

    PresetsFolder folder;
    // A standalone processor; with makeProcessor, as in the last test, the keyboard plays nothing.
    std::unique_ptr<LyrelleSantoorProcessor> processor = makeStandaloneProcessor (folder);
    std::unique_ptr<LyrelleSantoorEditor> editor = std::make_unique<LyrelleSantoorEditor> (*processor);
    std::set<int> down;
    juce::ModifierKeys modifiers;
};

using Events = std::vector<KeyboardEvent>;

// The queue held exactly these events, note and velocity bit for bit, in order.
::testing::AssertionResult eventsAre (const Events& actual, const Events& expected)
{
    const auto describe = [] (const Events& events) {
        std::string text;
        for (const auto& e : events)
            text += "{" + std::to_string (e.note) + ", " + std::to_string (juce::roundToInt (e.velocity * 127.0f)) + "/127} ";
        return text;
    };

    // Sizes are checked first, so the loop never indexes past the shorter list.
    bool same = actual.size() == expected.size();
    for (size_t i = 0; same && i < actual.size(); ++i)
        same = actual[i].note == expected[i].note && actual[i].velocity == expected[i].velocity;

    if (same)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "queue held " << describe (actual) << "instead of " << describe (expected);
}

TEST_F (ComputerKeyboardTest, AFreshEditorPlaysMiddleCAtVelocity100OnTheProcessorsRoad)
{
    EXPECT_TRUE (press ('a'));
    EXPECT_EQ (access().keyboardState().isNoteOn (1, 60), true) << "on channel 1";

    // One processed block moves the queued note into the engine, which is read only after
    // prepareToPlay.
    processor->prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    process (*processor, buffer);

    EXPECT_TRUE (isHeld (*processor, 60));
    const auto* engine = LyrelleSantoorProcessorTestAccess::engine (*processor);
    ASSERT_NE (engine, nullptr);
    EXPECT_EQ (juce::roundToInt (engine->getNote (60).velocity * 127.0f), 100);

    release ('a');
    process (*processor, buffer);
    EXPECT_FALSE (isHeld (*processor, 60));
    // Processing consumed the queue, so nothing is left for a drain.
    EXPECT_EQ (processor->keyboardQueue.fifo.getNumReady(), 0);
}

TEST_F (ComputerKeyboardTest, NoteKeysPlayAChromaticRunFromCOfTheOctave)
{
    // Eighteen keys, semitones 0 to 17: 'k' is 12, an octave above 'a', so 72 in the default
    // octave.
    const char* keys = "awsedftgyhujkolp;'";
    EXPECT_EQ (juce::String (noteKeys), keys);

    for (int i = 0; i < 18; ++i)
    {
        EXPECT_EQ (semitoneForKey ((juce::juce_wchar) keys[i]), i);
        EXPECT_TRUE (press (keys[i])) << keys[i];
        release (keys[i]);
        EXPECT_TRUE (eventsAre (events(), Events { on (60 + i, 100), off (60 + i) })) << keys[i];
    }

    // Only ASCII capitals fold; everything else plays nothing.
    EXPECT_EQ (semitoneForKey ('A'), 0);
    EXPECT_EQ (semitoneForKey (':'), -1);
    EXPECT_EQ (semitoneForKey ('q'), -1);
    EXPECT_EQ (semitoneForKey (0x100 + 'a'), 0) << "only the low 8 bits count";
    EXPECT_FALSE (press ('q'));
    release ('q');
    EXPECT_TRUE (events().empty());
}

struct OctaveCase
{
    int octave;
    int firstNote;
    int soundingKeys; // the others would lie above 127
};

TEST_F (ComputerKeyboardTest, OctavesFromZeroToNineAndNotesAbove127StaySilent)
{
    // firstNote is 12 × (octave + 1): octave 9 starts at 120, keys 0 to 7 reach 127, and the
    // eighth would be 128, so 8 sound.
    const OctaveCase cases[] = { { 0, 12, 18 }, { 4, 60, 18 }, { 9, 120, 8 } };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.octave);
        access().setOctave (k.octave);

        // Every key goes down before any comes up, so all ons precede all offs, in key order.
        for (int i = 0; i < 18; ++i)
            press (noteKeys[i]);
        for (int i = 0; i < 18; ++i)
            release (noteKeys[i]);

        Events expected;
        for (int i = 0; i < k.soundingKeys; ++i)
            expected.push_back (on (k.firstNote + i, 100));
        for (int i = 0; i < k.soundingKeys; ++i)
            expected.push_back (off (k.firstNote + i));

        EXPECT_TRUE (eventsAre (events(), expected));
    }
}

TEST_F (ComputerKeyboardTest, OctaveKeysReleaseHeldNotesAndAStillHeldKeyPlaysInTheNewOctave)
{
    press ('a');
    // Raising the octave (4 to 5) at once releases the held "a" at its old note, 60.
    EXPECT_TRUE (press ('x'));
    EXPECT_EQ (access().octave(), 5);
    EXPECT_TRUE (eventsAre (events(), Events { on (60, 100), off (60) }));

    release ('x'); // the next key event: "a" is still down
    EXPECT_TRUE (eventsAre (events(), Events { on (72, 100) }));
    release ('a');
    EXPECT_TRUE (eventsAre (events(), Events { off (72) }));

    EXPECT_TRUE (press ('z'));
    release ('z');
    EXPECT_EQ (access().octave(), 4);
}

TEST_F (ComputerKeyboardTest, OctaveAndVelocityKeysStopAtTheirLimitsAndAreStillUsed)
{
    // Five taps take 4 to 9; the sixth changes nothing.
    for (int i = 0; i < 6; ++i)
        tap ('x');
    EXPECT_EQ (access().octave(), 9);

    press ('a');
    press ('s');
    // At the limit the key is still consumed and still releases the held notes 120 and 122, though
    // the octave stays 9.
    EXPECT_TRUE (press ('x')) << "used at the limit";
    EXPECT_EQ (access().octave(), 9);
    EXPECT_TRUE (eventsAre (events(), Events { on (120, 100), on (122, 100), off (120), off (122) }));
    release ('x');
    release ('a');
    release ('s');
    events();

    // Nine taps reach 0; the last three are at the limit and must still return true.
    for (int i = 0; i < 12; ++i)
    {
        EXPECT_TRUE (press ('z'));
        release ('z');
    }
    EXPECT_EQ (access().octave(), 0);

    // Down from the default level: 80, 60, 40, 20, 1, and 1 again.
    std::vector<int> velocities;
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_TRUE (press ('c'));
        release ('c');
        tap ('a');
        velocities.push_back (juce::roundToInt (events().front().velocity * 127.0f));
    }
    EXPECT_EQ (velocities, (std::vector<int> { 80, 60, 40, 20, 1, 1 }));

    for (int i = 0; i < 8; ++i)
    {
        EXPECT_TRUE (press ('v'));
        release ('v');
    }
    // Eight taps from level 0 stop at 6, the top; the note is 12 because the octave is now 0.
    EXPECT_EQ (access().velocityLevel(), 6u);
    tap ('a');
    EXPECT_TRUE (eventsAre (events(), Events { on (12, 127), off (12) }));
}

TEST_F (ComputerKeyboardTest, CtrlHoldsPressesBackUntilItIsLetGoAndReleasesAlwaysPass)
{
    // Under Ctrl the press passes on and plays nothing, but "a" stays in the held set.
    modifiers = juce::ModifierKeys (juce::ModifierKeys::ctrlModifier);
    EXPECT_FALSE (press ('a')) << "a shortcut passes on";
    EXPECT_TRUE (events().empty());

    modifiers = {};
    press ('s'); // the next key event plays the still-held "a" as well
    EXPECT_TRUE (eventsAre (events(), Events { on (60, 100), on (62, 100) }));

    // A release is never held back.
    modifiers = juce::ModifierKeys (juce::ModifierKeys::commandModifier);
    release ('a');
    release ('s');
    EXPECT_TRUE (eventsAre (events(), Events { off (60), off (62) }));

    // The octave and velocity keys pass on under Ctrl too.
    EXPECT_FALSE (press ('x'));
    release ('x');
    EXPECT_EQ (access().octave(), 4);
}

TEST_F (ComputerKeyboardTest, AltPassesKeysOnButStillPlaysNotes)
{
    modifiers = juce::ModifierKeys (juce::ModifierKeys::altModifier);

    // Every key passes on, yet "a" still sounds, and neither octave nor velocity moves; "q" plays
    // nothing in any case.
    for (const char key : { 'a', 'z', 'x', 'c', 'v', 'q' })
    {
        EXPECT_FALSE (press (key)) << key;
        release (key);
    }

    EXPECT_EQ (access().octave(), 4);
    EXPECT_EQ (access().velocityLevel(), 5u);
    EXPECT_TRUE (eventsAre (events(), Events { on (60, 100), off (60) }));
}

TEST_F (ComputerKeyboardTest, ShiftPlaysAndMovesOctaveAndVelocityLikeNoShift)
{
    modifiers = juce::ModifierKeys (juce::ModifierKeys::shiftModifier);

    EXPECT_TRUE (press ('A'));
    release ('A');
    EXPECT_TRUE (eventsAre (events(), Events { on (60, 100), off (60) }));

    // X, X, Z takes the octave from 4 to 5; C, C, V takes the velocity level from 5 to 4.
    for (const char key : { 'X', 'X', 'Z', 'C', 'C', 'V' })
    {
        EXPECT_TRUE (press (key)) << key;
        release (key);
    }

    EXPECT_EQ (access().octave(), 5);
    EXPECT_EQ (access().velocityLevel(), 4u);
}

// The window losing the focus ends every held note; when the focus comes back,
// the keys still down play again at the next key event.
TEST_F (ComputerKeyboardTest, FocusLostReleasesEveryHeldNoteAndPlayingResumesAfterwards)
{
    press ('a');
    press ('e');
    press ('g');
    events();

    // The notes end in both the queue and the on-screen keyboard state.
    content().focusLost (juce::Component::focusChangedByMouseClick);
    EXPECT_TRUE (eventsAre (events(), Events { off (60), off (63), off (67) }));
    for (int note : { 60, 63, 67 })
        EXPECT_FALSE (access().keyboardState().isNoteOn (1, note));

    // Focus back. "e" was let go meanwhile; at the next key event the keys
    // still down, "a" and "g", sound again.
    release ('e');
    EXPECT_TRUE (eventsAre (events(), Events { on (60, 100), on (67, 100) }));
    press ('k');
    EXPECT_TRUE (eventsAre (events(), Events { on (72, 100) }));
}

TEST_F (ComputerKeyboardTest, ClosingTheEditorReleasesHeldNotes)
{
    press ('a');
    press ('l');
    events();

    // Destroying the editor queues an off for each held note, here 60 ("a") and 74 ("l").
    editor.reset();
    EXPECT_TRUE (eventsAre (events(), Events { off (60), off (74) }));
}

TEST_F (ComputerKeyboardTest, OctaveAndVelocityChangesRepaintOnlyTheHintBandWhileTheKeyboardShows)
{
    struct BandCounter : RepaintCounter
    {
        bool invalidate (const juce::Rectangle<int>& area) override
        {
            areas.push_back (area);
            return RepaintCounter::invalidate (area);
        }
        std::vector<juce::Rectangle<int>> areas;
    };

    // JUCE's component takes ownership of the cached image and deletes it when replaced, which
    // happens at the end of the test.
    auto* band = new BandCounter();
    content().setCachedComponentImage (band);
    // Installing the image may already repaint; counting starts from zero after it.
    band->repaints = 0;

    for (const char key : { 'z', 'x', 'c', 'v' })
        tap (key);

    // One repaint per tap, each only the 16-pixel band at y 744, not the whole content.
    ASSERT_EQ (band->areas.size(), 4u);
    for (const auto& area : band->areas)
        EXPECT_EQ (area, juce::Rectangle<int> (0, 744, 1000, 16));

    // With the keyboard hidden the band lies outside the content.
    EditorContentTestAccess (content()).keyboardButton().triggerClick();
    // The height changes asynchronously, so the message loop is pumped; at 664 high the band at y
    // 744 lies outside the content and nothing is repainted.
    ASSERT_TRUE (pumpUntil ([&] { return content().getHeight() == 664; }));
    band->areas.clear();
    band->repaints = 0;
    for (const char key : { 'z', 'x', 'c', 'v' })
        tap (key);
    EXPECT_EQ (band->repaints, 0);

    content().setCachedComponentImage (nullptr);
}

TEST_F (ComputerKeyboardTest, HostedAsAPlugInTheComputerKeyboardIsIgnored)
{
    // The old editor goes first, as it refers to the processor about to be replaced.
    editor.reset();
    PresetsFolder pluginFolder;
    processor = makeProcessor (pluginFolder);
    editor = std::make_unique<LyrelleSantoorEditor> (*processor);
    content().keyState.isKeyDown = [this] (int keyCode) { return down.count (keyCode) > 0; };

    for (const char key : { 'a', 'x', 'c' })
    {
        down.insert (key);
        // Hosted as a plug-in, both calls return false for every key, so each reaches the host,
        // and nothing plays or moves the octave or velocity.
        EXPECT_FALSE (content().keyStateChanged (true));
        EXPECT_FALSE (content().keyPressed (juce::KeyPress (key, {}, (juce::juce_wchar) key)));
    }

    EXPECT_TRUE (events().empty());
    EXPECT_EQ (access().octave(), 4);
    EXPECT_EQ (access().velocityLevel(), 5u);
}

} // namespace
} // namespace lyrelle::test
