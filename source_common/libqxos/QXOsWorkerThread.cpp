/*
 * Holds the owner's side of a worker's life: it prepares the shared atomics, starts the thread,
 * and marks it terminated after the join.
 */
#include "libqxos/QXOsWorkerThread.h"

#include "libqxtb/QXLogging.h"

namespace quarnix {

QXSTATUS QXOsWorkerThread::CreateThreadImpl(void* (*entry)(void*), void* owner)
{
    if (mThread.IsValid()) {
        QXLOG_FN(logger::Global, QXERROR, "already created");
        return QXSTATUS_ALREADY_DONE;
    }
    // Reset before the thread exists, so that it cannot see a request left over from its predecessor.
    SetState(QXOsWorkerThreadState::Creating, QXSTATUS_SUCCESS);
    // Relaxed order is enough, because starting the thread makes earlier writes visible to it.
    mIsTerminationRequested.store(false, std::memory_order_relaxed);
    const QXSTATUS st = mThread.CreateThread(entry, owner);
    if (st != QXSTATUS_SUCCESS) {
        SetState(QXOsWorkerThreadState::NotCreated, QXSTATUS_SUCCESS);
        return st;
    }
    return QXSTATUS_SUCCESS;
}

QXSTATUS QXOsWorkerThread::WaitForTerminationAndDestroy(QXTimeoutInterval timeout)
{
    const QXSTATUS st = mThread.JoinAndDestroy(timeout);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    // Stores the state alone instead of calling SetState(), so the status the thread last reported
    // can still be read after the join.
    mThreadState.store(QXOsWorkerThreadState::Terminated, std::memory_order_release);
    return QXSTATUS_SUCCESS;
}

} // namespace quarnix
