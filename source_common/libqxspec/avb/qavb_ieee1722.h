// IEEE 1722 (AVTP): the stream ID and the stream header for IEC 61883 payloads.
//
// The header structures hold field values in host form; InitHeader packs them into wire bytes and
// ExtractHeaderFields unpacks wire bytes into them. Multi-byte fields are big-endian on the wire,
// and bit 7 is the most significant bit of a byte. Neither function checks lengths: the caller
// makes sure that HeaderSize bytes are there.
#pragma once

#include "libqxspec/net/qnet_ethernet.h"
#include "libqxspec/qx_byteorder.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Stream ID, 8 bytes in wire order: the sender's MAC address (bytes 0-5), then a 16-bit unique
// ID, big-endian (bytes 6-7).
struct AVTP_StreamID {
    static constexpr size_t Size = 8;
    static constexpr size_t UniqueIdOffset = 6;

    uint8_t bytes[Size];

    void InitStreamID(const QNET_EthernetMacAddress& macAddress, uint16_t uniqueID)
    {
        macAddress.Store(bytes);
        quarnix::big_endian::Store16(bytes + UniqueIdOffset, uniqueID);
    }

    uint16_t UniqueID() const { return quarnix::big_endian::Load16(bytes + UniqueIdOffset); }

    friend constexpr bool operator==(const AVTP_StreamID&, const AVTP_StreamID&) = default;
};
static_assert(sizeof(AVTP_StreamID) == AVTP_StreamID::Size);

// AVTP stream header for IEC 61883/IIDC payloads, 24 bytes:
//
//   byte  0      bits 7-0  subtype
//   byte  1      bit  7    sv  (stream ID valid)
//                bits 6-4  version
//                bit  3    mr  (media clock restart)
//                bit  2    reserved, written 0
//                bit  1    gv  (gateway info valid)
//                bit  0    tv  (AVTP timestamp valid)
//   byte  2      bits 7-0  sequence_num
//   byte  3      bits 7-1  reserved, written 0
//                bit  0    tu  (timestamp uncertain)
//   bytes 4-11             stream_id
//   bytes 12-15            avtp_timestamp, big-endian
//   bytes 16-19            gateway_info, big-endian
//   bytes 20-21            stream_data_length, big-endian: bytes behind this header
//   byte  22     bits 7-6  tag, written 01 (a CIP header follows)
//                bits 5-0  channel
//   byte  23     bits 7-4  tcode, written 0xA
//                bits 3-0  sy, written 0
//
// Unpacking reads neither the reserved bits nor tag, tcode and sy.
struct AVTP_IEC61883StreamHeader {
    static constexpr size_t HeaderSize = 24;
    static constexpr uint8_t AvtpNetworkChannel = 31;
    static constexpr uint8_t SubtypeIEC61883 = 0x00; // IEC 61883/IIDC format

    // Byte offsets.
    static constexpr size_t SubtypeOffset = 0;
    static constexpr size_t FlagsOffset = 1; // sv, version, mr, gv, tv
    static constexpr size_t SequenceNumOffset = 2;
    static constexpr size_t TuOffset = 3;
    static constexpr size_t StreamIdOffset = 4;
    static constexpr size_t AvtpTimestampOffset = 12;
    static constexpr size_t GatewayInfoOffset = 16;
    static constexpr size_t StreamDataLengthOffset = 20;
    static constexpr size_t TagChannelOffset = 22;
    static constexpr size_t TcodeSyOffset = 23;

