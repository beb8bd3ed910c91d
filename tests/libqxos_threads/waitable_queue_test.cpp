/*
 * Checks a queue paired with an event that consumers wait on. While waiting is enabled, a put sets
 * the event and taking the last item resets it; while waiting is disabled, the event stays set and
 * no wait blocks. Simple tests probe the event with zero timeouts, UnlimitedWait runs a blocking
 * wait on its own thread, and the larger tests run a producer against a consumer to reveal lost
 * items, wrong order or lost wake-ups. The tests own the items and the queue only links them, so
 * an item has to stay alive while it is queued.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "libqxos/QXOsThreadMutex.h"
#include "libqxos/QXOsWaitableQueue.h"
#include "libqxos/QXOsWorkerThread.h"
#include "libqxtb/GenUtils/QXGenericLock.h"
#include "support/LogCapture.h"

using quarnix::QXDListEntry;
using quarnix::QXEmptyLock;
using quarnix::QXOsThreadMutexAutoCreate;
using quarnix::QXOsWaitableQueue;
using quarnix::QXOsWorkerThread;
using quarnix::QXOsWorkerThreadState;

namespace {

using testsupport::LogCapture;

// The value serves as a sequence number in the ordering checks. There is a single link, so an item
// can be in one list at a time.
struct Item {
    int value = 0;
    QXDListEntry link;
};

using Queue = QXOsWaitableQueue<Item, QXEmptyLock>;
using LockedQueue = QXOsWaitableQueue<Item, QXOsThreadMutexAutoCreate>;

// True when a wait would return now (the queue's event is set).
template <typename Q>
bool IsSignalled(Q& queue)
{
    // A timeout of 0 polls without blocking. The probe does not use the signal up, so a later wait
    // still sees it.
    return queue.WaitOnQueue(0) == QXSTATUS_SUCCESS;
}

// Runs WaitOnQueue(-1) on another thread and reports whether it returned within a limit.
// A wait that is still blocked at the end is released with DisableWait, so no test hangs.
class UnlimitedWait {
public:
    // Only the constructor is a template: the queue's type is hidden in mRelease, so one class
    // serves all lock types. The queue is held by reference and has to outlive this object.
    template <typename Q>
    explicit UnlimitedWait(Q& queue)
        : mRelease([&queue] { queue.DisableWait(); })
    {
        // Started in the body, when all members exist, because the thread uses mDone through this.
        mThread = std::thread([this, &queue] { mDone.set_value(queue.WaitOnQueue(-1)); });
    }
    // Destroying a std::thread that is still joinable would terminate the process, so the
    // destructor joins even if the test left early.
    ~UnlimitedWait() { Finish(); }

    // May be called repeatedly, but not after Finish, whose get() leaves the future without a
    // result.
    bool ReturnsWithin(std::chrono::milliseconds limit) { return mResult.wait_for(limit) == std::future_status::ready; }
    QXSTATUS Finish()
    {
        // Joinable only the first time. Later calls, such as the destructor's after an explicit
        // Finish, just return the stored status.
        if (mThread.joinable()) {
            if (!ReturnsWithin(std::chrono::milliseconds(0))) {
                // Without this the join below would block for good. It has a side effect: waiting
                // stays disabled on the queue afterwards.
                mRelease();
            }
            mThread.join();
            mStatus = mResult.get();
        }
        return mStatus;
    }

private:
    std::function<void()> mRelease;
    std::promise<QXSTATUS> mDone;
    // Initialized from mDone, so it has to be declared after it.
    std::future<QXSTATUS> mResult = mDone.get_future();
    std::thread mThread;
    QXSTATUS mStatus = QXSTATUS_SUCCESS;
};

// A wait that has not returned after this time counts as blocked. Passing tests spend it in full,
// so it is kept short.
constexpr auto cSurelyBlocked = std::chrono::milliseconds(100);
// Passing tests return as soon as the wait ends; the full time is spent only on a failure.
constexpr auto cSurelyWoken = std::chrono::seconds(10);

} // namespace

TEST(QXOsWaitableQueue, WaitBeforeInitFails)
{
    LogCapture log;
    Queue queue(&Item::link);
    EXPECT_FALSE(queue.IsInitialized());
    // Without an event there is nothing to wait on, so even an unlimited wait has to return at
    // once.
    EXPECT_EQ(QXSTATUS_NOT_INITIALIZED, queue.WaitOnQueue(-1));
    EXPECT_EQ(1u, log.Count("queue not initialized", QXERROR));
}

TEST(QXOsWaitableQueue, AfterInitTheEventIsSetAndTheWaitDisabled)
{
    Queue queue(&Item::link);
    ASSERT_EQ(QXSTATUS_SUCCESS, queue.InitQueue());
    EXPECT_TRUE(queue.IsInitialized());
    EXPECT_FALSE(queue.IsWaitEnabled());
    EXPECT_TRUE(IsSignalled(queue));
    UnlimitedWait wait(queue);
    EXPECT_TRUE(wait.ReturnsWithin(cSurelyWoken));
}

TEST(QXOsWaitableQueue, EnableWaitOnEmptyQueueResetsTheEvent)
{
    Queue queue(&Item::link);
    ASSERT_EQ(QXSTATUS_SUCCESS, queue.InitQueue());
    queue.EnableWait();
    EXPECT_TRUE(queue.IsWaitEnabled());
    EXPECT_FALSE(IsSignalled(queue));
    EXPECT_EQ(QXSTATUS_TIMEOUT, queue.WaitOnQueue(20));
}

TEST(QXOsWaitableQueue, EnableWaitOnNonEmptyQueueKeepsTheEventSet)
{
    Queue queue(&Item::link);
    Item a;
    ASSERT_EQ(QXSTATUS_SUCCESS, queue.InitQueue());
    // Put while waiting is still disabled. EnableWait then has to look at the queue's content, or
    // a consumer would sleep although an item is there.
    queue.PutItem(a);
    queue.EnableWait();
    EXPECT_TRUE(IsSignalled(queue));
    EXPECT_EQ(&a, queue.GetItem());
}

TEST(QXOsWaitableQueue, PutSetsTheEventAndTakingTheLastItemResetsIt)
{
    Queue queue(&Item::link);
    Item a, b;
    ASSERT_EQ(QXSTATUS_SUCCESS, queue.InitQueue());
    queue.EnableWait();
    queue.PutItem(a);
    EXPECT_TRUE(IsSignalled(queue));
    queue.PutItem(b);
    EXPECT_TRUE(IsSignalled(queue));
    EXPECT_EQ(&a, queue.GetItem());
    EXPECT_TRUE(IsSignalled(queue)); // b is still queued
    EXPECT_EQ(&b, queue.GetItem());
    EXPECT_FALSE(IsSignalled(queue));
    // Taking an item unlinks it, which allows it to be put again.
    EXPECT_FALSE(b.link.IsLinked());
}

TEST(QXOsWaitableQueue, GetOnEmptyQueueReturnsNullAndLeavesTheEvent)
{
    Queue queue(&Item::link);
    ASSERT_EQ(QXSTATUS_SUCCESS, queue.InitQueue());
    EXPECT_EQ(nullptr, queue.GetItem()); // set, wait disabled
    EXPECT_TRUE(IsSignalled(queue));

    queue.EnableWait();
    EXPECT_EQ(nullptr, queue.GetItem()); // reset, wait enabled
    EXPECT_FALSE(IsSignalled(queue));
}

TEST(QXOsWaitableQueue, ItemsComeOutInTheOrderTheyWerePut)
{
    Queue queue(&Item::link);
    Item items[5];
    ASSERT_EQ(QXSTATUS_SUCCESS, queue.InitQueue());
    queue.EnableWait();
    for (int i = 0; i < 5; i++) {
        items[i].value = i;
        queue.PutItem(items[i]);
    }
    for (int i = 0; i < 5; i++) {
        Item* item = queue.GetItem();
        ASSERT_NE(nullptr, item);
        EXPECT_EQ(i, item->value);
    }
    EXPECT_EQ(nullptr, queue.GetItem());
}

TEST(QXOsWaitableQueue, PuttingAQueuedItemAgainIsRefused)
{
    LogCapture log;
    Queue queue(&Item::link);
    Item a;
    ASSERT_EQ(QXSTATUS_SUCCESS, queue.InitQueue());
    queue.PutItem(a);
    // Linking an item twice would corrupt the list. The refusal leaves the first entry alone, so
    // the queue yields the item once and then null.
    queue.PutItem(a);
    EXPECT_EQ(1u, log.Count("item is already in a list", QXFATAL));
    EXPECT_EQ(&a, queue.GetItem());
    EXPECT_EQ(nullptr, queue.GetItem());
}

TEST(QXOsWaitableQueue, WaitOnEmptyQueueTimesOut)
{
    Queue queue(&Item::link);
    ASSERT_EQ(QXSTATUS_SUCCESS, queue.InitQueue());
    queue.EnableWait();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(QXSTATUS_TIMEOUT, queue.WaitOnQueue(30));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(QXOsWaitableQueue, BlockedWaitEndsWithPutItem)
{
    Queue queue(&Item::link);
    Item a;
    ASSERT_EQ(QXSTATUS_SUCCESS, queue.InitQueue());
    queue.EnableWait();
    UnlimitedWait wait(queue);
    // Shows that the wait really blocks before the put; otherwise its success below would prove
    // nothing about the wake-up.
    EXPECT_FALSE(wait.ReturnsWithin(cSurelyBlocked));
    queue.PutItem(a);
    EXPECT_TRUE(wait.ReturnsWithin(cSurelyWoken));
    EXPECT_EQ(QXSTATUS_SUCCESS, wait.Finish());
    EXPECT_EQ(&a, queue.GetItem());
}

TEST(QXOsWaitableQueue, QuietPutsWakeTheConsumerOnlyWhenAsked)
{
    Queue queue(&Item::link);
    Item a, b;
    ASSERT_EQ(QXSTATUS_SUCCESS, queue.InitQueue());
    queue.EnableWait();
    queue.WakeConsumer(); // nothing queued: nothing to wake for
    EXPECT_FALSE(IsSignalled(queue));

    UnlimitedWait wait(queue);
    queue.PutItemQuietly(a);
    queue.PutItemQuietly(b);
    // Two items are queued, yet the waiter sleeps on: a quiet put links the item without setting
    // the event. One WakeConsumer then serves both.
    EXPECT_FALSE(wait.ReturnsWithin(cSurelyBlocked));
    queue.WakeConsumer();
    EXPECT_TRUE(wait.ReturnsWithin(cSurelyWoken));
    EXPECT_EQ(QXSTATUS_SUCCESS, wait.Finish());
    EXPECT_EQ(&a, queue.GetItem());
    EXPECT_EQ(&b, queue.GetItem());
    EXPECT_FALSE(IsSignalled(queue));
}

TEST(QXOsWaitableQueue, DisableWaitWakesEveryWaiterAndLaterWaitsDoNotBlock)
{
    Queue queue(&Item::link);
    ASSERT_EQ(QXSTATUS_SUCCESS, queue.InitQueue());
    queue.EnableWait();
    // Held by pointer because each thread captures the address of its UnlimitedWait, which must
    // not move. Declared after the queue, so the waits end before the queue is destroyed.
    std::vector<std::unique_ptr<UnlimitedWait>> waits;
    for (int i = 0; i < 3; i++) {
        waits.push_back(std::make_unique<UnlimitedWait>(queue));
    }
    for (auto& w : waits) {
        EXPECT_FALSE(w->ReturnsWithin(std::chrono::milliseconds(30)));
    }
    queue.DisableWait();
    for (auto& w : waits) {
        EXPECT_TRUE(w->ReturnsWithin(cSurelyWoken));
        EXPECT_EQ(QXSTATUS_SUCCESS, w->Finish());
    }
    // Started only after DisableWait, so it is covered by the lasting state of the event and not
    // by the wake-up itself.
    UnlimitedWait later(queue);
    EXPECT_TRUE(later.ReturnsWithin(cSurelyWoken));
}

TEST(QXOsWaitableQueue, DrainingAfterDisableKeepsWaitsFromBlocking)
{
    Queue queue(&Item::link);
    Item a;
    ASSERT_EQ(QXSTATUS_SUCCESS, queue.InitQueue());
    queue.EnableWait();
    queue.PutItem(a);
    queue.DisableWait();
    EXPECT_EQ(&a, queue.GetItem()); // the last item, but waiting is disabled: no reset
    EXPECT_TRUE(IsSignalled(queue));
    UnlimitedWait wait(queue);
    EXPECT_TRUE(wait.ReturnsWithin(cSurelyWoken));
}

TEST(QXOsWaitableQueue, DisableRacingWithTheLastGetStillWins)
{
    // Each round the consumer takes the last item (which resets the event) while the owner
    // disables the wait; whatever the interleaving, the event must end up set, or a wait that
    // starts after the disable would block. The window is a few instructions wide, so many
    // rounds are needed to hit it.
    constexpr int cRounds = 20000;
    // The queue has its own lock here, because both threads call it without an outer one.
    LockedQueue queue(&Item::link);
    ASSERT_EQ(QXSTATUS_SUCCESS, queue.InitQueue());
    Item a;
    // Round numbers passed between the threads: started lets the consumer go, finished reports
    // that its get is done. Both begin at -1 so that round 0 matches neither.
    std::atomic<int> started{-1};
    std::atomic<int> finished{-1};
    std::thread consumer([&] {
        for (int round = 0; round < cRounds; round++) {
            while (started.load() != round) {
                // Spin rather than yield: the consumer must be running when the round starts.
            }
            queue.GetItem();
            finished.store(round);
        }
    });
    int unset = 0;
    for (int round = 0; round < cRounds; round++) {
        queue.EnableWait();
        queue.PutItem(a);
        // Given right before DisableWait, so that the consumer's get and the disable overlap.
        started.store(round);
        queue.DisableWait();
        // The item has to be out of the list before the next round puts it again, and the event is
        // final only after both calls.
        while (finished.load() != round) {
            std::this_thread::yield();
        }
        if (!IsSignalled(queue)) {
            unset++;
        }
    }
    consumer.join();
    EXPECT_EQ(0, unset);
}

TEST(QXOsWaitableQueue, DestroyKeepsItemsAndReinitStartsAgain)
{
    LogCapture log;
    Queue queue(&Item::link);
    Item a;
    ASSERT_EQ(QXSTATUS_SUCCESS, queue.InitQueue());
    queue.EnableWait();
    queue.PutItem(a);
    // Only the waiting side is torn down; the item stays linked and can be taken after the next
    // InitQueue.
    queue.DestroyQueue();
    EXPECT_FALSE(queue.IsInitialized());
    EXPECT_EQ(QXSTATUS_NOT_INITIALIZED, queue.WaitOnQueue(-1));
    EXPECT_TRUE(a.link.IsLinked());

    ASSERT_EQ(QXSTATUS_SUCCESS, queue.InitQueue());
    ASSERT_EQ(QXSTATUS_SUCCESS, queue.InitQueue()); // again: the old event is replaced
    EXPECT_TRUE(IsSignalled(queue));
    EXPECT_EQ(&a, queue.GetItem());
}

namespace {

// A consumer built like the capture writer: an external recursive mutex guards the queue
// (whose own lock is empty); a worker thread waits on the queue and drains it.
class Consumer {
public:
    static constexpr int cItemCount = 20000;

    QXSTATUS Start()
    {
        // The queue has to be initialized and waiting enabled before the thread starts. Otherwise
        // the worker's waits would return at once and its loop would spin.
        const QXSTATUS st = mQueue.InitQueue();
        if (st != QXSTATUS_SUCCESS) {
            return st;
        }
        {
            quarnix::QXAutoLockT<QXOsThreadMutexAutoCreate> lock(mMutex);
            mQueue.EnableWait();
        }
        return mThread.CreateThread<Consumer, &Consumer::ThreadRoutine>(this);
    }

    void Put(Item& item)
    {
        quarnix::QXAutoLockT<QXOsThreadMutexAutoCreate> lock(mMutex);
        mQueue.PutItem(item);
    }

    QXSTATUS Stop()
    {
        // The order matters. With the request set first, a worker woken by DisableWait finds it,
        // drains once more and ends. The queue may be destroyed only after the join, since the
        // worker uses it until then.
        mThread.RequestTermination();
        mQueue.DisableWait();
        const QXSTATUS st = mThread.WaitForTerminationAndDestroy(-1);
        mQueue.DestroyQueue();
        return st;
    }

    std::atomic<int> mConsumed{0};
    std::atomic<int> mOutOfOrder{0};
    std::atomic<int> mWakeups{0};

private:
    void ThreadRoutine()
    {
        mThread.SetState(QXOsWorkerThreadState::Running, QXSTATUS_SUCCESS);
        for (;;) {
            if (mThread.IsTerminationRequested()) {
                // Takes the items that were put between the last drain and the request, so that
                // stopping loses none.
                Drain();
                break;
            }
            (void)mQueue.WaitOnQueue(-1); // never with mMutex held; woken or not, the queue is looked at
            mWakeups++;
            Drain();
        }
        mThread.SetState(QXOsWorkerThreadState::Stopping, QXSTATUS_SUCCESS);
    }

    void Drain()
    {
        for (;;) {
            Item* item;
            {
                // Locked for each item and not for the whole loop, so the producer can put in
                // between.
                quarnix::QXAutoLockT<QXOsThreadMutexAutoCreate> lock(mMutex);
                item = mQueue.GetItem();
            }
            if (item == nullptr) {
                return;
            }
            if (item->value != mNextValue) {
                mOutOfOrder++;
            }
            // Continues from the value actually seen, so one gap counts once: expecting 5 and
            // getting 7 adds one, and 8 is expected next.
            mNextValue = item->value + 1;
            mConsumed++;
        }
    }

    QXOsThreadMutexAutoCreate mMutex;
    Queue mQueue{&Item::link}; // guarded by mMutex
    QXOsWorkerThread mThread;
    int mNextValue = 0; // consumer thread only
};

} // namespace

TEST(QXOsWaitableQueue, ProducerAndWorkerConsumerLoseNoItemAndNoWakeUp)
{
    // Declared before the consumer and so destroyed after it, because its queue links into these
    // items.
    auto items = std::make_unique<Item[]>(Consumer::cItemCount);
    Consumer consumer;
    ASSERT_EQ(QXSTATUS_SUCCESS, consumer.Start());
    for (int i = 0; i < Consumer::cItemCount; i++) {
        items[i].value = i;
        consumer.Put(items[i]);
        // Happens 20 times, at 0, 1000 and so on up to 19000. An emptied queue resets the event,
        // so the next put has to wake the consumer again, which is the case under test.
        if (i % 1000 == 0) {
            std::this_thread::yield(); // let the consumer empty the queue now and then
        }
    }
    // A lost wake-up leaves items queued while the consumer sleeps: wait, bounded, for all of
    // them before stopping, because stopping would wake the consumer and hide it.
    const auto deadline = std::chrono::steady_clock::now() + cSurelyWoken;
    while (consumer.mConsumed < Consumer::cItemCount && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(Consumer::cItemCount, consumer.mConsumed);
    EXPECT_EQ(QXSTATUS_SUCCESS, consumer.Stop());
    EXPECT_EQ(0, consumer.mOutOfOrder);
    // No exact number can be expected, since one wake-up may drain many items.
    EXPECT_GE(consumer.mWakeups, 1);
}

TEST(QXOsWaitableQueue, SelfLockingQueueCarriesItemsBetweenThreads)
{
    constexpr int cCount = 5000;
    auto items = std::make_unique<Item[]>(cCount);
    LockedQueue queue(&Item::link);
    ASSERT_EQ(QXSTATUS_SUCCESS, queue.InitQueue());
    queue.EnableWait();
    std::atomic<int> received{0};
    std::atomic<int> outOfOrder{0};
    std::thread consumer([&] {
        int expected = 0;
        // Ends after value 4999, which raises expected to 5000.
        while (expected < cCount) {
            if (queue.WaitOnQueue(10000) != QXSTATUS_SUCCESS) {
                return; // a lost wake-up: the count check below fails
            }
            // Drains until null before waiting again, as one signal may stand for several puts.
            while (Item* item = queue.GetItem()) {
                if (item->value != expected) {
                    outOfOrder++;
                }
                expected = item->value + 1;
                received++;
            }
        }
    });
    for (int i = 0; i < cCount; i++) {
        items[i].value = i;
        queue.PutItem(items[i]);
    }
    consumer.join();
    EXPECT_EQ(cCount, received);
    EXPECT_EQ(0, outOfOrder);
}
