#include "ZmtRawTx.h"

#include "inc/tellura_api.h"

#include <timeapi.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <system_error>

namespace zmt {
namespace {

constexpr int64_t cNsPerSecond = 1000000000;
constexpr int64_t cLinkPollUs = 2000;
// A driver that refused frames is asked again after this pause.
constexpr int64_t cRetryPauseUs = 200;
constexpr uint16_t cTpidVlan = 0x8100;
constexpr uint16_t cTpidQinQ = 0x88A8;
// A handle that only sends needs no more of each received frame than this.
constexpr int cTxSnapLength = 64;
// Most frames one packet-queue call carries, so that a late frame never waits long behind a
// batch at the driver.
constexpr uint32_t cMaxBatch = 1024;

// Launch times are on the steady clock, which the program's monotonic clock is on as well.
int64_t MonotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t MonotonicUs()
{
    return MonotonicNs() / 1000;
}

std::chrono::steady_clock::time_point SteadyAt(int64_t ns)
{
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(ns)));
}

bool IsTagged(const uint8_t* frame)
{
    const uint16_t type = static_cast<uint16_t>((frame[12] << 8) | frame[13]);
    return type == cTpidVlan || type == cTpidQinQ;
}

} // namespace

RawTx::~RawTx()
{
    if (mThread.joinable()) {
        {
            std::lock_guard<std::mutex> guard(mMutex);
            mStopping = true;
        }
        mWake.notify_all();
        mThread.join();
    }
    if (mTimerRaised) {
        timeEndPeriod(1);
    }
    if (mQueue != nullptr) {
        mWpcap->Fn().sendqueue_destroy(mQueue);
    }
    if (mPcap != nullptr) {
        mWpcap->Fn().close(mPcap);
    }
}

QXSTATUS RawTx::Open(std::shared_ptr<const Wpcap> wpcap, const AdapterId& adapter, uint32_t queueCapacity,
                     bool launchTimes)
{
    mWpcap = std::move(wpcap);
    const WpcapFunctions& fn = mWpcap->Fn();
    char error[PCAP_ERRBUF_SIZE] = {};
    mPcap = fn.create(adapter.mPcapName.c_str(), error);
    if (mPcap == nullptr) {
        return QXSTATUS_DEVICE_REMOVED;
    }
    (void)fn.set_snaplen(mPcap, cTxSnapLength);
    (void)fn.set_promisc(mPcap, 0);
    (void)fn.set_timeout(mPcap, 1);
    const int rc = fn.activate(mPcap);
    if (rc < 0) {
        return StatusForPcapActivate(rc);
    }
    mLuid = adapter.mLuid;
    mMtu = adapter.mMtu;
    mLink = LinkState::Up;
    mLinkCheckedUs = 0;
    if (CheckLink(true) == QXSTATUS_DEVICE_REMOVED) {
        return QXSTATUS_DEVICE_REMOVED;
    }
    mSlotSize = mMtu + 18; // Ethernet header, VLAN tag, payload of MTU bytes
    mMaxFrameSize = mSlotSize;
    mTimed = launchTimes;
    mCapacity = queueCapacity != 0 ? queueCapacity : (mTimed ? cDefaultTimedQueueCapacity : cDefaultQueueCapacity);
    mSlots.assign(static_cast<size_t>(mCapacity) * mSlotSize, 0);
    mLengths.assign(mCapacity, 0);
    const uint64_t queueBytes = uint64_t{std::min(mCapacity, cMaxBatch)} * (sizeof(pcap_pkthdr) + mSlotSize);
    if (queueBytes > std::numeric_limits<unsigned int>::max()) {
        return QXSTATUS_INVALID_PARAMETER;
    }
    if (mWpcap->HasWindowsExtensions()) {
        mQueue = fn.sendqueue_alloc(static_cast<unsigned int>(queueBytes));
        if (mQueue == nullptr) {
            return QXSTATUS_NO_MEMORY;
        }
    }
    if (mTimed) {
        mLaunchNs.assign(mCapacity, 0);
        // Timed waits end on the system timer's tick, 15.6 ms unless asked for finer.
        mTimerRaised = timeBeginPeriod(1) == TIMERR_NOERROR;
        try {
            mThread = std::thread([this] { TransmitLoop(); });
        } catch (const std::system_error&) {
            return QXSTATUS_NO_RESOURCES;
        }
    }
    return QXSTATUS_SUCCESS;
}

