/*
 * Checks millisecond sleeps, the tick counter and the interval watch, partly against the monotonic
 * clock and partly with made-up tick values. Ticks are 32-bit milliseconds that wrap to zero, so
 * differences between them are taken unsigned and cast back to 32 bits. The watch accepts explicit
 * ticks through its At methods, which lets the wrap be tested without waiting for it. Tests on the
 * real clock demand a minimum duration and leave wide room above it, since a loaded machine may
 * wake a sleeper late. Captured log lines show that a completed sleep is silent and an interrupted
 * one is not.
 */
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "libqxos/QXOsIntervalWatch.h"
#include "libqxos/QXOsUtilities.h"
#include "libqxposix/QXPosixTimeUtils.h"
#include "support/LogCapture.h"

namespace {

using testsupport::LogCapture;

using namespace quarnix;

TEST(QXPosixSleep, SplitsMillisecondsIntoSecondsAndNanoseconds)
{
    struct Case {
        const char* name;
        unsigned int ms;
        time_t sec;
        long nsec;
    };
    // The nanosecond part must stay below one second, so 999 ms is the last value with zero
    // seconds. The largest input, 4294967295 ms, splits into 4294967 s and 295 ms, which is
    // 295000000 ns.
    const Case cases[] = {
        {"zero", 0, 0, 0},
        {"one_ms", 1, 0, 1000000},
        {"just_below_a_second", 999, 0, 999000000},
        {"one_second", 1000, 1, 0},
        {"one_and_a_half_seconds", 1500, 1, 500000000},
        {"largest", 0xFFFFFFFFu, 4294967, 295000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        timespec ts = QXPosixMillisecondsToTimespec(c.ms);
        EXPECT_EQ(ts.tv_sec, c.sec);
        EXPECT_EQ(ts.tv_nsec, c.nsec);
    }
}

TEST(QXPosixSleep, ZeroReturnsSuccess)
{
    EXPECT_EQ(QXPosixSleep(0), QXSTATUS_SUCCESS);
    EXPECT_EQ(QXOsSleep(0), QXSTATUS_SUCCESS);
}

TEST(QXPosixSleep, SleepsAtLeastTheRequestedTimeAndLogsNothing)
{
    LogCapture log;
    timespec before{};
    timespec after{};
    ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC, &before), 0);
    EXPECT_EQ(QXOsSleep(30), QXSTATUS_SUCCESS);
    ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC, &after), 0);
    // The nanosecond difference may be negative when a second boundary was crossed: from 1 s
    // 990000000 ns to 2 s 20000000 ns it is 1000000000 - 970000000 = 30000000.
    int64_t elapsedNs = (after.tv_sec - before.tv_sec) * 1000000000LL + (after.tv_nsec - before.tv_nsec);
    EXPECT_GE(elapsedNs, 30000000LL);
    EXPECT_TRUE(log.Entries().empty());
}

// Atomic because it is changed inside a signal handler, where ordinary shared variables must not
// be used.
std::atomic<int> gSignalsSeen{0};
void CountSignal(int)
{
    gSignalsSeen.fetch_add(1);
}

