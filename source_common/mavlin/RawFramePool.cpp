#include "mavlin/RawFramePool.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "libqxos/QXOsUtilities.h"

#include "libqxtb/QXLogging.h"

using namespace quarnix;

namespace {
constexpr size_t cCacheLineBytes = 64;
} // namespace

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
    // A pool of many frames is read all over by the capture: on large pages its buffers cost a
    // fraction of the address translations. The advice must come before the first touch, which
    // is the zero-fill here, so that no page fault is left for the data path.
    const size_t bufferBytes = static_cast<size_t>(totalBytes);
    const bool large = bufferBytes >= quarnix::QXOsLargePageSize;
    const std::align_val_t alignment{large ? quarnix::QXOsLargePageSize : cCacheLineBytes};
    mFrameBufferMemory = std::unique_ptr<unsigned char[], BufferDeleter>(
        static_cast<unsigned char*>(::operator new[](bufferBytes, alignment)), BufferDeleter{alignment});
    if (large) {
        quarnix::QXOsAdviseLargePages(mFrameBufferMemory.get(), bufferBytes);
    }
    std::memset(mFrameBufferMemory.get(), 0, bufferBytes);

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
