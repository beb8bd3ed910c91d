#include "ZmtRawRx.h"

#include <chrono>
#include <cstddef>
#include <cstring>

namespace zmt {
namespace {

// Whole frames of any length the driver may hand up.
constexpr int cSnapLength = 262144;
// While idle, the adapter is looked for this often: its removal is not signalled otherwise.
constexpr DWORD cIdleCheckMs = 100;
// The driver's loss counter is read after this many frames (and whenever none is waiting).
constexpr uint32_t cStatsEveryFrames = 256;
// Enable gives back what was stored before it for at most this long.
constexpr int64_t cDrainBudgetMs = 100;

void PutLe(uint8_t* p, uint64_t value, size_t bytes)
{
    for (size_t i = 0; i < bytes; ++i) {
        p[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

RawRx::~RawRx()
{
    if (mPcap != nullptr) {
        mWpcap->Fn().close(mPcap);
    }
    if (mStopEvent != nullptr) {
        CloseHandle(mStopEvent);
    }
}

QXSTATUS RawRx::Open(std::shared_ptr<const Wpcap> wpcap, const AdapterId& adapter, uint32_t bufferCount,
                     ZMTRawHeaderType headerType)
{
    mWpcap = std::move(wpcap);
    mLuid = adapter.mLuid;
    mHeaderSize = headerType == ZMTRawHeaderType_2 ? sizeof(ZMTRawAppHeaderType_2) : 0;
    mStopEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr); // signalled: reception starts off
    if (mStopEvent == nullptr) {
        return QXSTATUS_NO_RESOURCES;
    }
    const WpcapFunctions& fn = mWpcap->Fn();
    char error[PCAP_ERRBUF_SIZE] = {};
    mPcap = fn.create(adapter.mPcapName.c_str(), error);
    if (mPcap == nullptr) {
        return QXSTATUS_DEVICE_REMOVED;
    }
    (void)fn.set_snaplen(mPcap, cSnapLength);
    (void)fn.set_promisc(mPcap, 1);
    (void)fn.set_timeout(mPcap, 1);
    const uint64_t bytes =
        bufferCount == 0 ? cDefaultBufferBytes : std::min<uint64_t>(uint64_t{bufferCount} * cBufferUnitBytes, 1u << 30);
    if (fn.set_buffer_size != nullptr) {
        (void)fn.set_buffer_size(mPcap, static_cast<int>(bytes));
    }
    // Each frame as it comes, not when the driver has gathered a batch.
    if (fn.set_immediate_mode != nullptr) {
        (void)fn.set_immediate_mode(mPcap, 1);
    }
    mNano = fn.set_tstamp_precision != nullptr && fn.set_tstamp_precision(mPcap, PCAP_TSTAMP_PRECISION_NANO) == 0;
    if (!mNano && fn.set_tstamp_precision != nullptr) {
        (void)fn.set_tstamp_precision(mPcap, PCAP_TSTAMP_PRECISION_MICRO);
    }
    const int rc = fn.activate(mPcap);
    if (rc < 0) {
        return StatusForPcapActivate(rc);
    }
    // Incoming frames only: what the host sends on the adapter is not received by the device.
    if (fn.setdirection != nullptr) {
        (void)fn.setdirection(mPcap, PCAP_D_IN);
    }
    if (fn.setnonblock(mPcap, 1, error) != 0) {
        return QXSTATUS_NOT_SUPPORTED;
    }
    // Without the driver's event, waiting looks for frames every millisecond.
    mDataEvent = mWpcap->HasWindowsExtensions() ? fn.getevent(mPcap) : nullptr;
    return QXSTATUS_SUCCESS;
}

QXSTATUS RawRx::DriverFailed() const
{
    return QueryLink(mLuid, nullptr) == LinkState::Removed ? QXSTATUS_DEVICE_REMOVED : QXSTATUS_TRANSACTION_ERROR;
}

QXSTATUS RawRx::Enable()
{
    quarnix::QXStdLock state(mStateMutex);
    if (mEnabled.load()) {
        return QXSTATUS_SUCCESS;
    }
    {
        quarnix::QXStdLock frames(mFrameMutex);
        // What the driver stored while reception was off is given back, by the driver's own
        // order, never by the frames' time stamps.
        mHavePending = false;
        const int64_t until = NowMs() + cDrainBudgetMs;
        pcap_pkthdr* header = nullptr;
        const unsigned char* data = nullptr;
        while (mWpcap->Fn().next_ex(mPcap, &header, &data) == 1 && NowMs() < until) { }
        (void)TakeDrops(); // what was dropped while reception was off does not count
        mFramesSinceStats = 0;
        mWasEmpty = true;
    }
    ResetEvent(mStopEvent);
    mEnabled.store(true);
    return QXSTATUS_SUCCESS;
}

QXSTATUS RawRx::Disable()
{
    quarnix::QXStdLock state(mStateMutex);
    mEnabled.store(false);
    SetEvent(mStopEvent);
    return QXSTATUS_SUCCESS;
}

uint32_t RawRx::TakeDrops()
{
    if (mWpcap->Fn().stats == nullptr) {
        return 0;
    }
    pcap_stat stats{};
    if (mWpcap->Fn().stats(mPcap, &stats) != 0) {
        return 0;
    }
    // Counters of the handle's life: the step since the last look, across their wrap.
    const uint32_t drops = stats.ps_drop - mDropsSeen;
    mDropsSeen = stats.ps_drop;
    return drops;
}

QXSTATUS RawRx::FetchPending()
{
    if (mHavePending) {
        return QXSTATUS_SUCCESS;
    }
    pcap_pkthdr* header = nullptr;
    const unsigned char* data = nullptr;
    const int rc = mWpcap->Fn().next_ex(mPcap, &header, &data);
    if (rc == 1 && header != nullptr && data != nullptr) {
        // Frames lost before this one (the driver's buffer was full) show as a step of the
        // sequence number here. The counter is read on the first frame after a quiet spell
        // (a loss during it belongs right here) and every so many frames of a burst.
        if (mWasEmpty || ++mFramesSinceStats >= cStatsEveryFrames) {
            mWasEmpty = false;
            mFramesSinceStats = 0;
            mSequenceNumber += TakeDrops();
        }
        mPendingHeader = header;
        mPendingData = data;
        mHavePending = true;
        return QXSTATUS_SUCCESS;
    }
    if (rc == 0 || rc == 1) {
        mWasEmpty = true;
        return QXSTATUS_NO_DATA;
    }
    return DriverFailed();
}

QXSTATUS RawRx::Wait(int32_t timeoutMs)
{
    const int64_t deadline = timeoutMs < 0 ? 0 : NowMs() + timeoutMs;
    bool wokeEmpty = false;
    int64_t nextLinkCheckMs = NowMs() + cIdleCheckMs;
    for (;;) {
        if (!mEnabled.load()) {
            return QXSTATUS_NOT_ENABLED;
        }
        {
            quarnix::QXStdLock frames(mFrameMutex);
            const QXSTATUS st = FetchPending();
            if (st != QXSTATUS_NO_DATA) {
                return st;
            }
        }
        DWORD waitMs = cIdleCheckMs;
        if (timeoutMs >= 0) {
            const int64_t left = deadline - NowMs();
            if (left <= 0) {
                return QXSTATUS_TIMEOUT;
            }
            waitMs = static_cast<DWORD>(std::min<int64_t>(left, cIdleCheckMs));
        }
        // An event that stays signalled with nothing to read would make this loop spin; after
        // such a wake-up the next look comes after a pause instead.
        const bool useEvent = mDataEvent != nullptr && !wokeEmpty;
        const DWORD count = useEvent ? 2 : 1;
        if (!useEvent) {
            waitMs = std::min<DWORD>(waitMs, 1);
        }
        const HANDLE handles[2] = {mStopEvent, mDataEvent};
        const DWORD rc = WaitForMultipleObjects(count, handles, FALSE, waitMs);
        wokeEmpty = false;
        if (rc == WAIT_OBJECT_0) {
            return QXSTATUS_NOT_ENABLED;
        }
        if (rc == WAIT_OBJECT_0 + 1) {
            wokeEmpty = true; // cleared as soon as the next look finds a frame
            continue;
        }
        if (rc == WAIT_TIMEOUT) {
            const int64_t now = NowMs();
            if (now >= nextLinkCheckMs) {
                nextLinkCheckMs = now + cIdleCheckMs;
                if (QueryLink(mLuid, nullptr) == LinkState::Removed) {
                    return QXSTATUS_DEVICE_REMOVED;
                }
            }
            continue;
        }
        return QXSTATUS_TRANSACTION_ERROR;
    }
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
    // The driver hands frames over one at a time, so the block is that many single fetches.
    uint32_t filled = 0;
    while (filled < slotCount) {
        ZMTRawFrameSlot& slot = slots[filled];
        slot.FrameType = ZMTRawFrameType_Unknown;
        slot.FrameLength = 0;
        const QXSTATUS st = Get(&slot.FrameType, slot.Buffer, slot.BufferSize, &slot.FrameLength);
        if (st != QXSTATUS_SUCCESS && st != QXSTATUS_BUFFER_TOO_SMALL) {
            // No frame ready, or the driver failed: the frames already taken are delivered
            // first; a failure answers the next call again.
            if (filled == 0) {
                return st;
            }
            break;
        }
        slot.Status = st;
        ++filled;
    }
    *slotsFilled = filled;
    return filled != 0 ? QXSTATUS_SUCCESS : QXSTATUS_NO_DATA;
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
    const QXSTATUS st = FetchPending();
    if (st == QXSTATUS_NO_DATA) {
        return QXSTATUS_NO_DATA;
    }
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    mHavePending = false;
    const pcap_pkthdr& header = *mPendingHeader;
    const uint32_t needed = mHeaderSize + header.len;
    if (header.caplen < header.len || needed > bufferSize) {
        *frameLength = needed;
        return QXSTATUS_BUFFER_TOO_SMALL;
    }
    uint8_t* out = static_cast<uint8_t*>(buffer);
    if (mHeaderSize != 0) {
        using AppHeader = ZMTRawAppHeaderType_2;
        constexpr size_t cSeconds = offsetof(AppHeader, Timestamp) + offsetof(ZMT_PTPTimestamp, Seconds);
        constexpr size_t cNanoseconds = offsetof(AppHeader, Timestamp) + offsetof(ZMT_PTPTimestamp, Nanoseconds);
        // The driver's seconds are a 32-bit count since 1970: unsigned, they last until 2106.
        const uint64_t seconds = static_cast<uint32_t>(header.ts.tv_sec);
        const uint32_t fraction = static_cast<uint32_t>(header.ts.tv_usec);
        const uint32_t nanoseconds = mNano ? fraction : fraction * 1000u;
        PutLe(out + cSeconds, seconds, sizeof(ZMT_PTPTimestamp::Seconds));
        PutLe(out + cNanoseconds, nanoseconds, sizeof(ZMT_PTPTimestamp::Nanoseconds));
        PutLe(out + offsetof(AppHeader, SequenceNumber), mSequenceNumber, sizeof(AppHeader::SequenceNumber));
    }
    std::memcpy(out + mHeaderSize, mPendingData, header.len);
    ++mSequenceNumber;
    *frameLength = needed;
    if (frameType != nullptr) {
        *frameType = ZMTRawFrameType_Data;
    }
    return QXSTATUS_SUCCESS;
}

} // namespace zmt
