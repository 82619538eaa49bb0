#pragma once

#include <functional>
#include <signal.h>

namespace lyrelle
{

// SIGTERM and SIGINT as quit requests. The handler only writes a byte into a
// pipe; the pipe's reading end is watched by JUCE's event loop, so the request
// runs on the message thread, where the orderly quit (state stored, dialogs
// closed) can be taken. One instance at a time; it restores the previous
// handlers when it is destroyed.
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
};

} // namespace lyrelle
