/*
 * Drives LyrelleSantoorProcessor's audio path through processBlock and the test access class. It
 * checks how host blocks are cut into slices of at most 32 samples and at event positions. It also
 * checks how note, controller and keyboard-queue events reach the SantoorEngine, the heldNotes
 * masks and the midiActivity counter. Further tests cover malformed MIDI, bus layouts, a missing
 * engine, NaN parameter values and unplayable sample rates. The fixture renders single stereo
 * blocks on one processor. Tests that compare whole performances use playedFresh, which builds a
 * new processor for each rendering so exact float equality is meaningful.
 */
#include "ProcessorTestSupport.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace lyrelle::test
{
namespace
{

using Access = LyrelleSantoorProcessorTestAccess;

constexpr double rate = 48000.0;

// Builds a message directly from status and data bytes, for cases such as a velocity-zero note-on
// on channel 6 or a lone active-sensing byte.
juce::MidiMessage raw (std::initializer_list<std::uint8_t> bytes)
{
    std::vector<std::uint8_t> data (bytes);
    return juce::MidiMessage (data.data(), (int) data.size());
}

class AudioPathTest : public ::testing::Test
{
protected:
    PresetsFolder folder;
    // Members are built in declaration order, so folder exists before makeProcessor receives it
    // and outlives the processor.
    std::unique_ptr<LyrelleSantoorProcessor> processor = makeProcessor (folder);

    // Dereferences the engine without a check, so it may only be called after prepare(); before
    // that, or after an unplayable rate, the access pointer is null.
    const SantoorEngine& engine() const { return *Access::engine (*processor); }

    void prepare() { processor->prepareToPlay (rate, 512); }

    // One stereo block with the given events at the given positions.
    juce::AudioBuffer<float> run (int numSamples, std::vector<std::pair<juce::MidiMessage, int>> events = {})
    {
        juce::AudioBuffer<float> buffer (2, numSamples);
        juce::MidiBuffer midi;

        for (const auto& [message, position] : events)
            midi.addEvent (message, position);

        process (*processor, buffer, midi);
        return buffer;
    }

    // A one-sample block with the message at position 0. Every send therefore also renders exactly
    // one sample, which the roll countdown test counts.
    void send (const juce::MidiMessage& message) { run (1, { { message, 0 } }); }
};

// Host blocks, each with its events, rendered one after another.
struct Block
{
    int numSamples;
    std::vector<std::pair<juce::MidiMessage, int>> events;
};

// Interleaves the left and right samples of every block into one vector. Two performances then
// compare with a single equality even when their block sizes differ, as long as their total
// lengths match.
std::vector<float> renderBlocks (LyrelleSantoorProcessor& processor, const std::vector<Block>& blocks)
{
    std::vector<float> out;

    for (const auto& block : blocks)
    {
        juce::AudioBuffer<float> buffer (2, block.numSamples);
        juce::MidiBuffer midi;

        for (const auto& [message, position] : block.events)
            midi.addEvent (message, position);

        processor.processBlock (buffer, midi);

        for (int i = 0; i < block.numSamples; ++i)
        {
            out.push_back (buffer.getSample (0, i));
            out.push_back (buffer.getSample (1, i));
        }
    }

    return out;
}

// The same instrument played two ways must give the same bits.
std::vector<float> playedFresh (const std::vector<Block>& blocks)
{
    // Each call owns its own folder and processor, so no state carries over between the
    // performances being compared.
    PresetsFolder folder;
    auto processor = makeProcessor (folder);
    processor->prepareToPlay (rate, 512);
    return renderBlocks (*processor, blocks);
}

bool hasSound (const std::vector<float>& samples)
{
    for (auto s : samples)
        if (s != 0.0f)
            return true;

    return false;
}

//==============================================================================
// Block slicing: a processor block renders in slices of at most 32 samples
// from its start, and a host block boundary restarts that count. So a block of
// 70 must sound like host blocks of 32, 32 and 6. Rolls are on (the roll
// countdowns advance per slice), so a different slicing sounds different.
TEST_F (AudioPathTest, BlocksRenderInSlicesOfThirtyTwo)
{
    // Controller 1 at 127 sets full roll before both notes, all at sample 0, so both notes are
    // armed to roll from the first slice on.
    const auto start = std::vector<std::pair<juce::MidiMessage, int>> {
        { juce::MidiMessage::controllerEvent (1, 1, 127), 0 },
        { juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100), 0 },
        { juce::MidiMessage::noteOn (1, 69, (juce::uint8) 90), 0 },
    };

    std::vector<Block> whole { { 70, start } };
    // 32 + 32 + 6 cuts the 70 samples where the processor's own slicing does. 35 + 35 restarts the
    // count after 35 samples and moves every later slice boundary.
    std::vector<Block> sliced { { 32, start }, { 32, {} }, { 6, {} } };
    std::vector<Block> otherSlicing { { 35, start }, { 35, {} } };

    // Each list grows to 7070 samples per channel, long enough for roll re-strikes to happen at
    // the full wheel setting.
    for (int i = 0; i < 100; ++i)
    {
        whole.push_back ({ 70, {} });
        sliced.insert (sliced.end(), { { 32, {} }, { 32, {} }, { 6, {} } });
        otherSlicing.insert (otherSlicing.end(), { { 35, {} }, { 35, {} } });
    }

    const auto a = playedFresh (whole);
    const auto b = playedFresh (sliced);
    const auto c = playedFresh (otherSlicing);

    ASSERT_TRUE (hasSound (a));
    EXPECT_EQ (a, b);
    EXPECT_NE (a, c);
}

TEST_F (AudioPathTest, EventSplitsTheBlockAtItsPosition)
{
    const auto note = juce::MidiMessage::noteOn (1, 64, (juce::uint8) 110);
    // A note at 40 in a 70-sample block must split the block into 40 and 30 samples, exactly as if
    // the host had sent two blocks with the note at the start of the second.
    const auto a = playedFresh ({ { 70, { { note, 40 } } }, { 256, {} } });
    const auto b = playedFresh ({ { 40, {} }, { 30, { { note, 0 } } }, { 256, {} } });

    ASSERT_TRUE (hasSound (a));
    EXPECT_EQ (a, b);
}

TEST_F (AudioPathTest, PositionsOutsideTheBlockAreClamped)
{
    const auto note = juce::MidiMessage::noteOn (1, 64, (juce::uint8) 110);

    // Before the block: handled before any of its audio.
    EXPECT_EQ (playedFresh ({ { 70, { { note, -5 } } }, { 128, {} } }),
               playedFresh ({ { 70, { { note, 0 } } }, { 128, {} } }));

    // After the block: handled after all of it, sounding from the next block.
    const auto late = playedFresh ({ { 70, { { note, 500 } } }, { 128, {} } });
    const auto next = playedFresh ({ { 70, {} }, { 128, { { note, 0 } } } });
    EXPECT_EQ (late, next);
    EXPECT_TRUE (hasSound (late));

    // The first 70 stereo frames are 140 interleaved samples. All must be silent, because the late
    // note only sounds from the next block.
    for (int i = 0; i < 140; ++i)
        EXPECT_EQ (late[(size_t) i], 0.0f);
}

TEST_F (AudioPathTest, EventsAtOnePositionHaveNoAudioBetweenThem)
{
    const auto on = juce::MidiMessage::noteOn (1, 64, (juce::uint8) 110);
    const auto off = juce::MidiMessage::noteOff (1, 64);

    // Both events sit at 10 and must be handled with no audio between them. The result equals a
    // host split at 10 with both events at the start of the second block.
    const auto together = playedFresh ({ { 64, { { on, 10 }, { off, 10 } } }, { 512, {} } });
    const auto splitBefore = playedFresh ({ { 10, {} }, { 54, { { on, 0 }, { off, 0 } } }, { 512, {} } });
    EXPECT_EQ (together, splitBefore);
    EXPECT_TRUE (hasSound (together));

    // In buffer order: the note was struck and then released.
    prepare();
    run (64, { { on, 10 }, { off, 10 } });
    // In buffer order the note-on strikes and the note-off releases. A strike count of 1 shows the
    // note was struck even though no samples were rendered between the two events.
    EXPECT_FALSE (engine().getNote (64).held);
    EXPECT_EQ (engine().getStrikeCount(), 1);
    EXPECT_FALSE (isHeld (*processor, 64));

    // The other order leaves it held.
    run (64, { { off, 20 }, { on, 20 } });
    // Off then on at one position leaves the note held, so the order of events within a position
    // is kept.
    EXPECT_TRUE (engine().getNote (64).held);
    EXPECT_TRUE (isHeld (*processor, 64));
}

//==============================================================================
TEST_F (AudioPathTest, NotesOnAnyChannelAndVelocityZeroAsNoteOff)
{
    prepare();

    // Channel 16 still plays; no channel is filtered out.
    send (juce::MidiMessage::noteOn (16, 60, (juce::uint8) 127));
    EXPECT_TRUE (engine().getNote (60).held);
    // Velocity is the MIDI value multiplied by 1/127. Writing the expectation in the same form
    // makes the float equality hold bit for bit.
    EXPECT_EQ (engine().getNote (60).velocity, 127.0f * (1.0f / 127.0f));
    EXPECT_TRUE (isHeld (*processor, 60));
    EXPECT_EQ (processor->midiActivity.load(), 1);

    send (juce::MidiMessage::noteOn (3, 100, (juce::uint8) 33));
    EXPECT_EQ (engine().getNote (100).velocity, 33.0f * (1.0f / 127.0f));
    EXPECT_TRUE (isHeld (*processor, 100));
    // heldNotes is two 64-bit masks: notes 0 to 63 in [0], and notes 64 to 127 in [1] at bit note
    // minus 64. So note 100 is bit 36 of heldNotes[1].
    EXPECT_EQ (processor->heldNotes[1].load(), std::uint64_t { 1 } << (100 - 64));

    send (raw ({ 0x95, 60, 0 })); // note-on with velocity 0
    EXPECT_FALSE (engine().getNote (60).held);
    EXPECT_FALSE (isHeld (*processor, 60));
    // midiActivity counts the handled note and controller messages; the velocity-zero note-on is
    // the third.
    EXPECT_EQ (processor->midiActivity.load(), 3);

    send (raw ({ 0x82, 100, 64 })); // note-off with a release velocity
    EXPECT_FALSE (engine().getNote (100).held);
    EXPECT_EQ (processor->heldNotes[1].load(), 0u);
    EXPECT_EQ (processor->midiActivity.load(), 4);

    // A note-off for a note never held: the engine is unchanged, the bit clear.
    const int strikes = engine().getStrikeCount();
    // A note-off for a note that was never held still counts as activity but strikes nothing.
    send (juce::MidiMessage::noteOff (1, 77));
    EXPECT_EQ (engine().getStrikeCount(), strikes);
    EXPECT_FALSE (engine().getNote (77).held);
    EXPECT_EQ (processor->midiActivity.load(), 5);
}

TEST_F (AudioPathTest, ControllersOneSixtyFourOneTwentyAndOneTwentyThree)
{
    prepare();

    // The roll amount is the controller value divided by 127, and sustain at 127 gives 1.
    send (juce::MidiMessage::controllerEvent (1, 1, 100));
    EXPECT_EQ (engine().getRollAmount(), 100.0f / 127.0f);
    send (juce::MidiMessage::controllerEvent (9, 64, 127));
    EXPECT_EQ (engine().getSustain(), 1.0f);
    EXPECT_EQ (processor->midiActivity.load(), 2);

    // Controllers 120 and 123 each release every held note in both the engine and the masks and
    // clear sustain. Both leave the roll amount where it was, and each counts as a single activity
    // event.
    for (int ccNumber : { 120, 123 })
    {
        SCOPED_TRACE (ccNumber);
        send (juce::MidiMessage::noteOn (1, 50, (juce::uint8) 90));
        send (juce::MidiMessage::noteOn (1, 110, (juce::uint8) 90));
        send (juce::MidiMessage::controllerEvent (1, 64, 127));
        const int activity = processor->midiActivity.load();

        send (juce::MidiMessage::controllerEvent (1, ccNumber, 0));

        EXPECT_FALSE (engine().getNote (50).held);
        EXPECT_FALSE (engine().getNote (110).held);
        EXPECT_EQ (processor->heldNotes[0].load(), 0u);
        EXPECT_EQ (processor->heldNotes[1].load(), 0u);
        EXPECT_EQ (engine().getSustain(), 0.0f);
        EXPECT_EQ (engine().getRollAmount(), 100.0f / 127.0f); // the wheel stays where it is
        EXPECT_EQ (processor->midiActivity.load(), activity + 1);
    }
}

TEST_F (AudioPathTest, OtherControllersOnlyCountAsActivity)
{
    prepare();
    send (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 90));
    send (juce::MidiMessage::controllerEvent (1, 1, 50));

    // These numbers sit beside the handled ones (0 and 2 around 1, 63 and 65 around 64, 121, 122
    // and 124 around 120 and 123). Each must count as activity and change nothing else.
    for (int ccNumber : { 0, 2, 7, 10, 11, 63, 65, 66, 121, 122, 124, 127 })
    {
        SCOPED_TRACE (ccNumber);
        const int activity = processor->midiActivity.load();
        send (juce::MidiMessage::controllerEvent (1, ccNumber, 127));

        EXPECT_EQ (processor->midiActivity.load(), activity + 1);
        EXPECT_TRUE (engine().getNote (62).held);
        EXPECT_EQ (engine().getRollAmount(), 50.0f / 127.0f);
        EXPECT_EQ (engine().getSustain(), 0.0f);
        EXPECT_TRUE (isHeld (*processor, 62));
    }
}

