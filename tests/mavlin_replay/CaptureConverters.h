// Other layouts of the same capture, made byte by byte without the library under test: a
// pcap-ng file in big-endian order, and classic pcap files in either order and resolution.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "mavlin_replay/PcapNgBuilder.h"

namespace replaytest {

inline uint32_t Get32LE(const Bytes& b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}

inline void Reverse(Bytes& b, size_t at, size_t width)
{
    for (size_t i = 0; i < width / 2; ++i) {
        std::swap(b[at + i], b[at + width - 1 - i]);
    }
}

// The little-endian pcap-ng file le (section header, interface description, enhanced and
// simple packet blocks with one-byte or no options, as PcapNgBuilder writes them) in big-endian
// order.
inline Bytes PcapNgToBigEndian(const Bytes& le)
{
    Bytes be = le;
    const auto options = [&](size_t at, size_t end) {
        while (at + 4 <= end) {
            const uint16_t code = uint16_t(be[at] | (be[at + 1] << 8));
            const uint16_t length = uint16_t(be[at + 2] | (be[at + 3] << 8));
            Reverse(be, at, 2);
            Reverse(be, at + 2, 2);
            if (code == 0) {
                return;
            }
            at += 4 + (length + 3u) / 4u * 4u;
        }
    };
    for (size_t at = 0; at + 12 <= le.size();) {
        const uint32_t type = Get32LE(le, at);
        const uint32_t length = Get32LE(le, at + 4);
        const size_t end = at + length - 4;
        switch (type) {
        case 0x0A0D0D0A:
            Reverse(be, at + 8, 4);
            Reverse(be, at + 12, 2);
            Reverse(be, at + 14, 2);
            Reverse(be, at + 16, 8);
            options(at + 24, end);
            break;
        case 1:
            Reverse(be, at + 8, 2);
            Reverse(be, at + 10, 2);
            Reverse(be, at + 12, 4);
            options(at + 16, end);
            break;
        case 6: {
            for (size_t f = 8; f < 28; f += 4) {
                Reverse(be, at + f, 4);
            }
            const uint32_t captured = Get32LE(le, at + 20);
            options(at + 28 + (captured + 3u) / 4u * 4u, end);
            break;
        }
        case 3: // simple packet: its original length
            Reverse(be, at + 8, 4);
            break;
        default:
            break;
        }
        Reverse(be, at, 4);
        Reverse(be, at + 4, 4);
        Reverse(be, at + length - 4, 4);
        at += length;
    }
    return be;
}

// A classic pcap file, little-endian; ByteSwapped gives the big-endian one.
class ClassicBuilder {
public:
    explicit ClassicBuilder(bool nanoseconds, uint32_t linkType = 1, uint16_t major = 2, uint16_t minor = 4)
    {
        Put32(mData, nanoseconds ? 0xA1B23C4D : 0xA1B2C3D4);
        Put16(mData, major);
        Put16(mData, minor);
        Put32(mData, 0); // time zone
        Put32(mData, 0); // accuracy
        Put32(mData, 262144); // snap length
        Put32(mData, linkType);
        mNanoseconds = nanoseconds;
    }

    // timestamp in the file's unit since the epoch; originalLength 0: the captured length.
    ClassicBuilder& Record(uint64_t timestamp, const Bytes& packet, uint32_t originalLength = 0)
    {
        const uint64_t perSecond = mNanoseconds ? 1'000'000'000 : 1'000'000;
        mRecordAt.push_back(mData.size());
        Put32(mData, uint32_t(timestamp / perSecond));
        Put32(mData, uint32_t(timestamp % perSecond));
        Put32(mData, uint32_t(packet.size()));
        Put32(mData, originalLength != 0 ? originalLength : uint32_t(packet.size()));
        Append(mData, packet);
        return *this;
    }

    Bytes& Data() { return mData; }
    // Offset of the header of record i.
    size_t RecordAt(size_t i) const { return mRecordAt.at(i); }

    // The same file in the other byte order.
    static Bytes ByteSwapped(const Bytes& le)
    {
        Bytes be = le;
        Reverse(be, 0, 4);
        Reverse(be, 4, 2);
        Reverse(be, 6, 2);
        for (size_t f = 8; f < 24; f += 4) {
            Reverse(be, f, 4);
        }
        for (size_t at = 24; at + 16 <= le.size();) {
            const uint32_t captured = Get32LE(le, at + 8);
            for (size_t f = 0; f < 16; f += 4) {
                Reverse(be, at + f, 4);
            }
            at += 16 + captured;
        }
        return be;
    }

private:
    Bytes mData;
    std::vector<size_t> mRecordAt;
    bool mNanoseconds = false;
};

inline bool WriteBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

inline Bytes ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace replaytest
