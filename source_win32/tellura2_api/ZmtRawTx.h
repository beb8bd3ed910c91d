// Raw transmission on one adapter: a preallocated submit queue handed to the capture driver in
// batches through its packet-queue call. Opened with launch times, the queue is a ring that a
// transmit thread of its own empties, each frame at its launch time.
#pragma once

#include "ZmtAdapters.h"
#include "WpcapApi.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "inc/tellura_defs.h"
#include "libqxrt/qxstatus_codes.h"

namespace zmt {

// Not thread-safe: the owner serialises the calls. With launch times the transmit thread runs
// beside the owner; mMutex keeps the two apart.
//
// Every frame Submit takes ends in exactly one of the counters FramesSent (the driver took it
// for the wire) and FramesDropped (refused as too long, queued while the link went down or the
// adapter went away, or left when a flush ran out of time), or is still queued. The driver's
// packet-queue call tells only how much of a batch it took: frames it refused for another
// reason stay queued, and the call that meets the refusal answers QXSTATUS_TRANSACTION_ERROR.
class RawTx {
public:
    static constexpr uint32_t cDefaultQueueCapacity = 256;
    static constexpr uint32_t cDefaultTimedQueueCapacity = 8192;
    static constexpr uint32_t cMinFrameSize = 14;
    static constexpr int64_t cSendBudgetUs = 3000;
    static constexpr int64_t cLinkCheckUs = 2000;
    static constexpr uint32_t cLaunchHeaderSize = sizeof(ZMTRawAppHeaderType_2);
    // The transmit thread wakes before a launch time by twice the usual lateness of its
    // recent wake-ups, within these bounds, and spins the rest. Timed waits here end on the
    // system timer's tick (1 ms while a timed handle is open), hence the wider upper bound.
    static constexpr int64_t cMinSpinNs = 20000;
    static constexpr int64_t cMaxSpinNs = 2000000;

    RawTx() = default;
    ~RawTx();
    RawTx(const RawTx&) = delete;
    RawTx& operator=(const RawTx&) = delete;

    // Opens the adapter for sending and allocates the queue of queueCapacity frames
    // (0: default) of at most mtu + 18 bytes each.
    [[nodiscard]] QXSTATUS Open(std::shared_ptr<const Wpcap> wpcap, const AdapterId& adapter, uint32_t queueCapacity,
                                bool launchTimes);

    [[nodiscard]] QXSTATUS CheckSubmit(uint32_t frameLength);
    [[nodiscard]] QXSTATUS Submit(const void* frame, uint32_t frameLength, uint32_t* frameId);
    [[nodiscard]] QXSTATUS Send();
    [[nodiscard]] QXSTATUS WaitForResources(int32_t timeoutMs);
    [[nodiscard]] QXSTATUS Flush(int32_t timeoutMs);
    ZMTRawTxCounters Counters();
    // Frames with launch times may leave up to windowNs early, in one batch with the first one
    // due (0: each at its time). QXSTATUS_NOT_SUPPORTED without launch times.
    [[nodiscard]] QXSTATUS SetLaunchWindow(uint32_t windowNs);

private:
    using Lock = std::unique_lock<std::mutex>;

    // Hands frames [mHead, mHead + count) to the driver in one batch (the caller holds the
    // lock, the driver call included). Frames the driver took leave the
    // queue and are counted; a frame refused as too long is dropped, counted and reported
    // through `refused`. SUCCESS when every frame went (or was refused as too long).
    [[nodiscard]] QXSTATUS Transmit(Lock& lock, uint32_t count, uint32_t& refused);
    [[nodiscard]] QXSTATUS CheckLink(bool force);
    [[nodiscard]] QXSTATUS LinkStatus() const;
    [[nodiscard]] QXSTATUS CheckFrame(const uint8_t* frame, uint32_t length) const;
    [[nodiscard]] QXSTATUS TakeTransmitOutcome();
    // With launch times: frames the driver has not taken a send budget after they were due.
    bool Behind(int64_t nowNs) const;
    void DropQueued();
    void TransmitLoop();
    // Sends the frames at the head of the queue whose launch time is at most dueNs, in one batch.
    void SendDue(Lock& lock, int64_t dueNs);
    void NoteWakeLateness(int64_t lateNs);
    uint32_t Slot(uint64_t index) const { return static_cast<uint32_t>(index % mCapacity); }
    uint8_t* SlotData(uint64_t index) { return &mSlots[static_cast<size_t>(Slot(index)) * mSlotSize]; }
    uint32_t Queued() const { return static_cast<uint32_t>(mTail - mHead); }

    std::shared_ptr<const Wpcap> mWpcap;
    pcap_t* mPcap = nullptr;
    pcap_send_queue* mQueue = nullptr;
    NET_LUID mLuid{};
    uint32_t mMtu = 0;
    uint32_t mSlotSize = 0;
    uint32_t mMaxFrameSize = 0;
    uint32_t mCapacity = 0;
    std::vector<uint8_t> mSlots;
    std::vector<uint32_t> mLengths;
    std::vector<int64_t> mLaunchNs; // with launch times: steady-clock nanoseconds per slot
    uint64_t mHead = 0; // first frame not yet taken by the driver
    uint64_t mReleased = 0; // with launch times: frames before this belong to the thread
    uint64_t mTail = 0;
    int64_t mReleasedAtNs = 0; // with launch times: when the last frames were released
    uint32_t mNextFrameId = 0;
    LinkState mLink = LinkState::Up;
    int64_t mLinkCheckedUs = 0;
    uint64_t mFramesSent = 0;
    uint64_t mFramesDropped = 0;

    bool mTimed = false;
    bool mTimerRaised = false;
    uint32_t mRefusedPending = 0;
    QXSTATUS mTransmitError = QXSTATUS_SUCCESS;
    bool mStopping = false;
    int64_t mWakeLateNs = 100000;
    int64_t mLaunchWindowNs = 0; // how early a frame may leave to join an earlier one's batch
    std::mutex mMutex;
    std::condition_variable mWake;
    std::condition_variable mProgress;
    std::thread mThread;
};

} // namespace zmt
