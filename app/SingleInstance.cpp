#include "app/SingleInstance.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lyrelle
{

namespace
{
// The most one turn of the message loop reads from the pipe: what a pipe holds.
// A writer that never stops then cannot keep the loop in here.
const size_t bytesPerTurn = 65536;

// A name in the fallback folder for each first lock path (FNV-1a, 64 bits, of its
// UTF-8 bytes): the same on every launch, and different for another settings file.
juce::String keyOf (const juce::File& file)
{
    std::uint64_t hash = 14695981039346656037ull;

    for (auto* c = file.getFullPathName().toRawUTF8(); *c != 0; ++c)
        hash = (hash ^ (unsigned char) *c) * 1099511628211ull;

    return juce::String::toHexString ((juce::int64) hash).paddedLeft ('0', 16);
}
} // namespace

SingleInstance::SingleInstance (juce::File lock, juce::File pipe, std::function<juce::File()> fallback)
    : firstLockFile (std::move (lock)),
      firstPipeFile (std::move (pipe)),
      fallbackFolder (std::move (fallback)),
      lockFile (firstLockFile),
      pipeFile (firstPipeFile)
{
}

SingleInstance::~SingleInstance()
{
    if (readFd >= 0)
    {
        juce::LinuxEventLoop::unregisterFdCallback (readFd);
        ::close (readFd);
        ::close (keepOpenFd);
        ::unlink (pipeFile.getFullPathName().toRawUTF8());
    }

    // The lock file stays: removing it while a later launch has it open would let
    // two processes each hold a lock on a different file of the same name.
    if (lockFd >= 0)
        ::close (lockFd);
}

SingleInstance::Claim SingleInstance::claim()
{
    if (lockFd >= 0)
        return Claim::taken;

    lockFile = firstLockFile;
    pipeFile = firstPipeFile;
    const auto claimed = claimHere();

    if (claimed != Claim::unavailable || fallbackFolder == nullptr)
        return claimed;

    const auto folder = fallbackFolder();

    if (folder == juce::File())
        return Claim::unavailable;

    const auto name = firstLockFile.getFileNameWithoutExtension() + "-" + keyOf (firstLockFile);
    lockFile = folder.getChildFile (name + ".lock");
    pipeFile = folder.getChildFile (name + ".pipe");
    return claimHere();
}

SingleInstance::Claim SingleInstance::claimHere()
{
    lockFile.getParentDirectory().createDirectory();
    const auto fd = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);

    if (fd < 0)
        return Claim::unavailable;

    // flock belongs to the open file, not to the process: no other descriptor this
    // process opens on the same file can release it by accident.
    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        const auto error = errno;
        ::close (fd);
        return error == EWOULDBLOCK ? Claim::heldElsewhere : Claim::unavailable;
    }

    // A lock nobody can reach is no use to a later launch: it would wait for an
    // answer, find none and end without raising anything. Every launch fails here
    // alike, so they all go on to the same fallback place.
    lockFd = fd;

    if (! listen())
    {
        ::close (lockFd);
        lockFd = -1;
        return Claim::unavailable;
    }

    return Claim::taken;
}

bool SingleInstance::listen()
{
    const auto path = pipeFile.getFullPathName();

    // Whatever is there was left by an instance that no longer holds the lock.
    ::unlink (path.toRawUTF8());

    if (::mkfifo (path.toRawUTF8(), 0600) != 0)
        return false;

    readFd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    keepOpenFd = readFd >= 0 ? ::open (path.toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC) : -1;

    if (keepOpenFd < 0)
    {
        if (readFd >= 0)
            ::close (readFd);

        readFd = -1;
        ::unlink (path.toRawUTF8());
        return false;
    }

    juce::LinuxEventLoop::registerFdCallback (readFd, [this] (int) { readRequests(); });
    return true;
}

void SingleInstance::readRequests()
{
    char buffer[PIPE_BUF];
    size_t taken = 0;
    ssize_t count = 0;

    while (taken < bytesPerTurn && (count = ::read (readFd, buffer, sizeof (buffer))) > 0)
    {
        pending.append (buffer, (size_t) count);
        taken += (size_t) count;
    }

    // Each request is the command line's UTF-8 bytes and a terminating zero. All
    // that arrived in this turn ask for the same thing, so only the last is passed on.
    if (const auto end = pending.rfind ('\0'); end != std::string::npos)
    {
        const auto previous = end > 0 ? pending.rfind ('\0', end - 1) : std::string::npos;
        const auto start = previous == std::string::npos ? 0 : previous + 1;
        const auto commandLine = juce::String::fromUTF8 (pending.data() + start, (int) (end - start));
        pending.erase (0, end + 1);

        if (onRequest)
            onRequest (commandLine);
    }

    // Only the user can write here; still, bytes without an end are not kept forever.
    if (pending.size() > 65536)
        pending.clear();
}

bool SingleInstance::tellRunningInstance (const juce::String& commandLine, int timeoutMs) const
{
    // Up to PIPE_BUF bytes go into a pipe in one piece, so launches at the same
    // moment cannot interleave their requests. The command line is not used by the
    // running instance beyond being passed on, so a very long one is cut.
    std::string message (commandLine.toRawUTF8());
    message.resize (juce::jmin (message.size(), (size_t) PIPE_BUF - 1));
    message.push_back ('\0');

    const auto path = pipeFile.getFullPathName();
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    for (;;)
    {
        const auto fd = ::open (path.toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);

        if (fd >= 0)
        {
            struct stat info
            {
            };
            const auto isPipe = ::fstat (fd, &info) == 0 && S_ISFIFO (info.st_mode);
            const auto sent = isPipe && ::write (fd, message.data(), message.size()) == (ssize_t) message.size();
            ::close (fd);

            if (sent)
                return true;
        }

        // No pipe yet, or no reader on it: the running instance is still starting.
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;

        juce::Thread::sleep (50);
    }
}

} // namespace lyrelle
