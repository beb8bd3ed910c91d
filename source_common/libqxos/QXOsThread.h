// OS-neutral thread: a platform thread plus an entry point that runs a member function.
#pragma once

#include "libqxos/QXOsUtilities.h"
#ifdef _WIN32
#include "libqxwin32/QXWin32Thread.h"
#else
#include "libqxposix/QXPosixThread.h"
#endif
#include "libqxrt/qxstatus_codes.h"

namespace quarnix {

template <typename PlatformThread>
class QXOsThreadT {
public:
    QXOsThreadT() noexcept = default;
    QXOsThreadT(const QXOsThreadT&) = delete;
    QXOsThreadT& operator=(const QXOsThreadT&) = delete;

    // True while a thread exists that has not been joined.
    bool IsValid() const noexcept { return mThread.IsCreated(); }
    // Starts entry(arg) with default attributes.
    [[nodiscard]] QXSTATUS CreateThread(void* (*entry)(void*), void* arg)
    {
        return mThread.CreateThread(entry, arg, nullptr);
    }
    // Waits for the thread to end; see the platform class for what the timeout can do.
    [[nodiscard]] QXSTATUS JoinAndDestroy(QXTimeoutInterval timeout)
    {
        return mThread.JoinAndDestroy(timeout, nullptr);
    }

    // Thread entry that runs (owner->*Routine)() with the owner as its argument.
    template <typename T, auto Routine>
    static void* ThreadEntryPointForMember_static(void* owner)
    {
        (static_cast<T*>(owner)->*Routine)();
        return nullptr;
    }

private:
    PlatformThread mThread;
};

// The platform's thread behind one name; only the Windows one honours a join's time limit.
#ifdef _WIN32
using QXOsThread = QXOsThreadT<QXWin32Thread>;
#else
using QXOsThread = QXOsThreadT<QXPosixThread>;
#endif

} // namespace quarnix
