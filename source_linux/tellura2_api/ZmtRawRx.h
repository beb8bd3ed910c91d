// Raw reception on one interface through our own memory-mapped packet ring (TPACKET_V3):
// incoming frames only, whole as on the wire, with nanosecond time stamps, optionally behind
// the 16-byte application header.
//
// Owning the ring, rather than reading it through a capture library, lets reception see what
// the kernel says about each frame: where it lost frames (the loss flag on the first frame
// stored after a loss), which frames it stored before reception was enabled (counted in the
// ring itself, never judged by a wall-clock stamp), and frames longer than the caller's buffer.
#pragma once

#include <linux/if_packet.h>
#include <net/if.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "inc/tellura_api.h"
#include "inc/tellura_defs.h"
#include "libqxtb/GenUtils/QXStdMutex.h"

namespace zmt {

// Wait and fetch are meant for one thread; Disable (and Close) may come from any other thread
// and wake that waiter.
class RawRx {
public:
    static constexpr uint32_t cDefaultBufferBytes = 64 * 1024 * 1024;
    static constexpr uint32_t cBufferUnitBytes = 2048;
    // A ring block holds whole frames only, so it must hold the longest frame the kernel may
    // hand up when receive offloads merge frames (64 KiB and headers).
    static constexpr uint32_t cBlockBytes = 256 * 1024;

    RawRx() = default;
    // Unmaps the ring and gives back the offload settings it changed.
    ~RawRx();
    RawRx(const RawRx&) = delete;
    RawRx& operator=(const RawRx&) = delete;

    // Prepares reception on the interface (in the calling thread's namespace); no frame is
    // taken in before Enable. bufferCount: ring size in units of 2 KiB, 0 = 64 MiB.
    // Receive offloads that merge frames are switched off for the life of the object where
    // the interface allows it; MergesFrames() tells when they stay on.
    [[nodiscard]] QXSTATUS Open(const char* ifName, uint32_t bufferCount, ZMTRawHeaderType headerType);

    [[nodiscard]] QXSTATUS Enable();
    [[nodiscard]] QXSTATUS Disable();
    // Success when a frame is ready. A link that is down is waited through like silence
    // (QXSTATUS_TIMEOUT at the deadline); reception resumes on its own when it comes back.
    // QXSTATUS_DEVICE_REMOVED once the interface is gone.
    [[nodiscard]] QXSTATUS Wait(int32_t timeoutMs);
    // QXSTATUS_BUFFER_TOO_SMALL for a frame longer than bufferSize: the frame is consumed and
    // not delivered, *frameLength tells the length it needed, and the sequence number does
    // not step (the caller has been told of the frame and counts it).
    [[nodiscard]] QXSTATUS Get(ZMTRawFrameType* frameType, void* buffer, uint32_t bufferSize, uint32_t* frameLength);
    // As many Get calls as there are slots (or frames ready), under one lock: see
    // ZMT_GetReceivedRawFrames.
    [[nodiscard]] QXSTATUS GetMany(ZMTRawFrameSlot* slots, uint32_t slotCount, uint32_t* slotsFilled);

    // True when the interface merges received frames (GRO, LRO) and that could not be
    // switched off: frames longer than on the wire may then arrive.
    bool MergesFrames() const { return mMergesFrames; }

private:
    // The next frame to deliver, or null when the ring holds none now.
    const tpacket3_hdr* FetchPending() QX_REQUIRES(mFrameMutex);
    void ReleaseBlock() QX_REQUIRES(mFrameMutex);
    // Get's work once the caller has checked the arguments and holds the lock.
    [[nodiscard]] QXSTATUS TakeFrame(ZMTRawFrameType* frameType, void* buffer, uint32_t bufferSize,
                                     uint32_t* frameLength) QX_REQUIRES(mFrameMutex);
    // Frames the kernel dropped since the last look (0 when it cannot tell).
    uint32_t TakeKernelDrops() QX_REQUIRES(mFrameMutex);
    // The interface index the socket is bound to now; not positive once the interface is gone.
    int BoundIfIndex() const;
    bool InterfaceUp() const;
    [[nodiscard]] QXSTATUS Bind(int ifIndex, uint16_t protocol);
    void SwitchOffMergingOffloads();
    void RestoreOffloads();

    int mFd = -1;
    int mWakeFd = -1; // eventfd, readable while reception is off
    int mIfIndex = 0;
    char mIfName[IFNAMSIZ] = {};
    uint32_t mHeaderSize = 0;
    uint8_t* mRing = nullptr;
    size_t mRingBytes = 0;
    uint32_t mBlockBytes = 0;
    uint32_t mBlockCount = 0;

    // Offload settings found at open and changed by it, given back at close.
    bool mGroChanged = false;
    bool mLroChanged = false;
    bool mMergesFrames = false;

    std::atomic<bool> mEnabled{false};
    quarnix::QXStdMutex mStateMutex; // orders Enable and Disable against each other

    // Guarded by mFrameMutex: the read position in the ring and the frame state below.
    quarnix::QXStdMutex mFrameMutex;
    uint32_t mBlock QX_GUARDED_BY(mFrameMutex) = 0; // block read now, or waited for
    const tpacket3_hdr* mNext QX_GUARDED_BY(mFrameMutex) = nullptr; // next frame of the block, null before its first
    uint32_t mLeftInBlock QX_GUARDED_BY(mFrameMutex) = 0; // frames of the block not yet looked at
    uint32_t mStaleInBlock QX_GUARDED_BY(mFrameMutex) = 0; // first frames of block mBlock stored before Enable
    const tpacket3_hdr* mPending QX_GUARDED_BY(mFrameMutex) = nullptr; // looked at, not yet delivered
    uint32_t mSequenceNumber QX_GUARDED_BY(mFrameMutex) = 0;
    bool mLinkDown = false; // not guarded: only the one waiting thread (Wait) touches it
};

} // namespace zmt
