/*
 * Runs an entry function on a Win32 thread and hands its result back through the join. The start
 * record is a member passed to the thread by pointer, so the object must outlive the thread's run.
 * A non-null handle marks an unjoined thread; a successful join clears it, after which the object
 * can start another.
 */
#include "libqxwin32/QXWin32Thread.h"

#include <process.h>
#include <windows.h>

#include <cerrno>

#include "libqxtb/QXLogging.h"
#include "libqxwin32/QXWin32Status.h"

namespace quarnix {

QXWin32Thread::~QXWin32Thread()
{
    // The handle goes; the thread (if still running) is not touched.
    if (mHandle != nullptr) {
        ::CloseHandle(mHandle);
    }
}

unsigned __stdcall QXWin32Thread::Trampoline(void* start)
{
    Start* s = static_cast<Start*>(start);
    // The Win32 exit code holds only 32 bits, so the pointer result is kept in the start record
    // instead.
    s->mResult = s->mEntry(s->mArg);
    return 0;
}

QXSTATUS QXWin32Thread::CreateThread(void* (*entry)(void*), void* arg, const void* /*attributes*/)
{
    if (mHandle != nullptr) {
        QXLOG_FN(logger::Global, QXERROR, "already created");
        return QXSTATUS_ALREADY_DONE;
    }
    mStart = Start{entry, arg, nullptr};
    // _beginthreadex, not CreateThread: the C runtime's per-thread state is set up and freed.
    const uintptr_t handle = ::_beginthreadex(nullptr, 0, &QXWin32Thread::Trampoline, &mStart, 0, nullptr);
    if (handle == 0) {
        // Saved before logging, which may change errno.
        const int err = errno;
        QXLOG_FN(logger::Global, QXERROR, "_beginthreadex failed, err={}", err);
        return QXStatusFromErrno(err);
    }
    mHandle = reinterpret_cast<void*>(handle);
    return QXSTATUS_SUCCESS;
}

QXSTATUS QXWin32Thread::JoinAndDestroy(QXTimeoutInterval waitTimeout, void** result)
{
    if (mHandle == nullptr) {
        return QXSTATUS_SUCCESS;
    }
    // INFINITE is the largest DWORD, so negative limits are mapped to it explicitly.
    const DWORD limit = waitTimeout < 0 ? INFINITE : static_cast<DWORD>(waitTimeout);
    const DWORD ret = ::WaitForSingleObject(mHandle, limit);
    if (ret == WAIT_TIMEOUT) {
        QXLOG_FN(logger::Global, QXWARN, "thread still running after {} ms", waitTimeout);
        // The handle and start record stay as they are, which is what allows a later join.
        return QXSTATUS_TIMEOUT;
    }
    if (ret != WAIT_OBJECT_0) {
        const DWORD err = ::GetLastError();
        QXLOG_FN(logger::Global, QXERROR, "WaitForSingleObject failed, err={}", err);
        return QXStatusFromWin32Error(err);
    }
    ::CloseHandle(mHandle);
    mHandle = nullptr;
    // Read only after the wait has succeeded, when the thread has finished writing it.
    if (result != nullptr) {
        *result = mStart.mResult;
    }
    return QXSTATUS_SUCCESS;
}

} // namespace quarnix
