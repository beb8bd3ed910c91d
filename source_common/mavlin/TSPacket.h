// A transport stream packet as it travels through the streaming pipeline, and the time types of
// the pipeline.
#pragma once

#include "libqxtb/PoolBase/QXPoolBase.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ratio>

// All pipeline times are points on the monotonic clock.
using TSPacketDuration = std::chrono::duration<int64_t, std::nano>;
using TSPacketTimePoint = std::chrono::time_point<std::chrono::steady_clock, TSPacketDuration>;
// Ticks of the 90 kHz program clock reference base.
using PCRDuration = std::chrono::duration<int64_t, std::ratio<1, 90000>>;
using PCRTimePoint = std::chrono::time_point<std::chrono::steady_clock, PCRDuration>;
// Nanoseconds cut to 32 bits, as carried in a source packet header; wraps every 4.294967296 s.
using AVTPTimePoint = std::chrono::time_point<std::chrono::steady_clock, std::chrono::duration<uint32_t, std::nano>>;
// Times of the capture and replay frames.
using RawFrameTimeDuration = std::chrono::duration<uint64_t, std::nano>;
using RawFrameTimePoint = std::chrono::time_point<std::chrono::steady_clock, RawFrameTimeDuration>;

// The same instant in nanoseconds: ticks × 100000 / 9 (one tick is exactly 100000/9 ns),
// truncated toward zero. Exact without overflow for the whole 33-bit PCR range and beyond, up to
// about 9.2e13 ticks (32 years).
constexpr TSPacketTimePoint ConvertPCRTimePointToTSPacketTimePoint(PCRTimePoint pcr)
{
    return TSPacketTimePoint(TSPacketDuration(pcr.time_since_epoch().count() * 100000 / 9));
}

// The nanosecond count cut to its low 32 bits.
constexpr AVTPTimePoint ConvertTSPacketTimePointToAVTPTimePoint(TSPacketTimePoint t)
{
    return AVTPTimePoint(AVTPTimePoint::duration(static_cast<uint32_t>(t.time_since_epoch().count())));
}

// One 188-byte transport stream packet (byte 0 the sync byte) and the time it is due at the
// sink. Packets live in a pool and move between pool and queues on their list link; a packet is
// in at most one list at a time.
class TSPacket : public quarnix::QXPoolItemBase {
public:
    static constexpr size_t cPacketSize = 188;

    // Zeroed data, deliver time 0.
    TSPacket() noexcept;

    uint8_t* PacketData() { return mData; }
    const uint8_t* PacketData() const { return mData; }

    void SetDeliverTime(TSPacketTimePoint t) { mDeliverTime = t; }
    TSPacketTimePoint DeliverTime() const { return mDeliverTime; }

private:
    uint8_t mData[cPacketSize];
    TSPacketTimePoint mDeliverTime; // set by the file source; left at 0 by the AVTP source
};
