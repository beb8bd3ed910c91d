// What a capture file holds, told from its first bytes, and the two layouts besides
// little-endian pcap-ng that the replay reads: pcap-ng sections in big-endian order and the
// classic pcap format of tcpdump and older tools.
//
// Classic pcap is read by this small reader of our own rather than by libpcap: the Windows
// build has no libpcap to link, and one reader stack over one stream serves regular files,
// FIFOs and standard input alike. Every classic file is presented to the caller as the
// pcap-ng blocks it stands for (a section header, one interface description, one enhanced
// packet block per record), so that replay schedules, checks and counts both formats the same
// way. Big-endian pcap-ng blocks are turned into little-endian ones in place, for the same
// reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "libqxrt/qxstatus_codes.h"
#include "libqxtb/QXBufferBlock.h"

enum class CaptureFileKind {
    Unknown, // not a format the reader takes; the description says what it is
    PcapNg,
    ClassicPcap,
};

struct CaptureFileFormat {
    CaptureFileKind kind = CaptureFileKind::Unknown;
    // Classic pcap: the file's byte order and timestamp fraction. pcap-ng: the byte order of
    // the first section (each section states its own).
    bool bigEndian = false;
    bool nanoseconds = false;
    // For messages: "pcap-ng (big-endian)", "classic pcap (nanoseconds, little-endian)",
    // "gzip-compressed data", "an unknown format (first bytes 00 11 22 33)".
    std::string description;
};

// Bytes the detection looks at: a classic file header, and the start of a pcap-ng section
// header up to its version.
constexpr size_t cCaptureFormatProbeLength = 24;

// Tells the format from the first length bytes of a file (at most cCaptureFormatProbeLength
// are looked at). A classic file header of a version other than 2.x, or of the variant with
// longer record headers, is Unknown, with a description that names it.
CaptureFileFormat DetectCaptureFileFormat(const uint8_t* head, size_t length);

// Classic pcap layout: a 24-byte file header, then per packet a 16-byte record header and the
// captured bytes. All fields in the byte order of the magic number.
constexpr size_t cClassicPcapFileHeaderSize = 24;
constexpr size_t cClassicPcapRecordHeaderSize = 16;

struct ClassicPcapFileHeader {
    bool bigEndian = false;
    bool nanoseconds = false;
    uint16_t majorVersion = 0;
    uint16_t minorVersion = 0;
    uint32_t snapLength = 0;
    uint16_t linkType = 0; // the low 16 bits of the link-type field; the upper ones carry FCS hints
};

struct ClassicPcapRecordHeader {
    uint32_t seconds = 0;
    uint32_t fraction = 0; // micro- or nanoseconds
    uint32_t capturedLength = 0;
    uint32_t originalLength = 0;
};

// False when data does not hold a whole classic file header with a known magic number.
bool ParseClassicPcapFileHeader(const uint8_t* data, size_t length, ClassicPcapFileHeader& header);
ClassicPcapRecordHeader ParseClassicPcapRecordHeader(const uint8_t* data, const ClassicPcapFileHeader& file);

// Whether a record header found while searching a damaged region may begin a real record: its
// lengths fit maxCapturedLength and each other, the fraction is below a second and its time
// lies within a day of reference (a record read before, seconds).
bool IsPlausibleClassicRecord(const ClassicPcapRecordHeader& record, const ClassicPcapFileHeader& file,
                              uint32_t maxCapturedLength, uint32_t referenceSeconds);

// The pcap-ng blocks a classic file stands for, each replacing the content of block: the
// section header (version 1.0) and the interface description (the file's link type and snap
// length, and the timestamp resolution of its magic number).
[[nodiscard]] QXSTATUS BuildClassicSectionHeader(quarnix::QXBufferBlock& block);
[[nodiscard]] QXSTATUS BuildClassicInterfaceDescription(const ClassicPcapFileHeader& file,
                                                        quarnix::QXBufferBlock& block);

// Length of the enhanced packet block that stands for a record of capturedLength bytes.
size_t ClassicPacketBlockLength(uint32_t capturedLength);
// Writes everything of that block but the packet bytes (which the caller reads straight into
// block + cClassicPacketDataOffset): fixed part, padding, end of options, trailer. block holds
// ClassicPacketBlockLength(record.capturedLength) bytes.
constexpr size_t cClassicPacketDataOffset = 28;
void PutClassicPacketBlockFrame(const ClassicPcapRecordHeader& record, const ClassicPcapFileHeader& file,
                                uint8_t* block);

// Turns a whole block of a big-endian section (length bytes, at least 12) into the
// little-endian block the parsers read: header, trailer, the fixed fields of section header,
// interface description, enhanced and simple packet and interface statistics blocks, every
// option header, and the option values whose width is fixed by their code. Packet bytes and
// text stay as they are. Fields beyond length are left alone; the parsers then refuse the
// block as they would refuse it in little-endian order.
void PcapNgBlockToLittleEndian(uint8_t* data, size_t length);
