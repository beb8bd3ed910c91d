#include "mavlin/RawFramePool.h"

#include <cstddef>

#include "libqxtb/QXLogging.h"

using namespace quarnix;

QXSTATUS RawFramePool::AllocateFramePool(unsigned int count, unsigned int size)
{
    if (mTotalCount != 0) {
        QXLOG_FN(logger::Global, QXFATAL, "already allocated");
        return QXSTATUS_INTERNAL_ERROR;
    }
    // 64-bit product: 2^32 frames of 2^32 bytes cannot wrap it, and an impossible size ends in
    // the allocation exception rather than in a short buffer.
    const uint64_t totalBytes = static_cast<uint64_t>(count) * size;
    mRawFrameMemory = std::make_unique<RawFrame[]>(count);
    mFrameBufferMemory = std::make_unique<unsigned char[]>(static_cast<size_t>(totalBytes)); // zero-filled

    for (unsigned int i = 0; i < count; ++i) {
        RawFrame& frame = mRawFrameMemory[i];
        frame.InitRawFrame(QXBufferReference(mFrameBufferMemory.get() + static_cast<size_t>(i) * size, size));
        mItemList.InsertTail(&frame);
        ++mTotalCount;
        ++mCurrentCount;
    }
    return QXSTATUS_SUCCESS;
}

void RawFramePool::FreeFramePool()
{
    if (mTotalCount == 0) {
        return;
    }
    if (mCurrentCount != mTotalCount) {
        QXLOG_FN(logger::Global, QXFATAL, "There are outstanding frames, current/total count: {}/{}", mCurrentCount,
                 mTotalCount);
    }
    mItemList.DiscardAllItems();
    mFrameBufferMemory.reset();
    mRawFrameMemory.reset();
    mTotalCount = 0;
    mCurrentCount = 0;
}

RawFrame* RawFramePool::GetRawFrame()
{
    RawFrame* frame = mItemList.RemoveHead();
    if (frame != nullptr) {
        --mCurrentCount;
    }
    return frame;
}

void RawFramePool::PutRawFrame(RawFrame* frame)
{
    // The list refuses (and logs) a frame that is still linked somewhere; counting it anyway
    // would make the pool believe it holds more frames than it does.
    if (mItemList.InsertTail(frame)) {
        ++mCurrentCount;
    }
}
