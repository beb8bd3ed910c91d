/*
 * Recognises a capture file by its first bytes and supplies the steps that bring classic pcap and
 * big-endian pcap-ng into little-endian pcap-ng form. For classic pcap, the parsed file header
 * carries the byte order and the time unit into the functions that read and check record headers
 * and that build the section, interface and packet blocks. Big-endian pcap-ng blocks are instead
 * converted in place, one block per call. Nothing is remembered between calls, so the caller keeps
 * the file header and writes the section and interface blocks ahead of the packets.
 */
#include "libpcapng/CaptureFileFormat.h"

#include <cstdio>
#include <cstring>

#include "libqxspec/net/qnet_pcapng.h"
#include "libqxspec/qx_byte_cursor.h"
#include "libqxspec/qx_byteorder.h"

using namespace quarnix;

namespace {

// Magic numbers of classic pcap as they read in little-endian order from a file written on a
// little-endian host; a big-endian file shows their byte-swapped values.
constexpr uint32_t cClassicMagicMicroseconds = 0xA1B2C3D4u;
constexpr uint32_t cClassicMagicNanoseconds = 0xA1B23C4Du;
// The variant with 24-byte record headers (extra interface and protocol fields).
constexpr uint32_t cClassicMagicModified = 0xA1B2CD34u;
constexpr uint16_t cClassicMajorVersion = 2;

// Largest distance in time from the reference at which IsPlausibleClassicRecord still accepts a
// record.
constexpr uint64_t cSecondsPerDay = 86400;

uint32_t Swap32(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

uint16_t Swap16(uint16_t v)
{
    // The shifts work on int, so the cast has to cut the excess: 0x1234 gives 0x123412, then
    // 0x3412.
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}

std::string HexBytes(const uint8_t* data, size_t length)
{
    std::string text;
    // Room for a space, two hex digits and the terminating NUL.
    char byte[4];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(byte, sizeof(byte), i == 0 ? "%02X" : " %02X", data[i]);
        text += byte;
    }
    return text;
}

// The magic's length is passed in because some magics contain NUL bytes, where strlen would stop
// early. Testing length first keeps memcmp inside the bytes that were read.
bool StartsWith(const uint8_t* head, size_t length, const char* magic, size_t magicLength)
{
    return length >= magicLength && std::memcmp(head, magic, magicLength) == 0;
}

// Formats that users meet beside captures, named so that a refusal says what the file is.
const char* OtherKnownFormat(const uint8_t* head, size_t length)
{
    if (StartsWith(head, length, "\x1F\x8B", 2)) {
        return "gzip-compressed data";
    }
    if (StartsWith(head, length, "BZh", 3)) {
        return "bzip2-compressed data";
    }
    // The literal is split because a hex escape takes in all hex digits that follow: written in
    // one piece, the 7 would become part of \xFD.
    if (StartsWith(head, length,
                   "\xFD"
                   "7zXZ\x00",
                   6)) {
        return "xz-compressed data";
    }
    if (StartsWith(head, length, "\x28\xB5\x2F\xFD", 4)) {
        return "zstd-compressed data";
    }
    if (StartsWith(head, length, "PK\x03\x04", 4)) {
        return "a zip archive";
    }
    if (StartsWith(head, length, "snoop\0\0\0", 8)) {
        return "a snoop capture";
    }
    if (StartsWith(head, length, "GMBU", 4)) {
        return "a Network Monitor capture";
    }
    return nullptr;
}

// Loading big-endian and storing little-endian reverses the bytes on any host. A field that does
// not fit inside length is left alone, so callers can go through the fixed fields of a short block
// without checking each one.
void Swap16At(uint8_t* data, size_t length, size_t offset)
{
    if (offset + 2 <= length) {
        little_endian::Store16(data + offset, big_endian::Load16(data + offset));
    }
}

void Swap32At(uint8_t* data, size_t length, size_t offset)
{
    if (offset + 4 <= length) {
        little_endian::Store32(data + offset, big_endian::Load32(data + offset));
    }
}

void Swap64At(uint8_t* data, size_t length, size_t offset)
{
    if (offset + 8 <= length) {
        little_endian::Store64(data + offset, big_endian::Load64(data + offset));
    }
}

// Width of the value of an option whose value is one number, 0 for all others (text, bytes,
// or values that are not numbers in the section's byte order).
size_t NumericOptionWidth(uint32_t blockType, uint16_t code)
{
    // The result is the size of the unit to swap, which can be less than the value's length: the
    // two interface statistics times are 8 bytes long but give 4, one for each half.
    switch (blockType) {
    case PCAPNG_BlockType_InterfaceDescription:
        // if_speed, if_tsoffset
        return code == 8 || code == 14 ? 8 : 0;
    case PCAPNG_BlockType_EnhancedPacket:
        // epb_flags, epb_dropcount, epb_packetid, epb_queue
        return code == 2 || code == 6 ? 4 : (code == 4 || code == 5 ? 8 : 0);
    case PCAPNG_BlockType_InterfaceStatistics:
        // isb_starttime and isb_endtime are two 32-bit halves; the counters are 64 bits
        return code == 2 || code == 3 ? 4 : (code >= 4 && code <= 8 ? 8 : 0);
    default:
        return 0;
    }
}

// Walks the options from offset up to end, both counted from the start of the block. Each header
// is swapped before it is read, because its code and length decide how the value is treated and
// where the next option starts.
void OptionsToLittleEndian(uint32_t blockType, uint8_t* data, size_t end, size_t offset)
{
    while (offset + sizeof(PCAPNG_OptionHeader) <= end) {
        Swap16At(data, end, offset);
        Swap16At(data, end, offset + 2);
        const uint16_t code = little_endian::Load16(data + offset);
        const uint16_t valueLength = little_endian::Load16(data + offset + 2);
        const size_t stored = sizeof(PCAPNG_OptionHeader) + PCAPNG_Pad4(valueLength);
        // The loop condition keeps end - offset from wrapping. An option whose padded value would
        // run past end stops the walk with its value untouched; a 6-byte value, for example, takes
        // 4 + 8 = 12 bytes.
        if (code == PCAPNG_OptionCode_EndOfOptions || stored > end - offset) {
            return;
        }
        const size_t width = NumericOptionWidth(blockType, code);
        const size_t value = offset + sizeof(PCAPNG_OptionHeader);
        // A value is swapped only if its length suits the width found; text, bytes and values of
        // unexpected length stay as they are.
        if (width == 8 && valueLength == 8) {
            if (blockType == PCAPNG_BlockType_InterfaceStatistics && code <= 3) {
                Swap32At(data, end, value);
                Swap32At(data, end, value + 4);
            } else {
                Swap64At(data, end, value);
            }
        } else if (width == 4 && valueLength == 4) {
            Swap32At(data, end, value);
        } else if (width == 4 && valueLength == 8) {
            // a timestamp of two 32-bit halves
            Swap32At(data, end, value);
            Swap32At(data, end, value + 4);
        }
        // At least the header's size, so the walk moves on even over an empty value, and at most
        // end after the check above.
        offset += stored;
    }
}

} // namespace

