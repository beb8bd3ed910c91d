#include "ZmtRawRx.h"

#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zmt {
namespace {

// Large enough for any frame a Linux interface hands up; shorter frames only cost their size.
constexpr int cSnapLength = 262144;
// The kernel hands frames over in blocks, each given up when full or after this long: one
// wake-up per block instead of one per frame, and a ring packed by each frame's own length.
// Immediate delivery would instead give every frame a slot of the largest frame the interface
// may hand up (64 KiB with receive offloads), so that 64 MiB of ring hold only a thousand frames.
constexpr int cBlockTimeoutMs = 1;
// Frames with the time-stamp header go to capture files, where a few milliseconds more in the
// kernel cost nothing and fewer blocks save wake-ups of the receiver (and of its writer) at
// moderate rates. Streams forwarded on (no header) keep the short timeout.
constexpr int cCaptureBlockTimeoutMs = 10;
// Kernel drops are also looked at after this many frames, so that a receiver that never
// catches up still sees them.
constexpr uint32_t cDropCheckInterval = 4096;

int64_t NowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t RealtimeNs()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t StampNs(const pcap_pkthdr& header)
{
    // With nanosecond precision tv_usec holds nanoseconds.
    return static_cast<int64_t>(header.ts.tv_sec) * 1000000000 + header.ts.tv_usec;
}

void PutLe(uint8_t* p, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        p[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

QXSTATUS StatusForActivate(int rc)
{
    switch (rc) {
    case PCAP_ERROR_PERM_DENIED:
    case PCAP_ERROR_PROMISC_PERM_DENIED:
        return QXSTATUS_NOT_ALLOWED;
    case PCAP_ERROR_NO_SUCH_DEVICE:
        return QXSTATUS_DEVICE_REMOVED;
    case PCAP_ERROR_IFACE_NOT_UP:
        return QXSTATUS_NOT_AVAILABLE;
    default:
        return QXSTATUS_HARDWARE_ACCESS_FAILED;
    }
}

// Hardware time stamps when the interface offers them in system time, the host's otherwise.
void ChooseTimestampSource(pcap_t* pcap)
{
    int* types = nullptr;
    const int count = pcap_list_tstamp_types(pcap, &types);
    bool adapter = false;
    for (int i = 0; i < count; ++i) {
        adapter = adapter || types[i] == PCAP_TSTAMP_ADAPTER;
    }
    if (types != nullptr) {
        pcap_free_tstamp_types(types);
    }
    if (adapter) {
        (void)pcap_set_tstamp_type(pcap, PCAP_TSTAMP_ADAPTER);
    }
}

} // namespace

RawRx::~RawRx()
{
    if (mPcap != nullptr) {
        pcap_close(mPcap);
    }
    if (mWakeFd >= 0) {
        close(mWakeFd);
    }
}

QXSTATUS RawRx::Open(const char* ifName, uint32_t bufferCount, ZMTRawHeaderType headerType)
{
    mHeaderSize = headerType == ZMTRawHeaderType_2 ? sizeof(ZMTRawAppHeaderType_2) : 0;
    std::strncpy(mIfName, ifName, sizeof(mIfName) - 1);

    mWakeFd = eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK); // readable: reception starts off
    if (mWakeFd < 0) {
        return QXStatusFromErrno(errno);
    }
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    mPcap = pcap_create(ifName, errbuf);
    if (mPcap == nullptr) {
        return QXSTATUS_HARDWARE_ACCESS_FAILED;
    }
    const uint64_t bufferBytes =
        bufferCount == 0 ? cDefaultBufferBytes : std::min<uint64_t>(uint64_t{bufferCount} * cBufferUnitBytes, 1u << 30);
    if (pcap_set_snaplen(mPcap, cSnapLength) != 0 || pcap_set_promisc(mPcap, 1) != 0 ||
        pcap_set_immediate_mode(mPcap, 0) != 0 ||
        pcap_set_timeout(mPcap, mHeaderSize != 0 ? cCaptureBlockTimeoutMs : cBlockTimeoutMs) != 0 || pcap_set_buffer_size(mPcap, static_cast<int>(bufferBytes)) != 0 ||
        pcap_set_tstamp_precision(mPcap, PCAP_TSTAMP_PRECISION_NANO) != 0) {
        return QXSTATUS_INTERNAL_ERROR;
    }
    ChooseTimestampSource(mPcap);
    const int rc = pcap_activate(mPcap);
    if (rc < 0) {
        return StatusForActivate(rc);
    }
    if (pcap_datalink(mPcap) != DLT_EN10MB) {
        return QXSTATUS_NOT_SUPPORTED;
    }
    // Incoming frames only: what the host sends on the interface is not received by the device.
    if (pcap_setdirection(mPcap, PCAP_D_IN) != 0 || pcap_setnonblock(mPcap, 1, errbuf) != 0) {
        return QXSTATUS_HARDWARE_ACCESS_FAILED;
    }
    mPcapFd = pcap_get_selectable_fd(mPcap);
    if (mPcapFd < 0) {
        return QXSTATUS_NOT_SUPPORTED;
    }
    return QXSTATUS_SUCCESS;
}

QXSTATUS RawRx::Enable()
{
    std::lock_guard<std::mutex> state(mStateMutex);
    if (mEnabled.load()) {
        return QXSTATUS_SUCCESS;
    }
    {
        std::lock_guard<std::mutex> frames(mFrameMutex);
        // Throw away what was captured while reception was off. Frames still in a block the
        // kernel has not handed over yet are recognised by their time stamp.
        mHavePending = false;
        pcap_pkthdr* header = nullptr;
        const u_char* data = nullptr;
        while (pcap_next_ex(mPcap, &header, &data) == 1) {
        }
        mEnableTimeNs = RealtimeNs();
        (void)TakeKernelDrops(); // what was dropped while reception was off does not count
        mFramesSinceDropCheck = 0;
    }
    uint64_t value = 0;
    (void)read(mWakeFd, &value, sizeof(value));
    mEnabled.store(true);
    return QXSTATUS_SUCCESS;
}

QXSTATUS RawRx::Disable()
{
    std::lock_guard<std::mutex> state(mStateMutex);
    mEnabled.store(false);
    const uint64_t one = 1;
    if (write(mWakeFd, &one, sizeof(one)) < 0 && errno != EAGAIN) {
        return QXStatusFromErrno(errno);
    }
    return QXSTATUS_SUCCESS;
}

QXSTATUS RawRx::ErrorStatus() const
{
    return if_nametoindex(mIfName) == 0 ? QXSTATUS_DEVICE_REMOVED : QXSTATUS_HARDWARE_ACCESS_FAILED;
}

uint32_t RawRx::TakeKernelDrops()
{
    // Asked of the socket directly: the library's statistics call also reads the interface's
    // counters from sysfs, four file operations on every look, and it looks once per block.
    // The socket's counters start again from zero with each read.
    tpacket_stats_v3 stats{};
    socklen_t length = sizeof(stats);
    if (getsockopt(pcap_fileno(mPcap), SOL_PACKET, PACKET_STATISTICS, &stats, &length) != 0) {
        return 0;
    }
    return stats.tp_drops;
}

void RawRx::AccountKernelDrops()
{
    mSequenceNumber += TakeKernelDrops();
    mFramesSinceDropCheck = 0;
}

int RawRx::FetchPending(QXSTATUS& status)
{
    while (!mHavePending) {
        pcap_pkthdr* header = nullptr;
        const u_char* data = nullptr;
        const int rc = pcap_next_ex(mPcap, &header, &data);
        if (rc == 0) {
            return 0;
        }
        if (rc != 1) {
            status = ErrorStatus();
            return -1;
        }
        if (StampNs(*header) < mEnableTimeNs) {
            continue;
        }
        if (header->caplen < header->len) {
            ++mSequenceNumber; // cut by the capture: lost
            continue;
        }
        mPendingHeader = *header;
        mPendingData = data;
        mHavePending = true;
    }
    return 1;
}

QXSTATUS RawRx::Wait(int32_t timeoutMs)
{
    const int64_t deadline = timeoutMs < 0 ? 0 : NowMs() + timeoutMs;
    for (;;) {
        if (!mEnabled.load()) {
            return QXSTATUS_NOT_ENABLED;
        }
        {
            std::lock_guard<std::mutex> frames(mFrameMutex);
            QXSTATUS st = QXSTATUS_SUCCESS;
            const int rc = FetchPending(st);
            if (rc > 0) {
                return QXSTATUS_SUCCESS;
            }
            if (rc < 0) {
                return st;
            }
        }
        int waitMs = -1;
        if (timeoutMs >= 0) {
            const int64_t left = deadline - NowMs();
            if (left <= 0) {
                return QXSTATUS_TIMEOUT;
            }
            waitMs = static_cast<int>(left);
        }
        pollfd fds[2] = {{mPcapFd, POLLIN, 0}, {mWakeFd, POLLIN, 0}};
        const int n = poll(fds, 2, waitMs);
        if (n < 0 && errno != EINTR) {
            return QXStatusFromErrno(errno);
        }
        if (n > 0 && (fds[1].revents & POLLIN) != 0) {
            return QXSTATUS_NOT_ENABLED;
        }
        if (n > 0 && (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (fds[0].revents & POLLIN) == 0) {
            return ErrorStatus();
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
    std::lock_guard<std::mutex> frames(mFrameMutex);
    for (;;) {
        QXSTATUS st = QXSTATUS_SUCCESS;
        const int rc = FetchPending(st);
        if (rc < 0) {
            return st;
        }
        if (rc == 0) {
            // The ring is empty: what the kernel dropped meanwhile came after everything
            // delivered so far, so the gap belongs before the next frame.
            AccountKernelDrops();
            return QXSTATUS_NO_DATA;
        }
        mHavePending = false;
        const uint32_t length = mPendingHeader.caplen;
        if (uint64_t{mHeaderSize} + length > bufferSize) {
            ++mSequenceNumber; // never delivered cut: the frame counts as lost
            continue;
        }
        uint8_t* out = static_cast<uint8_t*>(buffer);
        if (mHeaderSize != 0) {
            // ZMTRawAppHeaderType_2, little-endian: seconds, nanoseconds, sequence number.
            PutLe(out, static_cast<uint64_t>(static_cast<int64_t>(mPendingHeader.ts.tv_sec)), 8);
            PutLe(out + 8, static_cast<uint32_t>(mPendingHeader.ts.tv_usec), 4);
            PutLe(out + 12, mSequenceNumber, 4);
        }
        std::memcpy(out + mHeaderSize, mPendingData, length);
        ++mSequenceNumber;
        *frameLength = mHeaderSize + length;
        if (frameType != nullptr) {
            *frameType = ZMTRawFrameType_Data;
        }
        if (++mFramesSinceDropCheck >= cDropCheckInterval) {
            AccountKernelDrops();
        }
        return QXSTATUS_SUCCESS;
    }
}

} // namespace zmt
