// Event built from a mutex, a condition and a flag.
//
// A manual-reset event stays signalled until ResetEvent() and releases every waiter; an
// auto-reset event releases one waiter and clears itself as that waiter returns.
#pragma once

#include "libqxos/QXOsUtilities.h"
#include "libqxposix/QXPosixCondition.h"
#include "libqxposix/QXPosixMutex.h"
#include "libqxrt/qxstatus_codes.h"
#include "libqxtb/GenUtils/QXThreadAnnotations.h"

namespace quarnix {

class QXPosixEvent {
public:
    explicit QXPosixEvent(bool isManualResetType) noexcept
        : mIsManualResetType(isManualResetType)
    { }
    ~QXPosixEvent() { DestroyEvent(); }
    QXPosixEvent(const QXPosixEvent&) = delete;
    QXPosixEvent& operator=(const QXPosixEvent&) = delete;

    // Creates the system objects (destroying earlier ones); the new event is not signalled.
    // Creation and destruction belong to the owner while no other thread uses the event.
    [[nodiscard]] QXSTATUS CreateEventObj();
    void DestroyEvent();
    bool IsCreated() const noexcept { return mIsCreated; }

    // The operations below fail with QXSTATUS_NOT_INITIALIZED on an event that was not created.
    [[nodiscard]] QXSTATUS SetEvent();
    [[nodiscard]] QXSTATUS ResetEvent();
    // Waits until the event is signalled: a negative timeout waits without limit, otherwise
    // QXSTATUS_TIMEOUT after that many milliseconds (0 only tests the state).
    [[nodiscard]] QXSTATUS WaitForEvent(QXTimeoutInterval timeout);
    [[nodiscard]] QXSTATUS WaitForEventInfinite();

private:
    [[nodiscard]] QXSTATUS WaitForEventTimed(QXTimeoutInterval timeout);
    // After a successful wait, with mMutex held: an auto-reset event is consumed by its waiter.
    void ConsumeSignal() QX_REQUIRES(mMutex);
    bool CheckCreated() const;

    QXPosixMutex mMutex; // non-recursive; held only inside the operations of this class
    QXPosixCondition mCondition;
    const bool mIsManualResetType;
    bool mIsSignaled QX_GUARDED_BY(mMutex) = false;
    bool mIsCreated = false; // written only by CreateEventObj/DestroyEvent (see above)
};

} // namespace quarnix
