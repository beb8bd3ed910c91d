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

namespace {

// Our locks are held for a list operation or a few counters. A waiter that tries a little
// longer before it sleeps gets the lock in most cases, and the holder's unlock then has no
// sleeper to wake: a system call and, on a virtual machine, an interrupt to another processor,
// each time the two sides meet. About a microsecond of trying, as adaptive mutexes do.
constexpr int cSpinTries = 100;

inline void SpinPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace

void QXPosixMutex::AcquireMutex()
{
    for (int i = 0; i < cSpinTries; ++i) {
        if (pthread_mutex_trylock(&mMutex) == 0) {
            return;
        }
        SpinPause();
    }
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
