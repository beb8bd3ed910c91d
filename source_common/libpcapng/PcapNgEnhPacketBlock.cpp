/*
 * Carries one packet between memory and its serialised block, in both directions. When capturing,
 * the packet overload of InitEnhPacketBlock sets the fields, options may follow, and AddToBuffer
 * writes the block; when reading, the block overload checks the framing and picks the fields out
 * through a cursor. Neither direction copies the packet on initialisation; AddToBuffer reads the
 * bytes through the stored view.
 */
#include "libpcapng/PcapNgEnhPacketBlock.h"

#include <cstring>

#include "libpcapng/PcapNgByteCursor.h"
#include "libqxspec/qx_byteorder.h"
#include "libqxtb/QXLogging.h"

using namespace quarnix;

using Layout = PCAPNG_EnhancedPacketLayout;

QXSTATUS PcapNgEnhPacketBlock::InitEnhPacketBlock(QXConstBufferReference packetData, uint64_t timestamp,
                                                  uint32_t interfaceID, uint32_t originalLength)
{
    const size_t packetLength = packetData.ByteCount();
    // Tested before any member changes, so a refused packet leaves the previous one in place. The
    // limit also keeps the 32-bit narrowing of the captured length in AddToBuffer lossless.
    if (packetLength > MaxPacketLength) {
        QXLOG_FN(logger::Global, QXERROR, "packet length {} exceeds max. {}", packetLength, MaxPacketLength);
        return QXSTATUS_INVALID_PARAMETER;
    }
    mPacketData = packetData;
    mTimestamp = timestamp;
    mInterfaceID = interfaceID;
    mOriginalLength = originalLength;
    // Options for this packet must therefore be added after this call.
    RemoveAllOptions();
    return QXSTATUS_SUCCESS;
}

QXSTATUS PcapNgEnhPacketBlock::InitEnhPacketBlock(QXConstBufferReference blockData)
{
    // Cleared before the checks, so a block refused for its type, framing or captured length
    // leaves no options or packet view from an earlier one.
    RemoveAllOptions();
    mPacketData = QXConstBufferReference();
    QXSTATUS st = CheckBlockStart(blockData, MinLength, PCAPNG_BlockType_EnhancedPacket);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    st = CheckBlockFraming(blockData);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }

    PcapNgByteCursor cursor = BodyCursor(blockData);
    mBlockType = cursor.ReadU32();
    cursor.Skip(sizeof(Layout::blockTotalLength)); // checked by the framing
    mInterfaceID = cursor.ReadU32();
    // Held in 64 bits so that the shift by 32 is defined. High word 1 and low word 5 give
    // 0x100000005.
    const uint64_t timestampHigh = cursor.ReadU32();
    mTimestamp = (timestampHigh << 32) | cursor.ReadU32();
    const uint32_t capturedLength = cursor.ReadU32();
    mOriginalLength = cursor.ReadU32();

    // The padded packet must lie inside the block, before the trailer.
    const QXConstBufferReference packetData = cursor.TakeView(capturedLength);
    // A captured length of 61 skips 3 padding bytes, which puts the cursor on the first option.
    cursor.Skip(PCAPNG_Pad4(capturedLength) - capturedLength);
    if (cursor.Failed()) {
        QXLOG_FN(logger::Global, QXERROR, "invalid length {}, min. {}", blockData.ByteCount(),
                 MinLength + PCAPNG_Pad4(capturedLength));
        return QXSTATUS_INVALID_LENGTH;
    }
    mPacketData = packetData;
    return ParseRemainingOptions(cursor);
}

QXSTATUS PcapNgEnhPacketBlock::AddToBuffer(QXBufferBlock& buffer) const
{
    // This is the capture's per-frame path, where piecewise appends cost as much as the copy
    // itself: the length is worked out once, and the fixed part, the packet, its padding and,
    // for a block without options (every frame but one after a loss), the end-of-options marker
    // and the trailer go straight into the buffer.
    const size_t capturedLength = mPacketData.ByteCount();
    // For 61 packet bytes without options this is 32 + 61 + 4 = 97, rounded up to 100. The padding
    // is then 3 and the body 28 + 61 + 3 = 92, which leaves 8 bytes for marker and trailer.
    const size_t blockLength = MinLength + capturedLength + TotalOptionsLength();
    const size_t totalLength = PCAPNG_Pad4(blockLength);
    QXSTATUS st = CheckTotalLength(totalLength);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    ReserveSpace(buffer, totalLength);

    // The rounding of the total is exactly the padding behind the packet bytes.
    const size_t paddingLength = totalLength - blockLength;
    const size_t bodyLength = sizeof(Layout) + capturedLength + paddingLength;
    const bool whole = mOptions.empty();
    const size_t inPlaceLength = whole ? totalLength : bodyLength;
    // ReserveSpace does not report a failed allocation, so the room is measured again before the
    // raw writes. With options only the body has to fit here, because the later appends can grow
    // the buffer.
    if (buffer.BufferSize() - buffer.DataLength() < inPlaceLength) {
        QXLOG_FN(logger::Global, QXERROR, "no room for {} bytes", inPlaceLength);
        return QXSTATUS_NO_MEMORY;
    }
    // Taken only after ReserveSpace, which may move the buffer. The bytes written here lie beyond
    // the data length and do not count as content until SetDataLength.
    unsigned char* out = buffer.BufferPtr() + buffer.DataLength();
    little_endian::Store32(out + offsetof(Layout, blockType), mBlockType);
    little_endian::Store32(out + offsetof(Layout, blockTotalLength), static_cast<uint32_t>(totalLength));
    little_endian::Store32(out + offsetof(Layout, interfaceID), mInterfaceID);
    little_endian::Store32(out + offsetof(Layout, timestampHigh), static_cast<uint32_t>(mTimestamp >> 32));
    little_endian::Store32(out + offsetof(Layout, timestampLow), static_cast<uint32_t>(mTimestamp));
    little_endian::Store32(out + offsetof(Layout, capturedPacketLength), static_cast<uint32_t>(capturedLength));
    little_endian::Store32(out + offsetof(Layout, originalPacketLength), mOriginalLength);
    // An empty packet may have a null pointer, which memcpy must not be given even for zero bytes.
    if (capturedLength != 0) {
        std::memcpy(out + sizeof(Layout), mPacketData.Ptr(), capturedLength);
    }
    if (paddingLength != 0) {
        std::memset(out + sizeof(Layout) + capturedLength, 0, paddingLength);
    }
    if (whole) {
        StoreOptionsEndAndTrailer(out + bodyLength, static_cast<uint32_t>(totalLength));
        return buffer.SetDataLength(buffer.DataLength() + totalLength);
    }
    // The length has to advance before the options are appended, since appends continue at the end
    // of the data.
    st = buffer.SetDataLength(buffer.DataLength() + bodyLength);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    return AddOptionsAndTrailer(buffer, static_cast<uint32_t>(totalLength));
}