TEST_F (AudioPathTest, OtherMessagesAreIgnoredEntirely)
{
    prepare();
    send (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 90));
    const int activity = processor->midiActivity.load();
    const int strikes = engine().getStrikeCount();

    const std::uint8_t sysex[] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 };
    // None of these message kinds may count as activity, release the held note or strike anything.
    const juce::MidiMessage others[] = {
        juce::MidiMessage::pitchWheel (1, 0),
        juce::MidiMessage::aftertouchChange (1, 62, 100),
        juce::MidiMessage::channelPressureChange (1, 100),
        juce::MidiMessage::programChange (1, 5),
        juce::MidiMessage::createSysExMessage (sysex, (int) sizeof (sysex)),
        juce::MidiMessage::midiClock(),
        juce::MidiMessage::midiStart(),
        juce::MidiMessage::songPositionPointer (12),
        raw ({ 0xfe }),
    };

    for (const auto& message : others)
    {
        send (message);
        EXPECT_EQ (processor->midiActivity.load(), activity);
        EXPECT_TRUE (engine().getNote (62).held);
        EXPECT_EQ (engine().getStrikeCount(), strikes);
    }
}

// Data bytes are seven bits; a host that sends more must not reach past the
// note tables or the held-note masks.
TEST_F (AudioPathTest, MessagesWithDataBytesOutsideSevenBitsAreIgnored)
{
    prepare();
    send (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 90));
    send (juce::MidiMessage::controllerEvent (1, 1, 40));
    const int activity = processor->midiActivity.load();
    const auto held0 = processor->heldNotes[0].load();
    const auto held1 = processor->heldNotes[1].load();

    // Each message either breaks the seven-bit rule in one byte or lacks a data byte. None may
    // count as activity or change any note, mask, wheel or sustain state.
    const std::vector<std::vector<std::uint8_t>> malformed {
        { 0x90, 200, 100 },  // note 200
        { 0x90, 0x80, 100 }, // note 128
        { 0x90, 60, 200 },   // velocity 200
        { 0x80, 62, 0xff },  // release velocity 255
        { 0x80, 0xbe, 0 },   // note-off for note 190
        { 0x9f, 0xff, 0xff },
        { 0xb0, 0x81, 127 }, // controller 129 (would be 1 without the top bit)
        { 0xb0, 123 | 0x80, 0 },
        { 0xb0, 1, 0x80 }, // controller value 128
        { 0xb0, 64, 0xff },
        { 0x90, 60 },  // note-on without its velocity
        { 0xb0, 123 }, // controller without its value
    };

    for (const auto& bytes : malformed)
    {
        SCOPED_TRACE (::testing::PrintToString (bytes));
        juce::AudioBuffer<float> buffer (2, 16);
        juce::MidiBuffer midi;
        midi.addEvent (bytes.data(), (int) bytes.size(), 0);
        process (*processor, buffer, midi);

        EXPECT_EQ (processor->midiActivity.load(), activity);
        EXPECT_EQ (processor->heldNotes[0].load(), held0);
        EXPECT_EQ (processor->heldNotes[1].load(), held1);
        EXPECT_TRUE (engine().getNote (62).held);
        EXPECT_FALSE (engine().getNote (60).held);
        EXPECT_EQ (engine().getRollAmount(), 40.0f / 127.0f);
        EXPECT_EQ (engine().getSustain(), 0.0f);
    }
}

