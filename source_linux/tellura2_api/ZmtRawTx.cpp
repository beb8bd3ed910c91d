#include "ZmtRawTx.h"

#include "ZmtClock.h"
#include "ZmtInterfaces.h"
#include "inc/tellura_api.h"

#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <system_error>

namespace zmt {
namespace {

// Room in the kernel for frames on their way to the driver. Sized for bursts of about a
// millisecond at 10 Gbit/s; the default is a few dozen frames only.
constexpr int cSendBufferBytes = 4 * 1024 * 1024;
// Most messages one sendmmsg takes (UIO_MAXIOV).
constexpr uint32_t cMaxBatch = 1024;
// A full queueing discipline (ENOBUFS) says nothing about when it drains: look again after this.
constexpr int64_t cRetryPauseUs = 200;
// While the link is down, waiting for it looks at it this often.
constexpr int64_t cLinkPollUs = 2000;
// Flushes without a time limit still look at the link between pushes of this length.
constexpr int64_t cFlushStepUs = 10000;
constexpr uint16_t cTpidVlan = 0x8100;
constexpr uint16_t cTpidQinQ = 0x88A8;

constexpr int64_t cNsPerSecond = 1000000000;
// Real-time priority of the transmit thread of a handle with launch times: above ordinary
// threads, below the kernel's own real-time threads (which run at 50 and above).
constexpr int cTransmitPriority = 10;

int64_t MonotonicNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * cNsPerSecond + ts.tv_nsec;
}

// steady_clock is CLOCK_MONOTONIC on Linux: waits on it end at our launch times.
std::chrono::steady_clock::time_point SteadyAt(int64_t ns)
{
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
}

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

void SleepUs(int64_t us)
{
    if (us <= 0) {
        return;
    }
    timespec pause{static_cast<time_t>(us / 1000000), static_cast<long>((us % 1000000) * 1000)};
    nanosleep(&pause, nullptr);
}

bool IsTagged(const uint8_t* frame)
{
    const uint16_t type = static_cast<uint16_t>((frame[12] << 8) | frame[13]);
    return type == cTpidVlan || type == cTpidQinQ;
}

bool IsLinkError(int err)
{
    return err == ENETDOWN || err == ENXIO || err == ENODEV || err == ENETUNREACH;
}

} // namespace

RawTx::~RawTx()
{
    if (mThread.joinable()) {
        {
            std::lock_guard<std::mutex> guard(mMutex);
            mStopping = true;
            WakeTransmitThread();
        }
        mThread.join();
    }
    if (mFd >= 0) {
        close(mFd);
    }
    if (mQueryFd >= 0) {
        close(mQueryFd);
    }
}

QXSTATUS RawTx::Open(int ifIndex, const char* ifName, uint32_t mtu, uint32_t queueCapacity, bool launchTimes)
{
    // Protocol 0: the socket only sends, so the kernel queues no received frames on it.
    mFd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (mFd < 0) {
        return (errno == EPERM || errno == EACCES) ? QXSTATUS_NOT_ALLOWED : QXStatusFromErrno(errno);
    }
    sockaddr_ll addr;
    std::memset(&addr, 0, sizeof(addr));
    addr.sll_family = AF_PACKET;
    addr.sll_protocol = 0;
    addr.sll_ifindex = ifIndex;
    if (bind(mFd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        return errno == ENODEV ? QXSTATUS_DEVICE_REMOVED : QXStatusFromErrno(errno);
    }
    // The qdisc is kept on purpose: with it a full path shows as a full socket buffer (EAGAIN,
    // and poll tells when it drains), where bypassing it would drop frames at a full driver ring.
    int bytes = cSendBufferBytes;
    if (setsockopt(mFd, SOL_SOCKET, SO_SNDBUFFORCE, &bytes, sizeof(bytes)) != 0) {
        (void)setsockopt(mFd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes));
    }
    // Interface queries answer for the namespace the socket was made in, wherever it is used.
    mQueryFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (mQueryFd < 0) {
        return QXStatusFromErrno(errno);
    }
    mIfIndex = ifIndex;
    std::strncpy(mIfName, ifName, IF_NAMESIZE - 1);

    mSlotSize = mtu + 18; // Ethernet header, VLAN tag, payload of MTU bytes
    SetMtu(mtu);
    mTimed = launchTimes;
    mCapacity = queueCapacity != 0 ? queueCapacity : (mTimed ? cDefaultTimedQueueCapacity : cDefaultQueueCapacity);
    mSlots.assign(static_cast<size_t>(mCapacity) * mSlotSize, 0);
    mIov.assign(mCapacity, iovec{});
    mMsgs.assign(mCapacity, mmsghdr{});
    for (uint32_t i = 0; i < mCapacity; ++i) {
        mIov[i].iov_base = &mSlots[static_cast<size_t>(i) * mSlotSize];
        mMsgs[i].msg_hdr.msg_iov = &mIov[i];
        mMsgs[i].msg_hdr.msg_iovlen = 1;
    }
    mLink = Link::Up;
    mLinkCheckedUs = 0;
    if (CheckLink(true) == QXSTATUS_DEVICE_REMOVED) {
        return QXSTATUS_DEVICE_REMOVED;
    }
    if (mTimed) {
        mLaunchNs.assign(mCapacity, 0);
        try {
            mThread = std::thread([this] { TransmitLoop(); });
        } catch (const std::system_error& e) {
            return QXStatusFromErrno(e.code().value());
        }
    }
    return QXSTATUS_SUCCESS;
}

