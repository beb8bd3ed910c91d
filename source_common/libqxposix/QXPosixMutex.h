// pthread mutex, default or recursive, and a scoped holder for it.
#pragma once

#include <pthread.h>

#include "libqxrt/qxstatus_codes.h"
#include "libqxtb/GenUtils/QXThreadAnnotations.h"

namespace quarnix {

class QX_CAPABILITY("mutex") QXPosixMutex {
public:
    QXPosixMutex() noexcept = default;
    ~QXPosixMutex() { DestroyMutex(); }
    QXPosixMutex(const QXPosixMutex&) = delete;
    QXPosixMutex& operator=(const QXPosixMutex&) = delete;

    // Creates the mutex (destroying one created before); recursive lets the holder lock it again.
    [[nodiscard]] QXSTATUS CreateMutexObj(bool recursive);
    // Destroys a created mutex. Nobody may hold it.
    void DestroyMutex();
    bool IsCreated() const noexcept { return mIsCreated; }

    // Failures are logged; the caller goes on as if the call had succeeded.
    void AcquireMutex() QX_ACQUIRE();
    void ReleaseMutex() QX_RELEASE();

    // For a condition wait, which releases and retakes the mutex.
    pthread_mutex_t* NativeMutex() noexcept { return &mMutex; }

private:
    // Statically initialised, so that a mutex whose creation failed still locks as a default one.
    pthread_mutex_t mMutex = PTHREAD_MUTEX_INITIALIZER;
    bool mIsCreated = false;
};

class QX_SCOPED_CAPABILITY QXPosixAutoMutex {
public:
    explicit QXPosixAutoMutex(QXPosixMutex& mutex) QX_ACQUIRE(mutex)
        : mMutex(mutex)
    {
        mMutex.AcquireMutex();
    }
    ~QXPosixAutoMutex() QX_RELEASE() { mMutex.ReleaseMutex(); }
    QXPosixAutoMutex(const QXPosixAutoMutex&) = delete;
    QXPosixAutoMutex& operator=(const QXPosixAutoMutex&) = delete;

private:
    QXPosixMutex& mMutex;
};

} // namespace quarnix