// Fills description on every path, for accepted and refused files alike. For pcap-ng, kind is set
// as soon as the block type matches, so a section header that is cut short or has a damaged magic
// shows only in the description. For classic pcap, kind is set last, after the header and its
// major version have passed.
CaptureFileFormat DetectCaptureFileFormat(const uint8_t* head, size_t length)
{
    CaptureFileFormat format;
    if (length > cCaptureFormatProbeLength) {
        length = cCaptureFormatProbeLength;
    }
    QXByteCursor cursor(head, length);
    const uint32_t first = cursor.ReadLE32();
    // The section header's type, 0x0A0D0D0A, reads the same in both byte orders, so it can be
    // tested before the order is known.
    if (!cursor.Failed() && first == PCAPNG_BlockType_SectionHeader) {
        format.kind = CaptureFileKind::PcapNg;
        cursor.Skip(4); // the length, in an order still to be learnt
        const uint8_t* magic = cursor.Take(4);
        // Read as little-endian for now; the magic decides below whether both versions must be
        // swapped.
        uint16_t major = cursor.ReadLE16();
        uint16_t minor = cursor.ReadLE16();
        if (magic == nullptr) {
            format.description = "pcap-ng (cut short in its section header)";
            return format;
        }
        const uint32_t magicLE = little_endian::Load32(magic);
        if (magicLE == PCAPNG_SectioHeaderLayout::ByteOrderMagicValue) {
            format.description = "pcap-ng (little-endian)";
        } else if (magicLE == Swap32(PCAPNG_SectioHeaderLayout::ByteOrderMagicValue)) {
            format.bigEndian = true;
            major = Swap16(major);
            minor = Swap16(minor);
            format.description = "pcap-ng (big-endian)";
        } else {
            format.description = "pcap-ng with a damaged byte-order magic " + HexBytes(magic, 4);
            return format;
        }
        // A head of 12 to 15 bytes has the magic but no complete version; it is then described
        // without one.
        if (!cursor.Failed() && (major != PCAPNG_SectioHeaderLayout::MajorVersionValue ||
                                 minor != PCAPNG_SectioHeaderLayout::MinorVersionValue)) {
            format.description += ", version " + std::to_string(major) + "." + std::to_string(minor);
        }
        return format;
    }

    ClassicPcapFileHeader classic;
    // Named but not accepted: ParseClassicPcapRecordHeader reads four 32-bit fields, which would
    // lose step with 24-byte record headers. The cursor test also ensures the four bytes that
    // HexBytes prints.
    if (!cursor.Failed() && (first == cClassicMagicModified || Swap32(first) == cClassicMagicModified)) {
        format.description = "a pcap variant with extended record headers (magic " + HexBytes(head, 4) + ")";
        return format;
    }
    if (length >= 4 && (first == cClassicMagicMicroseconds || first == cClassicMagicNanoseconds ||
                        Swap32(first) == cClassicMagicMicroseconds || Swap32(first) == cClassicMagicNanoseconds)) {
        // The magic was read as little-endian, so finding it swapped means the file was written
        // big-endian.
        const bool bigEndian = first == Swap32(cClassicMagicMicroseconds) || first == Swap32(cClassicMagicNanoseconds);
        const bool nanoseconds = first == cClassicMagicNanoseconds || first == Swap32(cClassicMagicNanoseconds);
        std::string name = std::string("classic pcap (") + (nanoseconds ? "nanoseconds" : "microseconds") + ", " +
                           (bigEndian ? "big-endian" : "little-endian") + ")";
        // The magic has already matched, so a failure here means that some of the 24 header bytes
        // are absent. The probe length must cover all 24, or no classic file would be accepted.
        if (!ParseClassicPcapFileHeader(head, length, classic)) {
            format.description = name + " cut short in its file header";
            return format;
        }
        // Only the major version decides; the minor one appears just in the description.
        if (classic.majorVersion != cClassicMajorVersion) {
            format.description = name + " of version " + std::to_string(classic.majorVersion) + "." +
                                 std::to_string(classic.minorVersion);
            return format;
        }
        format.kind = CaptureFileKind::ClassicPcap;
        format.bigEndian = bigEndian;
        format.nanoseconds = nanoseconds;
        format.description = std::move(name);
        return format;
    }

    if (const char* other = OtherKnownFormat(head, length)) {
        format.description = other;
    } else {
        // A head shorter than 4 bytes is printed as far as it goes.
        format.description = "an unknown format (first bytes " + HexBytes(head, length < 4 ? length : 4) + ")";
    }
    return format;
}

