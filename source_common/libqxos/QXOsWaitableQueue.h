// A queue of intrusive list items that a consumer thread can sleep on.
//
// A manual-reset event mirrors "there may be work": PutItem sets it when the queue goes from
// empty to non-empty, GetItem resets it when it takes the last item (only while the wait is
// enabled), and DisableWait sets it for good so that a sleeping consumer wakes and later
// waits return at once. Because only GetItem on the now-empty queue resets it, an item put
// between the consumer's last GetItem and its next wait is never missed.
//
// Locking: Lock is held around the list in PutItem, GetItem and EnableWait. With QXEmptyLock
// the owner must hold its own mutex around those calls instead. Lock order: the owner's mutex,
// then the event's. The consumer must not hold the owner's mutex while it waits.
//
// The queue does not own its items; DestroyQueue leaves queued items linked.
#pragma once

#include <atomic>

#include "libqxos/QXOsEvent.h"
#include "libqxos/QXOsUtilities.h"
#include "libqxrt/qxstatus_codes.h"
#include "libqxtb/GenUtils/QXDList.h"
#include "libqxtb/GenUtils/QXGenericLock.h"
#include "libqxtb/QXLogging.h"

namespace quarnix {

template <typename T, typename Lock = QXEmptyLock>
class QXOsWaitableQueue {
public:
    // entry: the member of T that links queued items. No system objects are created yet.
    explicit QXOsWaitableQueue(QXDListEntry T::*entry) noexcept
        : mQueuedItems(entry)
    { }
    ~QXOsWaitableQueue()
    {
        if (mEvent.IsCreated()) {
            mEvent.DestroyEvent();
        }
    }
    QXOsWaitableQueue(const QXOsWaitableQueue&) = delete;
    QXOsWaitableQueue& operator=(const QXOsWaitableQueue&) = delete;

    // Creates the event (replacing an earlier one); the queue starts with the wait disabled, so
    // call EnableWait() before the consumer relies on sleeping.
    [[nodiscard]] QXSTATUS InitQueue()
    {
        const QXSTATUS st = mEvent.CreateEventObj();
        if (st != QXSTATUS_SUCCESS) {
            QXLOG_FN(logger::Global, QXERROR, "CreateEventObj() failed, err={}", qxfmt::AsStatus(st));
            return st;
        }
        mIsInitialized = true;
        DisableWait();
        return QXSTATUS_SUCCESS;
    }

    // Destroys the event. Nobody may wait on the queue any more (join the consumer first).
    void DestroyQueue()
    {
        mEvent.DestroyEvent();
        mIsInitialized = false;
    }

    // From now on a wait on the empty queue blocks.
    void EnableWait()
    {
        QXAutoLockT<Lock> lock(mLock);
        // Checked and reset under the list's lock, so that a concurrent PutItem cannot set the
        // event between the check and the reset and then be forgotten.
        if (mIsInitialized && mQueuedItems.IsEmpty()) {
            (void)mEvent.ResetEvent(); // a failure is logged by the event; the queue has no one to tell
        }
        mIsWaitEnabled.store(true);
    }

    // Wakes every waiter; from now on no wait blocks.
    void DisableWait()
    {
        mIsWaitEnabled.store(false);
        if (mIsInitialized) {
            (void)mEvent.SetEvent(); // a failure is logged by the event; the queue has no one to tell
        }
    }

    // Appends the item (which must be in no list) and wakes the consumer if the queue was empty.
    void PutItem(T& item)
    {
        QXAutoLockT<Lock> lock(mLock);
        const bool wasEmpty = mQueuedItems.IsEmpty();
        if (mQueuedItems.InsertTail(&item) && wasEmpty && mIsInitialized) {
            (void)mEvent.SetEvent(); // a failure is logged by the event; the queue has no one to tell
        }
    }

    // Appends the item (which must be in no list) and leaves the consumer asleep: a producer that
    // hands over a burst queues it this way and then calls WakeConsumer once, instead of waking the
    // consumer for nearly every item while it keeps draining the queue.
    void PutItemQuietly(T& item)
    {
        QXAutoLockT<Lock> lock(mLock);
        (void)mQueuedItems.InsertTail(&item);
    }

    // Wakes the consumer when items are queued.
    void WakeConsumer()
    {
        QXAutoLockT<Lock> lock(mLock);
        if (mIsInitialized && !mQueuedItems.IsEmpty()) {
            (void)mEvent.SetEvent(); // a failure is logged by the event; the queue has no one to tell
        }
    }

    // Removes and returns the oldest item, now owned by the caller; null when the queue is empty
    // (the event is then left as it was).
    T* GetItem()
    {
        QXAutoLockT<Lock> lock(mLock);
        T* item = mQueuedItems.RemoveHead();
        if (item != nullptr && mQueuedItems.IsEmpty() && mIsInitialized && mIsWaitEnabled.load()) {
            (void)mEvent.ResetEvent(); // a failure is logged by the event
            // DisableWait may have run between the check and the reset; its set must win, or a
            // wait that starts after the disable would block.
            if (!mIsWaitEnabled.load()) {
                (void)mEvent.SetEvent(); // a failure is logged by the event
            }
        }
        return item;
    }

    // Sleeps until the queue may hold items or the wait is disabled: a negative timeout waits
    // without limit, otherwise QXSTATUS_TIMEOUT after that many milliseconds. Returning says
    // nothing certain about the queue: drain it with GetItem until null.
    [[nodiscard]] QXSTATUS WaitOnQueue(QXTimeoutInterval timeout)
    {
        if (!mIsInitialized) {
            QXLOG_FN(logger::Global, QXERROR, "queue not initialized");
            return QXSTATUS_NOT_INITIALIZED;
        }
        return mEvent.WaitForEvent(timeout);
    }

    // Under the same lock as PutItem/GetItem: with QXEmptyLock that is the owner's mutex, which
    // the analysis cannot name here.
    bool IsEmpty() const QX_NO_THREAD_SAFETY_ANALYSIS { return mQueuedItems.IsEmpty(); }
    bool IsInitialized() const noexcept { return mIsInitialized; }
    bool IsWaitEnabled() const noexcept { return mIsWaitEnabled.load(); }

private:
    QXOsManualResetEvent mEvent;
    QXDList<T> mQueuedItems QX_GUARDED_BY(mLock); // with QXEmptyLock also by the owner's mutex
    Lock mLock;
    bool mIsInitialized = false; // changed only by InitQueue/DestroyQueue while no consumer runs
    // Cleared by DisableWait from the stopping owner while the consumer may be inside GetItem,
    // so it is atomic; sequentially consistent for the re-check in GetItem.
    std::atomic<bool> mIsWaitEnabled{false};
};

} // namespace quarnix
