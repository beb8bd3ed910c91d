// A whole capture file read block by block. Every block the file layer returns is framed as
// promised; every block that parses is written back and parsed again to the same fields and
// options. The raw input is also handed to each block parser as one block. A classic pcap file
// comes back as the pcap-ng blocks it stands for, record by record; a big-endian section as its
// blocks in little-endian order; any other file is refused at open.
#include <cstring>
#include <vector>

#include "libpcapng/CaptureFileFormat.h"
#include "libpcapng/PcapNgEnhPacketBlock.h"
#include "libpcapng/PcapNgFile.h"
#include "libpcapng/PcapNgInterfaceDescBlock.h"
#include "libpcapng/PcapNgSectionHeaderBlock.h"
#include "libqxspec/qx_byteorder.h"
#include "targets/FuzzSupport.h"
#include "targets/FuzzTargets.h"

using quarnix::QXBufferBlock;
using quarnix::QXConstBufferReference;

namespace mavlin_fuzz {

namespace {

bool SameBytes(QXConstBufferReference a, QXConstBufferReference b)
{
    return a.ByteCount() == b.ByteCount() && (a.ByteCount() == 0 || std::memcmp(a.Ptr(), b.Ptr(), a.ByteCount()) == 0);
}

// Options are compared through the lookup of each parsed option's code (the first of a code
// wins in both) and the block length, which sums every option.
bool SameOptions(const PcapNgBlockBase& a, const PcapNgBlockBase& b)
{
    FUZZ_CHECK(a.TotalOptionsLength() == b.TotalOptionsLength());
    for (uint32_t code = 0; code <= 0xFFFF; code += (code < 16 ? 1 : 0x1000)) {
        const PcapNgOption* oa = a.LookupOptionByCode(static_cast<uint16_t>(code));
        const PcapNgOption* ob = b.LookupOptionByCode(static_cast<uint16_t>(code));
        FUZZ_CHECK((oa == nullptr) == (ob == nullptr));
        if (oa != nullptr) {
            FUZZ_CHECK(oa->ValueLength() == ob->ValueLength());
            FUZZ_CHECK(oa->OptionLength() == ob->OptionLength());
            FUZZ_CHECK(oa->OptionLength() % 4 == 0);
            FUZZ_CHECK(SameBytes(oa->OptionValue(), ob->OptionValue()));
            uint64_t v64 = 0;
            uint8_t v8 = 0;
            (void)oa->GetNumericValue(v64);
            (void)oa->GetNumericValue(v8);
        }
    }
    return true;
}

// Serialises block, checks the framing of what was written and returns it in out.
bool WriteBack(const PcapNgBlockBase& block, QXBufferBlock& out)
{
    (void)out.SetDataLength(0); // a length of 0 always fits
    FUZZ_CHECK(block.AddToBuffer(out) == QXSTATUS_SUCCESS);
    const size_t length = out.DataLength();
    FUZZ_CHECK(length == block.TotalBlockLength());
    FUZZ_CHECK(length % 4 == 0 && length >= 12);
    const unsigned char* p = out.BufferPtr();
    FUZZ_CHECK(quarnix::little_endian::Load32(p) == block.BlockType());
    FUZZ_CHECK(quarnix::little_endian::Load32(p + 4) == length);
    FUZZ_CHECK(quarnix::little_endian::Load32(p + length - 4) == length);
    return true;
}

bool CheckSectionHeader(QXConstBufferReference data)
{
    PcapNgSectionHeaderBlock shb;
    if (shb.InitSectionHeaderBlock(data) != QXSTATUS_SUCCESS) {
        return true;
    }
    QXBufferBlock out;
    if (!WriteBack(shb, out)) {
        return false;
    }
    PcapNgSectionHeaderBlock again;
    FUZZ_CHECK(again.InitSectionHeaderBlock(out.DataReference()) == QXSTATUS_SUCCESS);
    FUZZ_CHECK(again.MajorVersion() == shb.MajorVersion());
    FUZZ_CHECK(again.MinorVersion() == shb.MinorVersion());
    FUZZ_CHECK(again.SectionLength() == shb.SectionLength());
    return SameOptions(shb, again);
}

bool CheckInterfaceDesc(QXConstBufferReference data)
{
    PcapNgInterfaceDescBlock idb;
    if (idb.InitInterfaceDescBlock(data) != QXSTATUS_SUCCESS) {
        return true;
    }
    QXBufferBlock out;
    if (!WriteBack(idb, out)) {
        return false;
    }
    PcapNgInterfaceDescBlock again;
    FUZZ_CHECK(again.InitInterfaceDescBlock(out.DataReference()) == QXSTATUS_SUCCESS);
    FUZZ_CHECK(again.LinkType() == idb.LinkType());
    FUZZ_CHECK(again.SnapLen() == idb.SnapLen());
    return SameOptions(idb, again);
}

bool CheckEnhPacket(QXConstBufferReference data)
{
    PcapNgEnhPacketBlock epb;
    if (epb.InitEnhPacketBlock(data) != QXSTATUS_SUCCESS) {
        return true;
    }
    // The packet lies inside the block, behind the fixed part.
    const QXConstBufferReference packet = epb.PacketData();
    if (packet.ByteCount() != 0) {
        FUZZ_CHECK(packet.Ptr() >= data.Ptr() + 28);
        FUZZ_CHECK(packet.Ptr() + packet.ByteCount() <= data.Ptr() + data.ByteCount() - 4);
    }
    QXBufferBlock out;
    if (!WriteBack(epb, out)) {
        return false;
    }
    PcapNgEnhPacketBlock again;
    FUZZ_CHECK(again.InitEnhPacketBlock(out.DataReference()) == QXSTATUS_SUCCESS);
    FUZZ_CHECK(again.Timestamp() == epb.Timestamp());
    FUZZ_CHECK(again.InterfaceID() == epb.InterfaceID());
    FUZZ_CHECK(again.OriginalLength() == epb.OriginalLength());
    FUZZ_CHECK(again.IsPacketDataTruncated() == epb.IsPacketDataTruncated());
    FUZZ_CHECK(SameBytes(again.PacketData(), packet));
    return SameOptions(epb, again);
}

bool CheckAnyBlock(QXConstBufferReference data)
{
    return CheckSectionHeader(data) && CheckInterfaceDesc(data) && CheckEnhPacket(data);
}

// The records of a classic file, each as the packet block that stands for it, behind the
// section header and interface description that stand for the file header.
bool ReadClassicFile(PcapNgFile& reader, const uint8_t* data, size_t size)
{
    ClassicPcapFileHeader header;
    FUZZ_CHECK(ParseClassicPcapFileHeader(data, size, header));
    QXBufferBlock block;
    for (int pass = 0; pass < 2; ++pass) {
        FUZZ_CHECK(reader.ReadNextBlock(block) == QXSTATUS_SUCCESS);
        PcapNgSectionHeaderBlock shb;
        FUZZ_CHECK(shb.InitSectionHeaderBlock(block.DataReference()) == QXSTATUS_SUCCESS);
        FUZZ_CHECK(shb.MajorVersion() == 1 && shb.MinorVersion() == 0);
        FUZZ_CHECK(reader.ReadNextBlock(block) == QXSTATUS_SUCCESS);
        PcapNgInterfaceDescBlock idb;
        FUZZ_CHECK(idb.InitInterfaceDescBlock(block.DataReference()) == QXSTATUS_SUCCESS);
        FUZZ_CHECK(idb.LinkType() == header.linkType);
        const PcapNgOption* resolution = idb.LookupOptionByCode(PCAPNG_OptionCode_IfTsResol);
        uint8_t value = 0;
        FUZZ_CHECK(resolution != nullptr && resolution->GetNumericValue(value) == QXSTATUS_SUCCESS);
        FUZZ_CHECK(value == (header.nanoseconds ? PCAPNG_TsResol_Nanoseconds : PCAPNG_TsResol_Microseconds));

        size_t offset = cClassicPcapFileHeaderSize;
        for (;;) {
            const QXSTATUS st = reader.ReadNextBlock(block);
            if (st != QXSTATUS_SUCCESS) {
                FUZZ_CHECK(st == QXSTATUS_NO_DATA || st == QXSTATUS_INVALID_FILE);
                if (st == QXSTATUS_NO_DATA) {
                    FUZZ_CHECK(size - offset < cClassicPcapRecordHeaderSize);
                } else if (pass == 0) {
                    const QXSTATUS skip = reader.SkipDamagedBlock();
                    FUZZ_CHECK(skip == QXSTATUS_SUCCESS || skip == QXSTATUS_NO_DATA);
                    const QXSTATUS next = reader.ReadNextBlock(block);
                    FUZZ_CHECK(skip == QXSTATUS_SUCCESS ? next == QXSTATUS_SUCCESS : next == QXSTATUS_NO_DATA);
                }
                break;
            }
            FUZZ_CHECK(offset + cClassicPcapRecordHeaderSize <= size);
            const ClassicPcapRecordHeader record = ParseClassicPcapRecordHeader(data + offset, header);
            FUZZ_CHECK(offset + cClassicPcapRecordHeaderSize + record.capturedLength <= size);
            FUZZ_CHECK(block.DataLength() == ClassicPacketBlockLength(record.capturedLength));
            PcapNgEnhPacketBlock epb;
            FUZZ_CHECK(epb.InitEnhPacketBlock(block.DataReference()) == QXSTATUS_SUCCESS);
            const uint64_t perSecond = header.nanoseconds ? 1000000000u : 1000000u;
            FUZZ_CHECK(epb.Timestamp() == uint64_t{record.seconds} * perSecond + record.fraction);
            FUZZ_CHECK(epb.OriginalLength() == record.originalLength);
            FUZZ_CHECK(SameBytes(epb.PacketData(), QXConstBufferReference(data + offset + cClassicPcapRecordHeaderSize,
                                                                          record.capturedLength)));
            offset += cClassicPcapRecordHeaderSize + record.capturedLength;
            if (pass == 0 && !CheckAnyBlock(block.DataReference())) {
                return false;
            }
        }
        reader.RewindFile();
    }
    reader.CloseFile();
    return true;
}

} // namespace

bool Run_pcapng_blocks(const uint8_t* data, size_t size)
{
    // The input as one block, in a buffer of its own size so that any read past it is seen.
    std::vector<unsigned char> whole(data, data + size);
    if (!CheckAnyBlock(QXConstBufferReference(whole.data(), whole.size()))) {
        return false;
    }

    static MemoryFile file("pcapng_blocks");
    FUZZ_CHECK(file.SetContent(data, size));
    PcapNgFile reader;
    const QXSTATUS openStatus = reader.OpenForRead(file.Path().c_str());
    if (size == 0) {
        FUZZ_CHECK(openStatus == QXSTATUS_NO_DATA);
        return true;
    }
    if (openStatus == QXSTATUS_FORMAT_NOT_SUPPORTED) {
        // Refused for what it is, and said what that is.
        FUZZ_CHECK(reader.ReadFormat().kind == CaptureFileKind::Unknown);
        FUZZ_CHECK(DetectCaptureFileFormat(data, size).kind == CaptureFileKind::Unknown);
        FUZZ_CHECK(!reader.ReadFormat().description.empty());
        return true;
    }
    FUZZ_CHECK(openStatus == QXSTATUS_SUCCESS);
    FUZZ_CHECK(reader.FileSize() == size);
    if (reader.ReadFormat().kind == CaptureFileKind::ClassicPcap) {
        return ReadClassicFile(reader, data, size);
    }

    QXBufferBlock block;
    size_t consumed = 0;
    for (int pass = 0; pass < 2; ++pass) {
        consumed = 0;
        for (;;) {
            const QXSTATUS st = reader.ReadNextBlock(block);
            if (st != QXSTATUS_SUCCESS) {
                FUZZ_CHECK(st == QXSTATUS_NO_DATA || st == QXSTATUS_INVALID_FILE);
                if (st == QXSTATUS_NO_DATA) {
                    FUZZ_CHECK(size - consumed < 8);
                } else if (pass == 0) {
                    // Where the skip finds a block, that block reads whole.
                    const QXSTATUS skip = reader.SkipDamagedBlock();
                    FUZZ_CHECK(skip == QXSTATUS_SUCCESS || skip == QXSTATUS_NO_DATA);
                    const QXSTATUS next = reader.ReadNextBlock(block);
                    FUZZ_CHECK(skip == QXSTATUS_SUCCESS ? next == QXSTATUS_SUCCESS : next == QXSTATUS_NO_DATA);
                }
                break;
            }
            // Lengths need not be multiples of 4.
            const size_t length = block.DataLength();
            FUZZ_CHECK(length >= 12 && length <= PcapNgFile::MaxReadBlockLength);
            FUZZ_CHECK(consumed + length <= size);
            if (std::memcmp(block.BufferPtr(), data + consumed, length) != 0) {
                // A block of a big-endian section: the file's bytes in little-endian order.
                std::vector<uint8_t> swapped(data + consumed, data + consumed + length);
                PcapNgBlockToLittleEndian(swapped.data(), swapped.size());
                FUZZ_CHECK(std::memcmp(block.BufferPtr(), swapped.data(), length) == 0);
            }
            consumed += length;
            if (pass == 0 && !CheckAnyBlock(block.DataReference())) {
                return false;
            }
        }
        // The second pass after a rewind reads the same blocks.
        reader.RewindFile();
    }
    reader.CloseFile();
    return true;
}

} // namespace mavlin_fuzz
