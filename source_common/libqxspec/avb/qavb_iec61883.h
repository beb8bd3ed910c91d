// IEC 61883: the common isochronous packet (CIP) header and the IEC 61883-4 source packets that
// carry MPEG transport stream packets.
//
// The header structure holds field values in host form; InitHeader packs them into wire bytes and
// ExtractHeaderFields unpacks wire bytes into them. Multi-byte fields are big-endian on the wire,
// and bit 7 is the most significant bit of a byte. Neither function checks lengths: the caller
// makes sure that HeaderSize bytes are there.
#pragma once

#include "libqxspec/qx_byteorder.h"

#include <cstddef>
#include <cstdint>

// CIP header, 8 bytes (two quadlets):
//
//   byte 0    bits 7-6  EOH, form: written 00
//             bits 5-0  SID (source node ID)
//   byte 1    bits 7-0  DBS (data block size in quadlets)
//   byte 2    bits 7-6  FN  (fraction number)
//             bits 5-3  QPC (quadlet padding count)
//             bit  2    SPH (source packet header present)
//             bits 1-0  reserved, written 0
//   byte 3    bits 7-0  DBC (data block counter)
//   byte 4    bits 7-6  EOH, form: written 10
//             bits 5-0  FMT (format ID)
//   bytes 5-7           FDF (format dependent field), 24 bits big-endian
//
// Unpacking reads neither the EOH/form bits nor the reserved bits.
struct IEC61883_CIP_Header {
    static constexpr size_t HeaderSize = 8;

    static constexpr uint8_t FN_NotDivided = 0;
    static constexpr uint8_t FN_TwoDataBlocks = 1;
    static constexpr uint8_t FN_FourDataBlocks = 2;
    static constexpr uint8_t FN_EightDataBlocks = 3;
    static constexpr uint8_t SID_AvtpNetwork = 63;
    static constexpr uint8_t FMT_MPEG2_TS = 0x20;

    // Byte offsets.
    static constexpr size_t SidOffset = 0;
    static constexpr size_t DbsOffset = 1;
    static constexpr size_t FnQpcSphOffset = 2;
    static constexpr size_t DbcOffset = 3;
    static constexpr size_t FmtOffset = 4;
    static constexpr size_t FdfOffset = 5;

    // Bytes 0 and 4.
    static constexpr unsigned EohFormShift = 6; // bits 7-6
    static constexpr uint8_t EohFormQuadlet0 = 0x0; // 00
    static constexpr uint8_t EohFormQuadlet1 = 0x2; // 10
    static constexpr uint8_t SidMask = 0x3F; // bits 5-0
    static constexpr uint8_t FmtMask = 0x3F; // bits 5-0
    // Byte 2.
    static constexpr unsigned FnShift = 6; // bits 7-6
    static constexpr uint8_t FnMask = 0x3;
    static constexpr unsigned QpcShift = 3; // bits 5-3
    static constexpr uint8_t QpcMask = 0x7;
    static constexpr unsigned SphBit = 2;
    // Bytes 5-7.
    static constexpr uint32_t FdfMask = 0x00FFFFFF;

    struct HeaderFields {
        uint16_t FMT = 0;
        uint32_t FDF = 0; // 24 bits used
        uint8_t SID = 0;
        uint8_t DBS = 0;
        uint8_t FN = 0;
        uint8_t QPC = 0;
        uint8_t DBC = 0;
        bool hasSPH = false;
    };

    // Writes HeaderSize bytes at dst; each field is cut to its width on the wire.
    // Returns the address behind the header.
    static uint8_t* InitHeader(uint8_t* dst, const HeaderFields& f)
    {
        dst[SidOffset] = static_cast<uint8_t>((EohFormQuadlet0 << EohFormShift) | (f.SID & SidMask));
        dst[DbsOffset] = f.DBS;
        dst[FnQpcSphOffset] = static_cast<uint8_t>(((f.FN & FnMask) << FnShift) | ((f.QPC & QpcMask) << QpcShift) |
                                                   (unsigned(f.hasSPH) << SphBit));
        dst[DbcOffset] = f.DBC;
        dst[FmtOffset] = static_cast<uint8_t>((EohFormQuadlet1 << EohFormShift) | (f.FMT & FmtMask));
        quarnix::big_endian::Store24(dst + FdfOffset, f.FDF & FdfMask);
        return dst + HeaderSize;
    }

    // Reads HeaderSize bytes at src into f; returns the address behind the header.
    static const uint8_t* ExtractHeaderFields(const uint8_t* src, HeaderFields& f)
    {
        const uint8_t b2 = src[FnQpcSphOffset];
        f.SID = src[SidOffset] & SidMask;
        f.DBS = src[DbsOffset];
        f.FN = (b2 >> FnShift) & FnMask;
        f.QPC = (b2 >> QpcShift) & QpcMask;
        f.hasSPH = ((b2 >> SphBit) & 1u) != 0;
        f.DBC = src[DbcOffset];
        f.FMT = src[FmtOffset] & FmtMask;
        f.FDF = quarnix::big_endian::Load24(src + FdfOffset);
        return src + HeaderSize;
    }
};

// IEC 61883-4 source packet: a 4-byte source packet header (a 32-bit big-endian time value)
// followed by one 188-byte transport stream packet. With data blocks of 6 quadlets (24 bytes)
// and FN_EightDataBlocks a source packet spans exactly 8 data blocks, and the data block counter
// advances by 8 per source packet, modulo 256.
struct IEC61883_SourcePacket {
    static constexpr size_t HeaderSize = 4;
    static constexpr size_t TSPacketSize = 188;
    static constexpr size_t Size = HeaderSize + TSPacketSize; // 192
    static constexpr uint8_t DBS_MPEG2_TS = 6; // quadlets per data block
    static constexpr size_t DataBlockSize = 4 * DBS_MPEG2_TS; // 24 bytes
    static constexpr uint8_t DataBlocksPerSourcePacket = 8;

    static_assert(DataBlockSize * DataBlocksPerSourcePacket == Size);

    // Writes the source packet header at dst; returns the address of the TS packet behind it.
    static uint8_t* InitHeader(uint8_t* dst, uint32_t timeValue)
    {
        quarnix::big_endian::Store32(dst, timeValue);
        return dst + HeaderSize;
    }

    // The time value of the source packet header at src.
    static uint32_t HeaderTimeValue(const uint8_t* src) { return quarnix::big_endian::Load32(src); }
};
