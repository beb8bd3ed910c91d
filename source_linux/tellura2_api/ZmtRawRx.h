// Raw reception on one interface through libpcap: incoming frames only, whole as on the wire,
// with nanosecond time stamps, optionally behind the 16-byte application header.
#pragma once

#include <pcap/pcap.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "inc/tellura_defs.h"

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

    // Starts capturing on the interface (in the calling thread's namespace); frames are
    // delivered only after Enable. bufferCount: kernel buffer in units of 2 KiB, 0 = 64 MiB.
    QXSTATUS Open(const char* ifName, uint32_t bufferCount, ZMTRawHeaderType headerType);

    QXSTATUS Enable();
    QXSTATUS Disable();
    QXSTATUS Wait(int32_t timeoutMs);
    QXSTATUS Get(ZMTRawFrameType* frameType, void* buffer, uint32_t bufferSize, uint32_t* frameLength);

private:
    // 1: a frame is pending, 0: none ready, -1: failure, its status in `status`.
    int FetchPending(QXSTATUS& status);
    // Frames the kernel dropped since the last look (0 when it cannot tell).
    uint32_t TakeKernelDrops();
    // Adds the frames the kernel dropped since the last look to the sequence number.
    void AccountKernelDrops();
    QXSTATUS ErrorStatus() const;

    pcap_t* mPcap = nullptr;
    int mPcapFd = -1;
    int mWakeFd = -1; // eventfd, readable while reception is off
    uint32_t mHeaderSize = 0;
    char mIfName[32] = {};

    std::atomic<bool> mEnabled{false};
    std::mutex mStateMutex; // orders Enable and Disable against each other

    // Guarded by mFrameMutex: the capture handle and the frame state below.
    std::mutex mFrameMutex;
    bool mHavePending = false;
    pcap_pkthdr mPendingHeader{};
    const u_char* mPendingData = nullptr; // inside libpcap's ring, valid until the next fetch
    int64_t mEnableTimeNs = 0;             // frames stamped earlier arrived before Enable
    uint32_t mSequenceNumber = 0;
    uint32_t mFramesSinceDropCheck = 0;
};

} // namespace zmt