//==============================================================================
TEST_F (AudioPathTest, RollsRunFromWheelValueThreeAndCountDownPerSlice)
{
    prepare();
    send (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 90));
    // Striking a note arms its roll countdown; all that is checked here is that the value is above
    // 200.
    const auto armed = engine().getNote (62).rollCountdown;
    ASSERT_GT (armed, 200);

    // Wheel value 2 is below the roll threshold. Neither the one sample rendered by send nor the
    // 70 rendered by run decrements the countdown.
    send (juce::MidiMessage::controllerEvent (1, 1, 2));
    run (70);
    EXPECT_EQ (engine().getNote (62).rollCountdown, armed);

    // The wheel message sits at sample 0 of a one-sample block: from then on
    // every rendered sample counts.
    send (juce::MidiMessage::controllerEvent (1, 1, 3));
    EXPECT_EQ (engine().getNote (62).rollCountdown, armed - 1);
    run (70);
    // 71 is the one sample from send plus the 70 from run.
    EXPECT_EQ (engine().getNote (62).rollCountdown, armed - 71);

    // A wheel change in the middle of a block takes effect from the next slice.
    run (100, { { juce::MidiMessage::controllerEvent (1, 1, 0), 50 } });
    // The wheel event at 50 ends a slice there, so exactly the 50 samples before it count down and
    // none after.
    EXPECT_EQ (engine().getNote (62).rollCountdown, armed - 71 - 50);
}

