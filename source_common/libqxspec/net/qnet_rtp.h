// RTP fixed header (12 bytes, no CSRC list):
//
//   offset 0  V_P_X_CC        bits 7-6 version, bit 5 padding (P), bit 4 extension (X),
//                             bits 3-0 CSRC count (CC)
//   offset 1  M_PT            bit 7 marker (M), bits 6-0 payload type (PT)
//   offset 2  sequenceNumber  2 bytes, big-endian
//   offset 4  timestamp       4 bytes, big-endian
//   offset 8  SSRC            4 bytes, big-endian
//
// Bit 7 is the most significant bit of a byte. Pack and unpack take whole bytes 0 and 1; the two
// Value functions compose them and the accessors below take them apart.
#pragma once

#include "libqxspec/qx_byteorder.h"

#include <cstddef>
#include <cstdint>

inline constexpr uint8_t QNET_RtpVersion2 = 2;
inline constexpr uint8_t QNET_RtpPayloadTypeMP2T = 33; // MPEG-2 transport stream

// Bit positions within bytes 0 and 1.
inline constexpr unsigned QNET_RTP_VersionShift = 6; // bits 7-6
inline constexpr unsigned QNET_RTP_PaddingBit = 5; // bit 5
inline constexpr unsigned QNET_RTP_ExtensionBit = 4; // bit 4
inline constexpr uint8_t QNET_RTP_CsrcCountMask = 0x0F; // bits 3-0
inline constexpr unsigned QNET_RTP_MarkerBit = 7; // bit 7
inline constexpr uint8_t QNET_RTP_PayloadTypeMask = 0x7F; // bits 6-0

// Byte 0 from its parts; values wider than their fields are cut to the field's width.
constexpr uint8_t QNET_RTP_V_P_X_CC_Value(uint8_t version, bool hasPadding, bool hasExtension, uint8_t cc)
{
    return static_cast<uint8_t>(((version & 0x3u) << QNET_RTP_VersionShift) |
                                (unsigned(hasPadding) << QNET_RTP_PaddingBit) |
                                (unsigned(hasExtension) << QNET_RTP_ExtensionBit) | (cc & QNET_RTP_CsrcCountMask));
}

// Byte 1 from its parts; a payload type above 127 is cut to 7 bits.
constexpr uint8_t QNET_RTP_M_PT_Value(bool setMarker, uint8_t payloadType)
{
    return static_cast<uint8_t>((unsigned(setMarker) << QNET_RTP_MarkerBit) | (payloadType & QNET_RTP_PayloadTypeMask));
}

struct QNET_RtpHeader {
    static constexpr size_t HeaderSize = 12;
    static constexpr size_t V_P_X_CC_Offset = 0;
    static constexpr size_t M_PT_Offset = 1;
    static constexpr size_t SequenceNumberOffset = 2;
    static constexpr size_t TimestampOffset = 4;
    static constexpr size_t SsrcOffset = 8;

    uint8_t V_P_X_CC = 0;
    uint8_t M_PT = 0;
    uint16_t sequenceNumber = 0;
    uint32_t timestamp = 0;
    uint32_t SSRC = 0;

    constexpr uint8_t Version() const { return V_P_X_CC >> QNET_RTP_VersionShift; }
    constexpr bool HasPadding() const { return ((V_P_X_CC >> QNET_RTP_PaddingBit) & 1u) != 0; }
    constexpr bool HasExtension() const { return ((V_P_X_CC >> QNET_RTP_ExtensionBit) & 1u) != 0; }
    constexpr uint8_t CsrcCount() const { return V_P_X_CC & QNET_RTP_CsrcCountMask; }
    constexpr bool Marker() const { return ((M_PT >> QNET_RTP_MarkerBit) & 1u) != 0; }
    constexpr uint8_t PayloadType() const { return M_PT & QNET_RTP_PayloadTypeMask; }

    // Writes HeaderSize bytes at dst; returns the address behind them.
    static uint8_t* InitHeader(uint8_t* dst, const QNET_RtpHeader& fields)
    {
        dst[V_P_X_CC_Offset] = fields.V_P_X_CC;
        dst[M_PT_Offset] = fields.M_PT;
        quarnix::big_endian::Store16(dst + SequenceNumberOffset, fields.sequenceNumber);
        quarnix::big_endian::Store32(dst + TimestampOffset, fields.timestamp);
        quarnix::big_endian::Store32(dst + SsrcOffset, fields.SSRC);
        return dst + HeaderSize;
    }

    // Reads HeaderSize bytes at src into fields; returns the address behind them.
    static const uint8_t* ExtractHeaderFields(const uint8_t* src, QNET_RtpHeader& fields)
    {
        fields.V_P_X_CC = src[V_P_X_CC_Offset];
        fields.M_PT = src[M_PT_Offset];
        fields.sequenceNumber = quarnix::big_endian::Load16(src + SequenceNumberOffset);
        fields.timestamp = quarnix::big_endian::Load32(src + TimestampOffset);
        fields.SSRC = quarnix::big_endian::Load32(src + SsrcOffset);
        return src + HeaderSize;
    }
};
