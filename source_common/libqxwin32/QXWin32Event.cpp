/*
 * Wraps a Win32 event handle and turns the outcome of each system call into a QXSTATUS. The handle
 * doubles as the created state: CreateEventObj sets it, DestroyEvent clears it, and setting,
 * resetting and waiting check it first. System failures are logged as well as returned.
 */
#include "libqxwin32/QXWin32Event.h"

#include <windows.h>

#include "libqxtb/QXLogging.h"
#include "libqxwin32/QXWin32Status.h"

namespace quarnix {

QXSTATUS QXWin32Event::CreateEventObj()
{
    // Closes the earlier handle first, so it does not leak; if creation then fails, the object is
    // left without an event.
    DestroyEvent();
    HANDLE handle = ::CreateEventW(nullptr, mIsManualResetType ? TRUE : FALSE, FALSE, nullptr);
    if (handle == nullptr) {
        // Read the error before logging, since calls made there may overwrite the thread's
        // last-error value.
        const DWORD err = ::GetLastError();
        QXLOG_FN(logger::Global, QXERROR, "CreateEvent failed, err={}", err);
        return QXStatusFromWin32Error(err);
    }
    mHandle = handle;
    return QXSTATUS_SUCCESS;
}

void QXWin32Event::DestroyEvent()
{
    if (mHandle != nullptr) {
        ::CloseHandle(mHandle);
        // Null makes a repeated call, such as the destructor's after an explicit destroy, do
        // nothing.
        mHandle = nullptr;
    }
}

bool QXWin32Event::CheckCreated() const
{
    if (mHandle == nullptr) {
        QXLOG_FN(logger::Global, QXERROR, "event not created");
        return false;
    }
    return true;
}

QXSTATUS QXWin32Event::SetEvent()
{
    if (!CheckCreated()) {
        return QXSTATUS_NOT_INITIALIZED;
    }
    // The leading :: selects the Win32 function; without it the name would find this method.
    if (!::SetEvent(mHandle)) {
        const DWORD err = ::GetLastError();
        QXLOG_FN(logger::Global, QXERROR, "SetEvent failed, err={}", err);
        return QXStatusFromWin32Error(err);
    }
    return QXSTATUS_SUCCESS;
}

QXSTATUS QXWin32Event::ResetEvent()
{
    if (!CheckCreated()) {
        return QXSTATUS_NOT_INITIALIZED;
    }
    if (!::ResetEvent(mHandle)) {
        const DWORD err = ::GetLastError();
        QXLOG_FN(logger::Global, QXERROR, "ResetEvent failed, err={}", err);
        return QXStatusFromWin32Error(err);
    }
    return QXSTATUS_SUCCESS;
}

QXSTATUS QXWin32Event::WaitForEvent(QXTimeoutInterval timeout)
{
    if (!CheckCreated()) {
        return QXSTATUS_NOT_INITIALIZED;
    }
    const DWORD limit = timeout < 0 ? INFINITE : static_cast<DWORD>(timeout);
    const DWORD ret = ::WaitForSingleObject(mHandle, limit);
    // For an auto-reset event, this successful wait has already cleared the signal.
    if (ret == WAIT_OBJECT_0) {
        return QXSTATUS_SUCCESS;
    }
    if (ret == WAIT_TIMEOUT) {
        return QXSTATUS_TIMEOUT;
    }
    const DWORD err = ::GetLastError();
    QXLOG_FN(logger::Global, QXERROR, "WaitForSingleObject failed, err={}", err);
    return QXStatusFromWin32Error(err);
}

} // namespace quarnix