TEST_F (AudioPathTest, RollsStrikeHeldNotesAgain)
{
    prepare();
    send (juce::MidiMessage::controllerEvent (1, 1, 127));
    send (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 90));
    const int strikes = engine().getStrikeCount();

    run ((int) rate); // one second at about 16 strikes per second
    // The bounds leave room on both sides of the roughly 16 expected strikes.
    EXPECT_GE (engine().getStrikeCount() - strikes, 12);
    EXPECT_LE (engine().getStrikeCount() - strikes, 20);
}

//==============================================================================
TEST_F (AudioPathTest, KeyboardQueueKeepsSixtyThreeEventsUntilAudioRuns)
{
    // 31 note-on/note-off pairs in a row, then one held note: only the order
    // given leaves exactly note 90 held.
    int accepted = 0;
    for (int i = 0; i < 31; ++i)
    {
        // push reports whether the event was stored. A keyboard event with velocity 0 acts as a
        // note-off.
        accepted += processor->keyboardQueue.push ({ 40 + i, 0.8f }) ? 1 : 0;
        accepted += processor->keyboardQueue.push ({ 40 + i, 0.0f }) ? 1 : 0;
    }
    accepted += processor->keyboardQueue.push ({ 90, 0.7f }) ? 1 : 0;

    // The queue is full now: these are dropped.
    for (int i = 0; i < 7; ++i)
        EXPECT_FALSE (processor->keyboardQueue.push ({ 100 + i, 1.0f }));

    // 63 events are accepted and the 7 later ones refused, so a full queue keeps its oldest events
    // and drops new ones.
    EXPECT_EQ (accepted, 63);
    EXPECT_EQ (processor->keyboardQueue.fifo.getNumReady(), 63);

    // No engine yet: blocks are silent and the queue waits.
    run (64);
    EXPECT_EQ (processor->keyboardQueue.fifo.getNumReady(), 63);

    prepare();
    run (64);
    // Once prepared, one block drains all 63 events at its start. Each counts as activity, and the
    // on/off pairs leave only note 90 held.
    EXPECT_EQ (processor->keyboardQueue.fifo.getNumReady(), 0);
    EXPECT_EQ (processor->midiActivity.load(), 63);
    EXPECT_EQ (processor->heldNotes[0].load(), 0u);
    EXPECT_EQ (processor->heldNotes[1].load(), std::uint64_t { 1 } << (90 - 64));
    EXPECT_TRUE (engine().getNote (90).held);
    EXPECT_EQ (engine().getNote (90).velocity, 89.0f * (1.0f / 127.0f)); // 0.7 x 127 = 88.9

    for (int i = 0; i < 7; ++i)
        EXPECT_FALSE (engine().getNote (100 + i).held);

    // After draining there is room for 63 again.
    for (int i = 0; i < 63; ++i)
        EXPECT_TRUE (processor->keyboardQueue.push ({ 60, 0.0f }));
    EXPECT_FALSE (processor->keyboardQueue.push ({ 60, 0.0f }));
}

