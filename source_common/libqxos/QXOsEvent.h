// Events of the OS layer over the platform event.
#pragma once

#include "libqxos/QXOsUtilities.h"
#include "libqxposix/QXPosixEvent.h"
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

// Stays signalled until reset and releases every waiter.
class QXOsManualResetEvent : public QXOsEventT<QXPosixEvent> {
public:
    QXOsManualResetEvent() noexcept
        : QXOsEventT<QXPosixEvent>(true)
    { }
};

} // namespace quarnix