void RawTx::SetMtu(uint32_t mtu)
{
    mMtu = mtu;
    mMaxFrameSize = std::min(mSlotSize, mtu + 18);
}

void RawTx::ReadMtu()
{
    uint32_t mtu = 0;
    if (QueryMtu(mQueryFd, mIfName, mtu) == QXSTATUS_SUCCESS && mtu > 0) {
        SetMtu(mtu);
    }
}

void RawTx::DropQueued()
{
    if (mTimed) {
        // Frames the transmit thread is sending now are its own to count when the send is back.
        const uint64_t keep = mRingHead + mInFlight;
        mFramesDropped += mRingTail - keep;
        mRingTail = keep;
        mRingReleased = keep;
        mDropInFlight = mInFlight != 0;
        if (!mDropInFlight) {
            mRingHead = keep;
        }
        mBlocked = false;
        mProgress.notify_all();
        return;
    }
    mFramesDropped += mTail - mHead;
    mHead = 0;
    mTail = 0;
    mBlocked = false;
}

QXSTATUS RawTx::LinkStatus() const
{
    switch (mLink) {
    case Link::Up:
        return QXSTATUS_SUCCESS;
    case Link::Down:
        return QXSTATUS_NOT_AVAILABLE;
    default:
        return QXSTATUS_DEVICE_REMOVED;
    }
}

QXSTATUS RawTx::CheckLink(bool force)
{
    if (mLink == Link::Removed) {
        return QXSTATUS_DEVICE_REMOVED;
    }
    const int64_t now = MonotonicUs();
    if (!force && mLinkCheckedUs != 0 && now - mLinkCheckedUs < cLinkCheckUs) {
        return LinkStatus();
    }
    mLinkCheckedUs = now;
    // By index: the name may change, the index of the interface we are bound to does not.
    ifreq ifr;
    std::memset(&ifr, 0, sizeof(ifr));
    ifr.ifr_ifindex = mIfIndex;
    if (ioctl(mQueryFd, SIOCGIFNAME, &ifr) != 0) {
        if (errno == ENODEV) {
            mLink = Link::Removed;
            DropQueued();
            return QXSTATUS_DEVICE_REMOVED;
        }
        return LinkStatus(); // the query itself failed: keep what we knew
    }
    std::memcpy(mIfName, ifr.ifr_name, IF_NAMESIZE);
    mIfName[IF_NAMESIZE - 1] = '\0';
    if (ioctl(mQueryFd, SIOCGIFFLAGS, &ifr) != 0) {
        return LinkStatus();
    }
    // Running: up with carrier. A link without carrier takes frames and discards them
    // silently, so frames are only handed over while it runs.
    const bool up = (ifr.ifr_flags & IFF_UP) != 0 && (ifr.ifr_flags & IFF_RUNNING) != 0;
    mLink = up ? Link::Up : Link::Down;
    if (!up) {
        // No stale burst when the link comes back: what was queued for it is dropped, counted.
        DropQueued();
        return QXSTATUS_NOT_AVAILABLE;
    }
    ReadMtu();
    return QXSTATUS_SUCCESS;
}

QXSTATUS RawTx::LinkFailed()
{
    const QXSTATUS st = CheckLink(true);
    if (st == QXSTATUS_SUCCESS) {
        // The kernel saw the link down before the flags did; believe the kernel until the
        // next reading.
        mLink = Link::Down;
        DropQueued();
        return QXSTATUS_NOT_AVAILABLE;
    }
    return st;
}

