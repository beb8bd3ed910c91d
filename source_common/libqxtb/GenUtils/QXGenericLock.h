// Lock policies for containers that may or may not be shared between threads.
//
// A lock policy is any class with AcquireLock() and ReleaseLock(). QXEmptyLock is the policy of
// structures that one thread owns, or whose owner already holds a lock of its own around them.
#pragma once

#include "libqxtb/GenUtils/QXThreadAnnotations.h"

namespace quarnix {

// The lock that does nothing. To the lock analysis it is a lock all the same, so that a
// container's fields say which policy guards them whatever policy it is given.
class QX_CAPABILITY("lock policy") QXEmptyLock {
public:
    void AcquireLock() noexcept QX_ACQUIRE() { }
    void ReleaseLock() noexcept QX_RELEASE() { }
};

// Holds a lock from construction to destruction.
template <typename Lock>
class QX_SCOPED_CAPABILITY QXAutoLockT {
public:
    explicit QXAutoLockT(Lock& lock) QX_ACQUIRE(lock)
        : mLock(lock)
    {
        mLock.AcquireLock();
    }
    ~QXAutoLockT() QX_RELEASE() { mLock.ReleaseLock(); }

    QXAutoLockT(const QXAutoLockT&) = delete;
    QXAutoLockT& operator=(const QXAutoLockT&) = delete;

private:
    Lock& mLock;
};

} // namespace quarnix
