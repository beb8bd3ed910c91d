// The stop signals, the watchdog's policy and the stop-aware sleep of the OS layer, in this
// process (signals raised at itself) and in forked children for the watchdog's exits.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "libqxos/QXOsStopSignals.h"

namespace {

using namespace quarnix;

constexpr int cUnobservedCode = 41;
constexpr int cHurryCode = 42;

QXOsStopWatchPolicy Policy(unsigned int unobservedGraceMs, unsigned int hurryDelayMs)
{
    return {unobservedGraceMs, "test: stop not observed\n", cUnobservedCode,
            hurryDelayMs,      "test: hurry timed out\n",   cHurryCode};
}

TEST(QXOsStopSignals, EachStopSignalSetsTheFlagsAndResetForgetsThem)
{
    ASSERT_EQ(QXOsInstallStopSignals(Policy(60000, 60000)), QXSTATUS_SUCCESS);
    struct Case {
        const char* name;
        int signalNumber;
        int count;
        bool hurry;
    };
    const Case cases[] = {
        {"SIGTERM", SIGTERM, 1, false},    {"SIGHUP", SIGHUP, 1, false},         {"SIGINT", SIGINT, 1, false},
        {"SIGINT twice", SIGINT, 2, true}, {"SIGTERM twice", SIGTERM, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(QXOsStopRequested());
        EXPECT_FALSE(QXOsHurryRequested());
        for (int i = 0; i < c.count; ++i) {
            ASSERT_EQ(raise(c.signalNumber), 0);
        }
        EXPECT_TRUE(QXOsStopRequested());
        EXPECT_EQ(QXOsHurryRequested(), c.hurry);
        QXOsResetStopRequest();
        EXPECT_FALSE(QXOsStopRequested());
        EXPECT_FALSE(QXOsHurryRequested());
    }
    // A closed reader does not end the process.
    EXPECT_EQ(raise(SIGPIPE), 0);
    EXPECT_FALSE(QXOsStopRequested());
}

TEST(QXOsStopSignals, SleepEndsEarlyOnceAStopArrived)
{
    ASSERT_EQ(QXOsInstallStopSignals(Policy(60000, 60000)), QXSTATUS_SUCCESS);
    const auto start = std::chrono::steady_clock::now();
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(getpid(), SIGTERM);
    });
    QXOsSleepUnlessStopped(60000);
    const auto slept = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_TRUE(QXOsStopRequested());
    EXPECT_LT(slept, std::chrono::seconds(30));
    // Already stopped: no sleep at all worth the name.
    const auto again = std::chrono::steady_clock::now();
    QXOsSleepUnlessStopped(60000);
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::seconds(30));
    QXOsResetStopRequest();
}

TEST(QXOsStopSignals, SleepWithoutStopLastsItsTime)
{
    ASSERT_EQ(QXOsInstallStopSignals(Policy(60000, 60000)), QXSTATUS_SUCCESS);
    const auto start = std::chrono::steady_clock::now();
    QXOsSleepUnlessStopped(120);
    // The sleep reads its clock in whole milliseconds, so it may end up to one early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(118));
    EXPECT_FALSE(QXOsStopRequested());
}

// The watchdog ends the process with the policy's text and exit code.
TEST(QXOsStopSignalsDeathTest, WatchdogEndsAStopThatHangsAsThePolicySays)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            (void)QXOsInstallStopSignals(Policy(100, 60000));
            raise(SIGTERM);
            // Nobody looks at the flag.
            std::this_thread::sleep_for(std::chrono::seconds(30));
            _exit(0);
        },
        ::testing::ExitedWithCode(cUnobservedCode), "test: stop not observed");
    EXPECT_EXIT(
        {
            (void)QXOsInstallStopSignals(Policy(60000, 100));
            raise(SIGINT);
            raise(SIGINT);
            // Observed, but the stop never completes.
            for (int i = 0; i < 3000; ++i) {
                (void)QXOsStopRequested();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            _exit(0);
        },
        ::testing::ExitedWithCode(cHurryCode), "test: hurry timed out");
}

} // namespace
