/*
 * Checks the 8-byte CIP header and the 4-byte source packet header used to carry MPEG-2 transport
 * stream packets over AVTP, then assembles a whole frame from them. SinkCip supplies a realistic
 * field set and With derives variants of a field set for the table rows. The InitHeader functions
 * return the position just past what they wrote, and the frame test chains these pointers from the
 * Ethernet header through the AVTP and CIP headers to seven source packets. Literal bytes pin the
 * layout, while loops sweep whole value ranges for byte 2 and the data block counter.
 */
#include "libqxspec/avb/qavb_iec61883.h"
#include "libqxspec/avb/qavb_ieee1722.h"
#include "libqxspec/net/qnet_ethernet.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

using Cip = IEC61883_CIP_Header;

// The fields the AVTP sink sends.
Cip::HeaderFields SinkCip(uint8_t dbc)
{
    Cip::HeaderFields f;
    f.SID = Cip::SID_AvtpNetwork;
    f.DBS = IEC61883_SourcePacket::DBS_MPEG2_TS;
    // A 192-byte source packet is cut into 8 data blocks of 24 bytes. That is 6 quadlets per
    // block, hence DBS 6, and FN holds the exponent 3, since 2^3 = 8. The division leaves no
    // remainder, so QPC, the padding count, is 0.
    f.FN = Cip::FN_EightDataBlocks;
    f.QPC = 0;
    f.hasSPH = true;
    f.DBC = dbc;
    f.FMT = Cip::FMT_MPEG2_TS;
    f.FDF = 0;
    return f;
}

// Takes the fields by value and returns the changed copy, so a table row can state its deviation
// inside the initialiser. A plain function pointer suffices as long as the lambdas capture
// nothing.
Cip::HeaderFields With(Cip::HeaderFields f, void (*change)(Cip::HeaderFields&))
{
    change(f);
    return f;
}

struct PackCase {
    const char* name;
    Cip::HeaderFields fields;
    std::array<uint8_t, 8> wire;
};

// Byte 2 holds FN in bits 7-6, QPC in bits 5-3 and SPH in bit 2, so the sink's values give 3 << 6
// | 1 << 2 = 0xC4. Byte 4 has its top bit set even when the fields are all zero, which turns FMT
// 0x20 into 0xA0. The "cut" rows pass values wider than the field and expect the excess bits to
// vanish without touching a neighbour: FMT 0xFFFF becomes 0x3F and is sent as 0xBF.
const PackCase cPackCases[] = {
    {"sink, DBC 0", SinkCip(0), {0x3F, 0x06, 0xC4, 0x00, 0xA0, 0x00, 0x00, 0x00}},
    {"sink, DBC 56", SinkCip(56), {0x3F, 0x06, 0xC4, 0x38, 0xA0, 0x00, 0x00, 0x00}},
    {"all zero", Cip::HeaderFields{}, {0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00}},
    {"SID cut to 6 bits",
     With(Cip::HeaderFields{}, [](Cip::HeaderFields& f) { f.SID = 0xFF; }),
     {0x3F, 0, 0, 0, 0x80, 0, 0, 0}},
    {"DBS 255", With(Cip::HeaderFields{}, [](Cip::HeaderFields& f) { f.DBS = 0xFF; }), {0, 0xFF, 0, 0, 0x80, 0, 0, 0}},
    {"FN 3 alone", With(Cip::HeaderFields{}, [](Cip::HeaderFields& f) { f.FN = 3; }), {0, 0, 0xC0, 0, 0x80, 0, 0, 0}},
    {"FN 2",
     With(Cip::HeaderFields{}, [](Cip::HeaderFields& f) { f.FN = Cip::FN_FourDataBlocks; }),
     {0, 0, 0x80, 0, 0x80, 0, 0, 0}},
    {"QPC 7 alone", With(Cip::HeaderFields{}, [](Cip::HeaderFields& f) { f.QPC = 7; }), {0, 0, 0x38, 0, 0x80, 0, 0, 0}},
    {"SPH alone",
     With(Cip::HeaderFields{}, [](Cip::HeaderFields& f) { f.hasSPH = true; }),
     {0, 0, 0x04, 0, 0x80, 0, 0, 0}},
    {"FN and QPC cut to width",
     With(Cip::HeaderFields{},
          [](Cip::HeaderFields& f) {
              f.FN = 0xFF;
              f.QPC = 0xFF;
          }),
     {0, 0, 0xF8, 0, 0x80, 0, 0, 0}},
    {"FMT cut to 6 bits",
     With(Cip::HeaderFields{}, [](Cip::HeaderFields& f) { f.FMT = 0xFFFF; }),
     {0, 0, 0, 0, 0xBF, 0, 0, 0}},
    {"FDF 24 bits",
     With(Cip::HeaderFields{}, [](Cip::HeaderFields& f) { f.FDF = 0x123456; }),
     {0, 0, 0, 0, 0x80, 0x12, 0x34, 0x56}},
    {"FDF cut to 24 bits",
     With(Cip::HeaderFields{}, [](Cip::HeaderFields& f) { f.FDF = 0xFFABCDEF; }),
     {0, 0, 0, 0, 0x80, 0xAB, 0xCD, 0xEF}},
};

