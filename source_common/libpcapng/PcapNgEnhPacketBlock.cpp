/*
 * Fills an enhanced packet block from separate values or from a raw block, and writes it back out
 * as bytes. Both ways in leave the object holding a view of the packet bytes, which serialising
 * later copies into the buffer. Output order is fixed fields, packet bytes, padding, options,
 * trailer, and parsing walks the same order with one cursor.
 */
#include "libpcapng/PcapNgEnhPacketBlock.h"

#include "libpcapng/PcapNgByteCursor.h"
#include "libqxspec/qx_byteorder.h"
#include "libqxtb/QXLogging.h"

using namespace quarnix;

using Layout = PCAPNG_EnhancedPacketLayout;

QXSTATUS PcapNgEnhPacketBlock::InitEnhPacketBlock(QXConstBufferReference packetData, uint64_t timestamp,
                                                  uint32_t interfaceID, uint32_t originalLength)
{
    const size_t packetLength = packetData.ByteCount();
    // Tested before any member changes, so a refused call leaves the previous packet and its
    // options in place. It also keeps the 32-bit cast of the captured length in AddToBuffer
    // lossless.
    if (packetLength > MaxPacketLength) {
        QXLOG_FN(logger::Global, QXERROR, "packet length {} exceeds max. {}", packetLength, MaxPacketLength);
        return QXSTATUS_INVALID_PARAMETER;
    }
    mPacketData = packetData;
    mTimestamp = timestamp;
    mInterfaceID = interfaceID;
    // Stored without comparison to the packet length; a smaller value is accepted and simply does
    // not count as truncated.
    mOriginalLength = originalLength;
    RemoveAllOptions();
    return QXSTATUS_SUCCESS;
}

QXSTATUS PcapNgEnhPacketBlock::InitEnhPacketBlock(QXConstBufferReference packetData, uint64_t timestamp,
                                                  uint32_t interfaceID)
{
    // A length that does not fit is refused by the call itself, so the narrowing is harmless.
    return InitEnhPacketBlock(packetData, timestamp, interfaceID, static_cast<uint32_t>(packetData.ByteCount()));
}

QXSTATUS PcapNgEnhPacketBlock::InitEnhPacketBlock(QXConstBufferReference blockData)
{
    // Cleared ahead of the checks, so a refused block never leaves the previous packet's bytes or
    // options behind.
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
    // Read in its own statement because the operands of | have no fixed evaluation order. The
    // 64-bit type makes the shift by 32 valid: high 1 and low 2 give 4294967298.
    const uint64_t timestampHigh = cursor.ReadU32();
    mTimestamp = (timestampHigh << 32) | cursor.ReadU32();
    const uint32_t capturedLength = cursor.ReadU32();
    mOriginalLength = cursor.ReadU32();

    // The padded packet must lie inside the block, before the trailer.
    const QXConstBufferReference packetData = cursor.TakeView(capturedLength);
    // Skips 0 to 3 bytes: 5 captured bytes occupy 8, so 3 are passed over and the cursor stands at
    // the options.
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
    const size_t blockLength = BlockLength();
    // With 5 packet bytes and no options, 32 + 5 = 37 is rounded up to 40, leaving 3 bytes of
    // padding.
    const size_t totalLength = PCAPNG_Pad4(blockLength);
    // Comes before the first append, so a refused length leaves the buffer's content as it was.
    QXSTATUS st = CheckTotalLength(totalLength);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    ReserveSpace(buffer, totalLength);

    const size_t capturedLength = mPacketData.ByteCount();
    unsigned char fixed[sizeof(Layout)];
    little_endian::Store32(fixed + offsetof(Layout, blockType), mBlockType);
    little_endian::Store32(fixed + offsetof(Layout, blockTotalLength), static_cast<uint32_t>(totalLength));
    little_endian::Store32(fixed + offsetof(Layout, interfaceID), mInterfaceID);
    little_endian::Store32(fixed + offsetof(Layout, timestampHigh), static_cast<uint32_t>(mTimestamp >> 32));
    little_endian::Store32(fixed + offsetof(Layout, timestampLow), static_cast<uint32_t>(mTimestamp));
    little_endian::Store32(fixed + offsetof(Layout, capturedPacketLength), static_cast<uint32_t>(capturedLength));
    little_endian::Store32(fixed + offsetof(Layout, originalPacketLength), mOriginalLength);
    st = buffer.AppendData(fixed, sizeof(fixed));
    if (st == QXSTATUS_SUCCESS && capturedLength != 0) {
        st = buffer.AppendData(mPacketData);
    }
    // The rounding of the total is exactly the padding behind the packet bytes.
    const unsigned char padding[PCAPNG_Alignment] = {};
    const size_t paddingLength = totalLength - blockLength;
    if (st == QXSTATUS_SUCCESS && paddingLength != 0) {
        st = buffer.AppendData(padding, paddingLength);
    }
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    // Passes the same rounded total that the header carries, since readers compare the two.
    return AddOptionsAndTrailer(buffer, static_cast<uint32_t>(totalLength));
}
