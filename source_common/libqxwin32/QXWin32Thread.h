// One Win32 thread: creation and a join that honours its time limit.
#pragma once

#include "libqxos/QXOsUtilities.h"
#include "libqxrt/qxstatus_codes.h"

namespace quarnix {

class QXWin32Thread {
public:
    QXWin32Thread() noexcept = default;
    // A thread that was never joined is left running: the owner must join before it goes away.
    ~QXWin32Thread();
    QXWin32Thread(const QXWin32Thread&) = delete;
    QXWin32Thread& operator=(const QXWin32Thread&) = delete;

    // Starts entry(arg) on a new thread; attributes are not used on Windows (pass null).
    // QXSTATUS_ALREADY_DONE while an unjoined thread exists.
    [[nodiscard]] QXSTATUS CreateThread(void* (*entry)(void*), void* arg, const void* attributes);
    // Waits for the thread to end, at most waitTimeout milliseconds (negative: no limit), and
    // stores its result in *result (result may be null). QXSTATUS_TIMEOUT when the thread is
    // still running: it stays created and may be joined again. Succeeds at once when there is
    // no thread.
    [[nodiscard]] QXSTATUS JoinAndDestroy(QXTimeoutInterval waitTimeout, void** result);

    // True from a successful CreateThread to the successful join.
    bool IsCreated() const noexcept { return mHandle != nullptr; }

private:
    struct Start {
        void* (*mEntry)(void*);
        void* mArg;
        void* mResult;
    };
    static unsigned __stdcall Trampoline(void* start);

    void* mHandle = nullptr; // HANDLE of the thread
    Start mStart{};
};

} // namespace quarnix
