/*
 * Checks that a raw frame shows only the used part of its buffer, and that a pool hands out, takes
 * back and frees a fixed set of such frames. A frame leaves the pool with GetRawFrame, may pass
 * through a RawFrameList, and comes back with PutRawFrame. Its own mListEntry does the linking, so
 * it has to be out of one list before another accepts it. CurrentCount follows the frames still in
 * the pool, TotalCount the allocated ones, and a difference between them at FreeFramePool is
 * logged as fatal.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "libqxos/QXOsUtilities.h"
#include "libqxtb/QXLogging.h"
#include "mavlin/RawFrame.h"
#include "mavlin/RawFramePool.h"
#include "support/LogCapture.h"

using quarnix::QXBufferReference;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::LogCapture;

TEST(RawFrame, NewFrameIsEmpty)
{
    RawFrame frame;
    EXPECT_FALSE(frame.mListEntry.IsLinked());
    EXPECT_EQ(frame.mFrameBuffer.Ptr(), nullptr);
    EXPECT_EQ(frame.mFrameBuffer.ByteCount(), 0u);
    EXPECT_EQ(frame.mFrameSize, 0u);
    EXPECT_EQ(frame.mFrameType, ZMTRawFrameType_Unknown);
    EXPECT_EQ(frame.SendTime().time_since_epoch().count(), 0u);
}

TEST(RawFrame, FrameDataIsTheUsedPartOfTheBuffer)
{
    unsigned char buffer[32] = {};
    RawFrame frame;
    // Size and type get non-default values first, so the checks after InitRawFrame prove a reset
    // and not just untouched defaults.
    frame.mFrameSize = 9;
    frame.mFrameType = ZMTRawFrameType_Data;
    frame.InitRawFrame(QXBufferReference(buffer, sizeof(buffer)));
    EXPECT_EQ(frame.mFrameSize, 0u);
    EXPECT_EQ(frame.mFrameType, ZMTRawFrameType_Unknown);
    EXPECT_EQ(frame.FrameData().ByteCount(), 0u);

    frame.mFrameSize = 20;
    EXPECT_EQ(frame.FrameData().Ptr(), buffer);
    EXPECT_EQ(frame.FrameData().ByteCount(), 20u);
    const RawFrame& constFrame = frame;
    EXPECT_EQ(constFrame.FrameData().ByteCount(), 20u);

    // A size beyond the buffer never yields a view past it.
    frame.mFrameSize = 33;
    // 33 is one more than the 32-byte buffer, the smallest size that has to be clamped.
    EXPECT_EQ(frame.FrameData().ByteCount(), 32u);

    const RawFrameTimePoint due{RawFrameTimeDuration(123456789)};
    frame.SetSendTime(due);
    EXPECT_EQ(frame.SendTime(), due);
}

TEST(RawFramePool, AllocatesAdjacentZeroedBuffers)
{
    RawFramePool pool;
    ASSERT_EQ(pool.AllocateFramePool(4, 100), QXSTATUS_SUCCESS);
    EXPECT_EQ(pool.TotalCount(), 4u);
    EXPECT_EQ(pool.CurrentCount(), 4u);

    std::vector<RawFrame*> frames;
    for (int i = 0; i < 4; ++i) {
        RawFrame* f = pool.GetRawFrame();
        ASSERT_NE(f, nullptr);
        frames.push_back(f);
        EXPECT_FALSE(f->mListEntry.IsLinked());
        EXPECT_EQ(f->mFrameBuffer.ByteCount(), 100u);
        EXPECT_EQ(f->mFrameSize, 0u);
        EXPECT_EQ(f->mFrameType, ZMTRawFrameType_Unknown);
        EXPECT_TRUE(
            std::all_of(f->mFrameBuffer.Ptr(), f->mFrameBuffer.Ptr() + 100, [](unsigned char b) { return b == 0; }));
    }
    EXPECT_EQ(pool.CurrentCount(), 0u);
    // An exhausted pool answers with null instead of growing, so callers have to check the result.
    EXPECT_EQ(pool.GetRawFrame(), nullptr);
    // Handed out in allocation order, each buffer directly behind the previous one.
    for (int i = 1; i < 4; ++i) {
        // The stride is exactly the requested size, with no padding: buffer i starts 100 * i bytes
        // after the first.
        EXPECT_EQ(frames[i]->mFrameBuffer.Ptr(), frames[i - 1]->mFrameBuffer.Ptr() + 100);
    }
    for (RawFrame* f : frames) {
        pool.PutRawFrame(f);
    }
}

TEST(RawFramePool, ReturnedFramesAreReusedInReturnOrder)
{
    RawFramePool pool;
    ASSERT_EQ(pool.AllocateFramePool(4, 16), QXSTATUS_SUCCESS);
    RawFrame* taken[4];
    for (RawFrame*& f : taken) {
        f = pool.GetRawFrame();
        ASSERT_NE(f, nullptr);
    }
    // This order tells first-in, first-out apart from the alternatives: a stack would give back 1,
    // 3, 0, 2, and a pool sorted by allocation 0, 1, 2, 3.
    for (int i : {2, 0, 3, 1}) { // frames 3, 1, 4, 2
        pool.PutRawFrame(taken[i]);
    }
    EXPECT_EQ(pool.CurrentCount(), 4u);
    for (int i : {2, 0, 3, 1}) {
        EXPECT_EQ(pool.GetRawFrame(), taken[i]);
    }
    EXPECT_EQ(pool.GetRawFrame(), nullptr);
    EXPECT_EQ(pool.CurrentCount(), 0u);
    for (RawFrame* f : taken) {
        pool.PutRawFrame(f);
    }
}

TEST(RawFramePool, PoolsSmallAndLargeHaveAdjacentZeroedAlignedBuffers)
{
    // The alignment applies to the start of the pool, not to each frame in it.
    struct Case {
        unsigned int count;
        unsigned int size;
        size_t alignment;
    };
    // A pool of at least a large page starts on a large-page boundary, so that it can be
    // backed by large pages in full; a smaller one on a cache line.
    const Case cases[] = {
        {3, 100, 64},
        {1, static_cast<unsigned int>(quarnix::QXOsLargePageSize), quarnix::QXOsLargePageSize},
        {1500, 1536, quarnix::QXOsLargePageSize},
    };
    // The cases total 300 bytes, exactly one large page, and 1500 * 1536 = 2,304,000 bytes. The
    // last one expects large-page alignment, so its total must stay at or above QXOsLargePageSize
    // if these numbers change.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " frames of " + std::to_string(c.size));
        RawFramePool pool;
        ASSERT_EQ(pool.AllocateFramePool(c.count, c.size), QXSTATUS_SUCCESS);
        std::vector<RawFrame*> frames;
        // Draining until null counts the frames independently of TotalCount.
        while (RawFrame* f = pool.GetRawFrame()) {
            frames.push_back(f);
        }
        ASSERT_EQ(frames.size(), c.count);
        // Only the first buffer is checked: with 100-byte frames the second starts at offset 100,
        // which is not a multiple of 64.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(frames[0]->mFrameBuffer.Ptr()) % c.alignment, 0u);
        for (size_t i = 0; i < frames.size(); ++i) {
            const unsigned char* p = frames[i]->mFrameBuffer.Ptr();
            ASSERT_EQ(frames[i]->mFrameBuffer.ByteCount(), c.size);
            if (i != 0) {
                EXPECT_EQ(p, frames[i - 1]->mFrameBuffer.Ptr() + c.size);
            }
            EXPECT_TRUE(std::all_of(p, p + c.size, [](unsigned char b) { return b == 0; }));
        }
        for (RawFrame* f : frames) {
            pool.PutRawFrame(f);
        }
        EXPECT_EQ(pool.CurrentCount(), c.count);
    }
}

TEST(RawFramePool, SecondAllocationIsRefusedAndPoolKept)
{
    LogCapture log;
    RawFramePool pool;
    ASSERT_EQ(pool.AllocateFramePool(2, 8), QXSTATUS_SUCCESS);
    // One frame is out during the refused call, so the test sees that both the remaining count (1
    // of 2) and the buffer of a frame in use (still 8 bytes) survive it.
    RawFrame* first = pool.GetRawFrame();
    EXPECT_EQ(pool.AllocateFramePool(5, 64), QXSTATUS_INTERNAL_ERROR);
    EXPECT_THAT(log.Messages(QXFATAL), ElementsAre("already allocated"));
    EXPECT_EQ(pool.TotalCount(), 2u);
    EXPECT_EQ(pool.CurrentCount(), 1u);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->mFrameBuffer.ByteCount(), 8u);
    pool.PutRawFrame(first);
}

TEST(RawFramePool, FreeWithOutstandingFrameLogsAndFrees)
{
    LogCapture log;
    RawFramePool pool;
    ASSERT_EQ(pool.AllocateFramePool(4, 32), QXSTATUS_SUCCESS);
    RawFrame* out = pool.GetRawFrame();
    ASSERT_NE(out, nullptr);
    // One of four frames is still out, hence 3/4 in the message. The frame is not put back
    // afterwards, because the pool that counted it has been freed.
    pool.FreeFramePool();
    EXPECT_THAT(log.Messages(QXFATAL), ElementsAre("There are outstanding frames, current/total count: 3/4"));
    EXPECT_EQ(pool.TotalCount(), 0u);
    EXPECT_EQ(pool.CurrentCount(), 0u);
    EXPECT_EQ(pool.GetRawFrame(), nullptr);

    // Freed pools can be allocated again; freeing twice is harmless.
    pool.FreeFramePool();
    ASSERT_EQ(pool.AllocateFramePool(1, 4), QXSTATUS_SUCCESS);
    EXPECT_EQ(pool.TotalCount(), 1u);
    // Still the single message from the first free: neither the second free nor the new allocation
    // logged another.
    EXPECT_THAT(log.Messages(QXFATAL), ElementsAre("There are outstanding frames, current/total count: 3/4"));
}

TEST(RawFramePool, ZeroCountStaysUnallocated)
{
    LogCapture log;
    RawFramePool pool;
    // A count of zero succeeds but does not mark the pool as allocated, so the later call for two
    // frames is not refused as a second allocation.
    EXPECT_EQ(pool.AllocateFramePool(0, 100), QXSTATUS_SUCCESS);
    EXPECT_EQ(pool.TotalCount(), 0u);
    EXPECT_EQ(pool.GetRawFrame(), nullptr);
    EXPECT_EQ(pool.AllocateFramePool(2, 10), QXSTATUS_SUCCESS);
    EXPECT_EQ(pool.TotalCount(), 2u);
    EXPECT_THAT(log.Messages(QXFATAL), IsEmpty());
}

TEST(RawFramePool, FramesMoveThroughOtherListsWithoutCopying)
{
    RawFramePool pool;
    ASSERT_EQ(pool.AllocateFramePool(3, 8), QXSTATUS_SUCCESS);
    RawFrameList queue;
    for (int i = 0; i < 3; ++i) {
        RawFrame* f = pool.GetRawFrame();
        ASSERT_NE(f, nullptr);
        // The first bytes become 0x10, 0x11 and 0x12; with a size of 1, FrameData covers just that
        // mark, which shows order and content after the queue.
        f->mFrameBuffer.Ptr()[0] = static_cast<unsigned char>(0x10 + i);
        f->mFrameSize = 1;
        ASSERT_TRUE(queue.InsertTail(f));
    }
    EXPECT_EQ(pool.CurrentCount(), 0u);
    int expected = 0x10;
    // RemoveHead unlinks the frame, which PutRawFrame needs before the pool can link it again.
    while (RawFrame* f = queue.RemoveHead()) {
        EXPECT_EQ(f->FrameData().Ptr()[0], expected++);
        pool.PutRawFrame(f);
    }
    EXPECT_EQ(pool.CurrentCount(), 3u);
}

TEST(RawFramePool, FrameStillInAnotherListIsNotTakenBack)
{
    RawFramePool pool;
    ASSERT_EQ(pool.AllocateFramePool(2, 8), QXSTATUS_SUCCESS);
    RawFrame* f = pool.GetRawFrame();
    ASSERT_NE(f, nullptr);
    RawFrameList queue;
    ASSERT_TRUE(queue.InsertTail(f));
    pool.PutRawFrame(f); // refused by the list: the frame is still queued
    // The one counted frame is the one never taken out. A count of 2 would mean that f was linked
    // into two lists through its single entry.
    EXPECT_EQ(pool.CurrentCount(), 1u);
    EXPECT_EQ(queue.RemoveHead(), f);
    pool.PutRawFrame(f);
    EXPECT_EQ(pool.CurrentCount(), 2u);
}