// The byte order and time unit are stored before the rest is known to be present, so the header is
// complete only when the result is true.
bool ParseClassicPcapFileHeader(const uint8_t* data, size_t length, ClassicPcapFileHeader& header)
{
    QXByteCursor cursor(data, length);
    const uint32_t magic = cursor.ReadLE32();
    if (cursor.Failed()) {
        return false;
    }
    if (magic == cClassicMagicMicroseconds || magic == cClassicMagicNanoseconds) {
        header.bigEndian = false;
    } else if (Swap32(magic) == cClassicMagicMicroseconds || Swap32(magic) == cClassicMagicNanoseconds) {
        header.bigEndian = true;
    } else {
        return false;
    }
    // Brought back to its native value, the magic needs one comparison: bytes A1 B2 3C 4D read as
    // 0x4D3CB2A1 and swap to 0xA1B23C4D.
    header.nanoseconds = (header.bigEndian ? Swap32(magic) : magic) == cClassicMagicNanoseconds;
    const uint16_t major = cursor.ReadLE16();
    const uint16_t minor = cursor.ReadLE16();
    cursor.Skip(8); // time zone offset and accuracy: always 0 in practice, and not used
    const uint32_t snapLength = cursor.ReadLE32();
    const uint32_t linkType = cursor.ReadLE32();
    if (cursor.Failed()) {
        return false;
    }
    header.majorVersion = header.bigEndian ? Swap16(major) : major;
    header.minorVersion = header.bigEndian ? Swap16(minor) : minor;
    header.snapLength = header.bigEndian ? Swap32(snapLength) : snapLength;
    // The mask must follow the swap: a big-endian link type 1 reads as 0x01000000, whose low 16
    // bits are 0.
    header.linkType = static_cast<uint16_t>((header.bigEndian ? Swap32(linkType) : linkType) & 0xFFFFu);
    return true;
}

