// Builds pcap-ng files byte by byte for the replay tests, sound or damaged on purpose, without
// going through the library under test.
#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace replaytest {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

inline void Put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        b.push_back(uint8_t(v >> (8 * i)));
    }
}

// Appends src (resize and copy: vector::insert of short vectors draws false -Warray-bounds
// warnings from GCC 12).
inline void Append(Bytes& dst, const Bytes& src)
{
    const size_t n = dst.size();
    dst.resize(n + src.size());
    for (size_t i = 0; i < src.size(); ++i) {
        dst[n + i] = src[i];
    }
}

inline void Pad4(Bytes& b)
{
    while (b.size() % 4 != 0) {
        b.push_back(0);
    }
}

// An Ethernet frame of len bytes (at least 14) whose payload bytes all carry tag, so that a
// test can tell frames apart.
inline Bytes Frame(uint8_t tag, size_t len = 60)
{
    static constexpr uint8_t cHeader[14] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x02,
                                            0x66, 0x77, 0x88, 0x99, 0xAA, 0x88, 0xB5};
    Bytes f(len, tag);
    for (size_t i = 0; i < len && i < sizeof(cHeader); ++i) {
        f[i] = cHeader[i];
    }
    return f;
}

// The frame the capture writer records for an external trigger event.
inline Bytes TriggerFrame()
{
    Bytes f(30, 0xAB);
    for (size_t i = 0; i < 12; ++i) {
        f[i] = i < 6 ? 0x00 : 0xFF;
    }
    f[12] = 0x00;
    f[13] = 0x0E;
    return f;
}

class PcapNgBuilder {
public:
    // Any block: header, body padded to 4, trailer. totalLengthDelta falsifies the length in
    // the header only (the trailer keeps the true one).
    PcapNgBuilder& Block(uint32_t type, Bytes body, int32_t totalLengthDelta = 0)
    {
        Pad4(body);
        const uint32_t total = uint32_t(12 + body.size());
        Put32(mData, type);
        Put32(mData, uint32_t(int64_t(total) + totalLengthDelta));
        Append(mData, body);
        Put32(mData, total);
        return *this;
    }

    PcapNgBuilder& Shb(uint16_t major = 1, uint16_t minor = 0, uint32_t magic = 0x1A2B3C4D)
    {
        Bytes body;
        Put32(body, magic);
        Put16(body, major);
        Put16(body, minor);
        Put32(body, 0xFFFFFFFF);
        Put32(body, 0xFFFFFFFF);
        return Block(0x0A0D0D0A, body);
    }

    // tsresol: the raw value bytes of an if_tsresol option, none when absent.
    PcapNgBuilder& Idb(uint16_t linkType = 1, std::optional<Bytes> tsresol = std::nullopt)
    {
        Bytes body;
        Put16(body, linkType);
        Put16(body, 0);
        Put32(body, 0);
        if (tsresol) {
            Put16(body, 9);
            Put16(body, uint16_t(tsresol->size()));
            Append(body, *tsresol);
            Pad4(body);
            Put32(body, 0); // end of options
        }
        return Block(0x00000001, body);
    }
    PcapNgBuilder& IdbNs() { return Idb(1, Bytes{9}); }
    PcapNgBuilder& IdbUs() { return Idb(1, Bytes{6}); }

    // originalLength 0: the captured length. capturedLengthDelta falsifies the captured length.
    PcapNgBuilder& Epb(uint64_t timestamp, const Bytes& packet, uint32_t originalLength = 0,
                       int32_t capturedLengthDelta = 0)
    {
        return EpbOn(0, timestamp, packet, originalLength, capturedLengthDelta);
    }
    // The same on the interface of the given number.
    PcapNgBuilder& EpbOn(uint32_t interfaceId, uint64_t timestamp, const Bytes& packet, uint32_t originalLength = 0,
                         int32_t capturedLengthDelta = 0)
    {
        Bytes body;
        Put32(body, interfaceId);
        Put32(body, uint32_t(timestamp >> 32));
        Put32(body, uint32_t(timestamp));
        Put32(body, uint32_t(int64_t(packet.size()) + capturedLengthDelta));
        Put32(body, originalLength != 0 ? originalLength : uint32_t(packet.size()));
        Append(body, packet);
        return Block(0x00000006, body);
    }

    // A Simple Packet Block.
    PcapNgBuilder& Spb(const Bytes& packet)
    {
        Bytes body;
        Put32(body, uint32_t(packet.size()));
        Append(body, packet);
        return Block(0x00000003, body);
    }

    PcapNgBuilder& Raw(const Bytes& bytes)
    {
        Append(mData, bytes);
        return *this;
    }

    // Overwrites the last 4 bytes (the trailer of the last block).
    PcapNgBuilder& PatchLast32(uint32_t v)
    {
        for (int i = 0; i < 4 && mData.size() >= 4; ++i) {
            mData[mData.size() - 4 + size_t(i)] = uint8_t(v >> (8 * i));
        }
        return *this;
    }

    // Drops the last count bytes (a file cut off while it was written).
    PcapNgBuilder& Cut(size_t count)
    {
        mData.resize(mData.size() > count ? mData.size() - count : 0);
        return *this;
    }

    const Bytes& Data() const { return mData; }

    bool WriteTo(const std::string& path) const
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(mData.data()), std::streamsize(mData.size()));
        return bool(out);
    }

private:
    Bytes mData;
};

} // namespace replaytest
