// pcap-ng block layouts as they appear on disk.
//
// Every multi-byte field is little-endian. The structures document the byte
// layout and give the offsets and sizes used by the block classes; code that
// reads outside input never casts a buffer to them but loads each field at its
// offset with the little-endian helpers of libqxspec/qx_byteorder.h.
#pragma once

#include <cstddef>
#include <cstdint>

// Block type codes.
constexpr uint32_t PCAPNG_BlockType_SectionHeader = 0x0A0D0D0Au;
constexpr uint32_t PCAPNG_BlockType_InterfaceDescription = 0x00000001u;
constexpr uint32_t PCAPNG_BlockType_EnhancedPacket = 0x00000006u;
constexpr uint32_t PCAPNG_BlockType_InterfaceStatistics = 0x00000005u;

// Option codes used by this program.
constexpr uint16_t PCAPNG_OptionCode_EndOfOptions = 0; // opt_endofopt
constexpr uint16_t PCAPNG_OptionCode_IfName = 2; // if_name (IDB), text
constexpr uint16_t PCAPNG_OptionCode_IfDescription = 3; // if_description (IDB), text
constexpr uint16_t PCAPNG_OptionCode_EpbDropCount = 4; // epb_dropcount (EPB), u64
constexpr uint16_t PCAPNG_OptionCode_IfMacAddr = 6; // if_MACaddr (IDB), 6 bytes
constexpr uint16_t PCAPNG_OptionCode_IfTsResol = 9; // if_tsresol (IDB), 1 byte

// Options of the Interface Statistics Block. The counts are u64 since the capture began; the
// two times are 64-bit timestamps stored as in the packet block: high 32 bits, then low 32 bits.
constexpr uint16_t PCAPNG_OptionCode_IsbStartTime = 2; // isb_starttime, timestamp
constexpr uint16_t PCAPNG_OptionCode_IsbEndTime = 3; // isb_endtime, timestamp
constexpr uint16_t PCAPNG_OptionCode_IsbIfRecv = 4; // isb_ifrecv, packets received by the interface
constexpr uint16_t PCAPNG_OptionCode_IsbIfDrop = 5; // isb_ifdrop, packets dropped for lack of resources
constexpr uint16_t PCAPNG_OptionCode_IsbUsrDeliv = 8; // isb_usrdeliv, packets delivered to the file

// Link type of an interface (PCAPNG_InterfaceDescriptionLayout::linkType).
constexpr uint16_t PCAPNG_LinkType_Ethernet = 1;

// Values of the if_tsresol option: the timestamp unit as a negative power of 10.
constexpr uint8_t PCAPNG_TsResol_Microseconds = 6; // the unit when the option is missing
constexpr uint8_t PCAPNG_TsResol_Nanoseconds = 9;

// Blocks and option values are aligned to 32 bits.
constexpr size_t PCAPNG_Alignment = 4;

// Rounds a length up to the next multiple of 4; size_t so that nothing narrows.
constexpr size_t PCAPNG_Pad4(size_t length)
{
    return (length + 3u) & ~static_cast<size_t>(3u);
}

#pragma pack(push, 1)

// Common start of every block; the block repeats blockTotalLength as its last u32.
struct PCAPNG_BlockHeader {
    uint32_t blockType;
    uint32_t blockTotalLength; // header, body, options and trailer, a multiple of 4
};

// Fixed part of a Section Header Block; options follow.
struct PCAPNG_SectioHeaderLayout {
    uint32_t blockType; // PCAPNG_BlockType_SectionHeader
    uint32_t blockTotalLength;
    uint32_t byteOrderMagic; // ByteOrderMagicValue in the section's byte order
    uint16_t majorVersion;
    uint16_t minorVersion;
    uint64_t sectionLength; // UnspecifiedSectionLength when not known

    static constexpr uint32_t ByteOrderMagicValue = 0x1A2B3C4Du;
    static constexpr uint16_t MajorVersionValue = 1;
    static constexpr uint16_t MinorVersionValue = 0;
    static constexpr uint64_t UnspecifiedSectionLength = 0xFFFFFFFFFFFFFFFFull;
};