// The caller must have cClassicPcapRecordHeaderSize bytes at data, as no failure is reported. The
// values are taken unchecked; IsPlausibleClassicRecord judges them.
ClassicPcapRecordHeader ParseClassicPcapRecordHeader(const uint8_t* data, const ClassicPcapFileHeader& file)
{
    QXByteCursor cursor(data, cClassicPcapRecordHeaderSize);
    ClassicPcapRecordHeader record;
    record.seconds = cursor.ReadLE32();
    record.fraction = cursor.ReadLE32();
    record.capturedLength = cursor.ReadLE32();
    record.originalLength = cursor.ReadLE32();
    if (file.bigEndian) {
        record.seconds = Swap32(record.seconds);
        record.fraction = Swap32(record.fraction);
        record.capturedLength = Swap32(record.capturedLength);
        record.originalLength = Swap32(record.originalLength);
    }
    return record;
}

bool IsPlausibleClassicRecord(const ClassicPcapRecordHeader& record, const ClassicPcapFileHeader& file,
                              uint32_t maxCapturedLength, uint32_t referenceSeconds)
{
    // The fraction must stay below one second in the file's unit: 1500000 is refused in a
    // microsecond file and accepted in a nanosecond one.
    const uint32_t second = file.nanoseconds ? 1000000000u : 1000000u;
    // Subtracts the smaller from the larger, since an unsigned difference below zero would wrap to
    // a huge distance. Exactly 86400 seconds still passes.
    const uint64_t distance = record.seconds > referenceSeconds ? uint64_t{record.seconds} - referenceSeconds
                                                                : uint64_t{referenceSeconds} - record.seconds;
    return record.capturedLength <= maxCapturedLength && record.capturedLength <= record.originalLength &&
           record.originalLength <= maxCapturedLength && record.fraction < second && distance <= cSecondsPerDay;
}

