// One pthread: creation and a blocking join.
#pragma once

#include <pthread.h>

#include "libqxos/QXOsUtilities.h"
#include "libqxrt/qxstatus_codes.h"

namespace quarnix {

class QXPosixThread {
public:
    QXPosixThread() noexcept = default;
    // A thread that was never joined is left running: the owner must join before it goes away.
    ~QXPosixThread() = default;
    QXPosixThread(const QXPosixThread&) = delete;
    QXPosixThread& operator=(const QXPosixThread&) = delete;

    // Starts entry(arg) on a new thread; attr may be null for default attributes.
    // QXSTATUS_ALREADY_DONE while an unjoined thread exists.
    [[nodiscard]] QXSTATUS CreateThread(void* (*entry)(void*), void* arg, const pthread_attr_t* attr);
    // Waits for the thread to end and stores its result in *result (result may be null).
    // POSIX has no timed join: a non-negative waitTimeout is reported and the wait is unlimited.
    // Succeeds at once when there is no thread.
    [[nodiscard]] QXSTATUS JoinAndDestroy(QXTimeoutInterval waitTimeout, void** result);

    // True from a successful CreateThread to the successful join.
    bool IsCreated() const noexcept { return mIsCreated; }

private:
    pthread_t mThread{};
    bool mIsCreated = false;
};

} // namespace quarnix
