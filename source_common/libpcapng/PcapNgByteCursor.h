// The byte cursor over a block read from a file, with the views the block classes keep.
//
// Multi-byte values are little-endian, as in every pcap-ng section this library accepts. A
// parser reads its fields, then checks Failed() once: a read past the end yields zero or an
// empty view and makes the cursor fail for good (see QXByteCursor).
#pragma once

#include <cstddef>
#include <cstdint>

#include "libqxspec/qx_byte_cursor.h"
#include "libqxtb/QXBufferReference.h"

class PcapNgByteCursor : public quarnix::QXByteCursor {
public:
    PcapNgByteCursor(const unsigned char* data, size_t length)
        : QXByteCursor(data, length)
    { }
    explicit PcapNgByteCursor(quarnix::QXConstBufferReference data)
        : PcapNgByteCursor(data.Ptr(), data.ByteCount())
    { }

    [[nodiscard]] uint16_t ReadU16() { return ReadLE16(); }
    [[nodiscard]] uint32_t ReadU32() { return ReadLE32(); }
    [[nodiscard]] uint64_t ReadU64() { return ReadLE64(); }

    // A view of the next length bytes (pointing into the cursor's data), consumed; an empty
    // view on failure.
    [[nodiscard]] quarnix::QXConstBufferReference TakeView(size_t length)
    {
        const unsigned char* bytes = Take(length);
        return bytes != nullptr ? quarnix::QXConstBufferReference(bytes, length) : quarnix::QXConstBufferReference();
    }
};