QXSTATUS BuildClassicSectionHeader(QXBufferBlock& block)
{
    constexpr size_t cLength =
        sizeof(PCAPNG_SectioHeaderLayout) + sizeof(PCAPNG_OptionHeader) + PCAPNG_BlockTrailerSize;
    const QXSTATUS st = block.AllocateBuffer(cLength);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    uint8_t* p = block.BufferPtr();
    // The zeros also serve as the end-of-options entry, whose code and length are both 0, so it is
    // not written separately below.
    std::memset(p, 0, cLength);
    little_endian::Store32(p, PCAPNG_BlockType_SectionHeader);
    little_endian::Store32(p + 4, cLength);
    little_endian::Store32(p + 8, PCAPNG_SectioHeaderLayout::ByteOrderMagicValue);
    little_endian::Store16(p + 12, PCAPNG_SectioHeaderLayout::MajorVersionValue);
    little_endian::Store16(p + 14, PCAPNG_SectioHeaderLayout::MinorVersionValue);
    // The size of the packets to come is not known here, so the section's length is left open.
    little_endian::Store64(p + 16, PCAPNG_SectioHeaderLayout::UnspecifiedSectionLength);
    little_endian::Store32(p + cLength - PCAPNG_BlockTrailerSize, cLength);
    return block.SetDataLength(cLength);
}

QXSTATUS BuildClassicInterfaceDescription(const ClassicPcapFileHeader& file, QXBufferBlock& block)
{
    // Fixed part, the resolution option (header, one byte, padding), end of options, trailer.
    constexpr size_t cOptionOffset = sizeof(PCAPNG_InterfaceDescriptionLayout);
    // The bare 4 is the one-byte resolution value with its three padding bytes.
    constexpr size_t cLength =
        cOptionOffset + sizeof(PCAPNG_OptionHeader) + 4 + sizeof(PCAPNG_OptionHeader) + PCAPNG_BlockTrailerSize;
    const QXSTATUS st = block.AllocateBuffer(cLength);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    uint8_t* p = block.BufferPtr();
    std::memset(p, 0, cLength);
    little_endian::Store32(p, PCAPNG_BlockType_InterfaceDescription);
    little_endian::Store32(p + 4, cLength);
    little_endian::Store16(p + 8, file.linkType);
    little_endian::Store32(p + 12, file.snapLength);
    little_endian::Store16(p + cOptionOffset, PCAPNG_OptionCode_IfTsResol);
    // Counts the value alone, without its padding.
    little_endian::Store16(p + cOptionOffset + 2, 1);
    // Must agree with the unit in which PutClassicPacketBlockFrame counts its timestamps, or
    // readers would scale every time wrongly.
    p[cOptionOffset + 4] = file.nanoseconds ? PCAPNG_TsResol_Nanoseconds : PCAPNG_TsResol_Microseconds;
    little_endian::Store32(p + cLength - PCAPNG_BlockTrailerSize, cLength);
    return block.SetDataLength(cLength);
}

// Gives the size the caller must provide for PutClassicPacketBlockFrame. With 61 captured bytes it
// is 28 of fields, 64 of padded data, 4 for the end of options and 4 of trailer: 100.
size_t ClassicPacketBlockLength(uint32_t capturedLength)
{
    return cClassicPacketDataOffset + PCAPNG_Pad4(capturedLength) + sizeof(PCAPNG_OptionHeader) +
           PCAPNG_BlockTrailerSize;
}

// Writes everything around the packet but not its bytes, which belong at cClassicPacketDataOffset.
// That range is left untouched, so the data may be put there before or after this call.
void PutClassicPacketBlockFrame(const ClassicPcapRecordHeader& record, const ClassicPcapFileHeader& file,
                                uint8_t* block)
{
    const size_t length = ClassicPacketBlockLength(record.capturedLength);
    const uint64_t perSecond = file.nanoseconds ? 1000000000u : 1000000u;
    // Widened before multiplying, as the product soon exceeds 32 bits. In microseconds, 5000 s and
    // fraction 7 give 5000000007, stored below as high half 1 and low half 705032711.
    const uint64_t timestamp = uint64_t{record.seconds} * perSecond + record.fraction;
    little_endian::Store32(block, PCAPNG_BlockType_EnhancedPacket);
    little_endian::Store32(block + 4, static_cast<uint32_t>(length));
    little_endian::Store32(block + 8, 0); // the one interface
    little_endian::Store32(block + 12, static_cast<uint32_t>(timestamp >> 32));
    little_endian::Store32(block + 16, static_cast<uint32_t>(timestamp));
    little_endian::Store32(block + 20, record.capturedLength);
    little_endian::Store32(block + 24, record.originalLength);
    const size_t dataEnd = cClassicPacketDataOffset + record.capturedLength;
    // For 61 captured bytes the data ends at 89 and the trailer starts at 96, so 7 bytes are
    // cleared: 3 of padding and 4 for the end of options.
    std::memset(block + dataEnd, 0, length - PCAPNG_BlockTrailerSize - dataEnd); // padding, end of options
    little_endian::Store32(block + length - PCAPNG_BlockTrailerSize, static_cast<uint32_t>(length));
}

