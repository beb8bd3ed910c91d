// Reads the AVTP frames of a capture that tcpdump wrote (classic pcap with nanosecond time
// stamps): the time each frame was seen, its source packet headers and the TS packets it carried.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mavlin_tsfilesource/TsStreamBuilder.h"
#include "support/ShellTools.h"

namespace avtpcap {

// One AVTP frame of the capture: when it was seen and what it carried.
struct CapturedFrame {
    int64_t timeNs = 0; // capture time stamp
    std::vector<uint32_t> sph;
    std::vector<tstest::Packet> packets;
};

// Reads the AVTP frames of a nanosecond pcap file (as tcpdump writes it).
inline bool ReadCapture(const std::string& path, std::vector<CapturedFrame>& frames)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto le32 = [&](size_t off) {
        return uint32_t(data[off]) | (uint32_t(data[off + 1]) << 8) | (uint32_t(data[off + 2]) << 16) |
               (uint32_t(data[off + 3]) << 24);
    };
    if (data.size() < 24 || le32(0) != 0xA1B23C4D) {
        return false;
    }
    for (size_t off = 24; off + 16 <= data.size();) {
        const int64_t t = int64_t(le32(off)) * 1'000'000'000 + le32(off + 4);
        const uint32_t len = le32(off + 8);
        off += 16;
        if (off + len > data.size()) {
            return false;
        }
        const uint8_t* f = data.data() + off;
        off += len;
        size_t h = 14;
        uint16_t type = uint16_t((f[12] << 8) | f[13]);
        if (type == 0x8100 && len >= 18) {
            type = uint16_t((f[16] << 8) | f[17]);
            h = 18;
        }
        if (type != 0x22F0) {
            continue;
        }
        CapturedFrame cf;
        cf.timeNs = t;
        for (size_t sp = h + 32; sp + 192 <= len; sp += 192) {
            cf.sph.push_back((uint32_t(f[sp]) << 24) | (uint32_t(f[sp + 1]) << 16) | (uint32_t(f[sp + 2]) << 8) |
                             f[sp + 3]);
            tstest::Packet p;
            std::copy(f + sp + 4, f + sp + 192, p.begin());
            cf.packets.push_back(p);
        }
        frames.push_back(cf);
    }
    return true;
}

// The TS packets of all frames, in order.
inline std::vector<tstest::Packet> CarriedPackets(const std::vector<CapturedFrame>& frames)
{
    std::vector<tstest::Packet> carried;
    for (const CapturedFrame& f : frames) {
        carried.insert(carried.end(), f.packets.begin(), f.packets.end());
    }
    return carried;
}

// Writes packets as a transport stream file.
inline bool WriteTs(const std::string& path, const std::vector<tstest::Packet>& packets)
{
    std::ofstream out(path, std::ios::binary);
    for (const tstest::Packet& p : packets) {
        out.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
    }
    return static_cast<bool>(out);
}

// The number of video frames an independent decoder (ffprobe) decodes from a file; -1 if it
// cannot tell.
inline long DecodedVideoFrames(const std::string& path)
{
    std::string out;
    if (testsupport::RunShell(
            "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 '" +
                path + "' 2>/dev/null",
            &out) != 0) {
        return -1;
    }
    try {
        return std::stol(out);
    } catch (...) {
        return -1;
    }
}

} // namespace avtpcap
