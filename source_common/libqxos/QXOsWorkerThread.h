// A worker thread that runs one member function of its owner, with the small state record
// that the owner and the thread share.
//
// Ownership: the owner embeds the worker, creates and joins it; the thread itself only calls
// SetState() and IsTerminationRequested(). State, status and the termination request cross
// threads without a lock, so they are atomics; the join is the final synchronisation before
// the owner tears down what the thread used.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "libqxos/QXOsThread.h"
#include "libqxos/QXOsUtilities.h"
#include "libqxrt/qxstatus_codes.h"

namespace quarnix {

enum class QXOsWorkerThreadState : uint32_t {
    NotCreated = 0,
    Creating = 1, // set by the owner in CreateThread
    Running = 2, // set by the thread as its first statement
    Stopping = 3, // set by the thread as its last statement
    Terminated = 4, // set by the owner after a successful join
};

class QXOsWorkerThread {
public:
    QXOsWorkerThread() noexcept = default;
    QXOsWorkerThread(const QXOsWorkerThread&) = delete;
    QXOsWorkerThread& operator=(const QXOsWorkerThread&) = delete;

    // Starts a thread that runs owner->Routine(). QXSTATUS_ALREADY_DONE while a thread exists
    // (it is left untouched); a failed start returns to NotCreated.
    template <typename T, auto Routine>
    [[nodiscard]] QXSTATUS CreateThread(T* owner)
    {
        static_assert(std::is_invocable_v<decltype(Routine), T*>,
                      "Routine must be a member function of T without arguments");
        return CreateThreadImpl(&QXOsThread::ThreadEntryPointForMember_static<T, Routine>, owner);
    }

    // Called by the thread: its state and the status it reports.
    void SetState(QXOsWorkerThreadState state, QXSTATUS status) noexcept
    {
        mThreadStatusCode.store(status, std::memory_order_relaxed);
        mThreadState.store(state, std::memory_order_release);
    }
    QXOsWorkerThreadState ThreadState() const noexcept { return mThreadState.load(std::memory_order_acquire); }
    // The status stored with the last SetState.
    [[nodiscard]] QXSTATUS ThreadStatusCode() const noexcept
    {
        return mThreadStatusCode.load(std::memory_order_acquire);
    }

    // Asks the thread to end; it polls the request once per loop round.
    void RequestTermination() noexcept { mIsTerminationRequested.store(true, std::memory_order_release); }
    bool IsTerminationRequested() const noexcept { return mIsTerminationRequested.load(std::memory_order_acquire); }

    // Joins the thread (at once when there is none) and marks it Terminated. A failed join is
    // returned and leaves the state as it was. On POSIX the join has no time limit.
    [[nodiscard]] QXSTATUS WaitForTerminationAndDestroy(QXTimeoutInterval timeout);

    // True from a successful CreateThread to the successful join.
    bool IsThreadCreated() const noexcept { return mThread.IsValid(); }

private:
    [[nodiscard]] QXSTATUS CreateThreadImpl(void* (*entry)(void*), void* owner);

    QXOsThread mThread; // used by the owner only
    std::atomic<QXOsWorkerThreadState> mThreadState{QXOsWorkerThreadState::NotCreated};
    std::atomic<QXSTATUS> mThreadStatusCode{QXSTATUS_SUCCESS};
    std::atomic<bool> mIsTerminationRequested{false};
};

} // namespace quarnix
