// Builds small transport stream files for the source and sink tests: PCR packets, payload
// packets and broken packets, each tagged with a number so that a test can tell which file
// packet a sink received. Also the expectations that follow from a file: which packets a
// PCR-paced sender delivers, and when.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace tstest {

constexpr size_t cPacketSize = 188;
using Packet = std::array<uint8_t, cPacketSize>;

// One PCR tick of the 90 kHz base is 100000/9 ns; 3600 ticks are exactly 40 ms.
constexpr uint64_t cTicks40ms = 3600;
constexpr uint64_t cTicksPerSecond = 90000;

// Offset of the tag in every packet built here (inside the adaptation stuffing of a PCR packet,
// inside the payload of a payload packet).
constexpr size_t cTagOffset = 20;

inline void PutTag(Packet& p, uint32_t tag)
{
    p[cTagOffset] = static_cast<uint8_t>(tag >> 24);
    p[cTagOffset + 1] = static_cast<uint8_t>(tag >> 16);
    p[cTagOffset + 2] = static_cast<uint8_t>(tag >> 8);
    p[cTagOffset + 3] = static_cast<uint8_t>(tag);
}

inline uint32_t TagOf(const uint8_t* p)
{
    return (uint32_t(p[cTagOffset]) << 24) | (uint32_t(p[cTagOffset + 1]) << 16) | (uint32_t(p[cTagOffset + 2]) << 8) |
           uint32_t(p[cTagOffset + 3]);
}

// A packet with an adaptation field that carries the 33-bit PCR base (extension 0).
inline Packet PcrPacket(uint64_t pcrBase, uint32_t tag)
{
    Packet p;
    p.fill(0xFF);
    p[0] = 0x47;
    p[1] = 0x01; // PID 0x100
    p[2] = 0x00;
    p[3] = 0x30; // adaptation field and payload
    p[4] = 183; // adaptation field fills the packet
    p[5] = 0x10; // PCR_flag
    p[6] = static_cast<uint8_t>(pcrBase >> 25);
    p[7] = static_cast<uint8_t>(pcrBase >> 17);
    p[8] = static_cast<uint8_t>(pcrBase >> 9);
    p[9] = static_cast<uint8_t>(pcrBase >> 1);
    p[10] = static_cast<uint8_t>(((pcrBase & 1) << 7) | 0x7E);
    p[11] = 0x00;
    PutTag(p, tag);
    return p;
}

// A payload-only packet.
inline Packet PayloadPacket(uint32_t tag)
{
    Packet p;
    for (size_t i = 0; i < cPacketSize; ++i) {
        p[i] = static_cast<uint8_t>(i * 7 + tag);
    }
    p[0] = 0x47;
    p[1] = 0x01;
    p[2] = 0x00;
    p[3] = static_cast<uint8_t>(0x10 | (tag & 0x0F));
    PutTag(p, tag);
    return p;
}

// A payload packet whose sync byte is wrong.
inline Packet BadSyncPacket(uint32_t tag)
{
    Packet p = PayloadPacket(tag);
    p[0] = 0x46;
    return p;
}

// A stream under construction; tags count up from 1 in file order.
class StreamBuilder {
public:
    StreamBuilder& Pcr(uint64_t pcrBase)
    {
        mPackets.push_back(PcrPacket(pcrBase, ++mTag));
        return *this;
    }
    StreamBuilder& Payload(uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i) {
            mPackets.push_back(PayloadPacket(++mTag));
        }
        return *this;
    }
    StreamBuilder& BadSync()
    {
        mPackets.push_back(BadSyncPacket(++mTag));
        return *this;
    }
    // Bytes of an incomplete packet at the end of the file.
    StreamBuilder& Tail(size_t bytes)
    {
        mTailBytes = bytes;
        return *this;
    }
    // Bytes outside the packet grid, written before the next packet (or at the end).
    StreamBuilder& Junk(std::vector<uint8_t> bytes)
    {
        mJunk.push_back({mPackets.size(), std::move(bytes)});
        return *this;
    }
    // Writes every packet behind a 4-byte prefix (192-byte packets); the prefix carries the
    // packet's index and, on purpose, a sync byte value.
    StreamBuilder& Prefixed()
    {
        mPrefixed = true;
        return *this;
    }

    const std::vector<Packet>& Packets() const { return mPackets; }

    bool WriteTo(const std::string& path) const
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) {
            return false;
        }
        bool ok = true;
        const auto writeJunk = [&](size_t before) {
            for (const auto& [at, bytes] : mJunk) {
                if (at == before) {
                    ok = ok && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
                }
            }
        };
        for (size_t i = 0; i < mPackets.size(); ++i) {
            writeJunk(i);
            if (mPrefixed) {
                const uint8_t prefix[4] = {0x47, 0x00, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
                ok = ok && std::fwrite(prefix, 1, sizeof(prefix), f) == sizeof(prefix);
            }
            ok = ok && std::fwrite(mPackets[i].data(), 1, mPackets[i].size(), f) == mPackets[i].size();
        }
        writeJunk(mPackets.size());
        if (mTailBytes != 0) {
            const Packet tail = PayloadPacket(0xFFFF);
            ok = ok && std::fwrite(tail.data(), 1, mTailBytes, f) == mTailBytes;
        }
        return std::fclose(f) == 0 && ok;
    }

