// Raw transmission on one interface: a preallocated submit queue pushed out with sendmmsg on a
// packet socket bound to the interface. Opened with launch times, the queue is a ring that a
// transmit thread of its own empties, each frame at its launch time.
#pragma once

#include <net/if.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "inc/tellura_defs.h"
#include "libqxrt/qxstatus_codes.h"

namespace zmt {

// Not thread-safe: the owner serialises the calls. With launch times the transmit thread runs
// beside the owner; mMutex keeps the two apart, except for the frames the thread is sending
// (mInFlight), which stay at the head of the ring, untouched by the owner, until it has the
// lock back.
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
    // Queue size when frames carry launch times and the caller asks for the default: room for
    // two 10-ms passes of a 400,000 frames/s replay, which hands over frames that far ahead.
    static constexpr uint32_t cDefaultTimedQueueCapacity = 8192;
    // Bytes in front of each frame submitted with a launch time.
    static constexpr uint32_t cLaunchHeaderSize = sizeof(ZMTRawAppHeaderType_2);
    // The transmit thread wakes before a launch time by the lateness that only its latest
    // wake-ups have passed (the tail, not the mean: a few microseconds on a quiet machine, about
    // a hundred on a virtual one whose timer wake-ups come 20 us late as a rule and 100 us late
    // once in a hundred), within these bounds, and spins the rest. The spin costs a core for its
    // length at every frame, which a caller that can take frames early avoids with a launch
    // window (no spin at all).
    static constexpr int64_t cMinSpinNs = 5000;
    static constexpr int64_t cMaxSpinNs = 150000;
    // A sleep at least this long wakes later, and the first send after it takes microseconds
    // longer, most of it before the frame reaches the wire (on a virtual machine the processor
    // most likely halts in such a sleep, where it polls in a shorter one, and the caches and the
    // kernel's send path go cold).
    static constexpr int64_t cLongSleepNs = 500000;
    // The most a frame after a long sleep starts early for the slower send.
    static constexpr int64_t cMaxColdSendExtraNs = 10000;
    // The tail follows a later wake-up at once by this share of the difference, and an earlier
    // one by this share: after a late one it decays by half in about 1,400 wake-ups.
    static constexpr int64_t cTailRiseDivisor = 2;
    static constexpr int64_t cTailDecayDivisor = 2048;
    // Without a launch window, a frame that left late holds back the frames after it by that
    // lateness, less an eighth of the time between their launch times per frame, but at least
    // cMinCatchUpNs and at most cMaxCatchUpNs: the gaps behind a late frame shrink a little
    // each until the schedule is caught up, instead of the next frames leaving back to back
    // (or one long gap after them coming up short by all of it). A hiccup of tens of
    // microseconds then costs one gap, not two. Lateness beyond cMaxLagNs (a stall of the
    // machine, not a hiccup) is caught up at once.
    static constexpr int64_t cMinCatchUpNs = 1000;
    static constexpr int64_t cMaxCatchUpNs = 2000;
    static constexpr int64_t cCatchUpDivisor = 8;
    static constexpr int64_t cMaxLagNs = 150000;
    // What a send takes as a rule follows a shorter one by this share of the difference and a
    // longer one by this share.
    static constexpr int64_t cUsualFallDivisor = 8;
    static constexpr int64_t cUsualRiseDivisor = 32;

    RawTx() = default;
    ~RawTx();
    RawTx(const RawTx&) = delete;
    RawTx& operator=(const RawTx&) = delete;

    // Opens the socket on ifIndex (in the calling thread's namespace) and allocates the queue of
    // queueCapacity frames (0: default) of at most mtu + 18 bytes each. With launchTimes every
    // submitted frame is preceded by a ZMTRawAppHeaderType_2 whose Timestamp is its launch time
    // on the monotonic clock, and a transmit thread sends each frame at that time.
    [[nodiscard]] QXSTATUS Open(int ifIndex, const char* ifName, uint32_t mtu, uint32_t queueCapacity,
                                bool launchTimes = false);

    [[nodiscard]] QXSTATUS CheckSubmit(uint32_t frameLength);
    [[nodiscard]] QXSTATUS Submit(const void* frame, uint32_t frameLength, uint32_t* frameId);
    [[nodiscard]] QXSTATUS Send();
    [[nodiscard]] QXSTATUS WaitForResources(int32_t timeoutMs);
    // Sends until the queue is empty or timeoutMs has passed (negative: no limit); what is left
    // then is discarded, counted as dropped, and the answer is QXSTATUS_TIMEOUT.
    [[nodiscard]] QXSTATUS Flush(int32_t timeoutMs);
    ZMTRawTxCounters Counters();
    // Frames with launch times may leave up to windowNs early, in one batch with the first one
    // due (0: each at its time, as precisely as the machine allows). QXSTATUS_NOT_SUPPORTED
    // without launch times.
    [[nodiscard]] QXSTATUS SetLaunchWindow(uint32_t windowNs);

    // Largest frame that can be submitted now (follows MTU changes of the interface, never
    // beyond the queue's slots).
    uint32_t MaxFrameSize() const { return mMaxFrameSize; }

private:
    enum class Link { Up, Down, Removed };
    using Lock = std::unique_lock<std::mutex>;

