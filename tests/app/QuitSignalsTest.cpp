#include "app/QuitSignals.h"
#include "editor/EditorTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace
{

using lyrelle::QuitSignals;
using lyrelle::test::pumpUntil;

struct Requests
{
    int count = 0;
    bool allOnMessageThread = true;

    std::function<void()> callback()
    {
        return [this] {
            ++count;
            allOnMessageThread = allOnMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
        };
    }
};

TEST (QuitSignals, TermAndIntBecomeARequestOnTheMessageThread)
{
    for (int signal : { SIGTERM, SIGINT })
    {
        Requests requests;
        QuitSignals quitSignals (requests.callback());

        std::raise (signal);
        EXPECT_EQ (requests.count, 0) << "the handler itself only writes to the pipe";

        ASSERT_TRUE (pumpUntil ([&] { return requests.count > 0; })) << signal;
        EXPECT_EQ (requests.count, 1);
        EXPECT_TRUE (requests.allOnMessageThread);
    }
}

TEST (QuitSignals, ASignalToAnotherThreadIsHandledOnTheMessageThread)
{
    Requests requests;
    QuitSignals quitSignals (requests.callback());

    std::thread ([] { std::raise (SIGTERM); }).join();

    ASSERT_TRUE (pumpUntil ([&] { return requests.count > 0; }));
    EXPECT_TRUE (requests.allOnMessageThread);
}

TEST (QuitSignals, SignalsBeforeTheLoopRunsMakeOneRequest)
{
    Requests requests;
    QuitSignals quitSignals (requests.callback());

    for (int i = 0; i < 5; ++i)
        std::raise (SIGTERM);

    ASSERT_TRUE (pumpUntil ([&] { return requests.count > 0; }));
    lyrelle::test::pumpMessages (50);
    EXPECT_EQ (requests.count, 1);
}

void someOtherHandler (int) {}

TEST (QuitSignals, ThePreviousHandlersComeBack)
{
    struct sigaction mine
    {
    };
    mine.sa_handler = someOtherHandler;
    sigemptyset (&mine.sa_mask);
    struct sigaction savedTerm
    {
    }, savedInt {};
    sigaction (SIGTERM, &mine, &savedTerm);
    sigaction (SIGINT, &mine, &savedInt);

    {
        Requests requests;
        QuitSignals quitSignals (requests.callback());
        struct sigaction now
        {
        };
        sigaction (SIGTERM, nullptr, &now);
        EXPECT_NE (now.sa_handler, &someOtherHandler);
    }

    for (int signal : { SIGTERM, SIGINT })
    {
        struct sigaction now
        {
        };
        sigaction (signal, nullptr, &now);
        EXPECT_EQ (now.sa_handler, &someOtherHandler) << signal;
    }

    sigaction (SIGTERM, &savedTerm, nullptr);
    sigaction (SIGINT, &savedInt, nullptr);
}

} // namespace