// Fixed part of an Interface Description Block; options follow.
struct PCAPNG_InterfaceDescriptionLayout {
    uint32_t blockType; // PCAPNG_BlockType_InterfaceDescription
    uint32_t blockTotalLength;
    uint16_t linkType; // PCAPNG_LinkType_Ethernet: Ethernet
    uint16_t reserved; // written 0, ignored when read
    uint32_t snapLen; // SnapLenNoLimit: no limit

    static constexpr uint32_t SnapLenNoLimit = 0;
};

// Fixed part of an Enhanced Packet Block; packet data (padded to 32 bits) and options follow.
struct PCAPNG_EnhancedPacketLayout {
    uint32_t blockType; // PCAPNG_BlockType_EnhancedPacket
    uint32_t blockTotalLength;
    uint32_t interfaceID;
    uint32_t timestampHigh; // upper 32 bits of the 64-bit timestamp
    uint32_t timestampLow; // lower 32 bits
    uint32_t capturedPacketLength;
    uint32_t originalPacketLength;
};

// Fixed part of an Interface Statistics Block; options follow.
struct PCAPNG_InterfaceStatisticsLayout {
    uint32_t blockType; // PCAPNG_BlockType_InterfaceStatistics
    uint32_t blockTotalLength;
    uint32_t interfaceID;
    uint32_t timestampHigh; // when the counts were taken, upper 32 bits
    uint32_t timestampLow; // lower 32 bits
};

// Header of one option; optionLength value bytes and padding to 32 bits follow.
struct PCAPNG_OptionHeader {
    uint16_t optionCode;
    uint16_t optionLength; // value bytes, without padding
};

#pragma pack(pop)

static_assert(sizeof(PCAPNG_BlockHeader) == 8);
static_assert(offsetof(PCAPNG_BlockHeader, blockTotalLength) == 4);

static_assert(sizeof(PCAPNG_SectioHeaderLayout) == 24);
static_assert(offsetof(PCAPNG_SectioHeaderLayout, byteOrderMagic) == 8);
static_assert(offsetof(PCAPNG_SectioHeaderLayout, majorVersion) == 12);
static_assert(offsetof(PCAPNG_SectioHeaderLayout, minorVersion) == 14);
static_assert(offsetof(PCAPNG_SectioHeaderLayout, sectionLength) == 16);

static_assert(sizeof(PCAPNG_InterfaceDescriptionLayout) == 16);
static_assert(offsetof(PCAPNG_InterfaceDescriptionLayout, linkType) == 8);
static_assert(offsetof(PCAPNG_InterfaceDescriptionLayout, reserved) == 10);
static_assert(offsetof(PCAPNG_InterfaceDescriptionLayout, snapLen) == 12);

static_assert(sizeof(PCAPNG_EnhancedPacketLayout) == 28);
static_assert(offsetof(PCAPNG_EnhancedPacketLayout, interfaceID) == 8);
static_assert(offsetof(PCAPNG_EnhancedPacketLayout, timestampHigh) == 12);
static_assert(offsetof(PCAPNG_EnhancedPacketLayout, timestampLow) == 16);
static_assert(offsetof(PCAPNG_EnhancedPacketLayout, capturedPacketLength) == 20);
static_assert(offsetof(PCAPNG_EnhancedPacketLayout, originalPacketLength) == 24);

static_assert(sizeof(PCAPNG_InterfaceStatisticsLayout) == 20);
static_assert(offsetof(PCAPNG_InterfaceStatisticsLayout, interfaceID) == 8);
static_assert(offsetof(PCAPNG_InterfaceStatisticsLayout, timestampHigh) == 12);
static_assert(offsetof(PCAPNG_InterfaceStatisticsLayout, timestampLow) == 16);

static_assert(sizeof(PCAPNG_OptionHeader) == 4);
static_assert(offsetof(PCAPNG_OptionHeader, optionLength) == 2);

// Size of the trailing copy of blockTotalLength.
constexpr size_t PCAPNG_BlockTrailerSize = sizeof(uint32_t);
