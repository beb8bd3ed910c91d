// Raw transmission on one interface: a preallocated submit queue pushed out with sendmmsg on a
// packet socket bound to the interface.
#pragma once

#include <net/if.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstdint>
#include <vector>

#include "inc/tellura_defs.h"
#include "libqxrt/qxstatus_codes.h"

namespace zmt {

// Not thread-safe: the owner serialises the calls.
//
// Every frame Submit takes ends in exactly one of the counters FramesSent (the kernel took it
// for the wire) and FramesDropped (refused as too long, queued while the link went down or the
// interface went away, or left when a flush ran out of time), or is still queued.
class RawTx {
public:
    static constexpr uint32_t cDefaultQueueCapacity = 256;
    static constexpr uint32_t cMinFrameSize = 14;
    // Longest a Send call keeps trying to hand frames to a busy link, from its start.
    static constexpr int64_t cSendBudgetUs = 3000;
    // The link's state is read again at most this often by the per-frame calls.
    static constexpr int64_t cLinkCheckUs = 2000;

    RawTx() = default;
    ~RawTx();
    RawTx(const RawTx&) = delete;
    RawTx& operator=(const RawTx&) = delete;

    // Opens the socket on ifIndex (in the calling thread's namespace) and allocates the queue of
    // queueCapacity frames (0: default) of at most mtu + 18 bytes each.
    [[nodiscard]] QXSTATUS Open(int ifIndex, const char* ifName, uint32_t mtu, uint32_t queueCapacity);

    [[nodiscard]] QXSTATUS CheckSubmit(uint32_t frameLength);
    [[nodiscard]] QXSTATUS Submit(const void* frame, uint32_t frameLength, uint32_t* frameId);
    [[nodiscard]] QXSTATUS Send();
    [[nodiscard]] QXSTATUS WaitForResources(int32_t timeoutMs);
    // Sends until the queue is empty or timeoutMs has passed (negative: no limit); what is left
    // then is discarded, counted as dropped, and the answer is QXSTATUS_TIMEOUT.
    [[nodiscard]] QXSTATUS Flush(int32_t timeoutMs);
    ZMTRawTxCounters Counters() const;

    // Largest frame that can be submitted now (follows MTU changes of the interface, never
    // beyond the queue's slots).
    uint32_t MaxFrameSize() const { return mMaxFrameSize; }

private:
    enum class Link { Up, Down, Removed };

    bool HasQueued() const { return mHead < mTail; }
    void Compact();
    // Sends queued frames until the queue is empty or the kernel refuses them until deadlineUs
    // (monotonic microseconds). Frames not taken stay queued and mBlocked is set. Frames the
    // kernel refuses as too long are dropped and counted in `refused`.
    [[nodiscard]] QXSTATUS PushQueued(int64_t deadlineUs, uint32_t& refused);
    bool IsWritable(int64_t timeoutUs) const;
    // Reads the interface's state when the last reading is older than cLinkCheckUs (or always
    // when forced); a link found down or gone drops the queue. SUCCESS while the link is up,
    // QXSTATUS_NOT_AVAILABLE while it is down, QXSTATUS_DEVICE_REMOVED once it has gone.
    [[nodiscard]] QXSTATUS CheckLink(bool force);
    [[nodiscard]] QXSTATUS LinkStatus() const;
    // After the kernel refused a frame for the link's state: the state read now, never Up.
    [[nodiscard]] QXSTATUS LinkFailed();
    void SetMtu(uint32_t mtu);
    void ReadMtu();
    void DropQueued();

    int mFd = -1;
    int mQueryFd = -1; // interface queries in the socket's namespace
    int mIfIndex = 0;
    char mIfName[IF_NAMESIZE] = {};
    uint32_t mMtu = 0;
    uint32_t mSlotSize = 0; // bytes per queue slot, fixed at open
    uint32_t mMaxFrameSize = 0; // min(mSlotSize, MTU + 18)
    uint32_t mCapacity = 0;
    std::vector<uint8_t> mSlots; // mCapacity slots of mSlotSize bytes
    std::vector<iovec> mIov; // one per slot, iov_len = the queued frame's length
    std::vector<mmsghdr> mMsgs; // one per slot, pointing at its iovec
    uint32_t mHead = 0; // first queued frame not yet on the wire
    uint32_t mTail = 0; // one past the last queued frame
    bool mBlocked = false; // frames were left queued because the link did not take them
    uint32_t mNextFrameId = 0;
    Link mLink = Link::Up;
    int64_t mLinkCheckedUs = 0;
    uint64_t mFramesSent = 0;
    uint64_t mFramesDropped = 0;
};

} // namespace zmt