TEST_F (AudioPathTest, KeyboardEventsBecomeNoteMessagesAtTheBlockStart)
{
    struct KeyCase
    {
        KeyboardEvent event;
        int note;
        bool noteOn;
        float velocity;
    };

    // Keyboard velocities are scaled by 127, rounded half to even and clamped to 0 to 127; a
    // result of 0 makes a note-off, and so do negative values and NaN. Note numbers are masked to
    // seven bits, so 128 becomes 0 and 200 becomes 72.
    const KeyCase cases[] = {
        { { 60, 1.0f }, 60, true, 1.0f },
        { { 61, 0.5f }, 61, true, 64.0f * (1.0f / 127.0f) }, // 63.5 rounds to even
        { { 62, 0.3f }, 62, true, 38.0f * (1.0f / 127.0f) }, // 38.1
        { { 63, 1.0f / 300.0f }, 63, false, 0.0f },          // rounds to velocity 0
        { { 64, 2.0f }, 64, true, 1.0f },                    // clamped to 127
        { { 128, 1.0f }, 0, true, 1.0f },                    // note & 0x7f
        { { 200, 1.0f }, 72, true, 1.0f },
        { { 65, 0.0f }, 65, false, 0.0f },
        { { 66, -0.5f }, 66, false, 0.0f },
        { { 67, std::numeric_limits<float>::quiet_NaN() }, 67, false, 0.0f },
    };

    prepare();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.event.note);
        const int activity = processor->midiActivity.load();
        ASSERT_TRUE (processor->keyboardQueue.push (c.event));
        // A 16-sample block is enough, because queued events are applied at the block start.
        run (16);

        EXPECT_EQ (processor->midiActivity.load(), activity + 1);
        EXPECT_EQ (engine().getNote (c.note).held, c.noteOn);
        EXPECT_EQ (isHeld (*processor, c.note), c.noteOn);

        if (c.noteOn)
        {
            EXPECT_EQ (engine().getNote (c.note).velocity, c.velocity);
        }
    }
}

//==============================================================================
TEST_F (AudioPathTest, BuffersWithFewerThanTwoChannelsAreSilentAndTouchNothing)
{
    prepare();
    // This queued keyboard event must still be waiting after each rejected buffer.
    ASSERT_TRUE (processor->keyboardQueue.push ({ 70, 1.0f }));

    for (int channels : { 1, 0 })
    {
        SCOPED_TRACE (channels);
        // Buffers with one channel and with no channels must come out zeroed, and must consume
        // neither the queued event nor the MIDI note.
        juce::AudioBuffer<float> buffer (channels, 128);
        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.5f, 128);

        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100), 3);
        process (*processor, buffer, midi);

        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < 128; ++i)
                ASSERT_EQ (buffer.getSample (ch, i), 0.0f);

        EXPECT_EQ (processor->keyboardQueue.fifo.getNumReady(), 1);
        EXPECT_FALSE (engine().getNote (62).held);
        EXPECT_FALSE (engine().getNote (70).held);
        EXPECT_EQ (processor->midiActivity.load(), 0);
    }
}

