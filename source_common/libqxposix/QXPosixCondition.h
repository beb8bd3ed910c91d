// pthread condition variable. Waits take the QXPosixMutex that guards the waited-for state.
#pragma once

#include <pthread.h>
#include <time.h>

#include "libqxposix/QXPosixMutex.h"
#include "libqxrt/qxstatus_codes.h"
#include "libqxtb/GenUtils/QXThreadAnnotations.h"

namespace quarnix {

class QXPosixCondition {
public:
    QXPosixCondition() noexcept = default;
    ~QXPosixCondition() { (void)DestroyCondition(); } // a failure is logged; nobody is left to tell
    QXPosixCondition(const QXPosixCondition&) = delete;
    QXPosixCondition& operator=(const QXPosixCondition&) = delete;

    // Creates the condition with default attributes. Each call below returns the errno status of
    // a failing pthread call after logging it.
    [[nodiscard]] QXSTATUS CreateCondition();
    // Destroys a created condition; nobody may wait on it.
    [[nodiscard]] QXSTATUS DestroyCondition();
    bool IsCreated() const noexcept { return mIsCreated; }

    [[nodiscard]] QXSTATUS SignalCondition();
    [[nodiscard]] QXSTATUS BroadcastCondition();
    // Releases mutex, sleeps until signalled (or spuriously woken) and retakes mutex.
    [[nodiscard]] QXSTATUS WaitForConditionInfinite(QXPosixMutex& mutex) QX_REQUIRES(mutex);
    // As above, but gives up with QXSTATUS_TIMEOUT at deadline on the monotonic clock.
    [[nodiscard]] QXSTATUS WaitForConditionUntil(QXPosixMutex& mutex, const timespec& deadline) QX_REQUIRES(mutex);

private:
    pthread_cond_t mCond = PTHREAD_COND_INITIALIZER;
    bool mIsCreated = false;
};

} // namespace quarnix
