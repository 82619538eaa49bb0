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
//
// Where no lock or no pipe can be made beside the settings (a read-only folder,
// something else in their place), both go to a fallback folder, the user's
// runtime folder, under names made from the first lock's path: every launch meets
// the same failure and so the same place, and launches that share a settings
// file still find each other there.
class SingleInstance
{
public:
    // fallbackFolder is asked only when the first place fails; it gives an empty
    // File when there is no safe folder either.
    SingleInstance (juce::File lockFile, juce::File pipeFile, std::function<juce::File()> fallbackFolder = {});
    ~SingleInstance();

    enum class Claim
    {
        taken, // this process is now the one instance, and listens for requests
        heldElsewhere,
        unavailable // no lock could be made in either place: run without one
    };

    // Message thread, once the message manager exists.
    Claim claim();

    // For a later launch: hands the command line to the running instance. The pipe
    // appears a moment after the lock is taken, so this waits up to timeoutMs for
    // it. False when nobody was listening.
    bool tellRunningInstance (const juce::String& commandLine, int timeoutMs) const;

    // Called on the message thread with a later launch's command line: once per
    // turn of the message loop at most, with the last request that arrived, so a
    // flood of requests costs one call per turn and never holds up the loop.
    std::function<void (const juce::String&)> onRequest;

    // Where the lock and the pipe are (after claim, the place it settled on).
    const juce::File& getLockFile() const { return lockFile; }
    const juce::File& getPipeFile() const { return pipeFile; }

private:
    Claim claimHere();
    bool listen();
    void readRequests();

    const juce::File firstLockFile, firstPipeFile;
    const std::function<juce::File()> fallbackFolder;
    juce::File lockFile, pipeFile;
    int lockFd = -1;
    int readFd = -1;
    int keepOpenFd = -1; // our own writer, so the pipe never reports its writers gone
    std::string pending;

    JUCE_DECLARE_NON_COPYABLE (SingleInstance)
};

} // namespace lyrelle
