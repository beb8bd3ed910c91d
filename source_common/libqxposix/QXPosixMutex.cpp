/*
 * Wraps a pthread mutex whose kind, recursive or plain, is chosen at creation. mIsCreated is set
 * only after a successful init and tells destruction whether there is anything to destroy. Locking
 * and unlocking do not check it, and they log a failure without returning it, so callers cannot
 * tell that a lock was not taken.
 */
#include "libqxposix/QXPosixMutex.h"

#include "libqxtb/QXLogging.h"

namespace quarnix {

QXSTATUS QXPosixMutex::CreateMutexObj(bool recursive)
{
    DestroyMutex();
    int err = 0;
    if (recursive) {
        pthread_mutexattr_t attr;
        err = pthread_mutexattr_init(&attr);
        if (err != 0) {
            QXLOG_FN(logger::Global, QXERROR, "pthread_mutexattr_init failed, err={}", err);
            return QXStatusFromErrno(err);
        }
        err = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        if (err != 0) {
            QXLOG_FN(logger::Global, QXERROR, "pthread_mutexattr_settype failed, err={}", err);
        } else {
            err = pthread_mutex_init(&mMutex, &attr);
            if (err != 0) {
                QXLOG_FN(logger::Global, QXERROR, "pthread_mutex_init failed, err={}", err);
            }
        }
        // Runs whether the two calls above succeeded or not, and leaves err as they set it. An
        // initialized mutex no longer depends on its attributes.
        pthread_mutexattr_destroy(&attr);
    } else {
        err = pthread_mutex_init(&mMutex, nullptr);
        if (err != 0) {
            QXLOG_FN(logger::Global, QXERROR, "pthread_mutex_init failed, err={}", err);
        }
    }
    if (err != 0) {
        return QXStatusFromErrno(err);
    }
    mIsCreated = true;
    return QXSTATUS_SUCCESS;
}

void QXPosixMutex::DestroyMutex()
{
    if (!mIsCreated) {
        return;
    }
    const int err = pthread_mutex_destroy(&mMutex);
    if (err != 0) {
        QXLOG_FN(logger::Global, QXERROR, "pthread_mutex_destroy failed, err={}", err);
    }
    mIsCreated = false;
    // Back to the state of a new object, ready for another CreateMutexObj.
    mMutex = PTHREAD_MUTEX_INITIALIZER;
}

void QXPosixMutex::AcquireMutex()
{
    // Only a recursive mutex may be locked again by its holder, and each lock then needs its own
    // release.
    const int err = pthread_mutex_lock(&mMutex);
    if (err != 0) {
        QXLOG_FN(logger::Global, QXERROR, "pthread_mutex_lock failed, err={}", err);
    }
}

void QXPosixMutex::ReleaseMutex()
{
    const int err = pthread_mutex_unlock(&mMutex);
    if (err != 0) {
        QXLOG_FN(logger::Global, QXERROR, "pthread_mutex_unlock failed, err={}", err);
    }
}

} // namespace quarnix
