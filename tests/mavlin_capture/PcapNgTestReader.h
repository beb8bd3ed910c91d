// A small pcap-ng reader for the tests, written straight from the file format and independent of
// the program's own block classes: it walks a file block by block and collects what the capture
// tests check (header blocks, interface options, packets with their time stamps and drop counts).
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace captest {

using Bytes = std::vector<uint8_t>;

struct Packet {
    uint32_t interfaceId = 0;
    uint64_t timestamp = 0;
    uint32_t originalLength = 0;
    Bytes data;
    std::optional<uint64_t> dropCount; // option 4
    size_t blockLength = 0; // bytes of the whole block
    size_t endOffset = 0; // file offset just behind the block
};

struct Interface {
    uint16_t linkType = 0;
    uint32_t snapLen = 0;
    std::multimap<uint16_t, Bytes> options; // code -> value
    bool Has(uint16_t code) const { return options.count(code) != 0; }
    Bytes Option(uint16_t code) const
    {
        auto it = options.find(code);
        return it == options.end() ? Bytes() : it->second;
    }
};

// An Interface Statistics Block (type 5): counts since the capture began.
struct InterfaceStatistics {
    uint32_t interfaceId = 0;
    uint64_t timestamp = 0;
    std::multimap<uint16_t, Bytes> options; // code -> value
    size_t blockLength = 0;
    size_t endOffset = 0;
    // A u64 counter option (4 ifrecv, 5 ifdrop, 8 usrdeliv); empty when absent or not 8 bytes.
    std::optional<uint64_t> Counter(uint16_t code) const;
    // A time option (2 starttime, 3 endtime): high word first, as in the packet block.
    std::optional<uint64_t> Time(uint16_t code) const;
};

struct PcapNgContent {
    std::vector<uint32_t> blockTypes; // every block, in file order
    std::vector<Interface> interfaces;
    std::vector<Packet> packets;
    std::vector<InterfaceStatistics> statistics;
    size_t fileSize = 0;
    std::string error; // empty when the file parsed cleanly to its end
};

inline uint32_t Le32(const Bytes& d, size_t off)
{
    return uint32_t(d[off]) | (uint32_t(d[off + 1]) << 8) | (uint32_t(d[off + 2]) << 16) | (uint32_t(d[off + 3]) << 24);
}
inline uint16_t Le16(const Bytes& d, size_t off)
{
    return uint16_t(d[off] | (d[off + 1] << 8));
}
inline uint64_t Le64(const Bytes& d, size_t off)
{
    return uint64_t(Le32(d, off)) | (uint64_t(Le32(d, off + 4)) << 32);
}

inline std::optional<uint64_t> InterfaceStatistics::Counter(uint16_t code) const
{
    auto it = options.find(code);
    if (it == options.end() || it->second.size() != 8) {
        return std::nullopt;
    }
    return Le64(it->second, 0);
}

inline std::optional<uint64_t> InterfaceStatistics::Time(uint16_t code) const
{
    auto it = options.find(code);
    if (it == options.end() || it->second.size() != 8) {
        return std::nullopt;
    }
    return (uint64_t(Le32(it->second, 0)) << 32) | Le32(it->second, 4);
}

// Options from off to end (exclusive); false when they do not frame cleanly.
inline bool ReadOptions(const Bytes& d, size_t off, size_t end, std::multimap<uint16_t, Bytes>& options)
{
    while (off + 4 <= end) {
        const uint16_t code = Le16(d, off);
        const uint16_t len = Le16(d, off + 2);
        off += 4;
        if (code == 0) {
            return len == 0 && off == end;
        }
        if (off + len > end) {
            return false;
        }
        options.emplace(code, Bytes(d.begin() + off, d.begin() + off + len));
        off += (len + 3u) & ~3u;
    }
    return off == end;
}

inline PcapNgContent ReadPcapNg(const std::string& path)
{
    PcapNgContent c;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        c.error = "cannot open " + path;
        return c;
    }
    const Bytes d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    c.fileSize = d.size();
    size_t off = 0;
    while (off < d.size()) {
        if (off + 12 > d.size()) {
            c.error = "truncated block header at " + std::to_string(off);
            return c;
        }
        const uint32_t type = Le32(d, off);
        const uint32_t len = Le32(d, off + 4);
        if (len < 12 || len % 4 != 0 || off + len > d.size() || Le32(d, off + len - 4) != len) {
            c.error = "bad block length at " + std::to_string(off);
            return c;
        }
        c.blockTypes.push_back(type);
        const size_t end = off + len - 4;
        if (type == 0x0A0D0D0A) {
            if (len < 28 || Le32(d, off + 8) != 0x1A2B3C4D || Le16(d, off + 12) != 1 || Le16(d, off + 14) != 0) {
                c.error = "bad section header";
                return c;
            }
        } else if (type == 1) {
            Interface i;
            i.linkType = Le16(d, off + 8);
            i.snapLen = Le32(d, off + 12);
            if (!ReadOptions(d, off + 16, end, i.options)) {
                c.error = "bad interface options";
                return c;
            }
            c.interfaces.push_back(i);
        } else if (type == 6) {
            Packet p;
            p.interfaceId = Le32(d, off + 8);
            p.timestamp = (uint64_t(Le32(d, off + 12)) << 32) | Le32(d, off + 16);
            const uint32_t cap = Le32(d, off + 20);
            p.originalLength = Le32(d, off + 24);
            const size_t dataEnd = off + 28 + ((cap + 3u) & ~3u);
            if (dataEnd > end) {
                c.error = "packet longer than its block";
                return c;
            }
            p.data.assign(d.begin() + off + 28, d.begin() + off + 28 + cap);
            std::multimap<uint16_t, Bytes> options;
            if (!ReadOptions(d, dataEnd, end, options)) {
                c.error = "bad packet options";
                return c;
            }
            auto it = options.find(4);
            if (it != options.end()) {
                if (it->second.size() != 8) {
                    c.error = "drop count not 8 bytes";
                    return c;
                }
                p.dropCount = Le64(it->second, 0);
            }
            p.blockLength = len;
            p.endOffset = off + len;
            c.packets.push_back(p);
        } else if (type == 5) {
            if (len < 24) {
                c.error = "statistics block too short";
                return c;
            }
            InterfaceStatistics s;
            s.interfaceId = Le32(d, off + 8);
            s.timestamp = (uint64_t(Le32(d, off + 12)) << 32) | Le32(d, off + 16);
            if (!ReadOptions(d, off + 20, end, s.options)) {
                c.error = "bad statistics options";
                return c;
            }
            s.blockLength = len;
            s.endOffset = off + len;
            c.statistics.push_back(s);
        }
        off += len;
    }
    return c;
}

// The file's size up to the end of its last packet block (or of its header blocks): a writer
// closes each file with a statistics block behind the packets.
inline size_t SizeWithoutClosingStatistics(const PcapNgContent& c)
{
    if (!c.statistics.empty() && c.statistics.back().endOffset == c.fileSize) {
        return c.fileSize - c.statistics.back().blockLength;
    }
    return c.fileSize;
}

} // namespace captest
