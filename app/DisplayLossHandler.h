#pragma once

#include <functional>

namespace lyrelle
{

// When the X display goes away (the user logs out, the display server crashes),
// the program ends inside Xlib: JUCE's I/O error handler stops the message loop
// and returns, and Xlib then ends the process at once, without the application's
// shutdown. This handler goes in front of JUCE's: it first calls onLost, which
// stores what the orderly quit would have stored, then JUCE's handler.
//
// onLost runs inside Xlib on the thread whose X call found the connection broken
// (the message thread, which makes the X calls), and must make no X call itself.
// Made after JUCE has installed its own handler; one at a time. Its destructor
// puts JUCE's handler back.
class DisplayLossHandler
{
public:
    explicit DisplayLossHandler (std::function<void()> onLost);
    ~DisplayLossHandler();

private:
    std::function<void()> onLost;

    DisplayLossHandler (const DisplayLossHandler&) = delete;
    DisplayLossHandler& operator= (const DisplayLossHandler&) = delete;
};

} // namespace lyrelle
