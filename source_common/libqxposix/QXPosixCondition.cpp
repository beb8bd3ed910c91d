/*
 * Wraps a pthread condition variable, turning pthread error numbers into statuses and logging
 * them, except for an expired deadline. mIsCreated records a successful init and decides whether
 * destruction has work to do; the signal and wait calls do not check it. Each wait returns after
 * one wake-up, so callers hold the mutex and loop over their own state.
 */
#include "libqxposix/QXPosixCondition.h"

#include <cerrno>

#include "libqxtb/QXLogging.h"

namespace quarnix {

QXSTATUS QXPosixCondition::CreateCondition()
{
    (void)DestroyCondition(); // a failure is logged; the new condition does not depend on the old one
    // pthread calls return the error number instead of setting errno, so err is what gets logged
    // and converted.
    const int err = pthread_cond_init(&mCond, nullptr);
    if (err != 0) {
        QXLOG_FN(logger::Global, QXERROR, "pthread_cond_init failed, err={}", err);
        return QXStatusFromErrno(err);
    }
    mIsCreated = true;
    return QXSTATUS_SUCCESS;
}

QXSTATUS QXPosixCondition::DestroyCondition()
{
    if (!mIsCreated) {
        return QXSTATUS_SUCCESS;
    }
    // Cleared before the outcome is known: even after a failed destroy, a second call does
    // nothing.
    mIsCreated = false;
    const int err = pthread_cond_destroy(&mCond);
    mCond = PTHREAD_COND_INITIALIZER;
    if (err != 0) {
        QXLOG_FN(logger::Global, QXERROR, "pthread_cond_destroy failed, err={}", err);
        return QXStatusFromErrno(err);
    }
    return QXSTATUS_SUCCESS;
}

// A signal is not stored: with no thread waiting it has no effect. Callers must therefore record
// the change in the guarded state before signalling.
QXSTATUS QXPosixCondition::SignalCondition()
{
    const int err = pthread_cond_signal(&mCond);
    if (err != 0) {
        QXLOG_FN(logger::Global, QXERROR, "pthread_cond_signal failed, err={}", err);
        return QXStatusFromErrno(err);
    }
    return QXSTATUS_SUCCESS;
}

QXSTATUS QXPosixCondition::BroadcastCondition()
{
    const int err = pthread_cond_broadcast(&mCond);
    if (err != 0) {
        QXLOG_FN(logger::Global, QXERROR, "pthread_cond_broadcast failed, err={}", err);
        return QXStatusFromErrno(err);
    }
    return QXSTATUS_SUCCESS;
}

QXSTATUS QXPosixCondition::WaitForConditionInfinite(QXPosixMutex& mutex)
{
    const int err = pthread_cond_wait(&mCond, mutex.NativeMutex());
    if (err != 0) {
        QXLOG_FN(logger::Global, QXERROR, "pthread_cond_wait failed, err={}", err);
        return QXStatusFromErrno(err);
    }
    return QXSTATUS_SUCCESS;
}

QXSTATUS QXPosixCondition::WaitForConditionUntil(QXPosixMutex& mutex, const timespec& deadline)
{
    // The clock is given per wait, so the condition keeps its default attributes.
    const int err = pthread_cond_clockwait(&mCond, mutex.NativeMutex(), CLOCK_MONOTONIC, &deadline);
    // An expired deadline is an ordinary outcome, so it is not logged. The mutex is held again on
    // this path too.
    if (err == ETIMEDOUT) {
        return QXSTATUS_TIMEOUT;
    }
    if (err != 0) {
        QXLOG_FN(logger::Global, QXERROR, "pthread_cond_clockwait failed, err={}", err);
        return QXStatusFromErrno(err);
    }
    return QXSTATUS_SUCCESS;
}

} // namespace quarnix
