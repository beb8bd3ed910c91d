// Recursive mutex of the OS layer. Also a lock policy (AcquireLock/ReleaseLock), so it can
// guard a pool or a queue directly.
//
// The mutex is recursive so that functions of an owner that already hold it may call each
// other. Put the fields it guards right next to it and mark them QX_GUARDED_BY.
#pragma once

#ifdef _WIN32
#include "libqxwin32/QXWin32Mutex.h"
#else
#include "libqxposix/QXPosixMutex.h"
#endif
#include "libqxrt/qxstatus_codes.h"
#include "libqxtb/GenUtils/QXThreadAnnotations.h"

namespace quarnix {

#ifdef _WIN32
using QXOsPlatformMutex = QXWin32Mutex;
#else
using QXOsPlatformMutex = QXPosixMutex;
#endif

class QX_CAPABILITY("mutex") QXOsThreadMutex {
public:
    QXOsThreadMutex() noexcept = default;
    QXOsThreadMutex(const QXOsThreadMutex&) = delete;
    QXOsThreadMutex& operator=(const QXOsThreadMutex&) = delete;

    // Creates the recursive mutex (destroying one created before).
    [[nodiscard]] QXSTATUS CreateMutexObj() { return mMutex.CreateMutexObj(true); }
    void DestroyMutexObj() { mMutex.DestroyMutex(); }
    bool IsCreated() const noexcept { return mMutex.IsCreated(); }

    // Failures are logged; the caller goes on.
    void EnterMutex() QX_ACQUIRE() { mMutex.AcquireMutex(); }
    void LeaveMutex() QX_RELEASE() { mMutex.ReleaseMutex(); }
    void AcquireLock() QX_ACQUIRE() { mMutex.AcquireMutex(); }
    void ReleaseLock() QX_RELEASE() { mMutex.ReleaseMutex(); }

private:
    QXOsPlatformMutex mMutex;
};

// A QXOsThreadMutex that is created with the object; a failure is logged as fatal, and the
// mutex then still works, but as a non-recursive default mutex.
class QXOsThreadMutexAutoCreate : public QXOsThreadMutex {
public:
    QXOsThreadMutexAutoCreate();
};

} // namespace quarnix
