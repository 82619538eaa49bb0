/*
 * Checks that QuitSignals turns SIGTERM, SIGINT and SIGHUP into a call of its callback on the
 * message thread. Each test raises a signal and then pumps the message loop until the callback's
 * count rises. The fixture points all three signals at a counting handler before each test and
 * restores the saved actions afterwards, so a signal the class fails to take shows in
 * otherHandlerCalls instead of ending the test program. Requests records whether every call ran on
 * the message thread, and handlerOf reads a signal's current handler so it can be compared before
 * and after an instance lives.
 */
#include "app/QuitSignals.h"
#include "editor/EditorTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <iterator>
#include <thread>

namespace
{

using lyrelle::QuitSignals;
using lyrelle::test::pumpUntil;

struct Requests
{
    int count = 0;
    bool allOnMessageThread = true;

    // The lambda captures this, so the Requests must outlive the QuitSignals that holds the
    // callback; each test declares the Requests first, so it is destroyed last.
    std::function<void()> callback()
    {
        return [this] {
            ++count;
            // Once any call comes from another thread this stays false, so one check at the end
            // covers every call.
            allOnMessageThread = allOnMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
        };
    }
};

// Atomic because it is written from inside a signal handler; the fixture constructor resets it to
// 0 for each test.
std::atomic<int> otherHandlerCalls { 0 };
void someOtherHandler (int) { ++otherHandlerCalls; }

constexpr int takenSignals[] = { SIGTERM, SIGINT, SIGHUP };

// Every test starts with the quit signals going to a handler of its own (a
// signal the class does not take then shows as a call there, instead of ending
// the test program), and puts back what the test program had.
class QuitSignalsTest : public ::testing::Test
{
protected:
    QuitSignalsTest()
    {
        otherHandlerCalls = 0;

        // Installs handledElsewhere for each signal while saving the previous action into
        // saved[i], so the destructor can put back exactly what was there.
        for (size_t i = 0; i < std::size (takenSignals); ++i)
            sigaction (takenSignals[i], &handledElsewhere(), &saved[i]);
    }

    ~QuitSignalsTest() override
    {
        for (size_t i = 0; i < std::size (takenSignals); ++i)
            sigaction (takenSignals[i], &saved[i], nullptr);
    }

    // A function-local static, built once with an empty mask and no flags, and shared by every
    // test.
    static const struct sigaction& handledElsewhere()
    {
        static const auto action = [] {
            struct sigaction a
            {
            };
            a.sa_handler = someOtherHandler;
            sigemptyset (&a.sa_mask);
            return a;
        }();
        return action;
    }

    // Passing nullptr as the new action only queries the handler, so the signal is left as it was
    // found.
    static void (*handlerOf (int signal)) (int)
    {
        struct sigaction now
        {
        };
        sigaction (signal, nullptr, &now);
        return now.sa_handler;
    }

    struct sigaction saved[std::size (takenSignals)] {};
};

TEST_F (QuitSignalsTest, TermIntAndHupBecomeARequestOnTheMessageThread)
{
    for (int signal : takenSignals)
    {
        Requests requests;
        QuitSignals quitSignals (requests.callback());

        // raise runs a handler before it returns, so a count of 0 here shows that the callback is
        // deferred to the loop rather than run inside the handler.
        std::raise (signal);
        EXPECT_EQ (requests.count, 0) << "the handler itself only writes to the pipe";

        ASSERT_TRUE (pumpUntil ([&] { return requests.count > 0; })) << signal;
        EXPECT_EQ (requests.count, 1);
        EXPECT_TRUE (requests.allOnMessageThread);
    }

    // Checked once after all three signals: any signal that reached the fixture's handler got past
    // the class.
    EXPECT_EQ (otherHandlerCalls, 0);
}

// As under nohup: the program was told to outlive its terminal.
TEST_F (QuitSignalsTest, AHangUpIgnoredAtTheStartStaysIgnored)
{
    // Installed before the QuitSignals exists; the test expects the class to leave an ignored
    // SIGHUP ignored, both while it is alive and after it is destroyed.
    struct sigaction ignore
    {
    };
    ignore.sa_handler = SIG_IGN;
    sigemptyset (&ignore.sa_mask);
    sigaction (SIGHUP, &ignore, nullptr);

    Requests requests;
    {
        QuitSignals quitSignals (requests.callback());
        EXPECT_EQ (handlerOf (SIGHUP), SIG_IGN);

        std::raise (SIGHUP);
        // Pumps for a bounded while instead of using pumpUntil, because the expected outcome is
        // that nothing arrives.
        lyrelle::test::pumpMessages (100);
        EXPECT_EQ (requests.count, 0);

        // The others are still taken.
        std::raise (SIGTERM);
        ASSERT_TRUE (pumpUntil ([&] { return requests.count > 0; }));
    }

    EXPECT_EQ (handlerOf (SIGHUP), SIG_IGN);
}

TEST_F (QuitSignalsTest, ASignalToAnotherThreadIsHandledOnTheMessageThread)
{
    Requests requests;
    QuitSignals quitSignals (requests.callback());

    // The signal is raised on a thread that is joined at once, so the callback can reach the
    // message thread only through the deferred path.
    std::thread ([] { std::raise (SIGTERM); }).join();

    ASSERT_TRUE (pumpUntil ([&] { return requests.count > 0; }));
    EXPECT_TRUE (requests.allOnMessageThread);
}

TEST_F (QuitSignalsTest, SignalsBeforeTheLoopRunsMakeOneRequest)
{
    Requests requests;
    QuitSignals quitSignals (requests.callback());

    // Five signals before any pumping; the test expects them to collapse into one request.
    for (int i = 0; i < 5; ++i)
        std::raise (SIGTERM);

    ASSERT_TRUE (pumpUntil ([&] { return requests.count > 0; }));
    // Further pumping after the first request gives a second request a chance to appear before the
    // count is checked.
    lyrelle::test::pumpMessages (50);
    EXPECT_EQ (requests.count, 1);
}

TEST_F (QuitSignalsTest, ThePreviousHandlersComeBack)
{
    {
        Requests requests;
        QuitSignals quitSignals (requests.callback());

        // While the instance lives, none of the three may still point at the fixture's handler.
        for (int signal : takenSignals)
            EXPECT_NE (handlerOf (signal), &someOtherHandler) << signal;
    }

    for (int signal : takenSignals)
        EXPECT_EQ (handlerOf (signal), &someOtherHandler) << signal;
}

} // namespace