TEST(CipHeader, PacksByteExactAndRoundTrips)
{
    for (const PackCase& c : cPackCases) {
        SCOPED_TRACE(c.name);
        std::array<uint8_t, 12> buf;
        // Four spare bytes with a known value follow the header, so a write past its end shows up.
        buf.fill(0xCC);
        ASSERT_EQ(Cip::InitHeader(buf.data(), c.fields), buf.data() + Cip::HeaderSize);
        for (unsigned i = 0; i < Cip::HeaderSize; ++i) {
            EXPECT_EQ(buf[i], c.wire[i]) << "byte " << i;
        }
        EXPECT_EQ(buf[Cip::HeaderSize], 0xCC) << "wrote past the header";

        Cip::HeaderFields back;
        ASSERT_EQ(Cip::ExtractHeaderFields(buf.data(), back), buf.data() + Cip::HeaderSize);
        // Fields narrower than their variable come back masked, for example SID 0xFF as 0x3F. DBS
        // and DBC fill a whole byte and need no mask.
        EXPECT_EQ(back.SID, c.fields.SID & 0x3F);
        EXPECT_EQ(back.DBS, c.fields.DBS);
        EXPECT_EQ(back.FN, c.fields.FN & 0x3);
        EXPECT_EQ(back.QPC, c.fields.QPC & 0x7);
        EXPECT_EQ(back.hasSPH, c.fields.hasSPH);
        EXPECT_EQ(back.DBC, c.fields.DBC);
        EXPECT_EQ(back.FMT, c.fields.FMT & 0x3F);
        EXPECT_EQ(back.FDF, c.fields.FDF & 0xFFFFFF);
    }
}

TEST(CipHeader, UnpacksReceivedBytes)
{
    // Written by hand because the packed rows above have the top two bits of byte 0 clear; only
    // foreign bytes can show that reading ignores them.
    const uint8_t wire[8] = {0xFF, 0x06, 0xC4, 0x10, 0xA0, 0x00, 0x00, 0x01};
    Cip::HeaderFields f;
    Cip::ExtractHeaderFields(wire, f);
    EXPECT_EQ(f.SID, 0x3F); // the EOH/form bits are not part of SID
    EXPECT_EQ(f.DBS, 6);
    EXPECT_EQ(f.FN, 3);
    EXPECT_EQ(f.QPC, 0);
    EXPECT_TRUE(f.hasSPH);
    EXPECT_EQ(f.DBC, 0x10);
    EXPECT_EQ(f.FMT, 0x20);
    EXPECT_EQ(f.FDF, 1u);
}

