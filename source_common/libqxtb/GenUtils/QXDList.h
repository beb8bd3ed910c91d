// Intrusive doubly linked list: the links live in a QXDListEntry member of each item, so
// moving an item between lists never allocates.
//
// A list does not own its items and destroys none of them. An item is in at most one list
// at a time per entry member; its entry records which list that is.
#pragma once

#include "libqxtb/QXLogging.h"

namespace quarnix {

// Common base of every list type, so that an entry can name its list without knowing T.
class QXDListBase { };

// The link inside an item. Unlinked (all fields null) after construction, Init() and removal.
class QXDListEntry {
public:
    QXDListEntry() noexcept { Init(); }
    // An entry is part of the item it sits in; copying links would corrupt the list.
    QXDListEntry(const QXDListEntry&) = delete;
    QXDListEntry& operator=(const QXDListEntry&) = delete;

    // Forces the unlinked state; only for an item that no list refers to any more.
    void Init() noexcept
    {
        mNext = nullptr;
        mPrev = nullptr;
        mList = nullptr;
    }

    // True while a list holds the item.
    bool IsLinked() const noexcept { return mList != nullptr; }
    // The list that holds the item, or null.
    const QXDListBase* List() const noexcept { return mList; }

private:
    template <typename T>
    friend class QXDList;

    void* mNext; // next item (a T*), null at the tail
    void* mPrev; // previous item (a T*), null at the head
    QXDListBase* mList; // the list that holds the item, null when unlinked
};

template <typename T>
class QXDList : public QXDListBase {
public:
    using EntryMember = QXDListEntry T::*;

    // entry: the member of T that links items of this list.
    explicit QXDList(EntryMember entry) noexcept
        : mListEntryPtr(entry)
    { }
    // Items point back at their list, so a list stays where it was built.
    QXDList(const QXDList&) = delete;
    QXDList& operator=(const QXDList&) = delete;

    bool IsEmpty() const noexcept { return mHead == nullptr; }
    T* Head() const noexcept { return mHead; }
    T* Tail() const noexcept { return mTail; }
    // True when this list holds the item.
    bool Contains(const T& item) const noexcept { return (item.*mListEntryPtr).mList == this; }

    // Links the item at the tail. An item that is already in a list (this one or another) is
    // refused and logged, because linking it twice would corrupt both lists; returns false then.
    bool InsertTail(T* item) noexcept
    {
        QXDListEntry& entry = item->*mListEntryPtr;
        if (entry.mList != nullptr) {
            QXLOG_FN(logger::Global, QXFATAL, "item is already in a list");
            return false;
        }
        entry.mNext = nullptr;
        entry.mPrev = mTail;
        entry.mList = this;
        if (mTail != nullptr) {
            (mTail->*mListEntryPtr).mNext = item;
        } else {
            mHead = item;
        }
        mTail = item;
        return true;
    }

    // Unlinks and returns the head item, or null when the list is empty.
    T* RemoveHead() noexcept
    {
        T* item = mHead;
        if (item == nullptr) {
            return nullptr;
        }
        QXDListEntry& entry = item->*mListEntryPtr;
        mHead = static_cast<T*>(entry.mNext);
        if (mHead != nullptr) {
            (mHead->*mListEntryPtr).mPrev = nullptr;
        } else {
            mTail = nullptr;
        }
        entry.Init();
        return item;
    }

    // Unlinks every item; the items themselves are left alone.
    void DiscardAllItems() noexcept
    {
        while (RemoveHead() != nullptr) { }
    }

private:
    T* mHead = nullptr;
    T* mTail = nullptr;
    const EntryMember mListEntryPtr;
};

} // namespace quarnix
