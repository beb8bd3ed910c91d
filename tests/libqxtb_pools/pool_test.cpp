/*
 * Tests a fixed-size object pool through its whole life: allocation, taking and returning items,
 * and freeing. Free items wait in a first-in, first-out list and each item knows its owner, which
 * is how ReleaseToPool finds the way back. Misuse is expected to be refused with a logged message
 * while the counts stay right. The allocator and lock are template policies, replaced here by
 * versions that fail on demand or count calls, and a global count of live items exposes leaks.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <vector>

#include "libqxtb/GenUtils/QXGenericLock.h"
#include "libqxtb/PoolBase/QXPoolBase.h"
#include "support/LogCapture.h"

using quarnix::QXEmptyLock;
using quarnix::QXHeapMemAllocator;
using quarnix::QXMemType;
using quarnix::QXPoolItemBase;
using quarnix::QXPoolT;

namespace {

using testsupport::LogCapture;

// Raised by each Item constructor and lowered by its destructor, so it shows whether a pool really
// created or deleted objects.
int gLiveItems = 0;

struct Item : QXPoolItemBase {
    Item() { gLiveItems++; }
    ~Item() override { gLiveItems--; }
    unsigned char payload[188] = {};
};

// One MiB per item, so that a large count asks for an impossible amount of memory. It does not
// take part in the live count.
struct HugeItem : QXPoolItemBase {
    unsigned char payload[1 << 20];
};

// Runs out of memory after a set number of objects.
struct FailingAllocator {
    // Static because the pool builds its allocator itself. A test assigns it before AllocatePool.
    static inline int sObjectsLeft = 0;
    explicit FailingAllocator(QXMemType) { }
    template <typename T>
    T* CreateObject()
    {
        // With 3 left, three calls succeed and the fourth finds 0 and throws. The counter drops
        // below zero on failure too, so a test must assign a new value rather than add to it.
        if (sObjectsLeft-- <= 0) {
            throw std::bad_alloc();
        }
        return new T;
    }
    template <typename T>
    void DeleteObject(T* p)
    {
        delete p;
    }
};

// Counts how often a pool takes its lock.
struct CountingLock {
    // The counters are static so that a test can read them without access to the lock inside the
    // pool.
    static inline int sAcquired = 0;
    static inline int sHeld = 0;
    void AcquireLock()
    {
        sAcquired++;
        sHeld++;
    }
    void ReleaseLock() { sHeld--; }
};

using ItemPool = QXPoolT<Item, QXEmptyLock, QXHeapMemAllocator>;

// TearDown runs after the test body has returned, when its local pools are already destroyed, so
// any count other than 0 means an item was leaked or deleted twice.
class PoolTest : public ::testing::Test {
protected:
    void SetUp() override { gLiveItems = 0; }
    void TearDown() override { EXPECT_EQ(0, gLiveItems); }
};

} // namespace

TEST_F(PoolTest, NewItemBelongsToNoPool)
{
    Item item;
    EXPECT_EQ(nullptr, item.OwnerPool());
    EXPECT_EQ(0u, item.Index());
    EXPECT_FALSE(item.mListEntry.IsLinked());
}

TEST_F(PoolTest, AllocateGivesIndexedItemsOwnedByThePool)
{
    ItemPool pool(QXMemType{});
    ASSERT_EQ(QXSTATUS_SUCCESS, pool.AllocatePool(5));
    EXPECT_EQ(5u, pool.TotalCount());
    EXPECT_EQ(5u, pool.CurrentCount());
    EXPECT_EQ(5, gLiveItems);
    // Each item goes back to the tail before the next is taken from the head, so the indexes run 0
    // to 4. A last-in, first-out pool would hand out item 0 every time.
    for (uint32_t i = 0; i < 5; i++) {
        Item* item = pool.GetItem();
        ASSERT_NE(nullptr, item);
        EXPECT_EQ(i, item->Index());
        EXPECT_EQ(&pool, item->OwnerPool());
        EXPECT_FALSE(item->mListEntry.IsLinked());
        item->ReleaseToPool();
    }
}

TEST_F(PoolTest, ZeroCountAllocatesNothingAndSucceeds)
{
    ItemPool pool;
    EXPECT_EQ(QXSTATUS_SUCCESS, pool.AllocatePool(0));
    EXPECT_EQ(0u, pool.TotalCount());
    EXPECT_EQ(nullptr, pool.GetItem());
    // Still unallocated, so a real allocation is accepted.
    EXPECT_EQ(QXSTATUS_SUCCESS, pool.AllocatePool(1));
}

TEST_F(PoolTest, ExhaustedPoolReturnsNullAndReusesReturnedItem)
{
    ItemPool pool;
    ASSERT_EQ(QXSTATUS_SUCCESS, pool.AllocatePool(3));
    Item* items[3];
    // The loop variable is a reference to the pointer, so the array itself gets filled.
    for (Item*& item : items) {
        item = pool.GetItem();
        ASSERT_NE(nullptr, item);
    }
    EXPECT_EQ(0u, pool.CurrentCount());
    EXPECT_EQ(nullptr, pool.GetItem());

    pool.PutItem(items[1]);
    EXPECT_EQ(1u, pool.CurrentCount());
    // The returned item is the only free one, so it must be the one handed out.
    EXPECT_EQ(items[1], pool.GetItem());
    EXPECT_EQ(nullptr, pool.GetItem());
    for (Item* item : items) {
        pool.PutItem(item);
    }
    EXPECT_EQ(3u, pool.CurrentCount());
}

TEST_F(PoolTest, FreeItemsCirculateFirstInFirstOut)
{
    ItemPool pool;
    ASSERT_EQ(QXSTATUS_SUCCESS, pool.AllocatePool(4));
    std::vector<Item*> taken;
    while (Item* item = pool.GetItemT<Item>()) {
        taken.push_back(item);
    }
    ASSERT_EQ(4u, taken.size());
    // An order unlike both 0, 1, 2, 3 and its reverse, so that neither sorting by index nor a
    // stack could pass. A stack would give back 1, 3, 0, 2.
    const std::vector<Item*> returnOrder = {taken[2], taken[0], taken[3], taken[1]};
    for (Item* item : returnOrder) {
        item->ReleaseToPool();
    }
    for (Item* expected : returnOrder) {
        EXPECT_EQ(expected, pool.GetItem());
    }
    EXPECT_EQ(nullptr, pool.GetItem());
    // Everything was taken out again by the loop above, so it has to go back before the pool is
    // destroyed.
    for (Item* item : taken) {
        item->ReleaseToPool();
    }
}

TEST_F(PoolTest, SecondAllocateIsRefusedAndLeavesPoolUnchanged)
{
    LogCapture log;
    ItemPool pool;
    pool.SetDbgId("pkts");
    ASSERT_EQ(QXSTATUS_SUCCESS, pool.AllocatePool(2));
    EXPECT_EQ(QXSTATUS_INTERNAL_ERROR, pool.AllocatePool(7));
    EXPECT_EQ(2u, pool.TotalCount());
    EXPECT_EQ(2u, pool.CurrentCount());
    EXPECT_EQ(2, gLiveItems);
    // The debug ID set above shows up in the message and tells which pool complained.
    EXPECT_EQ(1u, log.Count(":pkts: already allocated", QXFATAL));
}

TEST_F(PoolTest, FreePoolWithOutstandingItemReportsCountsAndDeletesFreeItems)
{
    LogCapture log;
    ItemPool pool;
    ASSERT_EQ(QXSTATUS_SUCCESS, pool.AllocatePool(3));
    Item* out = pool.GetItem();
    ASSERT_NE(nullptr, out);

    pool.FreePool();
    // One of three items is out, so the current count is 2 and the total 3.
    EXPECT_EQ(1u, log.Count("There are outstanding objects, current/total count: 2/3", QXFATAL));
    EXPECT_EQ(0u, pool.TotalCount());
    EXPECT_EQ(0u, pool.CurrentCount());
    EXPECT_EQ(1, gLiveItems); // the outstanding item is not deleted by the pool
    // With the pool emptied, the test owns this item and has to delete it, or the check in
    // TearDown would fail.
    delete out;
}

TEST_F(PoolTest, FreePoolWithAllItemsBackIsSilentAndAllowsReallocation)
{
    LogCapture log;
    ItemPool pool;
    ASSERT_EQ(QXSTATUS_SUCCESS, pool.AllocatePool(3));
    pool.FreePool();
    EXPECT_EQ(0, gLiveItems);
    EXPECT_EQ(0u, log.Entries().size());
    pool.FreePool(); // nothing allocated: nothing happens
    ASSERT_EQ(QXSTATUS_SUCCESS, pool.AllocatePool(2));
    EXPECT_EQ(2u, pool.TotalCount());
}

// The inner scope ends the pool's life before the count is checked.
TEST_F(PoolTest, DestructorFreesThePool)
{
    {
        ItemPool pool;
        ASSERT_EQ(QXSTATUS_SUCCESS, pool.AllocatePool(10));
        EXPECT_EQ(10, gLiveItems);
    }
    EXPECT_EQ(0, gLiveItems);
}

TEST_F(PoolTest, ItemReturnedTwiceIsRefused)
{
    LogCapture log;
    ItemPool pool;
    ASSERT_EQ(QXSTATUS_SUCCESS, pool.AllocatePool(2));
    Item* item = pool.GetItem();
    item->ReleaseToPool();
    // The second return finds the item's entry still linked from the first, so the list refuses it
    // and the count stays at 2 instead of rising to 3.
    item->ReleaseToPool();
    EXPECT_EQ(2u, pool.CurrentCount());
    EXPECT_EQ(1u, log.Count("item is already in a list", QXFATAL));
}

TEST_F(PoolTest, ForeignItemsAreRefused)
{
    LogCapture log;
    ItemPool pool, other;
    ASSERT_EQ(QXSTATUS_SUCCESS, pool.AllocatePool(1));
    ASSERT_EQ(QXSTATUS_SUCCESS, other.AllocatePool(1));
    Item* foreign = other.GetItem();
    // The owner is compared before anything is linked, so the item stays usable and can still go
    // back to its real pool below.
    pool.PutItem(foreign);
    EXPECT_EQ(1u, pool.CurrentCount());
    EXPECT_EQ(1u, log.Count("belongs to another pool", QXFATAL));
    foreign->ReleaseToPool();
    EXPECT_EQ(1u, other.CurrentCount());

    Item loose;
    loose.ReleaseToPool();
    EXPECT_EQ(1u, log.Count("belongs to no pool", QXFATAL));
}

TEST_F(PoolTest, AllocationFailureIsReportedAndLeavesThePoolEmpty)
{
    LogCapture log;
    FailingAllocator::sObjectsLeft = 3;
    QXPoolT<Item, QXEmptyLock, FailingAllocator> pool;
    EXPECT_EQ(QXSTATUS_NO_MEMORY, pool.AllocatePool(5));
    EXPECT_EQ(0u, pool.TotalCount());
    EXPECT_EQ(0u, pool.CurrentCount());
    EXPECT_EQ(0, gLiveItems); // the three items made before the failure are gone again
    EXPECT_EQ(nullptr, pool.GetItem());
    EXPECT_EQ(1u, log.Count("out of memory after 3 of 5 items", QXERROR));

    // A failed allocation leaves the pool unallocated, so a second attempt is accepted once the
    // allocator has enough objects.
    FailingAllocator::sObjectsLeft = 5;
    EXPECT_EQ(QXSTATUS_SUCCESS, pool.AllocatePool(5));
}

TEST_F(PoolTest, AbsurdCountIsRefusedWithoutAllocating)
{
    LogCapture log;
    QXPoolT<HugeItem> pool;
    // 4 Gi items of 1 MiB: no machine has that memory.
    EXPECT_EQ(QXSTATUS_NO_MEMORY, pool.AllocatePool(UINT32_MAX));
    EXPECT_EQ(0u, pool.TotalCount());
    // This message differs from the one for running out midway: the total size is judged before
    // the first item is made.
    EXPECT_EQ(1u, log.Count("exceed the memory", QXERROR));
}

TEST_F(PoolTest, LockPolicyIsHeldAroundEveryGetAndPut)
{
    QXPoolT<Item, CountingLock> pool;
    ASSERT_EQ(QXSTATUS_SUCCESS, pool.AllocatePool(2));
    EXPECT_EQ(0, CountingLock::sAcquired); // allocation is the owner's business, without the lock
    Item* a = pool.GetItem();
    Item* b = pool.GetItem();
    EXPECT_EQ(nullptr, pool.GetItem());
    a->ReleaseToPool();
    b->ReleaseToPool();
    // Three gets and two puts make five. The get that finds the pool empty takes the lock as well.
    EXPECT_EQ(5, CountingLock::sAcquired);
    EXPECT_EQ(0, CountingLock::sHeld);
}
