/*
 * Builds a waitable event from a flag guarded by a mutex, with a condition to announce changes.
 * Setting raises the flag and wakes waiters; a wait tests the flag before it sleeps, so an event
 * set earlier is seen at once. A successful wait then lowers the flag on an auto-reset event.
 * Creation must come first, as the other operations check mIsCreated.
 */
#include "libqxposix/QXPosixEvent.h"

#include <time.h>

#include <cerrno>

#include "libqxtb/QXLogging.h"

namespace quarnix {

QXSTATUS QXPosixEvent::CreateEventObj()
{
    DestroyEvent();
    QXSTATUS st = mCondition.CreateCondition();
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    // Non-recursive, because a condition wait releases one lock level: a recursive mutex locked
    // twice would stay locked during the sleep, and no thread could set the event.
    st = mMutex.CreateMutexObj(false);
    if (st != QXSTATUS_SUCCESS) {
        (void)mCondition.DestroyCondition(); // a failure is logged; the mutex's failure is the answer
        return st;
    }
    {
        QXPosixAutoMutex lock(mMutex);
        mIsSignaled = false;
    }
    // Set last, so a failure above leaves the event marked as not created.
    mIsCreated = true;
    return QXSTATUS_SUCCESS;
}

void QXPosixEvent::DestroyEvent()
{
    if (!mIsCreated) {
        return;
    }
    {
        // This lock must end with its block, since a mutex may not be destroyed while locked.
        QXPosixAutoMutex lock(mMutex);
        mIsSignaled = false;
    }
    mMutex.DestroyMutex();
    (void)mCondition.DestroyCondition(); // a failure is logged; nobody is left to tell
    mIsCreated = false;
}

bool QXPosixEvent::CheckCreated() const
{
    if (!mIsCreated) {
        QXLOG_FN(logger::Global, QXERROR, "event not created");
    }
    return mIsCreated;
}

QXSTATUS QXPosixEvent::SetEvent()
{
    if (!CheckCreated()) {
        return QXSTATUS_NOT_INITIALIZED;
    }
    QXPosixAutoMutex lock(mMutex);
    // Changed under the mutex, so a waiter cannot find the flag false and then miss the wake-up
    // before it falls asleep.
    mIsSignaled = true;
    // A manual-reset flag stays up for all waiters, so all are woken. An auto-reset flag serves
    // one waiter, and two sets before any wait still release only one, because the flag does not
    // count.
    if (mIsManualResetType) {
        const QXSTATUS st = mCondition.BroadcastCondition();
        if (st != QXSTATUS_SUCCESS) {
            QXLOG_FN(logger::Global, QXERROR, "BroadcastCondition failed, st={}", qxfmt::AsStatus(st));
        }
        return st;
    }
    const QXSTATUS st = mCondition.SignalCondition();
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(logger::Global, QXERROR, "SignalCondition failed, st={}", qxfmt::AsStatus(st));
    }
    return st;
}

QXSTATUS QXPosixEvent::ResetEvent()
{
    if (!CheckCreated()) {
        return QXSTATUS_NOT_INITIALIZED;
    }
    QXPosixAutoMutex lock(mMutex);
    mIsSignaled = false;
    return QXSTATUS_SUCCESS;
}

QXSTATUS QXPosixEvent::WaitForEvent(QXTimeoutInterval timeout)
{
    if (timeout < 0) {
        return WaitForEventInfinite();
    }
    return WaitForEventTimed(timeout);
}

void QXPosixEvent::ConsumeSignal()
{
    if (!mIsManualResetType) {
        mIsSignaled = false;
    }
}

QXSTATUS QXPosixEvent::WaitForEventInfinite()
{
    if (!CheckCreated()) {
        return QXSTATUS_NOT_INITIALIZED;
    }
    QXPosixAutoMutex lock(mMutex);
    // The loop absorbs spurious wake-ups and signals consumed by another waiter.
    while (!mIsSignaled) {
        const QXSTATUS st = mCondition.WaitForConditionInfinite(mMutex);
        if (st != QXSTATUS_SUCCESS) {
            QXLOG_FN(logger::Global, QXERROR, "WaitForConditionInfinite failed, st={}", qxfmt::AsStatus(st));
            return st;
        }
    }
    ConsumeSignal();
    return QXSTATUS_SUCCESS;
}

QXSTATUS QXPosixEvent::WaitForEventTimed(QXTimeoutInterval timeout)
{
    if (!CheckCreated()) {
        return QXSTATUS_NOT_INITIALIZED;
    }
    timespec deadline{};
    // The deadline is absolute and computed once, so spurious wake-ups do not lengthen the wait,
    // and time spent acquiring the mutex counts towards it.
    if (clock_gettime(CLOCK_MONOTONIC, &deadline) != 0) {
        const int err = errno;
        QXLOG_FN(logger::Global, QXERROR, "clock_gettime failed, err={}", err);
        return QXStatusFromErrno(err);
    }
    deadline.tv_sec += timeout / 1000;
    // For example, 2750 ms from 10 s and 400000000 ns gives 12 s and 1150000000 ns, which the
    // carry below turns into 13 s and 150000000 ns. Both parts are under one second, so one carry
    // is enough; pthread rejects a nanosecond field of a full second or more.
    deadline.tv_nsec += static_cast<long>(timeout % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    QXPosixAutoMutex lock(mMutex);
    while (!mIsSignaled) {
        const QXSTATUS st = mCondition.WaitForConditionUntil(mMutex, deadline);
        if (st == QXSTATUS_TIMEOUT) {
            // A signal that raced with the deadline still counts.
            if (!mIsSignaled) {
                return st;
            }
            // Leaves the loop instead of returning, so that the late signal is still consumed
            // below.
            break;
        }
        if (st != QXSTATUS_SUCCESS) {
            QXLOG_FN(logger::Global, QXERROR, "WaitForConditionUntil failed, st={}", qxfmt::AsStatus(st));
            return st;
        }
    }
    ConsumeSignal();
    return QXSTATUS_SUCCESS;
}

} // namespace quarnix
