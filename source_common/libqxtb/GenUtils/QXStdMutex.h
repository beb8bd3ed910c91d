// std::mutex as a lock that clang's -Wthread-safety can follow. The standard library's own
// mutex and lock_guard carry no annotations, so fields guarded by one could not say so.
#pragma once

#include <mutex>

#include "libqxtb/GenUtils/QXThreadAnnotations.h"

namespace quarnix {

class QX_CAPABILITY("mutex") QXStdMutex {
public:
    QXStdMutex() = default;
    QXStdMutex(const QXStdMutex&) = delete;
    QXStdMutex& operator=(const QXStdMutex&) = delete;

    // Lockable, so the standard's lock helpers still work with it.
    void lock() QX_ACQUIRE() { mMutex.lock(); }
    void unlock() QX_RELEASE() { mMutex.unlock(); }

private:
    std::mutex mMutex;
};

// Holds a QXStdMutex from construction to destruction.
class QX_SCOPED_CAPABILITY QXStdLock {
public:
    explicit QXStdLock(QXStdMutex& mutex) QX_ACQUIRE(mutex)
        : mMutex(mutex)
    {
        mMutex.lock();
    }
    ~QXStdLock() QX_RELEASE() { mMutex.unlock(); }
    QXStdLock(const QXStdLock&) = delete;
    QXStdLock& operator=(const QXStdLock&) = delete;

private:
    QXStdMutex& mMutex;
};

} // namespace quarnix