TEST_F (AudioPathTest, WithoutAnEngineBlocksAreSilent)
{
    juce::AudioBuffer<float> buffer (2, 64);
    juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 0.5f, 64);
    juce::FloatVectorOperations::fill (buffer.getWritePointer (1), 0.5f, 64);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100), 0);

    process (*processor, buffer, midi);

    // The 0.5 fill must be cleared on both channels, and the note must neither sound nor be
    // recorded as held or as activity.
    EXPECT_EQ (buffer.getMagnitude (0, 64), 0.0f);
    EXPECT_EQ (processor->midiActivity.load(), 0);
    EXPECT_FALSE (isHeld (*processor, 62));
}

TEST_F (AudioPathTest, ExtraChannelsStaySilentAndMidiPassesUnchanged)
{
    prepare();
    juce::AudioBuffer<float> buffer (4, 2048);
    for (int ch = 0; ch < 4; ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.5f, 2048);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 120), 5);
    midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 120), 900);
    const juce::MidiBuffer original (midi);

    process (*processor, buffer, midi);

    // Channels 0 and 1 carry the instrument, while channels 2 and 3 must be cleared from 0.5 to
    // silence over all 2048 samples.
    EXPECT_GT (buffer.getMagnitude (0, 0, 2048), 0.0f);
    EXPECT_GT (buffer.getMagnitude (1, 0, 2048), 0.0f);
    EXPECT_EQ (buffer.getMagnitude (2, 0, 2048), 0.0f);
    EXPECT_EQ (buffer.getMagnitude (3, 0, 2048), 0.0f);

    // Flattens a MidiBuffer into positions and bytes so the buffers before and after processing
    // compare by value.
    const auto describe = [] (const juce::MidiBuffer& events) {
        std::vector<std::pair<int, std::vector<std::uint8_t>>> result;
        for (const auto metadata : events)
            result.emplace_back (metadata.samplePosition, std::vector<std::uint8_t> (metadata.data, metadata.data + metadata.numBytes));
        return result;
    };

    EXPECT_EQ (describe (midi), describe (original));
}

//==============================================================================
TEST_F (AudioPathTest, PrepareReplacesTheEngineButKeepsTheLitKeys)
{
    prepare();
    send (juce::MidiMessage::controllerEvent (1, 1, 90));
    send (juce::MidiMessage::controllerEvent (1, 64, 127));
    send (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100));
    const auto* first = &engine();
    const int activity = processor->midiActivity.load();

    // Another rate, without releaseResources in between.
    processor->prepareToPlay (96000.0, 256);

    // A new engine is built at 96 kHz with notes, wheel and sustain back at rest. heldNotes and
    // midiActivity belong to the processor and survive, so the keys that were lit stay lit.
    EXPECT_NE (&engine(), first);
    EXPECT_EQ (engine().getHostRate(), 96000.0);
    EXPECT_FALSE (engine().getNote (62).held);
    EXPECT_EQ (engine().getRollAmount(), 0.0f);
    EXPECT_EQ (engine().getSustain(), 0.0f);
    EXPECT_TRUE (isHeld (*processor, 62));
    EXPECT_EQ (processor->midiActivity.load(), activity);

    // The new engine starts from the current parameters.
    setPlain (*processor, "thaat", 10.0f);
    // The thaat value set before this prepare must reach the new engine's params as 10.
    processor->prepareToPlay (44100.0, 64);
    EXPECT_EQ (engine().getParams().thaat, 10);
}

TEST_F (AudioPathTest, ResetSilencesTheEngineAndReleaseKeepsIt)
{
    // Both calls must be harmless before any engine exists.
    processor->reset(); // nothing to reset yet
    processor->releaseResources();

    prepare();
    send (juce::MidiMessage::controllerEvent (1, 1, 90));
    send (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100));
    const auto* before = &engine();

    // releaseResources keeps the same engine with its note state. reset also keeps the same engine
    // object but clears its notes and the wheel.
    processor->releaseResources();
    EXPECT_EQ (&engine(), before);
    EXPECT_TRUE (engine().getNote (62).held);

    processor->reset();
    EXPECT_EQ (&engine(), before);
    EXPECT_FALSE (engine().getNote (62).held);
    EXPECT_EQ (engine().getRollAmount(), 0.0f);

    // Once the strings have been cleared the output is silent.
    const auto out = run (4096);
    EXPECT_LT (out.getMagnitude (0, 4096), 1.0e-6f);
}

