// Builds received AVTP frames for the source tests, written independently of the program's header
// code: every field is put into place byte by byte, so that a wrong offset or bit position in the
// program shows up as a failed check. The payload is cut from an endless run of source packets
// whose TS packets carry tags 1, 2, 3, ... (tstest::PayloadPacket), so a frame may start and end
// anywhere at data block boundaries, as a real sender's frames do.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "mavlin_tsfilesource/TsStreamBuilder.h"

namespace avtptest {

using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;

constexpr uint32_t cDataBlockSize = 24;
constexpr uint32_t cBlocksPerSourcePacket = 8;
constexpr uint32_t cSourcePacketSize = 192;

constexpr Mac cDeviceMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01}; // the stand-in's default
constexpr Mac cSenderMac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr Mac cBroadcastMac = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Every header field of one frame; the defaults give a frame the source accepts.
struct FrameFields {
    Mac dst = cDeviceMac;
    Mac src = cSenderMac;
    bool tagged = false;
    uint16_t tci = 0x2005;
    uint16_t etherType = 0x22F0; // behind the tag when tagged
    uint8_t subtype = 0x00;
    uint8_t version = 0;
    bool sv = true;
    Mac streamMac = cSenderMac;
    uint16_t uniqueId = 0;
    uint8_t seq = 0;
    int32_t sdlDelta = 0; // added to the true stream data length
    uint8_t dbs = 6;
    uint8_t fn = 3;
    bool sph = true;
    uint8_t fmt = 0x20;
    uint8_t dbc = 0;
};

// The packet carried by source packet n (0-based): tag n + 1.
inline tstest::Packet PacketOfSourcePacket(uint32_t n)
{
    return tstest::PayloadPacket(n + 1);
}

// Data blocks [firstBlock, firstBlock + count) of the endless run of source packets. The source
// packet header holds the packet's number, which nothing should read.
inline Bytes DataBlocks(uint32_t firstBlock, uint32_t count)
{
    Bytes out;
    out.reserve(size_t(count) * cDataBlockSize);
    const uint32_t firstByte = firstBlock * cDataBlockSize;
    const uint32_t endByte = firstByte + count * cDataBlockSize;
    for (uint32_t b = firstByte; b < endByte; ++b) {
        const uint32_t sp = b / cSourcePacketSize;
        const uint32_t off = b % cSourcePacketSize;
        if (off < 4) {
            out.push_back(static_cast<uint8_t>((0xA0000000u + sp) >> (8 * (3 - off))));
        } else {
            out.push_back(PacketOfSourcePacket(sp)[off - 4]);
        }
    }
    return out;
}

inline void Put16(Bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

// A whole frame (no frame check sequence) with payload behind the CIP header.
inline Bytes BuildFrame(const FrameFields& f, const Bytes& payload)
{
    Bytes b;
    b.insert(b.end(), f.dst.begin(), f.dst.end());
    b.insert(b.end(), f.src.begin(), f.src.end());
    if (f.tagged) {
        Put16(b, 0x8100);
        Put16(b, f.tci);
    }
    Put16(b, f.etherType);
    // AVTP stream header.
    b.push_back(f.subtype);
    b.push_back(static_cast<uint8_t>((f.sv ? 0x80 : 0) | ((f.version & 7) << 4)));
    b.push_back(f.seq);
    b.push_back(0);
    b.insert(b.end(), f.streamMac.begin(), f.streamMac.end());
    Put16(b, f.uniqueId);
    b.insert(b.end(), 8, 0); // avtp_timestamp, gateway_info
    Put16(b, static_cast<uint16_t>(static_cast<int32_t>(8 + payload.size()) + f.sdlDelta));
    b.push_back(0x40 | 31); // tag 01, channel 31
    b.push_back(0xA0); // tcode, sy
    // CIP header.
    b.push_back(63);
    b.push_back(f.dbs);
    b.push_back(static_cast<uint8_t>((f.fn << 6) | (f.sph ? 0x04 : 0)));
    b.push_back(f.dbc);
    b.push_back(static_cast<uint8_t>(0x80 | f.fmt));
    b.insert(b.end(), 3, 0);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// A frame carrying data blocks [firstBlock, firstBlock + count) with the matching DBC.
inline Bytes StreamFrame(FrameFields f, uint32_t firstBlock, uint32_t count)
{
    f.dbc = static_cast<uint8_t>(firstBlock);
    return BuildFrame(f, DataBlocks(firstBlock, count));
}

} // namespace avtptest