void RawTx::DropQueued()
{
    mFramesDropped += mTail - mHead;
    mHead = mTail;
    mReleased = mTail;
    mProgress.notify_all();
}

QXSTATUS RawTx::LinkStatus() const
{
    switch (mLink) {
    case LinkState::Up:
        return QXSTATUS_SUCCESS;
    case LinkState::Down:
        return QXSTATUS_NOT_AVAILABLE;
    default:
        return QXSTATUS_DEVICE_REMOVED;
    }
}

QXSTATUS RawTx::CheckLink(bool force)
{
    if (mLink == LinkState::Removed) {
        return QXSTATUS_DEVICE_REMOVED;
    }
    const int64_t now = MonotonicUs();
    if (!force && mLinkCheckedUs != 0 && now - mLinkCheckedUs < cLinkCheckUs) {
        return LinkStatus();
    }
    mLinkCheckedUs = now;
    uint32_t mtu = mMtu;
    mLink = QueryLink(mLuid, &mtu);
    if (mLink != LinkState::Up) {
        // No stale burst when the link comes back: what was queued for it is dropped, counted.
        DropQueued();
        return LinkStatus();
    }
    mMtu = mtu;
    mMaxFrameSize = std::min(mSlotSize, mMtu + 18);
    return QXSTATUS_SUCCESS;
}

QXSTATUS RawTx::CheckFrame(const uint8_t* frame, uint32_t length) const
{
    if (length < cMinFrameSize || length > mMaxFrameSize) {
        return QXSTATUS_INVALID_LENGTH;
    }
    // The last 4 bytes of the limit are for a tagged frame only.
    if (frame != nullptr && length > mMtu + 14 && !IsTagged(frame)) {
        return QXSTATUS_INVALID_LENGTH;
    }
    return QXSTATUS_SUCCESS;
}

QXSTATUS RawTx::CheckSubmit(uint32_t frameLength)
{
    Lock lock(mMutex);
    const QXSTATUS st = CheckLink(false);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    if (mTimed) {
        if (frameLength < cLaunchHeaderSize) {
            return QXSTATUS_INVALID_LENGTH;
        }
        frameLength -= cLaunchHeaderSize;
    }
    if (CheckFrame(nullptr, frameLength) != QXSTATUS_SUCCESS) {
        return QXSTATUS_INVALID_LENGTH;
    }
    // Frames the link has not taken a while after their launch time: the caller is ahead.
    if (Behind(MonotonicNs())) {
        return QXSTATUS_NO_RESOURCES;
    }
    return Queued() == mCapacity ? QXSTATUS_NO_SPACE : QXSTATUS_SUCCESS;
}

QXSTATUS RawTx::Submit(const void* frame, uint32_t frameLength, uint32_t* frameId)
{
    if (frame == nullptr) {
        return QXSTATUS_INVALID_PARAMETER;
    }
    Lock lock(mMutex);
    const QXSTATUS st = CheckLink(false);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    const uint8_t* data = static_cast<const uint8_t*>(frame);
    // "As soon as possible" is the time of submission: due at once, and never later than a
    // frame submitted after it.
    int64_t launchNs = 0;
    if (mTimed) {
        launchNs = MonotonicNs();
        if (frameLength < cLaunchHeaderSize) {
            return QXSTATUS_INVALID_LENGTH;
        }
        ZMTRawAppHeaderType_2 header;
        std::memcpy(&header, frame, sizeof(header));
        const ZMT_PTPTimestamp& at = header.Timestamp;
        if (at.Seconds != -1) {
            if (at.Seconds < 0 || at.Nanoseconds >= cNsPerSecond ||
                at.Seconds > std::numeric_limits<int64_t>::max() / cNsPerSecond - 1) {
                return QXSTATUS_INVALID_PARAMETER;
            }
            launchNs = at.Seconds * cNsPerSecond + at.Nanoseconds;
        }
        data += cLaunchHeaderSize;
        frameLength -= cLaunchHeaderSize;
    }
    if (CheckFrame(data, frameLength) != QXSTATUS_SUCCESS) {
        return QXSTATUS_INVALID_LENGTH;
    }
    if (Queued() == mCapacity) {
        return QXSTATUS_NO_SPACE;
    }
    std::memcpy(SlotData(mTail), data, frameLength);
    mLengths[Slot(mTail)] = frameLength;
    if (mTimed) {
        mLaunchNs[Slot(mTail)] = launchNs;
    }
    ++mTail;
    if (frameId != nullptr) {
        *frameId = mNextFrameId;
    }
    ++mNextFrameId;
    return QXSTATUS_SUCCESS;
}

