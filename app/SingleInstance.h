#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>

namespace lyrelle
{

// One running instrument per user. The running process holds an advisory lock on
// a file in the user's own settings folder and listens on a named pipe beside it.
// A later launch finds the lock taken, writes its command line into the pipe and
// ends; the running process reads the request on the message thread.
//
// The kernel lets go of the lock when its process ends, however it ends, and the
// process that takes the lock makes the pipe anew: nothing a crashed instance
// leaves behind keeps the next one from starting.
class SingleInstance
{
public:
    SingleInstance (juce::File lockFile, juce::File pipeFile);
    ~SingleInstance();

    enum class Claim
    {
        taken, // this process is now the one instance, and listens for requests
        heldElsewhere,
        unavailable // no lock could be made here (an unwritable folder): run without one
    };

    // Message thread, once the message manager exists.
    Claim claim();

    // For a later launch: hands the command line to the running instance. The pipe
    // appears a moment after the lock is taken, so this waits up to timeoutMs for
    // it. False when nobody was listening.
    bool tellRunningInstance (const juce::String& commandLine, int timeoutMs) const;

    // Called on the message thread with each later launch's command line.
    std::function<void (const juce::String&)> onRequest;

private:
    void listen();
    void readRequests();

    juce::File lockFile, pipeFile;
    int lockFd = -1;
    int readFd = -1;
    int keepOpenFd = -1; // our own writer, so the pipe never reports its writers gone
    std::string pending;

    JUCE_DECLARE_NON_COPYABLE (SingleInstance)
};

} // namespace lyrelle
