#pragma once

#include "editor/TimedCallback.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

namespace lyrelle
{

// Writes the instrument's state into the settings a short while after it changes,
// so that a crash, a kill or a power cut loses at most those seconds.
//
// A change is anything the processor's state block would hold differently: the
// block is taken and compared twice a second on the message thread, which sees
// every kind of change (parameters, preset, editor scale, keyboard shown) alike,
// from whatever made it. A change is written once the state has held still for
// two seconds, or five seconds after it began while it keeps changing (a long
// knob drag). Only a state that differs from the last one written, or from the
// one at the start, is written: a start with no change writes nothing.
class StateAutosave
{
public:
    StateAutosave (std::function<juce::MemoryBlock()> takeState, std::function<void()> store);

    static constexpr juce::uint32 checkEveryMs = 500;
    static constexpr juce::uint32 stillForMs = 2000;
    static constexpr juce::uint32 longestWaitMs = 5000;

    // Takes the current state as the one already stored, and looks again every
    // checkEveryMs from then on.
    void start();
    void stop();

    // One look at the state, at the time nowMs of the millisecond counter; the
    // timer calls it with juce::Time::getMillisecondCounter().
    void startAt (juce::uint32 nowMs);
    void check (juce::uint32 nowMs);

private:
    std::function<juce::MemoryBlock()> takeState;
    std::function<void()> store;

    juce::MemoryBlock stored, latest;
    juce::uint32 latestSince = 0;
    std::optional<juce::uint32> unstoredSince;

    TimedCallback timer { [this] { check (juce::Time::getMillisecondCounter()); } };

    JUCE_DECLARE_NON_COPYABLE (StateAutosave)
};

} // namespace lyrelle