// Converts one whole block, trailer included, whose length the caller supplies. It must run
// exactly once per block and only in a big-endian section, since a second pass would swap the
// fields back. A block too short for header and trailer is left unchanged.
void PcapNgBlockToLittleEndian(uint8_t* data, size_t length)
{
    if (data == nullptr || length < sizeof(PCAPNG_BlockHeader) + PCAPNG_BlockTrailerSize) {
        return;
    }
    // The header comes first because the type read below selects which fields to swap.
    Swap32At(data, length, 0);
    Swap32At(data, length, 4);
    Swap32At(data, length, length - PCAPNG_BlockTrailerSize);
    const uint32_t type = little_endian::Load32(data);
    const size_t end = length - PCAPNG_BlockTrailerSize; // options stop before the trailer
    switch (type) {
    case PCAPNG_BlockType_SectionHeader:
        // The byte-order magic is swapped as well, so the converted section declares itself
        // little-endian.
        Swap32At(data, end, 8);
        Swap16At(data, end, 12);
        Swap16At(data, end, 14);
        Swap64At(data, end, 16);
        OptionsToLittleEndian(type, data, end, sizeof(PCAPNG_SectioHeaderLayout));
        break;
    case PCAPNG_BlockType_InterfaceDescription:
        Swap16At(data, end, 8);
        Swap16At(data, end, 10);
        Swap32At(data, end, 12);
        OptionsToLittleEndian(type, data, end, sizeof(PCAPNG_InterfaceDescriptionLayout));
        break;
    case PCAPNG_BlockType_EnhancedPacket: {
        // These fields are all 32 bits wide. The timestamp is two of them, high half first, so
        // each half is swapped by itself and their order stays.
        for (size_t offset = 8; offset < sizeof(PCAPNG_EnhancedPacketLayout); offset += 4) {
            Swap32At(data, end, offset);
        }
        // Without the full fixed part the captured length may be absent, and the subtraction below
        // would wrap.
        if (end < sizeof(PCAPNG_EnhancedPacketLayout)) {
            break;
        }
        const uint32_t captured = little_endian::Load32(data + 20);
        // Options start after the padded packet data, whose bytes are not changed. If the captured
        // length exceeds the block, their place is unknown and they are left alone; if just the
        // padding passes end, the walk stops at once.
        if (captured <= end - sizeof(PCAPNG_EnhancedPacketLayout)) {
            OptionsToLittleEndian(type, data, end, sizeof(PCAPNG_EnhancedPacketLayout) + PCAPNG_Pad4(captured));
        }
        break;
    }
    case 0x00000003u: // simple packet: its original length
        Swap32At(data, end, 8);
        break;
    case PCAPNG_BlockType_InterfaceStatistics:
        // The interface number, then the high and low halves of the timestamp.
        Swap32At(data, end, 8);
        Swap32At(data, end, 12);
        Swap32At(data, end, 16);
        OptionsToLittleEndian(type, data, end, sizeof(PCAPNG_InterfaceStatisticsLayout));
        break;
    default:
        // Bodies of other blocks are not read by anyone here.
        break;
    }
}