//==============================================================================
TEST_F (AudioPathTest, FixedAnswersToTheHost)
{
    EXPECT_EQ (processor->getName(), "Vellamor Santoor");
    EXPECT_EQ (processor->getTailLengthSeconds(), 10.0);
    EXPECT_TRUE (processor->acceptsMidi());
    EXPECT_FALSE (processor->producesMidi());
    EXPECT_FALSE (processor->isMidiEffect());
    EXPECT_TRUE (processor->hasEditor());
    // The program interface is a single program with an empty name. Choosing another index or
    // renaming it has no effect.
    EXPECT_EQ (processor->getNumPrograms(), 1);
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    processor->setCurrentProgram (3);
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    EXPECT_EQ (processor->getProgramName (0), "");
    EXPECT_EQ (processor->getProgramName (7), "");
    processor->changeProgramName (0, "Renamed");
    EXPECT_EQ (processor->getProgramName (0), "");
    EXPECT_FALSE (processor->supportsDoublePrecisionProcessing());

    // There is no input bus, only one enabled stereo output bus named Output.
    EXPECT_EQ (processor->getBusCount (true), 0);
    ASSERT_EQ (processor->getBusCount (false), 1);
    EXPECT_EQ (processor->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (processor->getBus (false, 0)->isEnabled());
}

TEST_F (AudioPathTest, OnlyStereoOutputWithoutInputIsSupported)
{
    using Set = juce::AudioChannelSet;

    struct LayoutCase
    {
        const char* what;
        juce::Array<Set> inputs, outputs;
        bool supported;
    };

    // A disabled input counts as no input. Any enabled input, any output other than stereo, or a
    // missing or disabled output is refused.
    const LayoutCase cases[] = {
        { "stereo out", {}, { Set::stereo() }, true },
        { "disabled input, stereo out", { Set::disabled() }, { Set::stereo() }, true },
        { "mono out", {}, { Set::mono() }, false },
        { "5.1 out", {}, { Set::create5point1() }, false },
        { "stereo in, stereo out", { Set::stereo() }, { Set::stereo() }, false },
        { "mono in, stereo out", { Set::mono() }, { Set::stereo() }, false },
        { "no output bus", {}, {}, false },
        { "disabled output", {}, { Set::disabled() }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses = c.inputs;
        layout.outputBuses = c.outputs;
        EXPECT_EQ (processor->isBusesLayoutSupported (layout), c.supported);
    }
}

//==============================================================================
bool sameParams (const EngineParams& a, const EngineParams& b)
{
    // Compares bytes rather than using ==, so two NaNs with the same bits compare equal and 0.0
    // differs from -0.0.
    return std::memcmp (&a, &b, sizeof (EngineParams)) == 0;
}

// The 17 float fields, bit for bit.
bool sameFloats (const EngineParams& a, const EngineParams& b)
{
    // Compares the bytes of 17 floats starting at a4, so those fields must lie one after another
    // in EngineParams, starting with a4.
    return std::memcmp (&a.a4, &b.a4, 17 * sizeof (float)) == 0;
}

// A plug-in host's value is outside input, and JUCE hands a NaN straight on to
// a float parameter's plain value. Each block's snapshot holds the last sound
// value of that parameter instead, so the engine never sees it and the sound
// goes on. (A choice parameter rounds the NaN to an index itself.)
TEST_F (AudioPathTest, NotANumberFromTheHostNeverReachesTheEngine)
{
    prepare();
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto note = juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100);

    for (const auto& id : parameterIds())
    {
        SCOPED_TRACE (id);
        auto& p = parameter (*processor, id.c_str());
        // 0.25 and later 0.75 are normalised values. They give different plain values, so the
        // final check can see the snapshot move on.
        p.setValueNotifyingHost (0.25f);
        run (64, { { note, 0 } });
        const auto sound = engine().getParams();

        // One block's worth of a broken host value.
        p.setValueNotifyingHost (nan);
        Measured during;
        measure (run (256, { { note, 0 } }), during);
        // During the block with the NaN host value, every output sample must be finite.
        EXPECT_EQ (during.nonFinite, 0);

        // A choice parameter turns NaN into some index, so only the float fields must stay as they
        // were. For every other parameter the whole snapshot must be unchanged.
        if (dynamic_cast<juce::AudioParameterChoice*> (&p) != nullptr)
        {
            EXPECT_TRUE (std::isfinite (plainValue (*processor, id.c_str())));
            EXPECT_TRUE (sameFloats (engine().getParams(), sound));
        }
        else
        {
            EXPECT_TRUE (sameParams (engine().getParams(), sound));
        }

        // The next sound value is taken.
        p.setValueNotifyingHost (0.75f);
        run (64);
        EXPECT_FALSE (sameParams (engine().getParams(), sound));
    }

    // After all that the instrument still sounds, and only with numbers.
    Measured after;
    // Ten notes, from 50 up to 68, across 100 blocks of 480 samples (one second at 48 kHz). The
    // output must stay finite, free of subnormals and audible.
    for (int i = 0; i < 100; ++i)
    {
        std::vector<std::pair<juce::MidiMessage, int>> events;
        if (i % 10 == 0)
            events.push_back ({ juce::MidiMessage::noteOn (1, 50 + i / 5, (juce::uint8) 100), 0 });
        measure (run (480, events), after);
    }

    EXPECT_EQ (after.nonFinite, 0);
    EXPECT_EQ (after.subnormal, 0);
    EXPECT_GT (after.peak, 1.0e-3f);
}

// Before any sound value was seen the default stands in, on the audio side and
// in the snapshot the editor reads on the message thread alike.
TEST_F (AudioPathTest, NotANumberBeforeAnySoundValueGivesTheDefault)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    // Setting NaN before anything else means no sound value was ever seen for these four ids.
    for (const char* id : { "tone", "a4", "thaat", "volume" })
        parameter (*processor, id).setValueNotifyingHost (nan);

    const auto view = processor->currentParams();
    EXPECT_EQ (view.tone, 0.0f);
    EXPECT_EQ (view.a4, 440.0f);
    EXPECT_EQ (view.thaat, 0);
    EXPECT_EQ (view.volume, 0.0f);

    prepare();
    Measured out;
    measure (run (4096, { { juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100), 0 } }), out);
    // The engine's params equal the editor's snapshot byte for byte, so both sides fell back to
    // the same defaults.
    EXPECT_TRUE (sameParams (engine().getParams(), view));
    EXPECT_EQ (out.nonFinite, 0);
    EXPECT_GT (out.peak, 1.0e-3f);
}

