#pragma once

#include <juce_core/juce_core.h>

#include <array>

namespace lyrelle
{

// One note from the on-screen or computer keyboard on its way to the audio
// thread. A velocity of exactly 0 (or anything not above 0) is a note-off.
// No MIDI channel travels with it.
struct KeyboardEvent
{
    int note = 0;
    float velocity = 0.0f;
};

// The processor's keyboard queue: 64 slots, of which at most 63 hold waiting
// events (the fifo always keeps one free). One producer on the message thread
// (the editor's keyboard), one consumer (the processor's block processing);
// neither side locks, and an event is never read before it is complete.
struct KeyboardQueue
{
    static constexpr int capacity = 64;

    // Producer side. When the queue is full the event is dropped and false is
    // returned; nothing else happens.
    bool push (KeyboardEvent event) noexcept
    {
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        fifo.prepareToWrite (1, start1, size1, start2, size2);

        if (size1 + size2 < 1)
            return false;

        events[(size_t) (size1 > 0 ? start1 : start2)] = event;
        fifo.finishedWrite (1);
        return true;
    }

    juce::AbstractFifo fifo { capacity };
    std::array<KeyboardEvent, capacity> events {};
};

} // namespace lyrelle
