/*
 * Converts a section header block between its fields and its bytes, in little-endian order only.
 * Parsing has one step more than a plain block: the byte-order magic is compared between the start
 * check and the framing check. The magic is not kept as a member, since writing puts out the one
 * accepted value.
 */
#include "libpcapng/PcapNgSectionHeaderBlock.h"

#include "libpcapng/PcapNgByteCursor.h"
#include "libqxspec/qx_byteorder.h"
#include "libqxtb/QXLogging.h"

using namespace quarnix;

using Layout = PCAPNG_SectioHeaderLayout;

void PcapNgSectionHeaderBlock::InitSectionHeaderBlock()
{
    mMajorVersion = Layout::MajorVersionValue;
    mMinorVersion = Layout::MinorVersionValue;
    mSectionLength = Layout::UnspecifiedSectionLength;
    RemoveAllOptions();
}

QXSTATUS PcapNgSectionHeaderBlock::InitSectionHeaderBlock(QXConstBufferReference blockData)
{
    RemoveAllOptions();
    QXSTATUS st = CheckBlockStart(blockData, MinLength, PCAPNG_BlockType_SectionHeader);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    // A byte-swapped section reads the magic as 0x4D3C2B1A and is refused here.
    const uint32_t magic = little_endian::Load32(blockData.Ptr() + offsetof(Layout, byteOrderMagic));
    // Must come before the framing check, which depends on the length fields. In a byte-swapped
    // section a length of 28 is stored as 00 00 00 1C and would read as 0x1C000000, giving a
    // misleading length error instead of a magic mismatch.
    if (magic != Layout::ByteOrderMagicValue) {
        QXLOG_FN(logger::Global, QXERROR, "invalid byte-order magic {:#X}, exp. {:#X}", magic,
                 Layout::ByteOrderMagicValue);
        return QXSTATUS_MAGIC_MISMATCH;
    }
    st = CheckBlockFraming(blockData);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }

    PcapNgByteCursor cursor = BodyCursor(blockData);
    mBlockType = cursor.ReadU32();
    cursor.Skip(sizeof(Layout::blockTotalLength)); // checked by the framing
    cursor.Skip(sizeof(Layout::byteOrderMagic)); // checked above
    mMajorVersion = cursor.ReadU16();
    mMinorVersion = cursor.ReadU16();
    // Taken over as read and not compared with anything here; callers have to expect the
    // unspecified value as well as a real length.
    mSectionLength = cursor.ReadU64();
    return ParseRemainingOptions(cursor);
}

QXSTATUS PcapNgSectionHeaderBlock::AddToBuffer(QXBufferBlock& buffer) const
{
    const size_t totalLength = TotalBlockLength();
    QXSTATUS st = CheckTotalLength(totalLength);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    ReserveSpace(buffer, totalLength);

    // Filled by layout offsets, not by copying a struct, so the byte order in the output does not
    // depend on the host.
    unsigned char fixed[sizeof(Layout)];
    little_endian::Store32(fixed + offsetof(Layout, blockType), mBlockType);
    little_endian::Store32(fixed + offsetof(Layout, blockTotalLength), static_cast<uint32_t>(totalLength));
    little_endian::Store32(fixed + offsetof(Layout, byteOrderMagic), Layout::ByteOrderMagicValue);
    little_endian::Store16(fixed + offsetof(Layout, majorVersion), mMajorVersion);
    little_endian::Store16(fixed + offsetof(Layout, minorVersion), mMinorVersion);
    little_endian::Store64(fixed + offsetof(Layout, sectionLength), mSectionLength);
    st = buffer.AppendData(fixed, sizeof(fixed));
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    return AddOptionsAndTrailer(buffer, static_cast<uint32_t>(totalLength));
}