QXSTATUS RawTx::Transmit(Lock& lock, uint32_t count, uint32_t& refused)
{
    (void)lock;
    const WpcapFunctions& fn = mWpcap->Fn();
    while (count > 0) {
        const uint32_t batch = std::min(count, cMaxBatch);
        uint32_t sent = 0;
        if (mQueue == nullptr) {
            // No packet queue: frame by frame, up to the first the driver refuses.
            while (sent < batch &&
                   fn.sendpacket(mPcap, SlotData(mHead + sent), static_cast<int>(mLengths[Slot(mHead + sent)])) == 0) {
                ++sent;
            }
        } else {
            mQueue->len = 0;
            for (uint32_t i = 0; i < batch; ++i) {
                pcap_pkthdr header{};
                header.caplen = mLengths[Slot(mHead + i)];
                header.len = header.caplen;
                if (fn.sendqueue_queue(mQueue, &header, SlotData(mHead + i)) != 0) {
                    return QXSTATUS_INTERNAL_ERROR; // sized at open for a whole batch
                }
            }
            const unsigned int bytes = fn.sendqueue_transmit(mPcap, mQueue, 0);
            // Frames the driver took, by the bytes it reports.
            uint64_t taken = 0;
            while (sent < batch) {
                const uint64_t next = taken + sizeof(pcap_pkthdr) + mLengths[Slot(mHead + sent)];
                if (next > bytes) {
                    break;
                }
                taken = next;
                ++sent;
            }
        }
        mHead += sent;
        mFramesSent += sent;
        count -= sent;
        if (mReleased < mHead) {
            mReleased = mHead;
        }
        if (sent != 0) {
            mProgress.notify_all();
        }
        if (sent == batch) {
            continue;
        }
        // The driver stopped at frame mHead: a link that went down or an adapter that went
        // away takes the queue with it; a frame longer than the link takes now (its MTU was
        // lowered after the frame was queued) is dropped and counted, and the rest still go.
        const QXSTATUS link = CheckLink(true);
        if (link != QXSTATUS_SUCCESS) {
            return link;
        }
        if (CheckFrame(SlotData(mHead), mLengths[Slot(mHead)]) != QXSTATUS_SUCCESS) {
            ++mHead;
            ++mFramesDropped;
            ++refused;
            --count;
            if (mReleased < mHead) {
                mReleased = mHead;
            }
            mProgress.notify_all();
            continue;
        }
        // Refused for a reason the interface does not tell: the frames stay queued for a
        // later call, and the caller hears of it now.
        return QXSTATUS_TRANSACTION_ERROR;
    }
    return QXSTATUS_SUCCESS;
}