    // Bit positions within byte 1.
    static constexpr unsigned SvBit = 7;
    static constexpr unsigned VersionShift = 4; // bits 6-4
    static constexpr uint8_t VersionMask = 0x7;
    static constexpr unsigned MrBit = 3;
    static constexpr unsigned GvBit = 1;
    static constexpr unsigned TvBit = 0;
    // Bit position within byte 3.
    static constexpr unsigned TuBit = 0;
    // Byte 22.
    static constexpr unsigned TagShift = 6; // bits 7-6
    static constexpr uint8_t TagCIP = 0x1;
    static constexpr uint8_t ChannelMask = 0x3F; // bits 5-0
    // Byte 23.
    static constexpr unsigned TcodeShift = 4; // bits 7-4
    static constexpr uint8_t Tcode = 0xA;
    static constexpr uint8_t Sy = 0x0; // bits 3-0

    struct HeaderFields {
        AVTP_StreamID streamID{};
        uint32_t avtp_timestamp = 0;
        uint32_t gateway_info = 0;
        uint16_t stream_data_length = 0;
        uint8_t subtype = 0;
        uint8_t version = 0;
        uint8_t sequence_num = 0;
        uint8_t channel = 0;
        bool stream_id_valid = false;
        bool media_clock_restart = false;
        bool gateway_info_valid = false;
        bool avtp_timestamp_valid = false;
        bool timestamp_uncertain = false;
    };

    // Writes HeaderSize bytes at dst; version and channel are cut to their 3 and 6 bits.
    // Returns the address behind the header.
    static uint8_t* InitHeader(uint8_t* dst, const HeaderFields& f)
    {
        dst[SubtypeOffset] = f.subtype;
        dst[FlagsOffset] = static_cast<uint8_t>(
            (unsigned(f.stream_id_valid) << SvBit) | ((f.version & VersionMask) << VersionShift) |
            (unsigned(f.media_clock_restart) << MrBit) | (unsigned(f.gateway_info_valid) << GvBit) |
            (unsigned(f.avtp_timestamp_valid) << TvBit));
        dst[SequenceNumOffset] = f.sequence_num;
        dst[TuOffset] = static_cast<uint8_t>(unsigned(f.timestamp_uncertain) << TuBit);
        std::memcpy(dst + StreamIdOffset, f.streamID.bytes, AVTP_StreamID::Size);
        quarnix::big_endian::Store32(dst + AvtpTimestampOffset, f.avtp_timestamp);
        quarnix::big_endian::Store32(dst + GatewayInfoOffset, f.gateway_info);
        quarnix::big_endian::Store16(dst + StreamDataLengthOffset, f.stream_data_length);
        dst[TagChannelOffset] = static_cast<uint8_t>((TagCIP << TagShift) | (f.channel & ChannelMask));
        dst[TcodeSyOffset] = static_cast<uint8_t>((Tcode << TcodeShift) | Sy);
        return dst + HeaderSize;
    }

    // Reads HeaderSize bytes at src into f; returns the address behind the header.
    static const uint8_t* ExtractHeaderFields(const uint8_t* src, HeaderFields& f)
    {
        const uint8_t flags = src[FlagsOffset];
        f.subtype = src[SubtypeOffset];
        f.stream_id_valid = ((flags >> SvBit) & 1u) != 0;
        f.version = (flags >> VersionShift) & VersionMask;
        f.media_clock_restart = ((flags >> MrBit) & 1u) != 0;
        f.gateway_info_valid = ((flags >> GvBit) & 1u) != 0;
        f.avtp_timestamp_valid = ((flags >> TvBit) & 1u) != 0;
        f.sequence_num = src[SequenceNumOffset];
        f.timestamp_uncertain = ((src[TuOffset] >> TuBit) & 1u) != 0;
        std::memcpy(f.streamID.bytes, src + StreamIdOffset, AVTP_StreamID::Size);
        f.avtp_timestamp = quarnix::big_endian::Load32(src + AvtpTimestampOffset);
        f.gateway_info = quarnix::big_endian::Load32(src + GatewayInfoOffset);
        f.stream_data_length = quarnix::big_endian::Load16(src + StreamDataLengthOffset);
        f.channel = src[TagChannelOffset] & ChannelMask;
        return src + HeaderSize;
    }
};