// A host may hand prepareToPlay any number. At a rate the instrument is not
// built for it does no engine work at all and stays silent and sound, until a
// playable rate comes.
TEST_F (AudioPathTest, UnplayableRatesLeaveTheProcessorSilentUntilAPlayableOne)
{
    // Zero of both signs, a negative rate, NaN, both infinities, rates just outside 8000 to
    // 384000, a huge rate and the smallest denormal: each must leave the processor with no engine.
    const double rates[] = { 0.0, -0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                             7999.999, 384000.001, 1.0e12, std::numeric_limits<double>::denorm_min() };
    const auto note = juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100);

    for (const double unplayable : rates)
    {
        SCOPED_TRACE (unplayable);
        // Each round starts from a working engine with a note sounding, so any engine left over
        // would make noise in the check below.
        prepare();
        run (64, { { note, 0 } });

        processor->prepareToPlay (unplayable, 512);
        EXPECT_EQ (Access::engine (*processor), nullptr);

        juce::AudioBuffer<float> buffer (2, 512);
        juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 0.5f, 512);
        juce::FloatVectorOperations::fill (buffer.getWritePointer (1), 0.5f, 512);
        juce::MidiBuffer midi;
        midi.addEvent (note, 0);
        process (*processor, buffer, midi);
        EXPECT_EQ (buffer.getMagnitude (0, 0, 512), 0.0f);
        EXPECT_EQ (buffer.getMagnitude (1, 0, 512), 0.0f);
        // reset and releaseResources must also be harmless while there is no engine.
        processor->reset();
        processor->releaseResources();

        // A playable rate afterwards must bring back finite, audible sound.
        processor->prepareToPlay (48000.0, 512);
        ASSERT_NE (Access::engine (*processor), nullptr);
        Measured again;
        measure (run (2048, { { note, 0 } }), again);
        EXPECT_EQ (again.nonFinite, 0);
        EXPECT_GT (again.peak, 1.0e-3f);
    }
}

TEST_F (AudioPathTest, RatesAtBothEdgesOfThePlayableRangeSound)
{
    for (const double edge : { 8000.0, 384000.0 })
    {
        SCOPED_TRACE (edge);
        processor->prepareToPlay (edge, 512);
        ASSERT_NE (Access::engine (*processor), nullptr);
        EXPECT_EQ (engine().getHostRate(), edge);

        Measured out;
        // 0.3 seconds of 512-sample blocks: 0.3 × 8000 / 512 gives 4 blocks, and 0.3 × 384000 /
        // 512 gives 225.
        const int blocks = (int) (0.3 * edge / 512.0);

        for (int i = 0; i < blocks; ++i)
        {
            std::vector<std::pair<juce::MidiMessage, int>> events;
            if (i % 8 == 0)
                events.push_back ({ juce::MidiMessage::noteOn (1, 43 + (i * 5) % 44, (juce::uint8) 110), 100 });
            measure (run (512, events), out);
        }

        EXPECT_EQ (out.nonFinite, 0);
        EXPECT_EQ (out.subnormal, 0);
        EXPECT_GT (out.peak, 1.0e-3f);
        // At both edges of the range the peak must stay above 1e-3 and below 8.
        EXPECT_LT (out.peak, 8.0f);
    }
}

} // namespace
} // namespace lyrelle::test