bool RawTx::IsWritable(int64_t timeoutUs) const
{
    pollfd pfd{mFd, POLLOUT, 0};
    const int64_t us = std::max<int64_t>(0, timeoutUs);
    timespec ts{static_cast<time_t>(us / 1000000), static_cast<long>((us % 1000000) * 1000)};
    const int n = ppoll(&pfd, 1, &ts, nullptr);
    return n > 0 && (pfd.revents & POLLOUT) != 0;
}

QXSTATUS RawTx::CheckFrameLength(uint32_t frameLength) const
{
    return (frameLength < cMinFrameSize || frameLength > mMaxFrameSize) ? QXSTATUS_INVALID_LENGTH : QXSTATUS_SUCCESS;
}

QXSTATUS RawTx::CheckSubmit(uint32_t frameLength)
{
    Lock lock = LockSpinning();
    if (mTimed) {
        return CheckSubmitTimed(frameLength);
    }
    QXSTATUS st = CheckLink(false);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    if (frameLength < cMinFrameSize || frameLength > mMaxFrameSize) {
        return QXSTATUS_INVALID_LENGTH;
    }
    if (mBlocked) {
        if (!IsWritable(0)) {
            return QXSTATUS_NO_RESOURCES;
        }
        uint32_t refused = 0;
        st = PushQueued(MonotonicUs(), refused);
        if (st != QXSTATUS_SUCCESS) {
            return st;
        }
        if (mBlocked) {
            return QXSTATUS_NO_RESOURCES;
        }
    }
    if (mTail == mCapacity) {
        Compact();
        if (mTail == mCapacity) {
            return QXSTATUS_NO_SPACE;
        }
    }
    return QXSTATUS_SUCCESS;
}

QXSTATUS RawTx::Submit(const void* frame, uint32_t frameLength, uint32_t* frameId)
{
    if (frame == nullptr) {
        return QXSTATUS_INVALID_PARAMETER;
    }
    Lock lock = LockSpinning();
    if (mTimed) {
        return SubmitTimed(frame, frameLength, frameId);
    }
    const QXSTATUS st = CheckLink(false);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    if (frameLength < cMinFrameSize || frameLength > mMaxFrameSize) {
        return QXSTATUS_INVALID_LENGTH;
    }
    // The kernel takes the last 4 bytes of the limit only for a tagged frame.
    if (frameLength > mMtu + 14 && !IsTagged(static_cast<const uint8_t*>(frame))) {
        return QXSTATUS_INVALID_LENGTH;
    }
    if (mTail == mCapacity) {
        Compact();
        if (mTail == mCapacity) {
            return QXSTATUS_NO_SPACE;
        }
    }
    std::memcpy(mIov[mTail].iov_base, frame, frameLength);
    mIov[mTail].iov_len = frameLength;
    ++mTail;
    if (frameId != nullptr) {
        *frameId = mNextFrameId;
    }
    ++mNextFrameId;
    return QXSTATUS_SUCCESS;
}

QXSTATUS RawTx::Send()
{
    Lock lock = LockSpinning();
    if (mTimed) {
        return SendTimed(lock);
    }
    const int64_t deadline = MonotonicUs() + cSendBudgetUs;
    // Always read here (once per call, not per frame): frames handed to a link without
    // carrier would be reported sent and never leave.
    const QXSTATUS st = CheckLink(true);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    if (!HasQueued()) {
        return QXSTATUS_NO_DATA;
    }
    uint32_t refused = 0;
    const QXSTATUS pushed = PushQueued(deadline, refused);
    if (pushed != QXSTATUS_SUCCESS) {
        return pushed;
    }
    return refused != 0 ? QXSTATUS_INVALID_LENGTH : QXSTATUS_SUCCESS;
}

QXSTATUS RawTx::WaitForResources(int32_t timeoutMs)
{
    Lock lock = LockSpinning();
    if (mTimed) {
        return WaitForResourcesTimed(lock, timeoutMs);
    }
    const int64_t deadline = timeoutMs < 0 ? -1 : MonotonicUs() + int64_t{timeoutMs} * 1000;
    for (;;) {
        const QXSTATUS link = CheckLink(false);
        if (link == QXSTATUS_DEVICE_REMOVED) {
            return link;
        }
        const int64_t now = MonotonicUs();
        const int64_t left = deadline < 0 ? cLinkPollUs : deadline - now;
        if (link == QXSTATUS_NOT_AVAILABLE) {
            if (left <= 0) {
                return link;
            }
            SleepUs(std::min(left, cLinkPollUs));
            continue;
        }
        if (!mBlocked) {
            return QXSTATUS_SUCCESS;
        }
        if (IsWritable(std::min(left, cLinkPollUs))) {
            uint32_t refused = 0;
            const QXSTATUS st = PushQueued(MonotonicUs(), refused);
            if (st != QXSTATUS_SUCCESS) {
                return st;
            }
            if (!mBlocked) {
                return QXSTATUS_SUCCESS;
            }
            // Writable yet refused: the queueing discipline is full. Look again shortly.
            if (deadline < 0 || MonotonicUs() < deadline) {
                SleepUs(std::min(cRetryPauseUs, deadline < 0 ? cRetryPauseUs : deadline - MonotonicUs()));
            }
        }
        if (deadline >= 0 && MonotonicUs() >= deadline) {
            return QXSTATUS_TIMEOUT;
        }
    }
}

