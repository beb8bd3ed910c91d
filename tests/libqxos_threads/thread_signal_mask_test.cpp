/*
 * Checks that a thread started through QXPosixThread has SIGINT and SIGTERM blocked but SIGUSR1
 * open, and that the creating thread's mask for the two stop signals is unchanged afterwards.
 */
#include "libqxposix/QXPosixThread.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Each default is the opposite of what the test expects, so a routine that never ran fails it.
struct MaskSeen {
    bool sigintBlocked = false;
    bool sigtermBlocked = false;
    bool sigusr1Blocked = true;
};

void* RecordMask(void* arg)
{
    auto* seen = static_cast<MaskSeen*>(arg);
    sigset_t mask;
    // With a null new set the call only reads the mask.
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    seen->sigintBlocked = sigismember(&mask, SIGINT) == 1;
    seen->sigtermBlocked = sigismember(&mask, SIGTERM) == 1;
    seen->sigusr1Blocked = sigismember(&mask, SIGUSR1) == 1;
    return nullptr;
}

// Stop signals must reach the main thread's handler, never interrupt a worker's waits.
TEST(PosixThread, WorkersBlockStopSignalsAndCallerMaskIsKept)
{
    sigset_t before;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);

    MaskSeen seen;
    quarnix::QXPosixThread thread;
    ASSERT_EQ(thread.CreateThread(&RecordMask, &seen, nullptr), QXSTATUS_SUCCESS);
    // The join makes it valid to read seen, which has no lock.
    ASSERT_EQ(thread.JoinAndDestroy(-1, nullptr), QXSTATUS_SUCCESS);

    EXPECT_TRUE(seen.sigintBlocked);
    EXPECT_TRUE(seen.sigtermBlocked);
    EXPECT_FALSE(seen.sigusr1Blocked);

    sigset_t after;
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    EXPECT_EQ(sigismember(&after, SIGINT), sigismember(&before, SIGINT));
    EXPECT_EQ(sigismember(&after, SIGTERM), sigismember(&before, SIGTERM));
}

} // namespace
