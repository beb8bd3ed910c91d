// Raw reception on one adapter through the capture driver: every frame the adapter receives,
// whole as on the wire, with nanosecond time stamps where the driver has them (microseconds
// otherwise), optionally behind the 16-byte application header.
#pragma once

#include "ZmtAdapters.h"
#include "WpcapApi.h"

#include <atomic>
#include <cstdint>
#include <memory>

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

    RawRx() = default;
    ~RawRx();
    RawRx(const RawRx&) = delete;
    RawRx& operator=(const RawRx&) = delete;

    // Opens the adapter for capture; no frame is delivered before Enable. bufferCount: the
    // driver's buffer in units of 2 KiB, 0 = 64 MiB.
    [[nodiscard]] QXSTATUS Open(std::shared_ptr<const Wpcap> wpcap, const AdapterId& adapter, uint32_t bufferCount,
                                ZMTRawHeaderType headerType);

    [[nodiscard]] QXSTATUS Enable();
    [[nodiscard]] QXSTATUS Disable();
    [[nodiscard]] QXSTATUS Wait(int32_t timeoutMs);
    [[nodiscard]] QXSTATUS Get(ZMTRawFrameType* frameType, void* buffer, uint32_t bufferSize, uint32_t* frameLength);
    // Up to slotCount frames without waiting, as that many Get calls would deliver them.
    [[nodiscard]] QXSTATUS GetMany(ZMTRawFrameSlot* slots, uint32_t slotCount, uint32_t* slotsFilled);

    // True when the driver stamps frames in nanoseconds, false when only in microseconds.
    bool NanosecondStamps() const { return mNano; }

private:
    // The next frame to deliver: SUCCESS with one pending, QXSTATUS_NO_DATA without, or the
    // driver's failure.
    [[nodiscard]] QXSTATUS FetchPending() QX_REQUIRES(mFrameMutex);
    // Frames the driver dropped since the last look.
    uint32_t TakeDrops() QX_REQUIRES(mFrameMutex);
    [[nodiscard]] QXSTATUS DriverFailed() const;

    std::shared_ptr<const Wpcap> mWpcap;
    pcap_t* mPcap = nullptr;
    HANDLE mDataEvent = nullptr; // the driver's, signalled while frames are waiting
    HANDLE mStopEvent = nullptr; // ours, signalled while reception is off
    NET_LUID mLuid{};
    uint32_t mHeaderSize = 0;
    bool mNano = false;

    std::atomic<bool> mEnabled{false};
    quarnix::QXStdMutex mStateMutex; // orders Enable and Disable against each other

    quarnix::QXStdMutex mFrameMutex;
    bool mHavePending QX_GUARDED_BY(mFrameMutex) = false;
    const pcap_pkthdr* mPendingHeader QX_GUARDED_BY(mFrameMutex) = nullptr;
    const unsigned char* mPendingData QX_GUARDED_BY(mFrameMutex) = nullptr;
    uint32_t mSequenceNumber QX_GUARDED_BY(mFrameMutex) = 0;
    uint32_t mDropsSeen QX_GUARDED_BY(mFrameMutex) = 0;
    uint32_t mFramesSinceStats QX_GUARDED_BY(mFrameMutex) = 0;
    bool mWasEmpty QX_GUARDED_BY(mFrameMutex) = false; // the driver had nothing at the last look
};

} // namespace zmt