QXSTATUS RawTx::Flush(int32_t timeoutMs)
{
    Lock lock = LockSpinning();
    if (mTimed) {
        return FlushTimed(lock, timeoutMs);
    }
    const int64_t deadline = timeoutMs < 0 ? -1 : MonotonicUs() + int64_t{timeoutMs} * 1000;
    uint32_t refused = 0;
    for (;;) {
        const QXSTATUS link = CheckLink(true);
        if (link != QXSTATUS_SUCCESS) {
            return link;
        }
        if (!HasQueued()) {
            return refused != 0 ? QXSTATUS_INVALID_LENGTH : QXSTATUS_SUCCESS;
        }
        const int64_t step = MonotonicUs() + cFlushStepUs;
        const QXSTATUS st = PushQueued(deadline < 0 ? step : std::min(step, deadline), refused);
        if (st != QXSTATUS_SUCCESS) {
            return st;
        }
        if (HasQueued() && deadline >= 0 && MonotonicUs() >= deadline) {
            DropQueued();
            return QXSTATUS_TIMEOUT;
        }
    }
}

ZMTRawTxCounters RawTx::Counters()
{
    Lock lock = LockSpinning();
    ZMTRawTxCounters counters{};
    counters.FramesSent = mFramesSent;
    counters.FramesDropped = mFramesDropped;
    counters.FramesQueued = mTimed ? static_cast<uint32_t>(mRingTail - mRingHead) : mTail - mHead;
    return counters;
}

QXSTATUS RawTx::SetLaunchWindow(uint32_t windowNs)
{
    if (!mTimed) {
        return QXSTATUS_NOT_SUPPORTED;
    }
    if (windowNs > ZMT_MAX_RAW_TX_LAUNCH_WINDOW_NS) {
        return QXSTATUS_INVALID_PARAMETER;
    }
    Lock lock = LockSpinning();
    mLaunchWindowNs = windowNs;
    // A thread asleep towards the next launch time wakes at the new moment.
    WakeTransmitThread();
    return QXSTATUS_SUCCESS;
}

void RawTx::Compact()
{
    if (mHead == 0) {
        return;
    }
    // Slot i lies before slot mHead + i, so moving front to back never overwrites a frame
    // that is still to be moved.
    const uint32_t count = mTail - mHead;
    for (uint32_t i = 0; i < count; ++i) {
        std::memcpy(mIov[i].iov_base, mIov[mHead + i].iov_base, mIov[mHead + i].iov_len);
        mIov[i].iov_len = mIov[mHead + i].iov_len;
    }
    mHead = 0;
    mTail = count;
}

QXSTATUS RawTx::PushQueued(int64_t deadlineUs, uint32_t& refused)
{
    while (mHead < mTail) {
        const uint32_t batch = std::min(mTail - mHead, cMaxBatch);
        const int sent = sendmmsg(mFd, &mMsgs[mHead], batch, MSG_DONTWAIT);
        if (sent > 0) {
            mHead += static_cast<uint32_t>(sent);
            mFramesSent += static_cast<uint64_t>(sent);
            continue;
        }
        const int err = sent < 0 ? errno : EAGAIN;
        if (err == EINTR) {
            continue;
        }
        if (err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS) {
            // The deadline is the caller's and stays where it is when some frames got through:
            // a link slower than the submitted stream must show as back-pressure, not as a call
            // that returns only when everything is out.
            const int64_t now = MonotonicUs();
            if (now >= deadlineUs) {
                mBlocked = true;
                return QXSTATUS_SUCCESS;
            }
            // A link that goes down while we wait must not keep us waiting for it.
            const QXSTATUS link = CheckLink(false);
            if (link != QXSTATUS_SUCCESS) {
                return link;
            }
            if (err == ENOBUFS) {
                // The queueing discipline dropped the frame (it stays ours): no readiness to
                // wait for, only time.
                SleepUs(std::min(cRetryPauseUs, deadlineUs - now));
            } else if (!IsWritable(deadlineUs - now)) {
                SleepUs(std::min(cRetryPauseUs, deadlineUs - MonotonicUs()));
            }
            continue;
        }
        if (err == EMSGSIZE || err == EINVAL) {
            // The kernel will never take this frame (the MTU was lowered since it was queued):
            // drop it, counted, let the rest go, and take the new limit for the next frames.
            ++mHead;
            ++mFramesDropped;
            ++refused;
            ReadMtu();
            continue;
        }
        if (IsLinkError(err)) {
            return LinkFailed();
        }
        return QXStatusFromErrno(err);
    }
    mHead = 0;
    mTail = 0;
    mBlocked = false;
    return QXSTATUS_SUCCESS;
}

