#include "ZmtRawTx.h"

#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zmt {
namespace {

// Room in the kernel for frames on their way to the driver. Sized for bursts of about a
// millisecond at 10 Gbit/s; the default is a few dozen frames only.
constexpr int cSendBufferBytes = 4 * 1024 * 1024;
// How long SendRawFrames rides out a full kernel buffer before it leaves the rest queued.
constexpr int32_t cSendStallMs = 10;
// Most messages one sendmmsg takes (UIO_MAXIOV).
constexpr uint32_t cMaxBatch = 1024;
constexpr uint16_t cTpidVlan = 0x8100;
constexpr uint16_t cTpidQinQ = 0x88A8;

int64_t NowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void PauseBriefly()
{
    timespec pause{0, 200 * 1000};
    nanosleep(&pause, nullptr);
}

bool IsTagged(const uint8_t* frame)
{
    const uint16_t type = static_cast<uint16_t>((frame[12] << 8) | frame[13]);
    return type == cTpidVlan || type == cTpidQinQ;
}

} // namespace

RawTx::~RawTx()
{
    if (mFd >= 0) {
        close(mFd);
    }
}

QXSTATUS RawTx::Open(int ifIndex, uint32_t mtu, uint32_t queueCapacity)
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

    mMtu = mtu;
    mMaxFrameSize = mtu + 18; // Ethernet header, VLAN tag, payload of MTU bytes
    mCapacity = queueCapacity != 0 ? queueCapacity : cDefaultQueueCapacity;
    mSlots.assign(static_cast<size_t>(mCapacity) * mMaxFrameSize, 0);
    mIov.assign(mCapacity, iovec{});
    mMsgs.assign(mCapacity, mmsghdr{});
    for (uint32_t i = 0; i < mCapacity; ++i) {
        mIov[i].iov_base = &mSlots[static_cast<size_t>(i) * mMaxFrameSize];
        mMsgs[i].msg_hdr.msg_iov = &mIov[i];
        mMsgs[i].msg_hdr.msg_iovlen = 1;
    }
    return QXSTATUS_SUCCESS;
}

bool RawTx::IsWritable(int32_t timeoutMs) const
{
    pollfd pfd{mFd, POLLOUT, 0};
    const int n = poll(&pfd, 1, timeoutMs);
    return n > 0 && (pfd.revents & POLLOUT) != 0;
}

QXSTATUS RawTx::CheckSubmit(uint32_t frameLength)
{
    if (frameLength < cMinFrameSize || frameLength > mMaxFrameSize) {
        return QXSTATUS_INVALID_LENGTH;
    }
    if (mBlocked) {
        if (!IsWritable(0)) {
            return QXSTATUS_NO_RESOURCES;
        }
        const QXSTATUS st = PushQueued(0);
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
    if (!HasQueued()) {
        return QXSTATUS_NO_DATA;
    }
    return PushQueued(cSendStallMs);
}

QXSTATUS RawTx::WaitForResources(int32_t timeoutMs)
{
    const int64_t deadline = timeoutMs < 0 ? 0 : NowMs() + timeoutMs;
    while (mBlocked) {
        const int64_t left = timeoutMs < 0 ? -1 : std::max<int64_t>(0, deadline - NowMs());
        if (IsWritable(static_cast<int32_t>(left))) {
            const QXSTATUS st = PushQueued(0);
            if (st != QXSTATUS_SUCCESS) {
                return st;
            }
            if (!mBlocked) {
                break;
            }
            // Writable yet refused: the path behind the socket is full. Look again shortly.
            PauseBriefly();
        }
        if (timeoutMs >= 0 && NowMs() >= deadline) {
            return mBlocked ? QXSTATUS_TIMEOUT : QXSTATUS_SUCCESS;
        }
    }
    return QXSTATUS_SUCCESS;
}

QXSTATUS RawTx::Flush(int32_t timeoutMs)
{
    const int64_t deadline = timeoutMs < 0 ? 0 : NowMs() + timeoutMs;
    while (HasQueued()) {
        const QXSTATUS st = PushQueued(0);
        if (st != QXSTATUS_SUCCESS) {
            return st;
        }
        if (!HasQueued()) {
            break;
        }
        if (timeoutMs >= 0 && NowMs() >= deadline) {
            mFramesDropped += mTail - mHead;
            mHead = 0;
            mTail = 0;
            mBlocked = false;
            return QXSTATUS_TIMEOUT;
        }
        if (!IsWritable(1)) {
            PauseBriefly();
        }
    }
    return QXSTATUS_SUCCESS;
}

ZMTRawTxCounters RawTx::Counters() const
{
    ZMTRawTxCounters counters{};
    counters.FramesSent = mFramesSent;
    counters.FramesDropped = mFramesDropped;
    counters.FramesQueued = mTail - mHead;
    return counters;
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

QXSTATUS RawTx::PushQueued(int32_t stallMs)
{
    int64_t stallDeadline = -1;
    while (mHead < mTail) {
        const uint32_t batch = std::min(mTail - mHead, cMaxBatch);
        const int sent = sendmmsg(mFd, &mMsgs[mHead], batch, MSG_DONTWAIT);
        if (sent > 0) {
            mHead += static_cast<uint32_t>(sent);
            mFramesSent += static_cast<uint64_t>(sent);
            stallDeadline = -1;
            continue;
        }
        const int err = sent < 0 ? errno : EAGAIN;
        if (err == EINTR) {
            continue;
        }
        if (err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS) {
            const int64_t now = NowMs();
            if (stallDeadline < 0) {
                stallDeadline = now + stallMs;
            }
            if (now >= stallDeadline) {
                mBlocked = true;
                return QXSTATUS_SUCCESS;
            }
            if (!IsWritable(static_cast<int32_t>(stallDeadline - now)) || err == ENOBUFS) {
                PauseBriefly();
            }
            continue;
        }
        if (err == EMSGSIZE || err == EINVAL) {
            // The kernel will never take this frame; drop it rather than block the queue.
            ++mHead;
            ++mFramesDropped;
            continue;
        }
        if (err == ENXIO || err == ENODEV) {
            return QXSTATUS_DEVICE_REMOVED;
        }
        return QXStatusFromErrno(err);
    }
    mHead = 0;
    mTail = 0;
    mBlocked = false;
    return QXSTATUS_SUCCESS;
}

} // namespace zmt
