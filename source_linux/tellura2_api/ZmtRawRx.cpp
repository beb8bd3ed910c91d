#include "ZmtRawRx.h"

#include "ZmtClock.h"

#include <arpa/inet.h>
#include <linux/ethtool.h>
#include <linux/if_ether.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace zmt {
namespace {

// The kernel hands frames over in blocks, each given up when full or after this long: one
// wake-up per block instead of one per frame, and a ring packed by each frame's own length.
constexpr unsigned cBlockTimeoutMs = 1;
// Frames with the time-stamp header go to capture files, where some milliseconds more in the
// kernel cost nothing and fewer, larger blocks save wake-ups of the receiver (and of its writer,
// woken once a block): at 100,000 frames/s of 64 bytes a block of 1 MiB is given up about 20
// times a second, one of 256 KiB about 55 times. Streams forwarded on (no header) keep the short
// timeout and the smaller blocks.
constexpr unsigned cCaptureBlockTimeoutMs = 50;
constexpr uint32_t cCaptureBlockBytes = 1024 * 1024;
// Slot size the kernel checks the ring geometry against; frames are packed by their own length.
constexpr uint32_t cFrameSlotBytes = 2048;
constexpr uint32_t cMinBlocks = 4;
// While the link is down the interface may also be deleted without any further word to the
// socket; it is looked for this often.
constexpr int cLinkDownCheckMs = 100;
constexpr uint32_t cVlanTagBytes = 4;

void PutLe(uint8_t* p, uint64_t value, size_t bytes)
{
    for (size_t i = 0; i < bytes; ++i) {
        p[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

QXSTATUS StatusForErrno(int err)
{
    switch (err) {
    case EPERM:
    case EACCES:
        return QXSTATUS_NOT_ALLOWED;
    case ENODEV:
    case ENXIO:
        return QXSTATUS_DEVICE_REMOVED;
    case ENOMEM:
        return QXSTATUS_NO_MEMORY;
    default:
        return QXStatusFromErrno(err);
    }
}

tpacket_block_desc* BlockAt(uint8_t* ring, uint32_t blockBytes, uint32_t index)
{
    return reinterpret_cast<tpacket_block_desc*>(ring + size_t{index} * blockBytes);
}

uint32_t LoadStatus(const tpacket_block_desc* desc)
{
    return __atomic_load_n(&desc->hdr.bh1.block_status, __ATOMIC_ACQUIRE);
}

// Interface names are at most IFNAMSIZ - 1 characters; the target is zero-filled before.
void CopyIfName(char (&to)[IFNAMSIZ], const char* from)
{
    std::memcpy(to, from, strnlen(from, IFNAMSIZ - 1));
}

bool EthtoolValue(int fd, const char* ifName, uint32_t cmd, uint32_t& data)
{
    ethtool_value value{};
    value.cmd = cmd;
    value.data = data;
    ifreq ifr{};
    CopyIfName(ifr.ifr_name, ifName);
    ifr.ifr_data = reinterpret_cast<char*>(&value);
    if (ioctl(fd, SIOCETHTOOL, &ifr) != 0) {
        return false;
    }
    data = value.data;
    return true;
}

} // namespace

RawRx::~RawRx()
{
    RestoreOffloads();
    if (mRing != nullptr) {
        munmap(mRing, mRingBytes);
    }
    if (mFd >= 0) {
        close(mFd);
    }
    if (mWakeFd >= 0) {
        close(mWakeFd);
    }
}

QXSTATUS RawRx::Open(const char* ifName, uint32_t bufferCount, ZMTRawHeaderType headerType)
{
    mHeaderSize = headerType == ZMTRawHeaderType_2 ? sizeof(ZMTRawAppHeaderType_2) : 0;
    CopyIfName(mIfName, ifName);

    mWakeFd = eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK); // readable: reception starts off
    if (mWakeFd < 0) {
        return QXStatusFromErrno(errno);
    }
    // Protocol 0: the socket takes in nothing until Enable binds it to all protocols.
    mFd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (mFd < 0) {
        return StatusForErrno(errno);
    }
    ifreq ifr{};
    CopyIfName(ifr.ifr_name, mIfName);
    if (ioctl(mFd, SIOCGIFINDEX, &ifr) != 0) {
        return StatusForErrno(errno);
    }
    mIfIndex = ifr.ifr_ifindex;
    if (ioctl(mFd, SIOCGIFFLAGS, &ifr) != 0) {
        return StatusForErrno(errno);
    }
    if ((ifr.ifr_flags & IFF_UP) == 0) {
        return QXSTATUS_NOT_AVAILABLE;
    }

    int version = TPACKET_V3;
    if (setsockopt(mFd, SOL_PACKET, PACKET_VERSION, &version, sizeof(version)) != 0) {
        return QXSTATUS_NOT_SUPPORTED;
    }
    const uint64_t wanted =
        bufferCount == 0 ? cDefaultBufferBytes : std::min<uint64_t>(uint64_t{bufferCount} * cBufferUnitBytes, 1u << 30);
    // A small ring still gets a few blocks, so that the kernel can fill one while the others
    // are read; its blocks are then smaller (a merged frame longer than one is counted too long).
    const uint64_t pageBytes = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    mBlockBytes = mHeaderSize != 0 ? cCaptureBlockBytes : cBlockBytes;
    while (mBlockBytes > pageBytes && uint64_t{mBlockBytes} * cMinBlocks > wanted) {
        mBlockBytes /= 2;
    }
    mBlockCount = static_cast<uint32_t>(std::max<uint64_t>(cMinBlocks, wanted / mBlockBytes));
    tpacket_req3 req{};
    req.tp_block_size = mBlockBytes;
    req.tp_block_nr = mBlockCount;
    req.tp_frame_size = cFrameSlotBytes;
    req.tp_frame_nr = (mBlockBytes / cFrameSlotBytes) * mBlockCount;
    req.tp_retire_blk_tov = mHeaderSize != 0 ? cCaptureBlockTimeoutMs : cBlockTimeoutMs;
    if (setsockopt(mFd, SOL_PACKET, PACKET_RX_RING, &req, sizeof(req)) != 0) {
        return StatusForErrno(errno);
    }
    mRingBytes = size_t{mBlockBytes} * mBlockCount;
    // The ring's pages belong to the kernel and are never swapped out; nothing to lock.
    void* ring = mmap(nullptr, mRingBytes, PROT_READ | PROT_WRITE, MAP_SHARED, mFd, 0);
    if (ring == MAP_FAILED) {
        mRing = nullptr;
        return StatusForErrno(errno);
    }
    mRing = static_cast<uint8_t*>(ring);

    packet_mreq mreq{};
    mreq.mr_ifindex = mIfIndex;
    mreq.mr_type = PACKET_MR_PROMISC;
    if (setsockopt(mFd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mreq, sizeof(mreq)) != 0) {
        return StatusForErrno(errno);
    }
    const QXSTATUS st = Bind(mIfIndex, 0);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    SwitchOffMergingOffloads();
    return QXSTATUS_SUCCESS;
}

QXSTATUS RawRx::Bind(int ifIndex, uint16_t protocol)
{
    sockaddr_ll addr{};
    addr.sll_family = AF_PACKET;
    addr.sll_protocol = htons(protocol);
    addr.sll_ifindex = ifIndex;
    if (bind(mFd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        return StatusForErrno(errno);
    }
    return QXSTATUS_SUCCESS;
}

void RawRx::SwitchOffMergingOffloads()
{
    // Merged frames are not the frames on the wire, and longer than any frame buffer. A
    // capture tool switches merging off while it captures and gives it back afterwards.
    uint32_t gro = 0;
    if (EthtoolValue(mFd, mIfName, ETHTOOL_GGRO, gro) && gro != 0) {
        uint32_t off = 0;
        if (EthtoolValue(mFd, mIfName, ETHTOOL_SGRO, off)) {
            mGroChanged = true;
        } else {
            mMergesFrames = true;
        }
    }
    uint32_t flags = 0;
    if (EthtoolValue(mFd, mIfName, ETHTOOL_GFLAGS, flags) && (flags & ETH_FLAG_LRO) != 0) {
        uint32_t without = flags & ~uint32_t{ETH_FLAG_LRO};
        if (EthtoolValue(mFd, mIfName, ETHTOOL_SFLAGS, without)) {
            mLroChanged = true;
        } else {
            mMergesFrames = true;
        }
    }
}

void RawRx::RestoreOffloads()
{
    if (mFd < 0) {
        return;
    }
    if (mGroChanged) {
        uint32_t on = 1;
        (void)EthtoolValue(mFd, mIfName, ETHTOOL_SGRO, on);
        mGroChanged = false;
    }
    uint32_t flags = 0;
    if (mLroChanged && EthtoolValue(mFd, mIfName, ETHTOOL_GFLAGS, flags)) {
        uint32_t with = flags | ETH_FLAG_LRO;
        (void)EthtoolValue(mFd, mIfName, ETHTOOL_SFLAGS, with);
        mLroChanged = false;
    }
}

QXSTATUS RawRx::Enable()
{
    quarnix::QXStdLock state(mStateMutex);
    if (mEnabled.load()) {
        return QXSTATUS_SUCCESS;
    }
    {
        quarnix::QXStdLock frames(mFrameMutex);
        // Everything the ring holds now was stored while reception was off: the blocks handed
        // over are given back, and the frames already in the block the kernel fills now are
        // counted, to be skipped when that block comes. The socket takes nothing in while
        // reception is off, so that count cannot grow before the bind below.
        mPending = nullptr;
        if (mNext != nullptr) {
            ReleaseBlock();
        }
        while ((LoadStatus(BlockAt(mRing, mBlockBytes, mBlock)) & TP_STATUS_USER) != 0) {
            ReleaseBlock();
        }
        mStaleInBlock = __atomic_load_n(&BlockAt(mRing, mBlockBytes, mBlock)->hdr.bh1.num_pkts, __ATOMIC_ACQUIRE);
        (void)TakeKernelDrops(); // what was dropped while reception was off does not count
    }
    const QXSTATUS st = Bind(mIfIndex, ETH_P_ALL);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    // A wake-up left over from an earlier Disable must not end the next wait at once; an empty
    // (non-blocking) counter reads nothing, which is just as good.
    uint64_t value = 0;
    if (read(mWakeFd, &value, sizeof(value)) < 0) {
        value = 0;
    }
    mEnabled.store(true);
    return QXSTATUS_SUCCESS;
}

QXSTATUS RawRx::Disable()
{
    quarnix::QXStdLock state(mStateMutex);
    mEnabled.store(false);
    // Unhooked, the socket takes nothing more in; an interface that is gone is unhooked by
    // binding to none.
    if (Bind(mIfIndex, 0) != QXSTATUS_SUCCESS) {
        (void)Bind(0, 0);
    }
    const uint64_t one = 1;
    if (write(mWakeFd, &one, sizeof(one)) < 0 && errno != EAGAIN) {
        return QXStatusFromErrno(errno);
    }
    return QXSTATUS_SUCCESS;
}

int RawRx::BoundIfIndex() const
{
    sockaddr_ll addr{};
    socklen_t length = sizeof(addr);
    if (getsockname(mFd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        return 0;
    }
    return addr.sll_ifindex;
}

bool RawRx::InterfaceUp() const
{
    ifreq ifr{};
    CopyIfName(ifr.ifr_name, mIfName);
    return ioctl(mFd, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags & IFF_UP) != 0;
}

uint32_t RawRx::TakeKernelDrops()
{
    // The socket's counters start again from zero with each read, which also clears the loss
    // flag the kernel puts on the frames it stores after a loss.
    tpacket_stats_v3 stats{};
    socklen_t length = sizeof(stats);
    if (getsockopt(mFd, SOL_PACKET, PACKET_STATISTICS, &stats, &length) != 0) {
        return 0;
    }
    return stats.tp_drops;
}

void RawRx::ReleaseBlock()
{
    tpacket_block_desc* desc = BlockAt(mRing, mBlockBytes, mBlock);
    // The count is ours to clear while we own the block: Enable reads it of the block the
    // kernel fills next, which keeps the old count until the kernel opens the block again.
    desc->hdr.bh1.num_pkts = 0;
    __atomic_store_n(&desc->hdr.bh1.block_status, TP_STATUS_KERNEL, __ATOMIC_RELEASE);
    mBlock = (mBlock + 1) % mBlockCount;
    mNext = nullptr;
    mLeftInBlock = 0;
    mStaleInBlock = 0;
}

const tpacket3_hdr* RawRx::FetchPending()
{
    while (mPending == nullptr) {
        bool lossBefore = false;
        if (mNext == nullptr) {
            tpacket_block_desc* desc = BlockAt(mRing, mBlockBytes, mBlock);
            const uint32_t status = LoadStatus(desc);
            if ((status & TP_STATUS_USER) == 0) {
                return nullptr;
            }
            lossBefore = (status & TP_STATUS_LOSING) != 0;
            mLeftInBlock = desc->hdr.bh1.num_pkts;
            mNext = reinterpret_cast<const tpacket3_hdr*>(reinterpret_cast<const uint8_t*>(desc) +
                                                          desc->hdr.bh1.offset_to_first_pkt);
        }
        if (mLeftInBlock == 0) {
            ReleaseBlock();
            continue;
        }
        const tpacket3_hdr* frame = mNext;
        --mLeftInBlock;
        if (mLeftInBlock != 0) {
            mNext =
                reinterpret_cast<const tpacket3_hdr*>(reinterpret_cast<const uint8_t*>(frame) + frame->tp_next_offset);
        }
        if (mStaleInBlock != 0) {
            --mStaleInBlock;
            continue;
        }
        // A ring that is full makes the kernel drop frames until a block is given back; the
        // next frame it stores opens that block, which the kernel marks with the loss flag
        // when it hands it over (this ring marks blocks, not frames). The drops belong right
        // before the block's first frame, and the counter read tells how many.
        if (lossBefore) {
            mSequenceNumber += TakeKernelDrops();
        }
        const auto* addr = reinterpret_cast<const sockaddr_ll*>(reinterpret_cast<const uint8_t*>(frame) +
                                                                TPACKET_ALIGN(sizeof(tpacket3_hdr)));
        // Incoming frames only: what the host sends on the interface is not received by the device.
        if (addr->sll_pkttype == PACKET_OUTGOING) {
            continue;
        }
        mPending = frame;
    }
    return mPending;
}

QXSTATUS RawRx::Wait(int32_t timeoutMs)
{
    const int64_t deadline = timeoutMs < 0 ? 0 : MonotonicMs() + timeoutMs;
    for (;;) {
        if (!mEnabled.load()) {
            return QXSTATUS_NOT_ENABLED;
        }
        {
            quarnix::QXStdLock frames(mFrameMutex);
            if (FetchPending() != nullptr) {
                return QXSTATUS_SUCCESS;
            }
        }
        // Frames stored before the link went down are delivered first. The error that told of
        // it comes once only, so the state is kept until the interface is seen up again.
        if (mLinkDown) {
            if (BoundIfIndex() <= 0) {
                return QXSTATUS_DEVICE_REMOVED;
            }
            mLinkDown = !InterfaceUp();
        }
        int waitMs = -1;
        if (timeoutMs >= 0) {
            const int64_t left = deadline - MonotonicMs();
            if (left <= 0) {
                return QXSTATUS_TIMEOUT;
            }
            waitMs = static_cast<int>(left);
        }
        if (mLinkDown && (waitMs < 0 || waitMs > cLinkDownCheckMs)) {
            waitMs = cLinkDownCheckMs;
        }
        pollfd fds[2] = {{mFd, POLLIN, 0}, {mWakeFd, POLLIN, 0}};
        const int n = poll(fds, 2, waitMs);
        if (n < 0 && errno != EINTR) {
            return QXStatusFromErrno(errno);
        }
        if (n > 0 && (fds[1].revents & POLLIN) != 0) {
            return QXSTATUS_NOT_ENABLED;
        }
        if (n > 0 && (fds[0].revents & POLLERR) != 0) {
            // The link went down (or the interface is being deleted). Reading the error clears
            // it; the kernel hooks the socket in again by itself when the link comes back.
            int err = 0;
            socklen_t length = sizeof(err);
            (void)getsockopt(mFd, SOL_SOCKET, SO_ERROR, &err, &length);
            mLinkDown = true;
        }
    }
}

QXSTATUS RawRx::Get(ZMTRawFrameType* frameType, void* buffer, uint32_t bufferSize, uint32_t* frameLength)
{
    if (buffer == nullptr || frameLength == nullptr) {
        return QXSTATUS_INVALID_PARAMETER;
    }
    if (!mEnabled.load()) {
        return QXSTATUS_NOT_ENABLED;
    }
    quarnix::QXStdLock frames(mFrameMutex);
    return TakeFrame(frameType, buffer, bufferSize, frameLength);
}

QXSTATUS RawRx::GetMany(ZMTRawFrameSlot* slots, uint32_t slotCount, uint32_t* slotsFilled)
{
    if (slotsFilled == nullptr || (slots == nullptr && slotCount != 0)) {
        return QXSTATUS_INVALID_PARAMETER;
    }
    *slotsFilled = 0;
    for (uint32_t i = 0; i < slotCount; ++i) {
        if (slots[i].Buffer == nullptr) {
            return QXSTATUS_INVALID_PARAMETER;
        }
    }
    if (!mEnabled.load()) {
        return QXSTATUS_NOT_ENABLED;
    }
    quarnix::QXStdLock frames(mFrameMutex);
    uint32_t filled = 0;
    while (filled < slotCount) {
        ZMTRawFrameSlot& slot = slots[filled];
        slot.FrameType = ZMTRawFrameType_Unknown;
        slot.FrameLength = 0;
        const QXSTATUS st = TakeFrame(&slot.FrameType, slot.Buffer, slot.BufferSize, &slot.FrameLength);
        if (st == QXSTATUS_NO_DATA) {
            break;
        }
        slot.Status = st;
        ++filled;
    }
    *slotsFilled = filled;
    return filled != 0 ? QXSTATUS_SUCCESS : QXSTATUS_NO_DATA;
}

QXSTATUS RawRx::TakeFrame(ZMTRawFrameType* frameType, void* buffer, uint32_t bufferSize, uint32_t* frameLength)
{
    const tpacket3_hdr* frame = FetchPending();
    if (frame == nullptr) {
        // Every frame stored before a loss has been delivered now, so what the kernel dropped
        // meanwhile belongs before the next frame.
        mSequenceNumber += TakeKernelDrops();
        return QXSTATUS_NO_DATA;
    }
    mPending = nullptr;
    if (mLeftInBlock != 0) {
        // The kernel wrote the ring on another core: the next frame's header and first bytes
        // are on their way while this one is copied.
        const auto* next = reinterpret_cast<const uint8_t*>(mNext);
        __builtin_prefetch(next);
        __builtin_prefetch(next + 64);
        __builtin_prefetch(next + 128);
    }

    // A tag the interface took off in hardware goes back in, as it was on the wire.
    const bool tagged = (frame->tp_status & TP_STATUS_VLAN_VALID) != 0 && frame->tp_snaplen >= 12;
    const uint32_t tagBytes = tagged ? cVlanTagBytes : 0;
    const uint32_t needed = mHeaderSize + frame->tp_len + tagBytes;
    if (frame->tp_snaplen < frame->tp_len || needed > bufferSize) {
        *frameLength = needed;
        return QXSTATUS_BUFFER_TOO_SMALL;
    }

    uint8_t* out = static_cast<uint8_t*>(buffer);
    if (mHeaderSize != 0) {
        // ZMTRawAppHeaderType_2, little-endian.
        using AppHeader = ZMTRawAppHeaderType_2;
        constexpr size_t cSeconds = offsetof(AppHeader, Timestamp) + offsetof(ZMT_PTPTimestamp, Seconds);
        constexpr size_t cNanoseconds = offsetof(AppHeader, Timestamp) + offsetof(ZMT_PTPTimestamp, Nanoseconds);
        PutLe(out + cSeconds, frame->tp_sec, sizeof(ZMT_PTPTimestamp::Seconds));
        PutLe(out + cNanoseconds, frame->tp_nsec, sizeof(ZMT_PTPTimestamp::Nanoseconds));
        PutLe(out + offsetof(AppHeader, SequenceNumber), mSequenceNumber, sizeof(AppHeader::SequenceNumber));
    }
    const uint8_t* data = reinterpret_cast<const uint8_t*>(frame) + frame->tp_mac;
    uint8_t* to = out + mHeaderSize;
    if (tagged) {
        const uint16_t tpid =
            (frame->tp_status & TP_STATUS_VLAN_TPID_VALID) != 0 ? frame->hv1.tp_vlan_tpid : ETH_P_8021Q;
        std::memcpy(to, data, 12);
        to[12] = static_cast<uint8_t>(tpid >> 8);
        to[13] = static_cast<uint8_t>(tpid);
        to[14] = static_cast<uint8_t>(frame->hv1.tp_vlan_tci >> 8);
        to[15] = static_cast<uint8_t>(frame->hv1.tp_vlan_tci);
        std::memcpy(to + 16, data + 12, frame->tp_snaplen - 12);
    } else {
        std::memcpy(to, data, frame->tp_snaplen);
    }
    ++mSequenceNumber;
    *frameLength = needed;
    if (frameType != nullptr) {
        *frameType = ZMTRawFrameType_Data;
    }
    return QXSTATUS_SUCCESS;
}

} // namespace zmt
