// Win32 mutex (a critical section, which is always recursive) and a scoped holder for it.
#pragma once

#include "libqxrt/qxstatus_codes.h"
#include "libqxtb/GenUtils/QXThreadAnnotations.h"

namespace quarnix {

class QX_CAPABILITY("mutex") QXWin32Mutex {
public:
    QXWin32Mutex() noexcept;
    ~QXWin32Mutex();
    QXWin32Mutex(const QXWin32Mutex&) = delete;
    QXWin32Mutex& operator=(const QXWin32Mutex&) = delete;

    // Marks the mutex created. A critical section is recursive either way; recursive only
    // documents what the caller relies on.
    [[nodiscard]] QXSTATUS CreateMutexObj(bool recursive);
    // Nobody may hold the mutex.
    void DestroyMutex() { mIsCreated = false; }
    bool IsCreated() const noexcept { return mIsCreated; }

    void AcquireMutex() QX_ACQUIRE();
    void ReleaseMutex() QX_RELEASE();

private:
    // Storage of a CRITICAL_SECTION (40 bytes on 64-bit Windows), so that callers need not
    // include <windows.h>; initialised with the object, so that it always locks.
    alignas(8) unsigned char mSection[64];
    bool mIsCreated = false;
};

class QX_SCOPED_CAPABILITY QXWin32AutoMutex {
public:
    explicit QXWin32AutoMutex(QXWin32Mutex& mutex) QX_ACQUIRE(mutex)
        : mMutex(mutex)
    {
        mMutex.AcquireMutex();
    }
    ~QXWin32AutoMutex() QX_RELEASE() { mMutex.ReleaseMutex(); }
    QXWin32AutoMutex(const QXWin32AutoMutex&) = delete;
    QXWin32AutoMutex& operator=(const QXWin32AutoMutex&) = delete;

private:
    QXWin32Mutex& mMutex;
};

} // namespace quarnix