// Every value of byte 2 decodes into the fields it was built from; the reserved bits 1-0 are
// not read.
TEST(CipHeader, EveryFnQpcSphCombination)
{
    uint8_t wire[8] = {};
    Cip::HeaderFields f;
    for (unsigned fn = 0; fn < 4; ++fn) {
        for (unsigned qpc = 0; qpc < 8; ++qpc) {
            for (unsigned sph = 0; sph < 2; ++sph) {
                for (unsigned reserved = 0; reserved < 4; ++reserved) {
                    // For example, fn 3, qpc 0, sph 1 and reserved 2 give 0xC6.
                    wire[2] = static_cast<uint8_t>((fn << 6) | (qpc << 3) | (sph << 2) | reserved);
                    Cip::ExtractHeaderFields(wire, f);
                    ASSERT_EQ(f.FN, fn);
                    ASSERT_EQ(f.QPC, qpc);
                    ASSERT_EQ(f.hasSPH, sph == 1);
                    uint8_t repacked[8];
                    Cip::InitHeader(repacked, f);
                    // Packing writes the reserved bits as 0, so 0xC6 comes back as 0xC4.
                    ASSERT_EQ(repacked[2], wire[2] & 0xFC);
                }
            }
        }
    }
}

// A sender of 7 source packets per frame advances DBC by 56 per frame; after 64 frames (14 × 256
// blocks) the counter is back at 0. Then every DBC value is packed and read back.
TEST(CipHeader, DataBlockCounterAcrossTheWrap)
{
    constexpr unsigned cPacketsPerFrame = 7;
    uint8_t dbc = 0;
    uint8_t wire[8];
    Cip::HeaderFields back;
    for (unsigned frame = 0; frame < 64; ++frame) {
        Cip::InitHeader(wire, SinkCip(dbc));
        Cip::ExtractHeaderFields(wire, back);
        // The expected value is computed from the frame number without a running byte counter, so
        // it is independent of dbc. Frame 5 gives 5 × 56 = 280, which is 24 modulo 256.
        ASSERT_EQ(back.DBC, (frame * cPacketsPerFrame * IEC61883_SourcePacket::DataBlocksPerSourcePacket) % 256);
        // The sum is formed in a wider type and the cast reduces it modulo 256: 224 + 56 = 280
        // becomes 24.
        dbc = static_cast<uint8_t>(dbc + cPacketsPerFrame * IEC61883_SourcePacket::DataBlocksPerSourcePacket);
    }
    EXPECT_EQ(dbc, 0);
    // Steps of 56 reach only multiples of 8, so this sweep adds the remaining counter values.
    for (unsigned v = 0; v < 256; ++v) {
        Cip::InitHeader(wire, SinkCip(static_cast<uint8_t>(v)));
        Cip::ExtractHeaderFields(wire, back);
        ASSERT_EQ(wire[3], v);
        ASSERT_EQ(back.DBC, v);
    }
}

TEST(SourcePacket, SizesAndHeader)
{
    static_assert(IEC61883_SourcePacket::Size == 192);
    static_assert(IEC61883_SourcePacket::DataBlockSize == 24);
    uint8_t sp[IEC61883_SourcePacket::Size] = {};
    // Only the four header bytes are written; the returned pointer is where the transport stream
    // packet begins.
    EXPECT_EQ(IEC61883_SourcePacket::InitHeader(sp, 0xDEADBEEF), sp + 4);
    EXPECT_EQ(sp[0], 0xDE);
    EXPECT_EQ(sp[1], 0xAD);
    EXPECT_EQ(sp[2], 0xBE);
    EXPECT_EQ(sp[3], 0xEF);
    EXPECT_EQ(IEC61883_SourcePacket::HeaderTimeValue(sp), 0xDEADBEEFu);
}