QXSTATUS RawTx::Send()
{
    Lock lock(mMutex);
    // Always read here (once per call, not per frame): frames handed to a link without
    // carrier would be reported sent and never leave.
    const QXSTATUS st = CheckLink(true);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    if (mTimed) {
        if (mTail == mHead) {
            const QXSTATUS outcome = TakeTransmitOutcome();
            return outcome != QXSTATUS_SUCCESS ? outcome : QXSTATUS_NO_DATA;
        }
        if (mReleased != mTail) {
            mReleased = mTail;
            mReleasedAtNs = MonotonicNs();
            mWake.notify_one();
        }
        // A full queue holds frames that wait for their time; the caller can go on once the
        // first of them has left, and never waits for frames submitted far ahead.
        if (Queued() == mCapacity) {
            const int64_t deadline = std::max(MonotonicNs(), mLaunchNs[Slot(mHead)]) + cSendBudgetUs * 1000;
            const uint64_t full = mHead;
            mProgress.wait_until(lock, SteadyAt(deadline), [&] { return mHead != full || mLink != LinkState::Up; });
            const QXSTATUS link = LinkStatus();
            if (link != QXSTATUS_SUCCESS) {
                return link;
            }
        }
        return TakeTransmitOutcome();
    }
    if (Queued() == 0) {
        return QXSTATUS_NO_DATA;
    }
    uint32_t refused = 0;
    const QXSTATUS sent = Transmit(lock, Queued(), refused);
    if (sent != QXSTATUS_SUCCESS) {
        return sent;
    }
    return refused != 0 ? QXSTATUS_INVALID_LENGTH : QXSTATUS_SUCCESS;
}

QXSTATUS RawTx::WaitForResources(int32_t timeoutMs)
{
    Lock lock(mMutex);
    const int64_t deadline = timeoutMs < 0 ? -1 : MonotonicNs() + int64_t{timeoutMs} * 1000000;
    for (;;) {
        const QXSTATUS link = CheckLink(false);
        if (link == QXSTATUS_DEVICE_REMOVED) {
            return link;
        }
        if (link == QXSTATUS_SUCCESS && !Behind(MonotonicNs())) {
            return QXSTATUS_SUCCESS;
        }
        const int64_t now = MonotonicNs();
        if (deadline >= 0 && now >= deadline) {
            return link == QXSTATUS_SUCCESS ? QXSTATUS_TIMEOUT : link;
        }
        const int64_t step = now + cLinkPollUs * 1000;
        mProgress.wait_until(lock, SteadyAt(deadline < 0 ? step : std::min(step, deadline)));
    }
}

QXSTATUS RawTx::Flush(int32_t timeoutMs)
{
    Lock lock(mMutex);
    const int64_t deadline = timeoutMs < 0 ? -1 : MonotonicNs() + int64_t{timeoutMs} * 1000000;
    if (mTimed && mReleased != mTail) {
        mReleased = mTail;
        mReleasedAtNs = MonotonicNs();
        mWake.notify_one();
    }
    uint32_t refused = 0;
    for (;;) {
        const QXSTATUS link = CheckLink(mTimed ? false : true);
        if (link != QXSTATUS_SUCCESS) {
            return link;
        }
        if (mHead == mTail) {
            const QXSTATUS outcome = mTimed ? TakeTransmitOutcome() : QXSTATUS_SUCCESS;
            return outcome != QXSTATUS_SUCCESS ? outcome : (refused != 0 ? QXSTATUS_INVALID_LENGTH : QXSTATUS_SUCCESS);
        }
        const int64_t now = MonotonicNs();
        if (deadline >= 0 && now >= deadline) {
            DropQueued();
            return QXSTATUS_TIMEOUT;
        }
        if (mTimed) {
            const int64_t step = now + cLinkPollUs * 1000 * 5;
            mProgress.wait_until(lock, SteadyAt(deadline < 0 ? step : std::min(step, deadline)));
            continue;
        }
        const QXSTATUS st = Transmit(lock, Queued(), refused);
        if (st == QXSTATUS_TRANSACTION_ERROR) {
            // The driver keeps refusing: wait a little before the next try, within the time.
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::microseconds(cRetryPauseUs));
            lock.lock();
        } else if (st != QXSTATUS_SUCCESS) {
            return st;
        }
    }
}

QXSTATUS RawTx::SetLaunchWindow(uint32_t windowNs)
{
    if (!mTimed) {
        return QXSTATUS_NOT_SUPPORTED;
    }
    if (windowNs > ZMT_MAX_RAW_TX_LAUNCH_WINDOW_NS) {
        return QXSTATUS_INVALID_PARAMETER;
    }
    {
        Lock lock(mMutex);
        mLaunchWindowNs = windowNs;
    }
    mWake.notify_one();
    return QXSTATUS_SUCCESS;
}

