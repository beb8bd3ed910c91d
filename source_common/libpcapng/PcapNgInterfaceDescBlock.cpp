/*
 * Converts an interface description block between its fields and its little-endian bytes. Parsing
 * checks the start and framing first, then reads the fixed fields in layout order through one
 * cursor and hands that cursor on for the options. Writing takes the reverse path: length, fixed
 * part, then options and trailer.
 */
#include "libpcapng/PcapNgInterfaceDescBlock.h"

#include "libpcapng/PcapNgByteCursor.h"
#include "libqxspec/qx_byteorder.h"
#include "libqxtb/QXLogging.h"

using namespace quarnix;

using Layout = PCAPNG_InterfaceDescriptionLayout;

void PcapNgInterfaceDescBlock::InitInterfaceDescBlock(uint16_t linkType, uint32_t snapLen)
{
    mLinkType = linkType;
    mSnapLen = snapLen;
    RemoveAllOptions();
}

QXSTATUS PcapNgInterfaceDescBlock::InitInterfaceDescBlock(QXConstBufferReference blockData)
{
    // Runs before the checks, so a refused block leaves the object without options but with its
    // earlier link type and snap length.
    RemoveAllOptions();
    QXSTATUS st = CheckBlockStart(blockData, MinLength, PCAPNG_BlockType_InterfaceDescription);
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
    mLinkType = cursor.ReadU16();
    cursor.Skip(sizeof(Layout::reserved));
    mSnapLen = cursor.ReadU32();
    return ParseRemainingOptions(cursor);
}

QXSTATUS PcapNgInterfaceDescBlock::AddToBuffer(QXBufferBlock& buffer) const
{
    const size_t totalLength = TotalBlockLength();
    QXSTATUS st = CheckTotalLength(totalLength);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    ReserveSpace(buffer, totalLength);

    // The array starts uninitialised, so every layout field needs a store, the reserved one
    // included; otherwise stray stack bytes would reach the output.
    unsigned char fixed[sizeof(Layout)];
    little_endian::Store32(fixed + offsetof(Layout, blockType), mBlockType);
    little_endian::Store32(fixed + offsetof(Layout, blockTotalLength), static_cast<uint32_t>(totalLength));
    little_endian::Store16(fixed + offsetof(Layout, linkType), mLinkType);
    little_endian::Store16(fixed + offsetof(Layout, reserved), 0);
    little_endian::Store32(fixed + offsetof(Layout, snapLen), mSnapLen);
    st = buffer.AppendData(fixed, sizeof(fixed));
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    return AddOptionsAndTrailer(buffer, static_cast<uint32_t>(totalLength));
}