TEST(QXPosixSleep, InterruptionReturnsAndLogsTheErrno)
{
    LogCapture log;
    struct sigaction action { };
    struct sigaction previous { };
    // A real handler is needed: the default action of SIGUSR1 would end the process, and an
    // ignored signal would not interrupt the sleep.
    action.sa_handler = CountSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    // Signal repeatedly until the sleeper has returned, so the test cannot depend on
    // whether the first signal arrives before or during the sleep.
    std::atomic<bool> done{false};
    // Taken before the thread starts; inside the lambda pthread_self would name the signaller
    // instead.
    pthread_t sleeper = pthread_self();
    std::thread signaller([&] {
        for (int i = 0; i < 500 && !done.load(); ++i) {
            pthread_kill(sleeper, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    QXSTATUS st = QXPosixSleep(5000);
    // The order matters: the signaller is told to stop and joined before the old action comes
    // back. Otherwise a late SIGUSR1 could meet the default action and kill the test process.
    done.store(true);
    signaller.join();
    sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_EQ(st, QXStatusFromErrno(EINTR));
    EXPECT_EQ(st, QXSTATUS_LINUX_EINTR);
    EXPECT_GT(gSignalsSeen.load(), 0);
    ASSERT_EQ(log.Entries().size(), 1u);
    std::optional<testsupport::LogLine> m = log.FindEnding("nanosleep failed, err=" + std::to_string(EINTR));
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->level, QXERROR);
    EXPECT_NE(m->text.find("QXPosixSleep("), std::string::npos) << m->text;
}

TEST(QXPosixGetTickCount, FollowsTheMonotonicClockInMilliseconds)
{
    timespec now{};
    ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC, &now), 0);
    // The seconds are widened to 64 bits before multiplying, and the sum is then cut to its low 32
    // bits, which gives the same wrap as the tick counter.
    uint32_t expected = static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u + now.tv_nsec / 1000000);
    uint32_t tick = QXOsGetTickCount();
    // Tick read after the clock: not earlier, and the difference taken across a wrap.
    EXPECT_LT(static_cast<uint32_t>(tick - expected), 1000u);

    uint32_t first = QXPosixGetTickCount();
    ASSERT_EQ(QXOsSleep(20), QXSTATUS_SUCCESS);
    EXPECT_GE(static_cast<uint32_t>(QXPosixGetTickCount() - first), 20u);
}

TEST(QXOsIntervalWatch, ElapsedIsTheUnsignedDifference)
{
    struct Case {
        const char* name;
        uint32_t start;
        uint32_t now;
        uint32_t elapsed;
    };
    // Across the wrap, 0x00000100 - 0xFFFFFF00 is 0x200, or 512 ms. In the last case the current
    // tick is one before the start, which reads as almost a full turn rather than as a negative
    // time.
    const Case cases[] = {
        {"same_tick", 1000, 1000, 0},
        {"plain", 1000, 2500, 1500},
        {"across_the_wrap", 0xFFFFFF00u, 0x00000100u, 512},
        {"just_before_the_wrap", 0xFFFFFFFFu, 0, 1},
        {"a_full_turn_less_one", 1, 0, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QXOsIntervalWatch watch;
        watch.BeginIntervalAt(c.start);
        EXPECT_EQ(watch.StartTime(), c.start);
        EXPECT_EQ(watch.ElapsedMillisecondsAt(c.now), c.elapsed);
    }
}

TEST(QXOsIntervalWatch, MeasuresFromConstructionAndRestart)
{
    QXOsIntervalWatch watch;
    uint32_t afterStart = QXOsGetTickCount();
    EXPECT_LE(static_cast<uint32_t>(afterStart - watch.StartTime()), 1000u);
    ASSERT_EQ(QXOsSleep(25), QXSTATUS_SUCCESS);
    EXPECT_GE(watch.ElapsedMilliseconds(), 25u);

    watch.BeginInterval();
    uint32_t restarted = watch.StartTime();
    // The 25 ms sleep lies between the two ticks, so a restart that kept the old start time would
    // fail here.
    EXPECT_GE(static_cast<uint32_t>(restarted - afterStart), 25u);
    EXPECT_LT(watch.ElapsedMilliseconds(), 25u + 1000u);
}

// The once-a-second pattern of the command loops: periodic work when more than 999 ms passed.
TEST(QXOsIntervalWatch, OnceASecondPattern)
{
    QXOsIntervalWatch watch;
    watch.BeginIntervalAt(0xFFFFFE00u);
    int periodic = 0;
    // 999 ms after a start is not yet due, 1000 ms is; the first interval spans the wrap.
    const uint32_t ticks[] = {0xFFFFFF00u, 0x000001E7u, 0x000001E8u, 0x000005CFu, 0x000005D0u};
    for (uint32_t now : ticks) {
        // Traced: 256 and 999 ms are not due, 1000 ms at 0x1E8 is and restarts the interval there.
        // From 0x1E8 the next ticks give 999 and then 1000 ms, so the work runs twice.
        if (watch.ElapsedMillisecondsAt(now) > 999) {
            ++periodic;
            watch.BeginIntervalAt(now);
        }
    }
    EXPECT_EQ(periodic, 2);
    EXPECT_EQ(watch.StartTime(), 0x000005D0u);
}

} // namespace
