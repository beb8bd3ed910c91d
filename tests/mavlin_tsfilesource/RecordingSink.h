// A sink for the source tests: records every delivered packet with its deliver time and the
// moment it arrived, counts flushes, and can be told to fail.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "mavlin/SinkBase.h"
#include "mavlin/TSPacket.h"

namespace tstest {

struct DeliveredPacket {
    std::array<uint8_t, 188> data;
    TSPacketTimePoint deliverTime;
    std::chrono::steady_clock::time_point arrival;
};

class RecordingSink : public SinkBase {
public:
    [[nodiscard]] QXSTATUS StartSink() override { return QXSTATUS_SUCCESS; }
    void StopSink() override { }
    // Plays a sink whose device sends each packet at its own deliver time.
    bool KeepsDeliverTimes() const override { return mKeepsDeliverTimes; }
    void SetKeepsDeliverTimes(bool keeps) { mKeepsDeliverTimes = keeps; }

    [[nodiscard]] QXSTATUS DeliverTSPacket(const TSPacket& packet) override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        ++mDeliverCalls;
        if (mFailDeliverAt != 0 && mDeliverCalls == mFailDeliverAt) {
            return mFailStatus;
        }
        DeliveredPacket d;
        std::memcpy(d.data.data(), packet.PacketData(), d.data.size());
        d.deliverTime = packet.DeliverTime();
        d.arrival = std::chrono::steady_clock::now();
        mPackets.push_back(d);
        ++mSinceFlush;
        return QXSTATUS_SUCCESS;
    }

    [[nodiscard]] QXSTATUS SendDeliveredPackets() override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        ++mFlushCalls;
        if (mSinceFlush == 0) {
            ++mEmptyFlushes;
        }
        mSinceFlush = 0;
        if (mFailFlushAt != 0 && mFlushCalls == mFailFlushAt) {
            return mFailStatus;
        }
        return QXSTATUS_SUCCESS;
    }

    // The n-th call (counted from 1) of DeliverTSPacket or SendDeliveredPackets fails with st.
    void FailDeliverAt(uint64_t n, QXSTATUS st)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mFailDeliverAt = n;
        mFailStatus = st;
    }
    void FailFlushAt(uint64_t n, QXSTATUS st)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mFailFlushAt = n;
        mFailStatus = st;
    }

    std::vector<DeliveredPacket> Packets() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mPackets;
    }
    size_t PacketCount() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mPackets.size();
    }
    uint64_t DeliverCalls() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mDeliverCalls;
    }
    uint64_t FlushCalls() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mFlushCalls;
    }
    // Flushes that followed no delivery (the source must never make one).
    uint64_t EmptyFlushes() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEmptyFlushes;
    }

private:
    bool mKeepsDeliverTimes = false; // set before the source starts
    mutable std::mutex mMutex;
    std::vector<DeliveredPacket> mPackets;
    uint64_t mDeliverCalls = 0;
    uint64_t mFlushCalls = 0;
    uint64_t mEmptyFlushes = 0;
    uint64_t mSinceFlush = 0;
    uint64_t mFailDeliverAt = 0;
    uint64_t mFailFlushAt = 0;
    QXSTATUS mFailStatus = QXSTATUS_SUCCESS;
};

} // namespace tstest
