#pragma once

#include <functional>
#include <signal.h>

namespace lyrelle
{

// SIGTERM, SIGINT and SIGHUP (the terminal it was started from closed) as quit
// requests. The handler only writes a byte into a pipe; the pipe's reading end is
// watched by JUCE's event loop, so the request runs on the message thread, where
// the orderly quit (state stored, dialogs closed) can be taken.
//
// A SIGHUP that is ignored when this is made (the program was started with
// nohup) stays ignored: whoever started it asked it to outlive its terminal.
// One instance at a time; it restores the previous handlers when it is destroyed.
class QuitSignals
{
public:
    explicit QuitSignals (std::function<void()> onQuitRequest);
    ~QuitSignals();

private:
    static void handleSignal (int);
    void drain();

    std::function<void()> onQuitRequest;
    int readEnd = -1;
    int writeEnd = -1;
    struct sigaction previousTerm
    {
    };
    struct sigaction previousInt
    {
    };
    struct sigaction previousHup
    {
    };
    bool handlesHup = false;
};

} // namespace lyrelle
