// Pools that allocate all their items once and then hand them out and take them back,
// so that the steady state never allocates.
//
// Items derive from QXPoolItemBase. Between GetItem() and PutItem() an item belongs to whoever
// took it; it may travel through other lists on its mListEntry meanwhile, and any holder can
// send it home with ReleaseToPool(). Free items are reused first in, first out.
#pragma once

#include <cstdint>
#include <new>

#include "libqxrt/qxstatus_codes.h"
#include "libqxtb/GenUtils/QXDList.h"
#include "libqxtb/GenUtils/QXGenericLock.h"
#include "libqxtb/QXCharArrayT.h"
#include "libqxtb/QXLogging.h"
#include "libqxtb/qxtb_memory.h"

namespace quarnix {

class QXPoolBase;

class QXPoolItemBase {
public:
    QXPoolItemBase() noexcept = default;
    virtual ~QXPoolItemBase() = default;
    QXPoolItemBase(const QXPoolItemBase&) = delete;
    QXPoolItemBase& operator=(const QXPoolItemBase&) = delete;

    // Hands the item back to the pool that allocated it.
    void ReleaseToPool();

    // Position in allocation order (0 for the first item of a pool).
    uint32_t Index() const noexcept { return mIndex; }
    // The pool that allocated the item, null for an item made outside any pool.
    QXPoolBase* OwnerPool() const noexcept { return mOwnerPool; }

    // The link of whichever list holds the item now: the pool's free list or a user's queue.
    QXDListEntry mListEntry;

private:
    friend class QXPoolBase;

    uint32_t mIndex = 0;
    QXPoolBase* mOwnerPool = nullptr;
};

class QXPoolBase {
public:
    QXPoolBase() noexcept = default;
    virtual ~QXPoolBase() = default;
    QXPoolBase(const QXPoolBase&) = delete;
    QXPoolBase& operator=(const QXPoolBase&) = delete;

    // A free item, now owned by the caller, or null when all items are out.
    virtual QXPoolItemBase* GetItem() = 0;
    // Takes back an item of this pool.
    virtual void PutItem(QXPoolItemBase* item) = 0;

    template <typename T>
    T* GetItemT()
    {
        return static_cast<T*>(GetItem());
    }

    // The optional short label, as the second header of the pool's log messages.
    QXLogMsgHeader DbgId() const noexcept { return mDbgId.LogMsgHeader(); }
    // Sets the label; at most 7 characters are kept.
    void SetDbgId(const char* label) noexcept { mDbgId.Assign(label); }

    // Items allocated.
    uint32_t TotalCount() const noexcept { return mTotalCount; }
    // Items now free in the pool.
    uint32_t CurrentCount() const noexcept { return mCurrentCount; }

protected:
    // Makes a new item a member of this pool and puts it into the free list.
    void AddItem(QXPoolItemBase* item) noexcept;
    // Links a returned item into the free list after checking that it belongs here.
    void LinkFreeItem(QXPoolItemBase* item) noexcept;
    // Unlinks the head of the free list; null when it is empty.
    QXPoolItemBase* UnlinkFreeItem() noexcept;

    QXCharArrayCHAR mDbgId;
    QXDList<QXPoolItemBase> mItemList{&QXPoolItemBase::mListEntry}; // the free items
    uint32_t mTotalCount = 0; // items allocated
    uint32_t mCurrentCount = 0; // items in mItemList
};

// A pool of Item objects created by Allocator, with Lock held around GetItem and PutItem.
// AllocatePool and FreePool are the owner's business and run without the lock: nobody else
// may use the pool then.
template <typename Item, typename Lock = QXEmptyLock, typename Allocator = QXHeapMemAllocator>
class QXPoolT : public QXPoolBase {
public:
    explicit QXPoolT(QXMemType memType = QXMemType{}) noexcept
        : mAllocator(memType)
    { }
    ~QXPoolT() override { FreePool(); }

    // Creates count items, each a separate object. QXSTATUS_INTERNAL_ERROR when the pool is
    // allocated already; QXSTATUS_NO_MEMORY when memory runs out or count items could never fit
    // into this machine's memory; the pool is then left empty.
    [[nodiscard]] QXSTATUS AllocatePool(uint32_t count)
    {
        if (mTotalCount != 0) {
            QXLOG_FN2(logger::Global, QXFATAL, mDbgId.Str(), "already allocated");
            return QXSTATUS_INTERNAL_ERROR;
        }
        if (!QXIsAllocationPlausible(uint64_t{count} * sizeof(Item))) {
            QXLOG_FN2(logger::Global, QXERROR, mDbgId.Str(), "{} items of {} bytes exceed the memory", count,
                      sizeof(Item));
            return QXSTATUS_NO_MEMORY;
        }
        try {
            for (uint32_t i = 0; i < count; i++) {
                AddItem(mAllocator.template CreateObject<Item>());
            }
        } catch (const std::bad_alloc&) {
            QXLOG_FN2(logger::Global, QXERROR, mDbgId.Str(), "out of memory after {} of {} items", mTotalCount, count);
            DeleteFreeItems();
            return QXSTATUS_NO_MEMORY;
        }
        return QXSTATUS_SUCCESS;
    }

    Item* GetItem() override
    {
        QXAutoLockT<Lock> lock(mLock);
        return static_cast<Item*>(UnlinkFreeItem());
    }

    void PutItem(QXPoolItemBase* item) override
    {
        QXAutoLockT<Lock> lock(mLock);
        LinkFreeItem(item);
    }

    // Deletes the free items and empties the pool. Items still out are reported and left alone:
    // their holders must not return them any more.
    void FreePool() noexcept
    {
        if (mTotalCount == 0) {
            return;
        }
        if (mCurrentCount != mTotalCount) {
            QXLOG_FN2(logger::Global, QXFATAL, mDbgId.Str(),
                      "There are outstanding objects, current/total count: {}/{}", mCurrentCount, mTotalCount);
        }
        DeleteFreeItems();
    }

private:
    void DeleteFreeItems() noexcept
    {
        while (QXPoolItemBase* item = mItemList.RemoveHead()) {
            mAllocator.DeleteObject(item);
        }
        mTotalCount = 0;
        mCurrentCount = 0;
    }

    Lock mLock; // held around the free list in GetItem and PutItem
    Allocator mAllocator;
};

} // namespace quarnix
