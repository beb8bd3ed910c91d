#include "libqxtb/PoolBase/QXPoolBase.h"

namespace quarnix {

void QXPoolItemBase::ReleaseToPool()
{
    if (mOwnerPool == nullptr) {
        QXLOG_FN(logger::Global, QXFATAL, "item {} belongs to no pool", mIndex);
        return;
    }
    mOwnerPool->PutItem(this);
}

void QXPoolBase::AddItem(QXPoolItemBase* item) noexcept
{
    item->mIndex = mTotalCount;
    item->mOwnerPool = this;
    mItemList.InsertTail(item);
    mTotalCount++;
    mCurrentCount++;
}

void QXPoolBase::LinkFreeItem(QXPoolItemBase* item) noexcept
{
    // A foreign item would later be deleted by the wrong allocator; a linked one (returned twice,
    // or still queued elsewhere) would corrupt two lists. InsertTail refuses the latter.
    if (item->mOwnerPool != this) {
        QXLOG_FN2(logger::Global, QXFATAL, mDbgId.Str(), "item {} belongs to another pool", item->mIndex);
        return;
    }
    if (mItemList.InsertTail(item)) {
        mCurrentCount++;
    }
}

QXPoolItemBase* QXPoolBase::UnlinkFreeItem() noexcept
{
    QXPoolItemBase* item = mItemList.RemoveHead();
    if (item != nullptr) {
        mCurrentCount--;
    }
    return item;
}

} // namespace quarnix
