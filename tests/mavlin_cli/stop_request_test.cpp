// Stopping by signal: the handlers only raise a flag that the commands' wait loops poll;
// a second SIGINT while stopping hurries the shutdown, and a watchdog ends a stop that hangs.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "mavlin/StopRequest.h"

namespace {

class StopRequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sigaction(SIGINT, nullptr, &mOldInt);
        sigaction(SIGTERM, nullptr, &mOldTerm);
        sigaction(SIGHUP, nullptr, &mOldHup);
        sigaction(SIGPIPE, nullptr, &mOldPipe);
        ResetStopRequest();
    }
    void TearDown() override
    {
        sigaction(SIGINT, &mOldInt, nullptr);
        sigaction(SIGTERM, &mOldTerm, nullptr);
        sigaction(SIGHUP, &mOldHup, nullptr);
        sigaction(SIGPIPE, &mOldPipe, nullptr);
        ResetStopRequest();
    }

    struct sigaction mOldInt = {};
    struct sigaction mOldTerm = {};
    struct sigaction mOldHup = {};
    struct sigaction mOldPipe = {};
};

TEST_F(StopRequestTest, EachStopSignalRaisesTheFlag)
{
    ASSERT_EQ(InstallStopSignalHandlers(), QXSTATUS_SUCCESS);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        ResetStopRequest();
        EXPECT_FALSE(StopRequested());
        EXPECT_EQ(raise(sig), 0); // the process survives it
        EXPECT_TRUE(StopRequested());
        EXPECT_TRUE(StopOrKeyPressed());
    }
}

TEST_F(StopRequestTest, RepeatedTermSignalsOnlyKeepTheFlag)
{
    ASSERT_EQ(InstallStopSignalHandlers(), QXSTATUS_SUCCESS);
    EXPECT_EQ(raise(SIGTERM), 0);
    EXPECT_EQ(raise(SIGTERM), 0);
    EXPECT_TRUE(StopRequested());
}

// The second SIGINT does not end the process on the spot: it asks every stop path to hurry,
// so that what is in memory still reaches the files. Only a process that is not done
// cHurryExitDelayMs later is ended, with a failure.
TEST_F(StopRequestTest, SecondInterruptHurriesAndEndsAStuckProcessWithAFailure)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (InstallStopSignalHandlers() != QXSTATUS_SUCCESS) {
                std::_Exit(99); // an exit code no case expects
            }
            raise(SIGINT);
            if (!StopRequested() || HurryRequested()) {
                std::_Exit(2);
            }
            raise(SIGINT);
            if (!HurryRequested()) {
                std::_Exit(3);
            }
            // A stuck shutdown: the watchdog must end it.
            for (;;) {
                pause();
            }
        },
        ::testing::ExitedWithCode(EXIT_FAILURE), "second interrupt");
    // After a SIGTERM, the first SIGINT is already the second stop request.
    EXPECT_EXIT(
        {
            if (InstallStopSignalHandlers() != QXSTATUS_SUCCESS) {
                std::_Exit(99); // an exit code no case expects
            }
            raise(SIGTERM);
            (void)StopRequested();
            raise(SIGINT);
            if (!HurryRequested()) {
                std::_Exit(3);
            }
            for (;;) {
                pause();
            }
        },
        ::testing::ExitedWithCode(EXIT_FAILURE), "");
    // A hurried process that finishes in time keeps its own exit code.
    EXPECT_EXIT(
        {
            if (InstallStopSignalHandlers() != QXSTATUS_SUCCESS) {
                std::_Exit(99); // an exit code no case expects
            }
            raise(SIGINT);
            (void)StopRequested();
            raise(SIGINT);
            SleepUnlessStopped(cHurryExitDelayMs / 4);
            std::_Exit(HurryRequested() ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

// A command blocked before its loop (opening a FIFO nobody writes to) never looks at the stop
// flag; the stop must end it anyway, with QXSTATUS_ABORTED as its exit code.
TEST_F(StopRequestTest, AStopNobodyLooksAtEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (InstallStopSignalHandlers() != QXSTATUS_SUCCESS) {
                std::_Exit(99); // an exit code no case expects
            }
            raise(SIGTERM);
            for (;;) {
                pause();
            }
        },
        ::testing::ExitedWithCode(static_cast<int>(QXSTATUS_ABORTED & 0xFF)), "not able to stop");
    // A stop that the loop has seen is left to the orderly shutdown, however long it takes.
    EXPECT_EXIT(
        {
            if (InstallStopSignalHandlers() != QXSTATUS_SUCCESS) {
                std::_Exit(99); // an exit code no case expects
            }
            raise(SIGTERM);
            if (!StopRequested()) {
                std::_Exit(2);
            }
            SleepUnlessStopped(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(cUnobservedStopGraceMs + 1000));
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(StopRequestTest, HangUpStopsAndABrokenPipeDoesNot)
{
    ASSERT_EQ(InstallStopSignalHandlers(), QXSTATUS_SUCCESS);
    EXPECT_EQ(raise(SIGPIPE), 0); // the process survives it
    EXPECT_FALSE(StopRequested());
    EXPECT_EQ(raise(SIGHUP), 0);
    EXPECT_TRUE(StopRequested());
}

// The wait between two polls ends as soon as a stop signal arrives.
TEST_F(StopRequestTest, SleepEndsAtAStopSignal)
{
    ASSERT_EQ(InstallStopSignalHandlers(), QXSTATUS_SUCCESS);
    const pthread_t self = pthread_self();
    std::thread sender([self] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pthread_kill(self, SIGTERM);
    });
    const auto start = std::chrono::steady_clock::now();
    SleepUnlessStopped(20000);
    const auto took = std::chrono::steady_clock::now() - start;
    sender.join();
    EXPECT_TRUE(StopRequested());
    EXPECT_LT(took, std::chrono::seconds(10));
}

TEST_F(StopRequestTest, KeyPressIsConsumedOnce)
{
    // Standard input becomes a pipe that the test types into.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const int savedStdin = dup(STDIN_FILENO);
    ASSERT_GE(savedStdin, 0);
    ASSERT_EQ(dup2(pipeFds[0], STDIN_FILENO), STDIN_FILENO);
    clearerr(stdin);

    EXPECT_FALSE(StopOrKeyPressed()); // nothing typed yet
    ASSERT_EQ(write(pipeFds[1], "q", 1), 1);
    EXPECT_TRUE(StopOrKeyPressed());
    EXPECT_FALSE(StopOrKeyPressed()); // the key was read
    EXPECT_FALSE(StopRequested()); // a key is not a signal

    close(pipeFds[1]);
    dup2(savedStdin, STDIN_FILENO);
    close(savedStdin);
    close(pipeFds[0]);
    clearerr(stdin);
}

} // namespace