private:
    std::vector<Packet> mPackets;
    std::vector<std::pair<size_t, std::vector<uint8_t>>> mJunk;
    uint32_t mTag = 0;
    size_t mTailBytes = 0;
    bool mPrefixed = false;
};

// Reads a file as 188-byte packets (an incomplete tail is dropped).
inline std::vector<Packet> ReadPackets(const std::string& path)
{
    std::vector<Packet> packets;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return packets;
    }
    Packet p;
    while (std::fread(p.data(), 1, p.size(), f) == p.size()) {
        packets.push_back(p);
    }
    std::fclose(f);
    return packets;
}

inline bool HasPcr(const Packet& p)
{
    return (p[3] & 0x20) != 0 && p[4] != 0 && (p[5] & 0x10) != 0;
}

inline uint64_t PcrBase(const Packet& p)
{
    return (uint64_t(p[6]) << 25) | (uint64_t(p[7]) << 17) | (uint64_t(p[8]) << 9) | (uint64_t(p[9]) << 1) |
           (p[10] >> 7);
}

// Rewrites the 33-bit PCR base of a packet that carries a PCR (reserved bits and extension kept).
inline void SetPcrBase(Packet& p, uint64_t pcrBase)
{
    p[6] = static_cast<uint8_t>(pcrBase >> 25);
    p[7] = static_cast<uint8_t>(pcrBase >> 17);
    p[8] = static_cast<uint8_t>(pcrBase >> 9);
    p[9] = static_cast<uint8_t>(pcrBase >> 1);
    p[10] = static_cast<uint8_t>(((pcrBase & 1) << 7) | (p[10] & 0x7F));
}

// The packets a PCR-paced sender delivers from a file without PCR jumps: every packet with a
// good sync byte, provided the file has two PCR packets to pace by (none otherwise).
inline std::vector<Packet> ExpectedDelivered(const std::vector<Packet>& file)
{
    std::vector<Packet> expected;
    size_t pcrs = 0;
    for (const Packet& p : file) {
        if (p[0] == 0x47) {
            expected.push_back(p);
            pcrs += HasPcr(p) ? 1 : 0;
        }
    }
    if (pcrs < 2) {
        expected.clear();
    }
    return expected;
}

// The deliver time of every packet of ExpectedDelivered(file), in nanoseconds after the first:
// the packets before the first PCR packet are due with it; within each interval between two PCR
// packets the packets are spread by (PCR difference) / n, n counting the packets of the interval
// with both PCR packets; the packets from the last PCR packet on follow at the last step.
inline std::vector<int64_t> ExpectedDeliverOffsets(const std::vector<Packet>& file)
{
    std::vector<Packet> valid;
    for (const Packet& p : file) {
        if (p[0] == 0x47) {
            valid.push_back(p);
        }
    }
    std::vector<size_t> pcrIndexes;
    for (size_t i = 0; i < valid.size(); ++i) {
        if (HasPcr(valid[i])) {
            pcrIndexes.push_back(i);
        }
    }
    std::vector<int64_t> offsets;
    if (pcrIndexes.size() < 2) {
        return offsets;
    }
    const auto ns = [](uint64_t ticks) { return static_cast<int64_t>(ticks * 100000 / 9); };
    const int64_t origin = ns(PcrBase(valid[pcrIndexes.front()]));
    offsets.assign(pcrIndexes.front(), 0);
    int64_t step = 0;
    for (size_t k = 0; k + 1 < pcrIndexes.size(); ++k) {
        const int64_t start = ns(PcrBase(valid[pcrIndexes[k]])) - origin;
        const int64_t end = ns(PcrBase(valid[pcrIndexes[k + 1]])) - origin;
        const int64_t n = static_cast<int64_t>(pcrIndexes[k + 1] - pcrIndexes[k] + 1);
        step = (end - start) / n;
        for (int64_t i = 0; i < n - 1; ++i) {
            offsets.push_back(start + i * step);
        }
    }
    const int64_t last = ns(PcrBase(valid[pcrIndexes.back()])) - origin;
    for (size_t i = pcrIndexes.back(); i < valid.size(); ++i) {
        offsets.push_back(last + static_cast<int64_t>(i - pcrIndexes.back()) * step);
    }
    return offsets;
}

} // namespace tstest
