#include "app/SingleInstance.h"
#include "editor/EditorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <ostream>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace juce
{
// One turn of JUCE's message loop on Linux: every ready descriptor's callback once.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{

using lyrelle::SingleInstance;
using lyrelle::test::pumpUntil;

bool isPipe (const juce::File& file)
{
    struct stat info
    {
    };
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISFIFO (info.st_mode);
}

class SingleInstanceTest : public ::testing::Test
{
protected:
    SingleInstanceTest()
    {
        folder.getFile().createDirectory();
    }

    std::unique_ptr<SingleInstance> make() const
    {
        return std::make_unique<SingleInstance> (lockFile(), pipeFile());
    }

    // As the application makes it: with a fallback folder (here one of the test's own).
    std::unique_ptr<SingleInstance> makeWithFallback (const juce::String& settingsName = "Vellamor Santoor") const
    {
        const auto config = folder.getFile().getChildFile ("config");
        return std::make_unique<SingleInstance> (config.getChildFile (settingsName + ".lock"),
                                                 config.getChildFile (settingsName + ".pipe"),
                                                 [this] { return fallback(); });
    }

    juce::File lockFile() const { return folder.getFile().getChildFile ("config/Vellamor Santoor.lock"); }
    juce::File pipeFile() const { return folder.getFile().getChildFile ("config/Vellamor Santoor.pipe"); }

    juce::File fallback() const
    {
        const auto runtime = folder.getFile().getChildFile ("runtime");
        runtime.createDirectory();
        return runtime;
    }

    juce::TemporaryFile folder;
};

// Different open files of the same lock exclude each other even in one process,
// so two objects here stand for two launches.
TEST_F (SingleInstanceTest, TheFirstTakesTheLockAndHearsEveryLaterLaunch)
{
    auto first = make();
    juce::StringArray heard;
    first->onRequest = [&] (const juce::String& commandLine) {
        EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
        heard.add (commandLine);
    };
    ASSERT_EQ (first->claim(), SingleInstance::Claim::taken);
    EXPECT_TRUE (isPipe (pipeFile()));

    auto later = make();
    ASSERT_EQ (later->claim(), SingleInstance::Claim::heldElsewhere);
    const auto text = juce::String::fromUTF8 ("--file \"Rāga – Yaman.santoorpreset\"");
    EXPECT_TRUE (later->tellRunningInstance (text, 2000));
    ASSERT_TRUE (pumpUntil ([&] { return heard.size() == 1; }));
    // (Requests that arrive in the same turn of the loop are heard as one.)
    EXPECT_TRUE (later->tellRunningInstance ({}, 2000));
    ASSERT_TRUE (pumpUntil ([&] { return heard.size() == 2; }));

    EXPECT_EQ (heard[0], text);
    EXPECT_EQ (heard[1], juce::String());
}

TEST_F (SingleInstanceTest, OfRequestsArrivingTogetherTheLastIsHeard)
{
    auto first = make();
    juce::StringArray heard;
    first->onRequest = [&] (const juce::String& commandLine) { heard.add (commandLine); };
    ASSERT_EQ (first->claim(), SingleInstance::Claim::taken);

    for (const auto* text : { "one", "", "two", "three" })
        EXPECT_TRUE (make()->tellRunningInstance (text, 2000));

    ASSERT_TRUE (pumpUntil ([&] { return heard.size() == 1; }));
    lyrelle::test::pumpMessages (50);
    EXPECT_EQ (heard, juce::StringArray ("three"));
}

TEST_F (SingleInstanceTest, ACommandLineLongerThanOnePipeWriteArrivesCut)
{
    auto first = make();
    juce::StringArray heard;
    first->onRequest = [&] (const juce::String& commandLine) { heard.add (commandLine); };
    ASSERT_EQ (first->claim(), SingleInstance::Claim::taken);

    const auto longLine = juce::String::repeatedString ("x", 3 * PIPE_BUF);
    EXPECT_TRUE (make()->tellRunningInstance (longLine, 2000));
    ASSERT_TRUE (pumpUntil ([&] { return heard.size() == 1; }));
    EXPECT_EQ (heard[0], longLine.substring (0, PIPE_BUF - 1));
}

TEST_F (SingleInstanceTest, WhatACrashedInstanceLeftBehindKeepsNobodyOut)
{
    // The lock file stays after any instance; a crashed one also leaves its pipe,
    // here something that is not even a pipe any more.
    ASSERT_TRUE (lockFile().create());
    ASSERT_TRUE (pipeFile().replaceWithText ("left over"));

    auto first = make();
    juce::StringArray heard;
    first->onRequest = [&] (const juce::String& commandLine) { heard.add (commandLine); };
    ASSERT_EQ (first->claim(), SingleInstance::Claim::taken);
    EXPECT_TRUE (isPipe (pipeFile()));

    EXPECT_TRUE (make()->tellRunningInstance ("again", 2000));
    ASSERT_TRUE (pumpUntil ([&] { return heard.size() == 1; }));
    EXPECT_EQ (heard[0], "again");
}

TEST_F (SingleInstanceTest, AnEndedInstanceFreesTheLockAndTakesItsPipeAway)
{
    make()->claim();
    EXPECT_FALSE (pipeFile().exists());

    auto next = make();
    EXPECT_EQ (next->claim(), SingleInstance::Claim::taken);
}

TEST_F (SingleInstanceTest, NobodyListeningIsReportedAfterTheWait)
{
    const auto started = juce::Time::getMillisecondCounter();
    EXPECT_FALSE (make()->tellRunningInstance ("hello", 200));
    EXPECT_GE (juce::Time::getMillisecondCounter() - started, 200u);

    // A regular file where the pipe should be is no listener either.
    ASSERT_TRUE (pipeFile().getParentDirectory().createDirectory());
    ASSERT_TRUE (pipeFile().replaceWithText (""));
    EXPECT_FALSE (make()->tellRunningInstance ("hello", 100));
    EXPECT_EQ (pipeFile().getSize(), 0);
}

TEST_F (SingleInstanceTest, NoLockWhereNoFileCanBeMade)
{
    // The settings folder's place is taken by a file.
    ASSERT_TRUE (folder.getFile().getChildFile ("config").replaceWithText (""));
    EXPECT_EQ (make()->claim(), SingleInstance::Claim::unavailable);

    // Nor when the fallback gives no folder.
    SingleInstance noFallback (lockFile(), pipeFile(), [] { return juce::File(); });
    EXPECT_EQ (noFallback.claim(), SingleInstance::Claim::unavailable);
}

// What keeps the lock or the pipe from being made beside the settings. (A
// read-only folder does the same, for any user but root.)
struct Obstacle
{
    const char* name;
    const char* path; // a folder made here, in the settings folder
};

void PrintTo (const Obstacle& obstacle, std::ostream* out) { *out << obstacle.name; }

class SingleInstanceFallbackTest : public SingleInstanceTest, public ::testing::WithParamInterface<Obstacle>
{
};

TEST_P (SingleInstanceFallbackTest, LockAndPipeMoveTogetherAndALaterLaunchStillReachesTheFirst)
{
    ASSERT_TRUE (folder.getFile().getChildFile ("config").getChildFile (GetParam().path).createDirectory());

    auto first = makeWithFallback();
    juce::StringArray heard;
    first->onRequest = [&] (const juce::String& commandLine) { heard.add (commandLine); };
    ASSERT_EQ (first->claim(), SingleInstance::Claim::taken);
    EXPECT_EQ (first->getLockFile().getParentDirectory(), fallback());
    EXPECT_EQ (first->getPipeFile().getParentDirectory(), fallback());
    EXPECT_TRUE (isPipe (first->getPipeFile()));
    EXPECT_FALSE (isPipe (pipeFile()));

    auto later = makeWithFallback();
    ASSERT_EQ (later->claim(), SingleInstance::Claim::heldElsewhere);
    EXPECT_TRUE (later->tellRunningInstance ("raise", 2000));
    ASSERT_TRUE (pumpUntil ([&] { return heard.size() == 1; }));
    EXPECT_EQ (heard[0], "raise");

    // Another settings file has a place of its own in the same folder.
    auto other = makeWithFallback ("Other");
    EXPECT_EQ (other->claim(), SingleInstance::Claim::taken);
    EXPECT_NE (other->getLockFile(), first->getLockFile());
}

INSTANTIATE_TEST_SUITE_P (Obstacles,
                          SingleInstanceFallbackTest,
                          ::testing::Values (Obstacle { "FolderAtTheLock", "Vellamor Santoor.lock" },
                                             Obstacle { "FolderAtThePipe", "Vellamor Santoor.pipe" }),
                          [] (const auto& instance) { return std::string (instance.param.name); });

TEST_F (SingleInstanceTest, AFloodOfRequestsIsOneRequestPerTurnOfTheLoop)
{
    auto first = make();
    int heardThisTurn = 0, mostInATurn = 0, heardAll = 0;
    juce::String last;
    first->onRequest = [&] (const juce::String& commandLine) {
        ++heardThisTurn;
        ++heardAll;
        last = commandLine;
    };
    ASSERT_EQ (first->claim(), SingleInstance::Claim::taken);

    // Far more than the pipe holds, written as fast as the loop takes it: a
    // million empty requests, then one with a text.
    std::atomic<bool> stop { false };
    std::thread writer ([&stop, path = pipeFile().getFullPathName()] {
        const auto fd = ::open (path.toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        auto bytes = std::string (1 << 20, '\0') + "last";
        bytes.push_back ('\0');

        for (size_t sent = 0; fd >= 0 && sent < bytes.size() && ! stop;)
        {
            if (const auto n = ::write (fd, bytes.data() + sent, bytes.size() - sent); n > 0)
                sent += (size_t) n;
            else
                std::this_thread::sleep_for (std::chrono::microseconds (200));
        }

        ::close (fd);
    });

    const auto deadline = juce::Time::getMillisecondCounter() + 20000;

    while (last != "last" && juce::Time::getMillisecondCounter() < deadline)
    {
        heardThisTurn = 0;
        juce::dispatchNextMessageOnSystemQueue (true);
        mostInATurn = std::max (mostInATurn, heardThisTurn);
    }

    stop = true;
    writer.join();
    EXPECT_EQ (last, "last");
    EXPECT_EQ (mostInATurn, 1);
    EXPECT_GE (heardAll, 2) << "the loop was held until the writer ended";
}

} // namespace
