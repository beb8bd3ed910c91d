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
    RemoveAllOptions();
    QXSTATUS st = CheckBlockStart(blockData, MinLength, PCAPNG_BlockType_InterfaceDescription);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    st = CheckBlockFraming(blockData);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }

    PcapNgByteCursor cursor(blockData);
    uint32_t blockType = 0;
    uint32_t totalLength = 0;
    cursor.ReadU32(blockType);
    cursor.ReadU32(totalLength);
    cursor.ReadU16(mLinkType);
    cursor.Skip(sizeof(uint16_t)); // reserved
    cursor.ReadU32(mSnapLen);
    mBlockType = blockType;

    QXConstBufferReference optionsData;
    cursor.Take(totalLength - MinLength, optionsData);
    st = ParseOptionsData(optionsData);
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(logger::Global, QXERROR, "ParseOptionsData failed, st={}", qxfmt::AsStatus(st));
        return st;
    }
    return QXSTATUS_SUCCESS;
}

QXSTATUS PcapNgInterfaceDescBlock::AddToBuffer(QXBufferBlock& buffer) const
{
    const size_t totalLength = TotalBlockLength();
    QXSTATUS st = CheckTotalLength(totalLength);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    ReserveSpace(buffer, totalLength);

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
