#pragma once

#include <juce_events/juce_events.h>

namespace lyrelle
{

// JUCE reads the X server's events when its connection has data to read. Xlib,
// whenever it waits for the answer to a request made anywhere else (a repaint
// asking whether its image has been drawn, a timer asking where the pointer is),
// reads the events that arrived before the answer into its own queue as well;
// those then wait there, unseen, until the next event makes the connection
// readable again. A mouse button's release or a computer key's release can wait
// for seconds: the click does nothing, the note hangs on.
//
// While it lives, this looks at Xlib's queue every few milliseconds and, when
// events wait there, sends the application an empty event of its own through
// the X server, which wakes JUCE's reader; the reader takes every waiting event
// in order, the empty one last, which no window claims. Nothing happens without
// an X display. Message thread.
class XEventQueueWatch : private juce::Timer
{
public:
    XEventQueueWatch();
    ~XEventQueueWatch() override;

    static constexpr int intervalMilliseconds = 10;

private:
    void timerCallback() override;

    // An input-only window of the application's own, never shown: the address of
    // the empty event. 0 without a display.
    unsigned long window = 0;
    unsigned long messageType = 0;

    JUCE_DECLARE_NON_COPYABLE (XEventQueueWatch)
};

} // namespace lyrelle
