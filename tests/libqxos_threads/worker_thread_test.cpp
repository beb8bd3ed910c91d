/*
 * Checks a worker thread from creation through running and stopping to termination and restart,
 * and then the create and join calls of the plain thread wrapper. Owner supplies the routine: it
 * reports Running and Stopping itself, while Terminated is expected once
 * WaitForTerminationAndDestroy has returned. The routine runs concurrently, so tests follow it
 * through atomics and the thread state, polled with Eventually. A started thread has to be joined
 * before its owner goes out of scope, because the routine uses the owner's members.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "libqxos/QXOsWorkerThread.h"
#include "libqxposix/QXPosixThread.h"
#include "support/LogCapture.h"

using quarnix::QXOsWorkerThread;
using quarnix::QXOsWorkerThreadState;

namespace {

using testsupport::LogCapture;

// Polls cond for up to five seconds; true as soon as it holds.
template <typename Cond>
bool Eventually(Cond cond)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The condition is tested before the deadline, so it is evaluated at least once and a
    // condition that already holds returns without sleeping.
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// An owner whose routine follows the usual worker pattern: mark running, loop until asked to
// stop (or until the unit of work fails), mark stopping with the status.
class Owner {
public:
    QXSTATUS Start() { return mThread.CreateThread<Owner, &Owner::ThreadRoutine>(this); }
    QXSTATUS Stop()
    {
        // The request has to come first: the join has no time limit, and a routine that does not
        // fail leaves its loop only when asked to.
        mThread.RequestTermination();
        return mThread.WaitForTerminationAndDestroy(-1);
    }

    QXOsWorkerThread mThread;
    std::atomic<int> mRounds{0};
    std::atomic<int> mRuns{0};
    // Rounds count from 1, so the default of -1 never matches and the routine does not fail.
    std::atomic<int> mFailAfterRounds{-1};
    std::atomic<bool> mSawTerminationAtStart{false};

private:
    void ThreadRoutine()
    {
        mThread.SetState(QXOsWorkerThreadState::Running, QXSTATUS_SUCCESS);
        mRuns++;
        // Noted before the loop, to reveal a request left over from an earlier run.
        mSawTerminationAtStart = mThread.IsTerminationRequested();
        QXSTATUS st = QXSTATUS_SUCCESS;
        while (!mThread.IsTerminationRequested()) {
            // Counted before the comparison: with mFailAfterRounds at 2, round 1 sleeps, round 2
            // fails, and mRounds stays at 2.
            const int round = ++mRounds;
            if (round == mFailAfterRounds) {
                st = QXSTATUS_WRITE_FILE_FAILED;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        mThread.SetState(QXOsWorkerThreadState::Stopping, st);
    }
};

} // namespace

TEST(QXOsWorkerThread, NewWorkerIsNotCreated)
{
    QXOsWorkerThread worker;
    EXPECT_EQ(QXOsWorkerThreadState::NotCreated, worker.ThreadState());
    EXPECT_EQ(QXSTATUS_SUCCESS, worker.ThreadStatusCode());
    EXPECT_FALSE(worker.IsTerminationRequested());
    EXPECT_FALSE(worker.IsThreadCreated());
}

TEST(QXOsWorkerThread, StoppingAWorkerThatNeverStartedSucceeds)
{
    QXOsWorkerThread worker;
    worker.RequestTermination();
    EXPECT_EQ(QXSTATUS_SUCCESS, worker.WaitForTerminationAndDestroy(-1));
    EXPECT_EQ(QXOsWorkerThreadState::Terminated, worker.ThreadState());
}

TEST(QXOsWorkerThread, RunsUntilTerminationIsRequested)
{
    Owner owner;
    ASSERT_EQ(QXSTATUS_SUCCESS, owner.Start());
    EXPECT_TRUE(owner.mThread.IsThreadCreated());
    ASSERT_TRUE(Eventually([&] { return owner.mRounds >= 3; }));
    EXPECT_EQ(QXOsWorkerThreadState::Running, owner.mThread.ThreadState());

    EXPECT_EQ(QXSTATUS_SUCCESS, owner.Stop());
    EXPECT_EQ(QXOsWorkerThreadState::Terminated, owner.mThread.ThreadState());
    EXPECT_EQ(QXSTATUS_SUCCESS, owner.mThread.ThreadStatusCode());
    EXPECT_FALSE(owner.mThread.IsThreadCreated());
}

TEST(QXOsWorkerThread, AFailingThreadReportsItsStatus)
{
    Owner owner;
    // Set before Start, so the routine cannot run past round 2 unnoticed.
    owner.mFailAfterRounds = 2;
    ASSERT_EQ(QXSTATUS_SUCCESS, owner.Start());
    // No termination was requested; the routine ends by itself, and its state stays at Stopping
    // until the join.
    ASSERT_TRUE(Eventually([&] { return owner.mThread.ThreadState() == QXOsWorkerThreadState::Stopping; }));
    EXPECT_EQ(QXSTATUS_WRITE_FILE_FAILED, owner.mThread.ThreadStatusCode());
    // Stop reports how the join went, not how the work went. The routine's own failure is kept in
    // ThreadStatusCode, also after the join.
    EXPECT_EQ(QXSTATUS_SUCCESS, owner.Stop());
    EXPECT_EQ(QXOsWorkerThreadState::Terminated, owner.mThread.ThreadState());
    EXPECT_EQ(QXSTATUS_WRITE_FILE_FAILED, owner.mThread.ThreadStatusCode());
}

TEST(QXOsWorkerThread, StartingTwiceIsRefusedAndLeavesTheThreadRunning)
{
    LogCapture log;
    Owner owner;
    ASSERT_EQ(QXSTATUS_SUCCESS, owner.Start());
    EXPECT_EQ(QXSTATUS_ALREADY_DONE, owner.Start());
    EXPECT_EQ(1u, log.Count("already created", QXERROR));
    // Gives the first thread time to count its run; a second routine started by mistake would
    // raise mRuns to 2.
    ASSERT_TRUE(Eventually([&] { return owner.mRounds >= 1; }));
    EXPECT_EQ(1, owner.mRuns);
    EXPECT_EQ(QXSTATUS_SUCCESS, owner.Stop());
}

TEST(QXOsWorkerThread, RestartAfterStopRunsWithAClearedRequest)
{
    Owner owner;
    ASSERT_EQ(QXSTATUS_SUCCESS, owner.Start());
    ASSERT_EQ(QXSTATUS_SUCCESS, owner.Stop());
    // The request outlives the stop; it is the next start that clears it.
    ASSERT_TRUE(owner.mThread.IsTerminationRequested());

    // mRounds is not reset between runs, so progress is measured from here: after 5 earlier
    // rounds, the check below waits for the 8th.
    const int roundsBefore = owner.mRounds;
    ASSERT_EQ(QXSTATUS_SUCCESS, owner.Start());
    EXPECT_FALSE(owner.mThread.IsTerminationRequested());
    ASSERT_TRUE(Eventually([&] { return owner.mRounds > roundsBefore + 2; }));
    EXPECT_FALSE(owner.mSawTerminationAtStart);
    EXPECT_EQ(2, owner.mRuns);
    EXPECT_EQ(QXSTATUS_SUCCESS, owner.Stop());
}

TEST(QXOsWorkerThread, FiniteJoinTimeoutIsReportedAndTheJoinWaitsAllTheSame)
{
    LogCapture log;
    Owner owner;
    ASSERT_EQ(QXSTATUS_SUCCESS, owner.Start());
    // Without the request the join below would never return, as the finite timeout does not end
    // it.
    owner.mThread.RequestTermination();
    EXPECT_EQ(QXSTATUS_SUCCESS, owner.mThread.WaitForTerminationAndDestroy(500));
    EXPECT_EQ(1u, log.Count("waitTimeout=500 is not supported on Posix", QXWARN));
    // The join returned only after the thread had ended.
    EXPECT_EQ(QXOsWorkerThreadState::Terminated, owner.mThread.ThreadState());
    EXPECT_FALSE(owner.mThread.IsThreadCreated());
}

TEST(QXPosixThread, CreateJoinAndResult)
{
    quarnix::QXPosixThread thread;
    static int value = 42;
    auto entry = [](void* arg) -> void* { return arg; };
    // The lambda captures nothing and so converts to a plain function pointer. It returns its
    // argument, which has to come back through the join as the same address.
    ASSERT_EQ(QXSTATUS_SUCCESS, thread.CreateThread(entry, &value, nullptr));
    EXPECT_TRUE(thread.IsCreated());
    void* result = nullptr;
    ASSERT_EQ(QXSTATUS_SUCCESS, thread.JoinAndDestroy(-1, &result));
    EXPECT_EQ(&value, result);
    EXPECT_FALSE(thread.IsCreated());
    // Without a thread the join succeeds at once.
    EXPECT_EQ(QXSTATUS_SUCCESS, thread.JoinAndDestroy(-1, nullptr));
}

TEST(QXPosixThread, SecondCreateIsRefused)
{
    LogCapture log;
    quarnix::QXPosixThread thread;
    std::atomic<bool> release{false};
    auto entry = [](void* arg) -> void* {
        auto* flag = static_cast<std::atomic<bool>*>(arg);
        // Keeps the first thread alive, so that the second create surely meets a running one.
        while (!flag->load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return nullptr;
    };
    ASSERT_EQ(QXSTATUS_SUCCESS, thread.CreateThread(entry, &release, nullptr));
    EXPECT_EQ(QXSTATUS_ALREADY_DONE, thread.CreateThread(entry, &release, nullptr));
    EXPECT_EQ(1u, log.Count("already created", QXERROR));
    // Has to precede the join, which otherwise waits for a thread that never ends.
    release = true;
    EXPECT_EQ(QXSTATUS_SUCCESS, thread.JoinAndDestroy(-1, nullptr));
}

TEST(QXPosixThread, FailingJoinIsReportedWithTheErrorNumber)
{
    LogCapture log;
    // A thread that joins itself: pthread_join refuses with EDEADLK.
    struct SelfJoin {
        quarnix::QXPosixThread thread;
        std::atomic<bool> started{false};
        QXSTATUS joinStatus = QXSTATUS_SUCCESS;
    } self;
    auto entry = [](void* arg) -> void* {
        auto* s = static_cast<SelfJoin*>(arg);
        // The routine may run before CreateThread has returned to the main thread. Waiting for the
        // flag makes sure the wrapper is fully set up before the thread joins through it.
        while (!s->started.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        s->joinStatus = s->thread.JoinAndDestroy(-1, nullptr);
        return nullptr;
    };
    ASSERT_EQ(QXSTATUS_SUCCESS, self.thread.CreateThread(entry, &self, nullptr));
    self.started = true;
    // The thread is still "created" after its failed self-join, so this join collects it.
    ASSERT_EQ(QXSTATUS_SUCCESS, self.thread.JoinAndDestroy(-1, nullptr));
    // A plain field, readable here because the successful join came after the thread's write.
    EXPECT_EQ(QXStatusFromErrno(EDEADLK), self.joinStatus);
    EXPECT_EQ(1u, log.Count("pthread_join failed, ret=" + std::to_string(EDEADLK), QXERROR));
}