ZMTRawTxCounters RawTx::Counters()
{
    Lock lock(mMutex);
    ZMTRawTxCounters counters{};
    counters.FramesSent = mFramesSent;
    counters.FramesDropped = mFramesDropped;
    counters.FramesQueued = Queued();
    return counters;
}

bool RawTx::Behind(int64_t nowNs) const
{
    if (!mTimed || mHead == mReleased) {
        return false;
    }
    // Late from its launch time, or from its release when it was released late itself.
    const int64_t due = std::max(mLaunchNs[Slot(mHead)], mReleasedAtNs);
    return nowNs - due > cSendBudgetUs * 1000;
}

QXSTATUS RawTx::TakeTransmitOutcome()
{
    const QXSTATUS failed = mTransmitError;
    mTransmitError = QXSTATUS_SUCCESS;
    const uint32_t refused = mRefusedPending;
    mRefusedPending = 0;
    if (failed != QXSTATUS_SUCCESS) {
        return failed;
    }
    return refused != 0 ? QXSTATUS_INVALID_LENGTH : QXSTATUS_SUCCESS;
}

void RawTx::TransmitLoop()
{
    // A launch time is only kept if the thread runs when it wakes.
    (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    Lock lock(mMutex);
    while (!mStopping) {
        if (mHead == mReleased) {
            mWake.wait(lock);
            continue;
        }
        const int64_t launch = mLaunchNs[Slot(mHead)];
        const int64_t now = MonotonicNs();
        if (mLaunchWindowNs > 0) {
            // Frames may leave early by up to the window: no spin, and every frame due within
            // the window goes with the first, so wake-ups are at least a window apart.
            const int64_t early = std::min(mWakeLateNs, mLaunchWindowNs);
            if (launch - now > early) {
                const int64_t wakeAt = launch - early;
                mWake.wait_until(lock, SteadyAt(wakeAt));
                NoteWakeLateness(MonotonicNs() - wakeAt);
                continue;
            }
            SendDue(lock, now + mLaunchWindowNs);
            continue;
        }
        const int64_t spin = std::clamp(2 * mWakeLateNs, cMinSpinNs, cMaxSpinNs);
        if (launch - now > spin) {
            const int64_t wakeAt = launch - spin;
            mWake.wait_until(lock, SteadyAt(wakeAt));
            NoteWakeLateness(MonotonicNs() - wakeAt);
            continue;
        }
        if (now < launch) {
            lock.unlock();
            while (MonotonicNs() < launch) {
                YieldProcessor();
            }
            lock.lock();
            continue;
        }
        SendDue(lock, now);
    }
}

void RawTx::NoteWakeLateness(int64_t lateNs)
{
    if (lateNs >= 0) {
        mWakeLateNs += (std::min(lateNs, cMaxSpinNs) - mWakeLateNs) / 8;
    }
}

void RawTx::SendDue(Lock& lock, int64_t dueNs)
{
    if (CheckLink(false) != QXSTATUS_SUCCESS) {
        return;
    }
    uint32_t count = 0;
    const uint64_t limit = std::min<uint64_t>(mReleased - mHead, cMaxBatch);
    while (count < limit && mLaunchNs[Slot(mHead + count)] <= dueNs) {
        ++count;
    }
    if (count == 0) {
        return;
    }
    uint32_t refused = 0;
    const QXSTATUS st = Transmit(lock, count, refused);
    mRefusedPending += refused;
    if (st == QXSTATUS_SUCCESS || st == QXSTATUS_NOT_AVAILABLE || st == QXSTATUS_DEVICE_REMOVED) {
        return; // a link that failed dropped the queue; the owner reads the state itself
    }
    // Any other refusal says nothing of its cause: the frames stay queued and are tried again
    // shortly, as for a busy link (the owner sees QXSTATUS_NO_RESOURCES once they are late),
    // and the owner hears of the refusal at its next Send or Flush. A flush with a time limit
    // ends it should the driver never take them.
    if (mTransmitError == QXSTATUS_SUCCESS) {
        mTransmitError = st;
    }
    mProgress.notify_all();
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::microseconds(cRetryPauseUs));
    lock.lock();
}

} // namespace zmt