    // The same calls for a queue of frames with launch times (the caller holds mMutex).
    [[nodiscard]] QXSTATUS CheckSubmitTimed(uint32_t frameLength);
    [[nodiscard]] QXSTATUS SubmitTimed(const void* frame, uint32_t frameLength, uint32_t* frameId);
    [[nodiscard]] QXSTATUS SendTimed(Lock& lock);
    [[nodiscard]] QXSTATUS WaitForResourcesTimed(Lock& lock, int32_t timeoutMs);
    [[nodiscard]] QXSTATUS FlushTimed(Lock& lock, int32_t timeoutMs);
    // Hands the submitted frames to the transmit thread (the caller holds mMutex).
    void ReleaseSubmitted();
    // Transmit thread: releases each frame at its launch time.
    void TransmitLoop();
    // Takes mMutex (back) without going to sleep on it, for a short while: how every call takes it.
    [[nodiscard]] Lock LockSpinning();
    void RelockSpinning(Lock& lock);
    // Transmit thread: gives up mMutex until wakeAtNs (INT64_MAX: no limit) or a
    // WakeTransmitThread, whichever comes first, then takes it back.
    void SleepUntil(Lock& lock, int64_t wakeAtNs);
    // Ends a SleepUntil now (any thread; callers hold mMutex, which orders them after the
    // sleeper's decision to sleep).
    void WakeTransmitThread();
    // Sends the frames at the head of the ring that are due at nowNs, or earlyNs after it for a
    // send after a long sleep (with a window: that leave within it), in one batch.
    void SendDue(Lock& lock, int64_t nowNs, int64_t earlyNs = 0);
    // Folds the lateness of a timed wake-up into the usual one (of long sleeps or of the others).
    void NoteWakeLateness(int64_t lateNs, bool longSleep);
    // How long after its launch time the head of the ring is due, following the lateness of
    // the last frame sent (see cMinCatchUpNs).
    int64_t HeadLagNs() const;
    // Transmit thread: a frame with this launch time went out in a send between the two times.
    void NoteSent(int64_t launchNs, int64_t beforeNs, int64_t afterNs);
    // How late a frame of this launch time is at atNs, at most cMaxLagNs, never negative.
    static int64_t LatenessAt(int64_t launchNs, int64_t atNs);
    // How long after its launch time a frame is due behind one of the given launch time that
    // left the given time late.
    static int64_t LagBehind(int64_t previousLaunchNs, int64_t previousLateNs, int64_t launchNs);
    // How far before the head's launch time the thread wakes and spins (after a long sleep or
    // another).
    int64_t SpinNs(bool longSleep) const;
    // What the transmit thread met since the owner last asked: frames refused as too long
    // (QXSTATUS_INVALID_LENGTH) or another failure of the socket.
    [[nodiscard]] QXSTATUS TakeTransmitOutcome();
    uint32_t RingSlot(uint64_t index) const { return static_cast<uint32_t>(index % mCapacity); }
    int64_t HeadLaunchNs() const { return mLaunchNs[RingSlot(mRingHead)]; }
    // Length checks shared by both queues; frameLength without a launch header.
    [[nodiscard]] QXSTATUS CheckFrameLength(uint32_t frameLength) const;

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

    // With launch times: a ring of mCapacity slots. Frames [mRingHead, mRingReleased) belong to
    // the transmit thread, [mRingReleased, mRingTail) are submitted and wait for a Send.
    bool mTimed = false;
    std::vector<int64_t> mLaunchNs; // one per slot, monotonic nanoseconds
    uint64_t mRingHead = 0;
    uint64_t mRingReleased = 0;
    uint64_t mRingTail = 0;
    uint32_t mRefusedPending = 0; // frames the thread dropped as too long, not yet reported
    // Frames at the head that the transmit thread is sending without the lock, and whether the
    // queue was dropped meanwhile (the thread then counts them: sent or dropped).
    uint32_t mInFlight = 0;
    bool mDropInFlight = false;
    QXSTATUS mTransmitError = QXSTATUS_SUCCESS; // first other failure the thread met
    bool mStopping = false;
    // Transmit thread only: the usual lateness of its timed wake-ups (a running mean), and the
    // tail of it that the spin covers.
    int64_t mWakeLateNs = 10000;
    int64_t mWakeLateTailNs = 20000;
    // The same tail for sleeps of cLongSleepNs or longer; whether the thread comes from one
    // (until its next send); what the send after one took beyond the usual.
    int64_t mLongWakeLateTailNs = 20000;
    bool mAfterLongSleep = false;
    int64_t mColdSendExtraNs = 0;
    // Transmit thread only: launch time and lateness (at most cMaxLagNs) of the last frame sent
    // without a launch window.
    int64_t mLastLaunchNs = 0;
    int64_t mLastLateNs = 0;
    int64_t mUsualSendNs = 2000; // what a send takes as a rule
    // How early a frame may leave so that it joins the batch of an earlier one (0: never).
    int64_t mLaunchWindowNs = 0;
    std::mutex mMutex;
    std::mutex mWakeMutex; // taken after mMutex, never the other way round
    std::condition_variable mWake; // to the thread: frames released, the window changed, or stop
    uint64_t mWakeCount = 0; // guarded by mWakeMutex
    std::condition_variable mProgress; // to the owner: frames left, or blocking ended
    std::thread mThread;
};

} // namespace zmt