// --- frames with launch times ---

QXSTATUS RawTx::CheckSubmitTimed(uint32_t frameLength)
{
    const QXSTATUS st = CheckLink(false);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    if (frameLength < cLaunchHeaderSize || CheckFrameLength(frameLength - cLaunchHeaderSize) != QXSTATUS_SUCCESS) {
        return QXSTATUS_INVALID_LENGTH;
    }
    if (mBlocked) {
        // The transmit thread is still pushing frames that are overdue; it clears this.
        return QXSTATUS_NO_RESOURCES;
    }
    return mRingTail - mRingHead == mCapacity ? QXSTATUS_NO_SPACE : QXSTATUS_SUCCESS;
}

QXSTATUS RawTx::SubmitTimed(const void* frame, uint32_t frameLength, uint32_t* frameId)
{
    const QXSTATUS st = CheckLink(false);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    if (frameLength < cLaunchHeaderSize) {
        return QXSTATUS_INVALID_LENGTH;
    }
    ZMTRawAppHeaderType_2 header;
    std::memcpy(&header, frame, sizeof(header));
    const ZMT_PTPTimestamp& at = header.Timestamp;
    const bool asap = at.Seconds == -1;
    if (!asap && (at.Seconds < 0 || at.Nanoseconds >= cNsPerSecond ||
                  at.Seconds > std::numeric_limits<int64_t>::max() / cNsPerSecond - 1)) {
        return QXSTATUS_INVALID_PARAMETER;
    }
    const uint8_t* data = static_cast<const uint8_t*>(frame) + cLaunchHeaderSize;
    const uint32_t length = frameLength - cLaunchHeaderSize;
    if (CheckFrameLength(length) != QXSTATUS_SUCCESS) {
        return QXSTATUS_INVALID_LENGTH;
    }
    if (length > mMtu + 14 && !IsTagged(data)) {
        return QXSTATUS_INVALID_LENGTH;
    }
    if (mRingTail - mRingHead == mCapacity) {
        return QXSTATUS_NO_SPACE;
    }
    const uint32_t slot = RingSlot(mRingTail);
    std::memcpy(mIov[slot].iov_base, data, length);
    mIov[slot].iov_len = length;
    mLaunchNs[slot] = asap ? std::numeric_limits<int64_t>::min() : at.Seconds * cNsPerSecond + at.Nanoseconds;
    ++mRingTail;
    if (frameId != nullptr) {
        *frameId = mNextFrameId;
    }
    ++mNextFrameId;
    return QXSTATUS_SUCCESS;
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

QXSTATUS RawTx::SendTimed(Lock& lock)
{
    const QXSTATUS st = CheckLink(true);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    if (mRingTail == mRingHead) {
        const QXSTATUS outcome = TakeTransmitOutcome();
        return outcome != QXSTATUS_SUCCESS ? outcome : QXSTATUS_NO_DATA;
    }
    ReleaseSubmitted();
    // A full queue holds frames that wait for their time. The caller can only go on once the
    // first of them has left, so that is what this waits for (plus the usual budget for a busy
    // link), and it never waits longer for frames that were submitted far ahead.
    if (mRingTail - mRingHead == mCapacity) {
        const int64_t deadline = std::max(MonotonicNs(), HeadLaunchNs()) + cSendBudgetUs * 1000;
        const uint64_t full = mRingHead;
        mProgress.wait_until(lock, SteadyAt(deadline), [&] { return mRingHead != full || mLink != Link::Up; });
        const QXSTATUS link = LinkStatus();
        if (link != QXSTATUS_SUCCESS) {
            return link;
        }
    }
    return TakeTransmitOutcome();
}

QXSTATUS RawTx::WaitForResourcesTimed(Lock& lock, int32_t timeoutMs)
{
    const int64_t deadline = timeoutMs < 0 ? -1 : MonotonicNs() + int64_t{timeoutMs} * 1000000;
    for (;;) {
        const QXSTATUS link = CheckLink(false);
        if (link == QXSTATUS_DEVICE_REMOVED) {
            return link;
        }
        if (link == QXSTATUS_SUCCESS && !mBlocked) {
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

QXSTATUS RawTx::FlushTimed(Lock& lock, int32_t timeoutMs)
{
    const int64_t deadline = timeoutMs < 0 ? -1 : MonotonicNs() + int64_t{timeoutMs} * 1000000;
    ReleaseSubmitted();
    for (;;) {
        const QXSTATUS link = CheckLink(false);
        if (link != QXSTATUS_SUCCESS) {
            return link;
        }
        if (mRingHead == mRingTail) {
            return TakeTransmitOutcome();
        }
        const int64_t now = MonotonicNs();
        if (deadline >= 0 && now >= deadline) {
            DropQueued();
            // A send on its way ends within its own budget; after it, nothing is queued.
            mProgress.wait(lock, [&] { return mInFlight == 0; });
            return QXSTATUS_TIMEOUT;
        }
        const int64_t step = now + cFlushStepUs * 1000;
        mProgress.wait_until(lock, SteadyAt(deadline < 0 ? step : std::min(step, deadline)));
    }
}

void RawTx::ReleaseSubmitted()
{
    if (mRingReleased == mRingTail) {
        return;
    }
    // A thread on its way to the head's launch time (asleep, spinning or sending) looks at the
    // released frames on its next round anyway; only one that waits for work needs waking. A
    // wake it does not need costs the frame it waits for: on a virtual machine the second
    // wake-up (and the lock it then finds held) comes tens of microseconds late.
    const bool threadIdle = mRingHead == mRingReleased;
    mRingReleased = mRingTail;
    if (threadIdle) {
        WakeTransmitThread();
    }
}

void RawTx::WakeTransmitThread()
{
    {
        std::lock_guard<std::mutex> guard(mWakeMutex);
        ++mWakeCount;
    }
    mWake.notify_one();
}

void RawTx::SleepUntil(Lock& lock, int64_t wakeAtNs)
{
    // The sleep itself does not hold mMutex: a timed wake-up that had to take it back from an
    // owner submitting a pass of frames would wait behind every one of them. What was decided
    // under mMutex is safe: anyone who changes it afterwards takes mMutex first, so their wake
    // comes after the count was read.
    std::unique_lock<std::mutex> wakeLock(mWakeMutex);
    const uint64_t seen = mWakeCount;
    lock.unlock();
    const auto woken = [&] { return mWakeCount != seen; };
    if (wakeAtNs == std::numeric_limits<int64_t>::max()) {
        mWake.wait(wakeLock, woken);
    } else {
        mWake.wait_until(wakeLock, SteadyAt(wakeAtNs), woken);
    }
    wakeLock.unlock();
    RelockSpinning(lock);
}

RawTx::Lock RawTx::LockSpinning()
{
    Lock lock(mMutex, std::defer_lock);
    RelockSpinning(lock);
    return lock;
}

void RawTx::RelockSpinning(Lock& lock)
{
    // Neither side holds the lock for long (the owner a frame's copy, the transmit thread a
    // batch's bookkeeping), so both wait for it on the processor. The transmit thread keeps its
    // launch time, where sleeping on the lock would add a wake-up; and since nobody sleeps on
    // it, its unlock never has to wake a sleeper, a system call that costs the transmit thread
    // microseconds on a virtual machine (the owner, queueing a pass, meets the lock often).
    // Bounded, so that a holder that was preempted (perhaps by the waiter, on the same
    // processor) gets it back.
    const int64_t giveUpAt = MonotonicNs() + cMaxSpinNs;
    while (!lock.try_lock()) {
        if (MonotonicNs() >= giveUpAt) {
            lock.lock();
            return;
        }
        CpuRelax();
    }
}

void RawTx::TransmitLoop()
{
    // Timed sleeps end when asked, not up to 50 us later as the default slack allows.
    (void)prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    // A launch time is only kept if the thread runs when it wakes: on a busy machine an
    // ordinary thread waits milliseconds for a processor. A low real-time priority puts it
    // ahead of ordinary work; its spin is bounded (cMaxSpinNs a frame), and the kernel's limit on
    // real-time run time still applies. Without the right to it the thread runs as it is.
    sched_param param{};
    param.sched_priority = cTransmitPriority;
    (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    Lock lock(mMutex);
    while (!mStopping) {
        if (mRingHead == mRingReleased) {
            SleepUntil(lock, std::numeric_limits<int64_t>::max());
            continue;
        }
        const int64_t launch = HeadLaunchNs();
        const int64_t now = MonotonicNs();
        if (mLaunchWindowNs > 0) {
            // The caller accepts frames early by up to the window, so the thread neither spins
            // nor wakes per frame: it wakes early by its usual lateness (within the window), so
            // that the first frame leaves near its time on average, and takes along every frame
            // due within the window. Wake-ups are then at least a window apart.
            const int64_t early = std::min(mWakeLateNs, mLaunchWindowNs);
            if (launch > now + early) { // not launch - now: INT64_MIN (at once) would overflow
                const int64_t wakeAt = launch - early;
                SleepUntil(lock, wakeAt);
                NoteWakeLateness(MonotonicNs() - wakeAt, false);
                continue;
            }
            SendDue(lock, now);
            continue;
        }
        const int64_t lagged = launch + HeadLagNs();
        // A long sleep ends later than a short one, and the send after it is slower (see
        // cLongSleepNs): its spin follows the wake-ups of long sleeps only, and the frame starts
        // early by what such sends took beyond the usual. Only a frame with time to go (not one
        // that is due, nor one sent at once, whose launch time is the smallest there is).
        const bool longSleep = mAfterLongSleep || lagged > now + cLongSleepNs;
        const int64_t early = longSleep && lagged > now ? mColdSendExtraNs : 0;
        const int64_t due = lagged - early;
        const int64_t spin = SpinNs(longSleep);
        if (due > now + spin) {
            // Woken early by new frames or a stop; the loop then looks again.
            const int64_t wakeAt = due - spin;
            SleepUntil(lock, wakeAt);
            NoteWakeLateness(MonotonicNs() - wakeAt, longSleep);
            mAfterLongSleep = longSleep;
            continue;
        }
        if (now < due) {
            lock.unlock();
            while (MonotonicNs() < due) {
                CpuRelax();
            }
            RelockSpinning(lock);
            continue;
        }
        SendDue(lock, now, early);
    }
}

void RawTx::NoteWakeLateness(int64_t lateNs, bool longSleep)
{
    if (lateNs >= 0) {
        // A running mean over the last few wake-ups (how early a windowed wake is set) and the
        // tail the spin covers; a single stall of milliseconds (the machine's, not ours) counts
        // only up to the largest spin.
        const int64_t late = std::min(lateNs, cMaxSpinNs);
        mWakeLateNs += (late - mWakeLateNs) / 8;
        int64_t& tail = longSleep ? mLongWakeLateTailNs : mWakeLateTailNs;
        tail += (late - tail) / (late > tail ? cTailRiseDivisor : cTailDecayDivisor);
    }
}

void RawTx::NoteSent(int64_t launchNs, int64_t beforeNs, int64_t afterNs)
{
    // A send that took longer than usual was held up inside the kernel, most likely before the
    // frame reached the wire (an interrupt, the receiving side's work): the frame counts as late
    // by what the send took beyond the usual, too. The usual follows shorter sends at once and
    // longer ones within a few dozen sends: were a steady slowdown of every send counted for
    // long, each frame would pass it on to the next one as lateness, and the schedule would
    // slip by it frame after frame.
    const int64_t took = afterNs - beforeNs;
    mUsualSendNs += (took - mUsualSendNs) / (took < mUsualSendNs ? cUsualFallDivisor : cUsualRiseDivisor);
    mLastLaunchNs = launchNs;
    mLastLateNs = LatenessAt(launchNs, std::max(beforeNs, afterNs - mUsualSendNs));
}

int64_t RawTx::LatenessAt(int64_t launchNs, int64_t atNs)
{
    // Launch times of frames sent at once are the smallest there are: no difference is taken.
    return launchNs < atNs - cMaxLagNs ? cMaxLagNs : std::max<int64_t>(0, atNs - launchNs);
}

int64_t RawTx::LagBehind(int64_t previousLaunchNs, int64_t previousLateNs, int64_t launchNs)
{
    // As unsigned, the difference of two launch times cannot overflow.
    const uint64_t apart = launchNs > previousLaunchNs
                               ? static_cast<uint64_t>(launchNs) - static_cast<uint64_t>(previousLaunchNs)
                               : 0;
    const int64_t catchUp =
        static_cast<int64_t>(std::clamp<uint64_t>(apart / cCatchUpDivisor, cMinCatchUpNs, cMaxCatchUpNs));
    return std::max<int64_t>(0, previousLateNs - catchUp);
}

int64_t RawTx::HeadLagNs() const
{
    return LagBehind(mLastLaunchNs, mLastLateNs, HeadLaunchNs());
}

int64_t RawTx::SpinNs(bool longSleep) const
{
    return std::clamp(longSleep ? mLongWakeLateTailNs : mWakeLateTailNs, cMinSpinNs, cMaxSpinNs);
}

void RawTx::SendDue(Lock& lock, int64_t nowNs, int64_t earlyNs)
{
    const bool cold = mAfterLongSleep;
    mAfterLongSleep = false;
    // Link state as the other calls see it: a link that went down drops the queue.
    if (CheckLink(false) != QXSTATUS_SUCCESS) {
        return;
    }
    // Everything due now, in order, in one batch (not across the end of the ring, where the
    // messages stop being contiguous). Without a window, a frame behind a late one is due only
    // once the catch-up allows it, also within the batch.
    const uint32_t first = RingSlot(mRingHead);
    const uint64_t limit =
        std::min<uint64_t>({mRingReleased - mRingHead, uint64_t{mCapacity - first}, uint64_t{cMaxBatch}});
    uint32_t count = 0;
    if (mLaunchWindowNs > 0) {
        while (count < limit && mLaunchNs[first + count] <= nowNs + mLaunchWindowNs) {
            ++count;
        }
    } else {
        int64_t previousLaunch = mLastLaunchNs;
        int64_t previousLate = mLastLateNs;
        const int64_t at = nowNs + earlyNs;
        while (count < limit) {
            const int64_t launch = mLaunchNs[first + count];
            if (launch > at || launch + LagBehind(previousLaunch, previousLate, launch) > at) {
                break;
            }
            previousLaunch = launch;
            previousLate = LatenessAt(launch, at);
            ++count;
        }
    }
    if (count == 0) {
        return;
    }
    // The send runs without the lock: a batch of big frames takes the kernel hundreds of
    // microseconds, which the owner spends queueing the next frames instead of waiting. The
    // frames sent stay at the head of the ring until the lock is back; a drop meanwhile leaves
    // them to this thread (see DropQueued).
    mInFlight = count;
    lock.unlock();
    const int sent = sendmmsg(mFd, &mMsgs[first], count, MSG_DONTWAIT);
    const int sendErrno = errno;
    const int64_t afterNs = MonotonicNs();
    RelockSpinning(lock);
    mInFlight = 0;
    if (mDropInFlight) {
        // Dropped while on their way: what the kernel took is sent, the rest is dropped, and
        // whoever dropped the queue waits for this.
        mDropInFlight = false;
        const uint64_t taken = sent > 0 ? static_cast<uint64_t>(sent) : 0;
        mRingHead += count;
        mFramesSent += taken;
        mFramesDropped += count - taken;
        mProgress.notify_all();
        return;
    }
    if (sent > 0) {
        if (mLaunchWindowNs == 0) {
            if (cold && sent == 1) {
                const int64_t extra = std::clamp<int64_t>(afterNs - nowNs - mUsualSendNs, 0, cMaxColdSendExtraNs);
                mColdSendExtraNs += (extra - mColdSendExtraNs) / 8;
            }
            NoteSent(mLaunchNs[first + static_cast<uint32_t>(sent) - 1], nowNs + earlyNs, afterNs);
        }
        mRingHead += static_cast<uint64_t>(sent);
        mFramesSent += static_cast<uint64_t>(sent);
        mBlocked = false;
        mProgress.notify_all();
        return;
    }
    const int err = sent < 0 ? sendErrno : EAGAIN;
    if (err == EINTR) {
        return;
    }
    if (err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS) {
        // Frames that the link has not taken within the send budget of their launch time show
        // as back-pressure to the owner, as an unfinished Send does without launch times.
        if (!mBlocked && HeadLaunchNs() < nowNs - cSendBudgetUs * 1000) { // INT64_MIN (at once) is overdue
            mBlocked = true;
            mProgress.notify_all();
        }
        lock.unlock();
        if (err == ENOBUFS || !IsWritable(cRetryPauseUs)) {
            SleepUs(err == ENOBUFS ? cRetryPauseUs : 0);
        }
        lock.lock();
        return;
    }
    if (err == EMSGSIZE || err == EINVAL) {
        ++mRingHead;
        ++mFramesDropped;
        ++mRefusedPending;
        ReadMtu();
        mProgress.notify_all();
        return;
    }
    if (IsLinkError(err)) {
        (void)LinkFailed();
        return;
    }
    // Any other refusal: the queue is given up, counted, and the owner hears of it at its next
    // Send or Flush.
    if (mTransmitError == QXSTATUS_SUCCESS) {
        mTransmitError = QXStatusFromErrno(err);
    }
    DropQueued();
}

} // namespace zmt
