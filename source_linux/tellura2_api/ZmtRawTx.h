// Raw transmission on one interface: a preallocated submit queue pushed out with sendmmsg on a
// packet socket bound to the interface.
#pragma once

#include <sys/socket.h>
#include <sys/uio.h>

#include <cstdint>
#include <vector>

#include "inc/tellura_defs.h"
#include "libqxrt/qxstatus_codes.h"

namespace zmt {

// Not thread-safe: the owner serialises the calls.
class RawTx {
public:
    static constexpr uint32_t cDefaultQueueCapacity = 256;
    static constexpr uint32_t cMinFrameSize = 14;

    RawTx() = default;
    ~RawTx();
    RawTx(const RawTx&) = delete;
    RawTx& operator=(const RawTx&) = delete;

    // Opens the socket on ifIndex (in the calling thread's namespace) and allocates the queue of
    // queueCapacity frames (0: default) of at most mtu + 18 bytes each.
    QXSTATUS Open(int ifIndex, uint32_t mtu, uint32_t queueCapacity);

    QXSTATUS CheckSubmit(uint32_t frameLength);
    QXSTATUS Submit(const void* frame, uint32_t frameLength, uint32_t* frameId);
    QXSTATUS Send();
    QXSTATUS WaitForResources(int32_t timeoutMs);
    // Sends until the queue is empty or timeoutMs has passed (negative: no limit); what is left
    // then is discarded, counted as dropped, and the answer is QXSTATUS_TIMEOUT.
    QXSTATUS Flush(int32_t timeoutMs);
    ZMTRawTxCounters Counters() const;

    uint32_t MaxFrameSize() const { return mMaxFrameSize; }

private:
    bool HasQueued() const { return mHead < mTail; }
    void Compact();
    // Sends queued frames until the queue is empty or the kernel refuses them for longer than
    // stallMs. Frames not taken stay queued and mBlocked is set.
    QXSTATUS PushQueued(int32_t stallMs);
    bool IsWritable(int32_t timeoutMs) const;

    int mFd = -1;
    uint32_t mMtu = 0;
    uint32_t mMaxFrameSize = 0;
    uint32_t mCapacity = 0;
    std::vector<uint8_t> mSlots; // mCapacity slots of mMaxFrameSize bytes
    std::vector<iovec> mIov;     // one per slot, iov_len = the queued frame's length
    std::vector<mmsghdr> mMsgs;  // one per slot, pointing at its iovec
    uint32_t mHead = 0;          // first queued frame not yet on the wire
    uint32_t mTail = 0;          // one past the last queued frame
    bool mBlocked = false;       // the kernel refused frames and the socket was not writable since
    uint32_t mNextFrameId = 0;
    uint64_t mFramesSent = 0;
    uint64_t mFramesDropped = 0;
};

} // namespace zmt
