// A read cursor over a bounded byte range of outside input (a block read from a file).
//
// Every read first checks that the bytes are there and fails without moving when they are
// not, so a parser built on it cannot look past the end of its data whatever the lengths
// inside the data claim. Multi-byte values are little-endian, as in every pcap-ng section
// this library accepts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libqxspec/qx_byteorder.h"
#include "libqxtb/QXBufferReference.h"

class PcapNgByteCursor {
public:
    PcapNgByteCursor(const unsigned char* data, size_t length)
        : mPos(data)
        , mRemaining(data != nullptr ? length : 0)
    { }
    explicit PcapNgByteCursor(quarnix::QXConstBufferReference data)
        : PcapNgByteCursor(data.Ptr(), data.ByteCount())
    { }

    // Bytes not yet consumed.
    size_t Remaining() const { return mRemaining; }

    // Each read returns false and consumes nothing when fewer bytes remain than it needs.
    bool ReadU16(uint16_t& value) { return ReadLE(value); }
    bool ReadU32(uint32_t& value) { return ReadLE(value); }
    bool ReadU64(uint64_t& value) { return ReadLE(value); }

    // A view of the next length bytes (pointing into the cursor's data), consumed.
    bool Take(size_t length, quarnix::QXConstBufferReference& view)
    {
        if (length > mRemaining) {
            return false;
        }
        view = quarnix::QXConstBufferReference(mPos, length);
        Advance(length);
        return true;
    }

    bool Skip(size_t length)
    {
        if (length > mRemaining) {
            return false;
        }
        Advance(length);
        return true;
    }

private:
    template <typename T>
    bool ReadLE(T& value)
    {
        if (sizeof(T) > mRemaining) {
            return false;
        }
        if constexpr (sizeof(T) == 2) {
            value = quarnix::little_endian::Load16(mPos);
        } else if constexpr (sizeof(T) == 4) {
            value = quarnix::little_endian::Load32(mPos);
        } else {
            static_assert(sizeof(T) == 8);
            value = quarnix::little_endian::Load64(mPos);
        }
        Advance(sizeof(T));
        return true;
    }

    void Advance(size_t length)
    {
        mPos += length;
        mRemaining -= length;
    }

    const unsigned char* mPos;
    size_t mRemaining;
};
