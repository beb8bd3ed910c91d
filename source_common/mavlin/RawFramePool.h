// A fixed set of frames and their buffers, allocated once, handed out and taken back without
// any allocation.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "libqxrt/qxstatus_codes.h"
#include "mavlin/RawFrame.h"

// Not synchronised: the owner serialises every call (the capture writer under its mutex, the
// replay reader from one thread at a time).
class RawFramePool {
public:
    RawFramePool() = default;
    // Frees the pool; frames still out then point into released memory, so owners drain their
    // queues first.
    ~RawFramePool() { FreeFramePool(); }
    RawFramePool(const RawFramePool&) = delete;
    RawFramePool& operator=(const RawFramePool&) = delete;

    // Creates count frames with buffers of size bytes each, zero-filled and adjacent in one
    // block of memory. QXSTATUS_INTERNAL_ERROR (pool unchanged) when frames are already
    // allocated. A count of 0 leaves the pool unallocated.
    [[nodiscard]] QXSTATUS AllocateFramePool(unsigned int count, unsigned int size);

    // Releases frames and buffers. Safe when nothing is allocated.
    void FreeFramePool();

    uint32_t TotalCount() const { return mTotalCount; }
    uint32_t CurrentCount() const { return mCurrentCount; }

    // The longest-idle free frame, now owned by the caller, or null when none is free.
    RawFrame* GetRawFrame();

    // Takes back a frame of this pool that is in no other list; it is reused last.
    void PutRawFrame(RawFrame* frame);

private:
    // Frees the buffers with the alignment they were allocated with.
    struct BufferDeleter {
        std::align_val_t alignment;
        void operator()(unsigned char* p) const noexcept { ::operator delete[](p, alignment); }
    };

    RawFrameList mItemList; // the free frames
    std::unique_ptr<RawFrame[]> mRawFrameMemory; // one record per frame
    std::unique_ptr<unsigned char[], BufferDeleter> mFrameBufferMemory; // all frame buffers back to back
    uint32_t mTotalCount = 0;
    uint32_t mCurrentCount = 0;
};