// A whole frame as the AVTP sink builds it, with and without the VLAN tag.
TEST(AvtpFrame, SevenSourcePacketsWithAndWithoutTag)
{
    struct FrameCase {
        const char* name;
        EthernetHeaderType type;
        size_t frameSize;
    };
    // The untagged size is 14 Ethernet + 24 AVTP + 8 CIP + 7 × 192 = 1390 bytes; the VLAN tag adds
    // 4.
    constexpr FrameCase cases[] = {
        {"untagged", EthernetHeaderType::IEEE_802_3, 1390},
        {"tagged", EthernetHeaderType::IEEE_802_1q, 1394},
    };
    const QNET_EthernetMacAddress src = {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}};
    constexpr unsigned cPackets = 7;

    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer is longer than either frame, so p stays inside it while the headers are laid
        // down.
        std::vector<uint8_t> frame(1518, 0xCC);
        uint8_t* p = frame.data();
        if (c.type == EthernetHeaderType::IEEE_802_1q) {
            QNET_EthernetHeader802_1q eth;
            eth.destMac = QNET_BroadcastMacAddress;
            eth.srcMac = src;
            eth.tci = 0x2005;
            eth.etherType = QNET_EtherTypeAvtp;
            p = QNET_EthernetHeader802_1q::InitHeader(p, eth);
        } else {
            QNET_EthernetHeader eth;
            eth.destMac = QNET_BroadcastMacAddress;
            eth.srcMac = src;
            eth.etherType = QNET_EtherTypeAvtp;
            p = QNET_EthernetHeader::InitHeader(p, eth);
        }
        const size_t h = QNET_EthernetHeaderSize(c.type);
        // The byte checks below are offsets from h, so they mean nothing if the Ethernet header
        // has another length.
        ASSERT_EQ(static_cast<size_t>(p - frame.data()), h);

        AVTP_IEC61883StreamHeader::HeaderFields avtp;
        avtp.streamID.InitStreamID(src, 1);
        avtp.stream_id_valid = true;
        // Counts what follows the AVTP header: 8 + 7 × 192 = 1352. The 24 bytes of the AVTP header
        // itself are not included.
        avtp.stream_data_length = static_cast<uint16_t>(Cip::HeaderSize + cPackets * IEC61883_SourcePacket::Size);
        avtp.channel = AVTP_IEC61883StreamHeader::AvtpNetworkChannel;
        p = AVTP_IEC61883StreamHeader::InitHeader(p, avtp);
        p = Cip::InitHeader(p, SinkCip(0));
        for (unsigned i = 0; i < cPackets; ++i) {
            // The index stands in for the timestamp, which makes each source packet recognisable
            // by its position.
            p = IEC61883_SourcePacket::InitHeader(p, i);
            // Skips the payload, which keeps its fill value, because only the headers are checked.
            p += IEC61883_SourcePacket::TSPacketSize;
        }
        EXPECT_EQ(avtp.stream_data_length, 1352);
        EXPECT_EQ(static_cast<size_t>(p - frame.data()), c.frameSize);

        // The EtherType is the last two bytes of both header forms, so counting back from h works
        // with and without the tag.
        EXPECT_EQ(frame[h - 2], 0x22);
        EXPECT_EQ(frame[h - 1], 0xF0);
        EXPECT_EQ(frame[h + 0], 0x00);
        EXPECT_EQ(frame[h + 1], 0x80);
        // Byte 22 of the AVTP header joins a two-bit tag of 1 with the channel: 0x40 | 0x1F =
        // 0x5F. The CIP header begins two bytes further on, at h + 24.
        EXPECT_EQ(frame[h + 22], 0x5F);
        EXPECT_EQ(frame[h + 23], 0xA0);
        EXPECT_EQ(frame[h + 24], 0x3F);
        EXPECT_EQ(frame[h + 25], 0x06);
        EXPECT_EQ(frame[h + 26], 0xC4);
        EXPECT_EQ(frame[h + 28], 0xA0);
        // The last source packet header holds 6 and sits 192 bytes before the end.
        EXPECT_EQ(IEC61883_SourcePacket::HeaderTimeValue(frame.data() + c.frameSize - IEC61883_SourcePacket::Size), 6u);
    }
}

} // namespace
