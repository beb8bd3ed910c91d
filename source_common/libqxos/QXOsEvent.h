// Events of the OS layer over the platform event.
#pragma once

#include "libqxos/QXOsUtilities.h"
#ifdef _WIN32
#include "libqxwin32/QXWin32Event.h"
#else
#include "libqxposix/QXPosixEvent.h"
#endif
#include "libqxrt/qxstatus_codes.h"

namespace quarnix {

template <typename PlatformEvent>
class QXOsEventT {
public:
    explicit QXOsEventT(bool isManualResetType) noexcept
        : mEvent(isManualResetType)
    { }
    QXOsEventT(const QXOsEventT&) = delete;
    QXOsEventT& operator=(const QXOsEventT&) = delete;

    [[nodiscard]] QXSTATUS CreateEventObj() { return mEvent.CreateEventObj(); }
    void DestroyEvent() { mEvent.DestroyEvent(); }
    bool IsCreated() const noexcept { return mEvent.IsCreated(); }
    [[nodiscard]] QXSTATUS SetEvent() { return mEvent.SetEvent(); }
    [[nodiscard]] QXSTATUS ResetEvent() { return mEvent.ResetEvent(); }
    // Negative timeout: no limit; otherwise QXSTATUS_TIMEOUT after that many milliseconds.
    [[nodiscard]] QXSTATUS WaitForEvent(QXTimeoutInterval timeout) { return mEvent.WaitForEvent(timeout); }

private:
    PlatformEvent mEvent;
};

#ifdef _WIN32
using QXOsPlatformEvent = QXWin32Event;
#else
using QXOsPlatformEvent = QXPosixEvent;
#endif

// Stays signalled until reset and releases every waiter.
class QXOsManualResetEvent : public QXOsEventT<QXOsPlatformEvent> {
public:
    QXOsManualResetEvent() noexcept
        : QXOsEventT<QXOsPlatformEvent>(true)
    { }
};

} // namespace quarnix
