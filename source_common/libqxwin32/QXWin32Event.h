// Win32 event object, manual-reset or auto-reset.
//
// A manual-reset event stays signalled until ResetEvent() and releases every waiter; an
// auto-reset event releases one waiter and clears itself as that waiter returns.
#pragma once

#include "libqxos/QXOsUtilities.h"
#include "libqxrt/qxstatus_codes.h"

namespace quarnix {

class QXWin32Event {
public:
    explicit QXWin32Event(bool isManualResetType) noexcept
        : mIsManualResetType(isManualResetType)
    { }
    ~QXWin32Event() { DestroyEvent(); }
    QXWin32Event(const QXWin32Event&) = delete;
    QXWin32Event& operator=(const QXWin32Event&) = delete;

    // Creates the event (destroying an earlier one); the new event is not signalled.
    [[nodiscard]] QXSTATUS CreateEventObj();
    void DestroyEvent();
    bool IsCreated() const noexcept { return mHandle != nullptr; }

    // The operations below fail with QXSTATUS_NOT_INITIALIZED on an event that was not created.
    [[nodiscard]] QXSTATUS SetEvent();
    [[nodiscard]] QXSTATUS ResetEvent();
    // Negative timeout: no limit; otherwise QXSTATUS_TIMEOUT after that many milliseconds
    // (0 only tests the state).
    [[nodiscard]] QXSTATUS WaitForEvent(QXTimeoutInterval timeout);
    [[nodiscard]] QXSTATUS WaitForEventInfinite() { return WaitForEvent(QXTimeoutInfinite); }

private:
    bool CheckCreated() const;

    const bool mIsManualResetType;
    void* mHandle = nullptr; // HANDLE of the event
};

} // namespace quarnix
