#include "app/StateAutosave.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

using lyrelle::StateAutosave;

// A state that the test changes, the stores it sees, and a clock of its own: the
// autosave is driven one look at a time, as its timer would every 500 ms.
class StateAutosaveTest : public ::testing::Test
{
protected:
    StateAutosaveTest() { autosave.startAt (now); }

    void change (const juce::String& text) { state = text; }

    // Looks every 500 ms until untilMs.
    void runUntil (juce::uint32 untilMs)
    {
        while (now + 500 <= untilMs)
        {
            now += 500;
            autosave.check (now);
        }
    }

    juce::String state { "start" };
    struct Store
    {
        juce::uint32 at;
        juce::String state;
    };
    std::vector<Store> stores;
    juce::uint32 now = 1000;

    StateAutosave autosave { [this] { return juce::MemoryBlock (state.toRawUTF8(), state.getNumBytesAsUTF8()); },
                             [this] { stores.push_back ({ now, state }); } };
};

TEST_F (StateAutosaveTest, NoChangeIsNeverWritten)
{
    runUntil (now + 60000);
    EXPECT_TRUE (stores.empty());
}

TEST_F (StateAutosaveTest, AChangeIsWrittenOnceAFewSecondsAfterIt)
{
    const auto changedAt = now + 100;
    runUntil (changedAt);
    change ("preset B");
    runUntil (changedAt + 30000);

    ASSERT_EQ (stores.size(), 1u);
    EXPECT_EQ (stores[0].state, "preset B");
    // Not at once (a knob drag would write at every step)...
    EXPECT_GE (stores[0].at - changedAt, 1500u);
    // ...and within a few seconds.
    EXPECT_LE (stores[0].at - changedAt, 3000u);
}

TEST_F (StateAutosaveTest, AStateThatKeepsChangingIsWrittenEveryFewSeconds)
{
    // A knob dragged for twenty seconds: a new state at every look.
    const auto began = now;

    for (int step = 0; step < 40; ++step)
    {
        change ("drag " + juce::String (step));
        runUntil (now + 500);
    }

    const auto ended = now;
    runUntil (now + 10000);

    ASSERT_GE (stores.size(), 2u);
    auto previous = began;

    for (const auto& store : stores)
    {
        EXPECT_LE (store.at - previous, 6000u);
        previous = store.at;
    }

    EXPECT_EQ (stores.back().state, "drag 39");
    EXPECT_LE (stores.back().at - ended, 3000u);
}

TEST_F (StateAutosaveTest, AChangeUndoneBeforeItIsWrittenIsNotWritten)
{
    change ("keyboard hidden");
    runUntil (now + 1000);
    change ("start");
    runUntil (now + 30000);
    EXPECT_TRUE (stores.empty());

    // After a write, going back is a change of its own.
    change ("keyboard hidden");
    runUntil (now + 10000);
    change ("start");
    runUntil (now + 10000);
    ASSERT_EQ (stores.size(), 2u);
    EXPECT_EQ (stores[1].state, "start");
}

TEST_F (StateAutosaveTest, TheCounterWrappingAroundChangesNothing)
{
    now = 0xffffffffu - 700;
    autosave.startAt (now);
    change ("across the wrap");
    const auto changedAt = now;
    // The counter passes 0xffffffff on the second look.
    for (int i = 0; i < 10; ++i)
    {
        now += 500;
        autosave.check (now);
    }

    ASSERT_EQ (stores.size(), 1u);
    EXPECT_LE (stores[0].at - changedAt, 3000u);
}

} // namespace
