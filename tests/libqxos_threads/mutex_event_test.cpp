/*
 * Checks that mutexes are recursive or not as asked, can be replaced, and report a wrong unlock,
 * and that manual and auto reset events keep or drop their signal as they should. The helpers lock
 * or unlock in ways the lock analysis would reject, which keeps its exemption off the test bodies.
 * Error paths are judged by the returned status and by the number of matching log lines, so the
 * LogCapture has to exist before the failing call. Tests with several threads join them before the
 * final counts are compared.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "libqxos/QXOsEvent.h"
#include "libqxos/QXOsThreadMutex.h"
#include "libqxposix/QXPosixEvent.h"
#include "libqxposix/QXPosixMutex.h"
#include "libqxtb/GenUtils/QXGenericLock.h"
#include "support/LogCapture.h"

using quarnix::QXOsManualResetEvent;
using quarnix::QXOsThreadMutexAutoCreate;
using quarnix::QXPosixEvent;
using quarnix::QXPosixMutex;

namespace {

using testsupport::LogCapture;

// Whether another lock of the mutex by its holder would succeed (recursive) or be refused. The
// lock analysis cannot follow a lock that may or may not have been taken.
int RelockByHolder(QXPosixMutex& mutex) QX_NO_THREAD_SAFETY_ANALYSIS
{
    // Take the lock first, so that the trylock below probes a mutex this same thread already
    // holds.
    mutex.AcquireMutex();
    // A second blocking lock would hang on a non-recursive mutex; trylock answers at once, with 0
    // if recursive and EBUSY if not.
    const int ret = pthread_mutex_trylock(mutex.NativeMutex());
    if (ret == 0) {
        // A recursive mutex counts its locks: two were taken, so this goes from 2 to 1 and the
        // release below to 0. After EBUSY nothing was added, and only the release below is due.
        mutex.ReleaseMutex();
    }
    mutex.ReleaseMutex();
    return ret;
}

// A wrong unlock on purpose, out of the lock analysis' sight.
void ReleaseUnheld(QXPosixMutex& mutex) QX_NO_THREAD_SAFETY_ANALYSIS
{
    mutex.ReleaseMutex();
}

// Locks the mutex twice in one thread; the lock analysis knows no recursive locks.
void LockTwiceByOneHolder(QXOsThreadMutexAutoCreate& mutex) QX_NO_THREAD_SAFETY_ANALYSIS
{
    // The guards unlock in reverse order, inner then outer. Were the mutex not recursive, the
    // second guard would block on its own thread and the test would hang.
    quarnix::QXAutoLockT<QXOsThreadMutexAutoCreate> outer(mutex);
    quarnix::QXAutoLockT<QXOsThreadMutexAutoCreate> inner(mutex); // the holder may lock again
}

} // namespace

TEST(QXPosixMutex, RecursiveAndDefaultMutexes)
{
    struct Case {
        const char* name;
        bool recursive;
        // Expected result of RelockByHolder: 0 when the holder gets the lock again, EBUSY when it
        // is refused.
        int relock;
    };
    const Case cases[] = {{"recursive", true, 0}, {"default", false, EBUSY}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QXPosixMutex mutex;
        EXPECT_FALSE(mutex.IsCreated());
        ASSERT_EQ(QXSTATUS_SUCCESS, mutex.CreateMutexObj(c.recursive));
        EXPECT_TRUE(mutex.IsCreated());
        EXPECT_EQ(c.relock, RelockByHolder(mutex));
        mutex.DestroyMutex();
        EXPECT_FALSE(mutex.IsCreated());
    }
}

TEST(QXPosixMutex, CreatingAgainReplacesTheOldMutex)
{
    QXPosixMutex mutex;
    ASSERT_EQ(QXSTATUS_SUCCESS, mutex.CreateMutexObj(true));
    // No DestroyMutex in between. Going from recursive to default and back shows that each
    // creation takes effect: a creation that kept the old mutex would give 0 where EBUSY is
    // expected, or the reverse.
    ASSERT_EQ(QXSTATUS_SUCCESS, mutex.CreateMutexObj(false));
    EXPECT_TRUE(mutex.IsCreated());
    EXPECT_EQ(EBUSY, RelockByHolder(mutex));
    ASSERT_EQ(QXSTATUS_SUCCESS, mutex.CreateMutexObj(true));
    EXPECT_EQ(0, RelockByHolder(mutex));
}

TEST(QXPosixMutex, FailingUnlockIsLoggedAndSurvived)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer stops the process at the deliberately wrong unlock";
#endif
    LogCapture log;
    QXPosixMutex mutex;
    // Recursive on purpose: POSIX defines the result of unlocking an unheld recursive mutex, but
    // leaves it undefined for a default one.
    ASSERT_EQ(QXSTATUS_SUCCESS, mutex.CreateMutexObj(true));
    ReleaseUnheld(mutex); // not held: a recursive mutex reports EPERM
    EXPECT_EQ(1u, log.Count("pthread_mutex_unlock failed, err=" + std::to_string(EPERM), QXERROR));
    // The failed unlock must not have upset the lock count; the mutex can still be taken twice and
    // released.
    EXPECT_EQ(0, RelockByHolder(mutex));
}

TEST(QXOsThreadMutex, AutoCreatedMutexIsRecursiveAndExcludesOtherThreads)
{
    QXOsThreadMutexAutoCreate mutex;
    ASSERT_TRUE(mutex.IsCreated());
    LockTwiceByOneHolder(mutex);

    // A plain long rather than an atomic, so the mutex alone protects it. If both threads got in
    // together, increments could be lost and the sum would miss 2 * 20000 = 40000.
    long counter = 0; // guarded by mutex
    auto work = [&] {
        for (int i = 0; i < 20000; i++) {
            mutex.EnterMutex();
            counter++;
            mutex.LeaveMutex();
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(40000, counter);
}

TEST(QXPosixEvent, OperationsOnAnEventThatWasNotCreatedFail)
{
    LogCapture log;
    QXPosixEvent event(true);
    EXPECT_EQ(QXSTATUS_NOT_INITIALIZED, event.SetEvent());
    EXPECT_EQ(QXSTATUS_NOT_INITIALIZED, event.ResetEvent());
    // An unlimited wait is the risky case: it has to be refused at once, because nothing could
    // ever end it.
    EXPECT_EQ(QXSTATUS_NOT_INITIALIZED, event.WaitForEvent(-1));
    EXPECT_EQ(QXSTATUS_NOT_INITIALIZED, event.WaitForEvent(0));
    // One log line for each of the four calls above.
    EXPECT_EQ(4u, log.Count("event not created", QXERROR));
}

TEST(QXPosixEvent, ManualAndAutoResetSemantics)
{
    struct Case {
        const char* name;
        bool manual;
        QXSTATUS secondWait; // a second wait after one SetEvent
    };
    // The signal of a manual event outlasts a wait, so the second wait succeeds; on an auto event
    // the first wait uses the signal up and the second times out.
    const Case cases[] = {{"manual", true, QXSTATUS_SUCCESS}, {"auto", false, QXSTATUS_TIMEOUT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QXPosixEvent event(c.manual);
        ASSERT_EQ(QXSTATUS_SUCCESS, event.CreateEventObj());
        EXPECT_EQ(QXSTATUS_TIMEOUT, event.WaitForEvent(0)); // created unsignalled
        ASSERT_EQ(QXSTATUS_SUCCESS, event.SetEvent());
        // An unlimited wait cannot hang here, since the event was set just before.
        EXPECT_EQ(QXSTATUS_SUCCESS, event.WaitForEvent(-1));
        EXPECT_EQ(c.secondWait, event.WaitForEvent(0));
        ASSERT_EQ(QXSTATUS_SUCCESS, event.SetEvent());
        // With the event set again, the reset has to clear it for both kinds, without any wait
        // having consumed it.
        ASSERT_EQ(QXSTATUS_SUCCESS, event.ResetEvent());
        EXPECT_EQ(QXSTATUS_TIMEOUT, event.WaitForEvent(0));

        // Re-creating drops the signal.
        ASSERT_EQ(QXSTATUS_SUCCESS, event.SetEvent());
        ASSERT_EQ(QXSTATUS_SUCCESS, event.CreateEventObj());
        EXPECT_EQ(QXSTATUS_TIMEOUT, event.WaitForEvent(0));
        event.DestroyEvent();
        EXPECT_FALSE(event.IsCreated());
    }
}

TEST(QXPosixEvent, TimedWaitGivesUpAfterItsTimeout)
{
    QXPosixEvent event(true);
    ASSERT_EQ(QXSTATUS_SUCCESS, event.CreateEventObj());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(QXSTATUS_TIMEOUT, event.WaitForEvent(50));
    // Only the lower bound is checked; a busy machine may wake the thread much later than 50 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST(QXPosixEvent, AutoResetEventReleasesOneWaiterPerSet)
{
    QXPosixEvent event(false);
    ASSERT_EQ(QXSTATUS_SUCCESS, event.CreateEventObj());
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; i++) {
        waiters.emplace_back([&] {
            // Bounded, so that a lost wake-up fails the test instead of hanging it.
            if (event.WaitForEvent(10000) == QXSTATUS_SUCCESS) {
                released++;
            }
        });
    }
    // Nobody needs to be waiting yet: the event stays set until one waiter takes the signal, so a
    // thread that starts late still finds it.
    ASSERT_EQ(QXSTATUS_SUCCESS, event.SetEvent());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The second set must come after the first signal was taken. Two sets in a row on an event
    // that is still set would count as one, and one waiter would run into its timeout.
    while (released < 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_EQ(QXSTATUS_SUCCESS, event.SetEvent());
    for (std::thread& t : waiters) {
        t.join();
    }
    EXPECT_EQ(2, released);
    // Both signals were consumed by their waiters.
    EXPECT_EQ(QXSTATUS_TIMEOUT, event.WaitForEvent(0));
}

TEST(QXOsManualResetEvent, SetReleasesEveryWaiter)
{
    QXOsManualResetEvent event;
    ASSERT_EQ(QXSTATUS_SUCCESS, event.CreateEventObj());
    std::atomic<int> waiting{0};
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; i++) {
        waiters.emplace_back([&] {
            // Counted just before the wait, so 4 means that all threads have arrived here, not
            // that all are blocked. A late one still passes, because the event stays set.
            waiting++;
            if (event.WaitForEvent(10000) == QXSTATUS_SUCCESS) {
                released++;
            }
        });
    }
    while (waiting < 4) {
        std::this_thread::yield();
    }
    ASSERT_EQ(QXSTATUS_SUCCESS, event.SetEvent());
    for (std::thread& t : waiters) {
        t.join();
    }
    EXPECT_EQ(4, released);
    EXPECT_EQ(QXSTATUS_SUCCESS, event.WaitForEvent(0)); // still set
}
