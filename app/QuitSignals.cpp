#include "app/QuitSignals.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace lyrelle
{

namespace
{
// The handler may run on any thread, the audio threads included: it reads this
// lock-free atomic and calls write(), both safe in a signal handler.
std::atomic<int> signalPipe { -1 };
static_assert (std::atomic<int>::is_always_lock_free);
} // namespace

QuitSignals::QuitSignals (std::function<void()> callback) : onQuitRequest (std::move (callback))
{
    int fds[2];

    if (::pipe2 (fds, O_NONBLOCK | O_CLOEXEC) != 0)
        return; // the signals keep JUCE's and the system's handling

    readEnd = fds[0];
    writeEnd = fds[1];
    signalPipe = writeEnd;

    juce::LinuxEventLoop::registerFdCallback (readEnd, [this] (int) { drain(); });

    struct sigaction action
    {
    };
    action.sa_handler = handleSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction (SIGTERM, &action, &previousTerm);
    sigaction (SIGINT, &action, &previousInt);

    sigaction (SIGHUP, nullptr, &previousHup);
    handlesHup = previousHup.sa_handler != SIG_IGN;

    if (handlesHup)
        sigaction (SIGHUP, &action, nullptr);
}

QuitSignals::~QuitSignals()
{
    if (readEnd < 0)
        return;

    sigaction (SIGTERM, &previousTerm, nullptr);
    sigaction (SIGINT, &previousInt, nullptr);

    if (handlesHup)
        sigaction (SIGHUP, &previousHup, nullptr);

    signalPipe = -1;

    juce::LinuxEventLoop::unregisterFdCallback (readEnd);
    ::close (readEnd);
    ::close (writeEnd);
}

void QuitSignals::handleSignal (int)
{
    const auto savedErrno = errno;
    const char byte = 1;

    // A write that fails finds the pipe full: a request is waiting already.
    if (const auto fd = signalPipe.load(); fd >= 0)
    {
        [[maybe_unused]] const auto written = ::write (fd, &byte, 1);
    }

    errno = savedErrno;
}

void QuitSignals::drain()
{
    char bytes[64];
    bool requested = false;

    while (::read (readEnd, bytes, sizeof (bytes)) > 0)
        requested = true;

    if (requested && onQuitRequest)
        onQuitRequest();
}

} // namespace lyrelle
