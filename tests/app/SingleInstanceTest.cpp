#include "app/SingleInstance.h"
#include "editor/EditorTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <sys/stat.h>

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

    juce::File lockFile() const { return folder.getFile().getChildFile ("config/Vellamor Santoor.lock"); }
    juce::File pipeFile() const { return folder.getFile().getChildFile ("config/Vellamor Santoor.pipe"); }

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
    EXPECT_TRUE (later->tellRunningInstance ({}, 2000));

    ASSERT_TRUE (pumpUntil ([&] { return heard.size() == 2; }));
    EXPECT_EQ (heard[0], text);
    EXPECT_EQ (heard[1], juce::String());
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
}

} // namespace
