/*
 * Checks the 24-byte AVTP stream header for IEC 61883 data and the 8-byte stream ID inside it. The
 * table rows start from one realistic frame: With changes its fields, Patched changes the matching
 * bytes of the expected output, and each row therefore shows which bytes a field affects. The same
 * rows serve for exact packing and for the round trip back to fields. Hand-written bytes then test
 * what packing does not produce here, such as reserved bits that are set.
 */
#include "libqxspec/avb/qavb_ieee1722.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace {

using Hdr = AVTP_IEC61883StreamHeader;

// Six different bytes, so a swapped or repeated byte is noticed.
constexpr QNET_EthernetMacAddress cMac = {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}};

TEST(AvtpStreamId, MacAddressThenUniqueIdBigEndian)
{
    AVTP_StreamID id{};
    id.InitStreamID(cMac, 0x1234);
    const std::array<uint8_t, 8> expected = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x12, 0x34};
    for (unsigned i = 0; i < 8; ++i) {
        EXPECT_EQ(id.bytes[i], expected[i]) << "byte " << i;
    }
    // Reads the number back out of the last two bytes, high byte first.
    EXPECT_EQ(id.UniqueID(), 0x1234);
}

TEST(AvtpStreamId, EveryUniqueIdRoundTrips)
{
    AVTP_StreamID id{};
    // A uint16_t counter could not exceed 0xFFFF, and the loop would run forever.
    for (uint32_t u = 0; u <= 0xFFFF; ++u) {
        id.InitStreamID(cMac, static_cast<uint16_t>(u));
        ASSERT_EQ(id.UniqueID(), u);
        ASSERT_EQ(id.bytes[6], u >> 8);
        ASSERT_EQ(id.bytes[7], u & 0xFF);
    }
}

// The fields the AVTP sink sends for a frame with the given number of source packets.
Hdr::HeaderFields SinkFields(uint8_t sequence, uint16_t sourcePackets)
{
    // Version, timestamp, gateway info and the remaining flags are not set here, and the expected
    // frame needs them to be zero. The test therefore also depends on the defaults of
    // HeaderFields.
    Hdr::HeaderFields f;
    f.streamID.InitStreamID(cMac, 0x0001);
    f.subtype = Hdr::SubtypeIEC61883;
    f.stream_id_valid = true;
    f.sequence_num = sequence;
    // 8 bytes of CIP header plus 192 per source packet: 7 packets give 1352 = 0x0548, 3 packets
    // give 584 = 0x0248.
    f.stream_data_length = static_cast<uint16_t>(8 + 192 * sourcePackets);
    f.channel = Hdr::AvtpNetworkChannel;
    return f;
}

// Works on its own copy, so each row starts from unchanged fields and differs only by what its
// lambda sets.
Hdr::HeaderFields With(Hdr::HeaderFields f, void (*change)(Hdr::HeaderFields&))
{
    change(f);
    return f;
}

// SinkFields(0, 7) on the wire.
const std::vector<uint8_t> cSinkFrame0 = {0x00, 0x80, 0x00, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x00, 0x01,
                                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x48, 0x5F, 0xA0};

struct BytePatch {
    size_t offset;
    uint8_t value;
};

// Overwrites bytes in a copy and leaves the shared base frame intact. The index is not checked, so
// each offset has to be below the vector's size, 24 for the base frame.
std::vector<uint8_t> Patched(std::vector<uint8_t> v, std::initializer_list<BytePatch> patches)
{
    for (const BytePatch& p : patches) {
        v[p.offset] = p.value;
    }
    return v;
}

struct PackCase {
    const char* name;
    Hdr::HeaderFields fields;
    std::vector<uint8_t> wire;
};

// Has to stay below cSinkFrame0, because both are built at run time in the order they are defined
// and the rows copy that vector. Byte 1 combines sv 0x80, version << 4, mr 0x08, gv 0x02 and tv
// 0x01. Version 7 with sv thus gives 0xF0, and version 0x09 is cut to 1 and gives 0x90. In byte 22
// the tag contributes 0x40, so channel 0xFF, cut to 0x3F, gives 0x7F.
const PackCase cPackCases[] = {
    {"sink frame, 7 packets, sequence 0", SinkFields(0, 7), cSinkFrame0},
    {"sink frame, 3 packets, sequence 255", SinkFields(255, 3),
     Patched(cSinkFrame0, {{2, 0xFF}, {20, 0x02}, {21, 0x48}})}, // 584
    {"sv clear", With(SinkFields(0, 7), [](Hdr::HeaderFields& f) { f.stream_id_valid = false; }),
     Patched(cSinkFrame0, {{1, 0x00}})},
    {"version 7", With(SinkFields(0, 7), [](Hdr::HeaderFields& f) { f.version = 7; }),
     Patched(cSinkFrame0, {{1, 0xF0}})},
    {"version cut to 3 bits", With(SinkFields(0, 7), [](Hdr::HeaderFields& f) { f.version = 0x09; }),
     Patched(cSinkFrame0, {{1, 0x90}})},
    {"mr", With(SinkFields(0, 7), [](Hdr::HeaderFields& f) { f.media_clock_restart = true; }),
     Patched(cSinkFrame0, {{1, 0x88}})},
    {"gv", With(SinkFields(0, 7), [](Hdr::HeaderFields& f) { f.gateway_info_valid = true; }),
     Patched(cSinkFrame0, {{1, 0x82}})},
    {"tv", With(SinkFields(0, 7), [](Hdr::HeaderFields& f) { f.avtp_timestamp_valid = true; }),
     Patched(cSinkFrame0, {{1, 0x81}})},
    {"tu", With(SinkFields(0, 7), [](Hdr::HeaderFields& f) { f.timestamp_uncertain = true; }),
     Patched(cSinkFrame0, {{3, 0x01}})},
    {"subtype", With(SinkFields(0, 7), [](Hdr::HeaderFields& f) { f.subtype = 0x7F; }),
     Patched(cSinkFrame0, {{0, 0x7F}})},
    {"channel 0", With(SinkFields(0, 7), [](Hdr::HeaderFields& f) { f.channel = 0; }),
     Patched(cSinkFrame0, {{22, 0x40}})},
    {"channel cut to 6 bits", With(SinkFields(0, 7), [](Hdr::HeaderFields& f) { f.channel = 0xFF; }),
     Patched(cSinkFrame0, {{22, 0x7F}})},
    {"timestamp and gateway info",
     With(SinkFields(0, 7),
          [](Hdr::HeaderFields& f) {
              // Different byte values in both words reveal a wrong byte order as well as swapped
              // fields.
              f.avtp_timestamp = 0x01020304;
              f.gateway_info = 0xA1B2C3D4;
          }),
     Patched(cSinkFrame0,
             {{12, 0x01}, {13, 0x02}, {14, 0x03}, {15, 0x04}, {16, 0xA1}, {17, 0xB2}, {18, 0xC3}, {19, 0xD4}})},
};

TEST(AvtpStreamHeader, PacksByteExact)
{
    for (const PackCase& c : cPackCases) {
        SCOPED_TRACE(c.name);
        std::array<uint8_t, 32> buf;
        buf.fill(0xCC);
        uint8_t* end = Hdr::InitHeader(buf.data(), c.fields);
        // Stops here on a mismatch, since the vector below is built from the returned pointer.
        ASSERT_EQ(end, buf.data() + Hdr::HeaderSize);
        EXPECT_EQ(std::vector<uint8_t>(buf.data(), end), c.wire);
        EXPECT_EQ(buf[Hdr::HeaderSize], 0xCC) << "wrote past the header";
    }
}

// Compares member by member and goes on after a mismatch, so one run lists each field that
// differs. A new member of HeaderFields has to be added here, or the round trip will not cover it.
void ExpectSameFields(const Hdr::HeaderFields& a, const Hdr::HeaderFields& b)
{
    EXPECT_EQ(a.streamID, b.streamID);
    EXPECT_EQ(a.avtp_timestamp, b.avtp_timestamp);
    EXPECT_EQ(a.gateway_info, b.gateway_info);
    EXPECT_EQ(a.stream_data_length, b.stream_data_length);
    EXPECT_EQ(a.subtype, b.subtype);
    EXPECT_EQ(a.version, b.version);
    EXPECT_EQ(a.sequence_num, b.sequence_num);
    EXPECT_EQ(a.channel, b.channel);
    EXPECT_EQ(a.stream_id_valid, b.stream_id_valid);
    EXPECT_EQ(a.media_clock_restart, b.media_clock_restart);
    EXPECT_EQ(a.gateway_info_valid, b.gateway_info_valid);
    EXPECT_EQ(a.avtp_timestamp_valid, b.avtp_timestamp_valid);
    EXPECT_EQ(a.timestamp_uncertain, b.timestamp_uncertain);
}

TEST(AvtpStreamHeader, RoundTripsEveryFieldInRange)
{
    for (const PackCase& c : cPackCases) {
        SCOPED_TRACE(c.name);
        Hdr::HeaderFields expected = c.fields;
        // Two rows pass values too wide for their field. What comes back is the cut value, version
        // 0x09 as 1 and channel 0xFF as 0x3F, so the expectation is cut the same way.
        expected.version &= 0x7;
        expected.channel &= 0x3F;
        uint8_t buf[Hdr::HeaderSize];
        Hdr::InitHeader(buf, c.fields);
        Hdr::HeaderFields back;
        EXPECT_EQ(Hdr::ExtractHeaderFields(buf, back), buf + Hdr::HeaderSize);
        ExpectSameFields(back, expected);
    }
}

TEST(AvtpStreamHeader, AllSequenceNumbersAcrossTheWrap)
{
    uint8_t buf[Hdr::HeaderSize];
    Hdr::HeaderFields back;
    uint8_t sequence = 0;
    // 300 frames go past the 256 values of the counter, so frame 256 has to carry 0 again.
    for (unsigned frame = 0; frame < 300; ++frame) {
        Hdr::InitHeader(buf, SinkFields(sequence++, 7));
        Hdr::ExtractHeaderFields(buf, back);
        ASSERT_EQ(buf[2], frame % 256);
        ASSERT_EQ(back.sequence_num, frame % 256);
    }
}

TEST(AvtpStreamHeader, UnpacksChannelFromLowSixBitsWhateverTheTag)
{
    uint8_t buf[Hdr::HeaderSize] = {};
    Hdr::HeaderFields back;
    for (unsigned b = 0; b < 256; ++b) {
        // The upper two bits hold the tag, which reading leaves out of the channel: 0xDF and 0x1F
        // both give channel 31.
        buf[22] = static_cast<uint8_t>(b);
        Hdr::ExtractHeaderFields(buf, back);
        ASSERT_EQ(back.channel, b & 0x3F) << b;
    }
}

TEST(AvtpStreamHeader, UnpacksFlagsAndIgnoresReservedBits)
{
    struct FlagCase {
        const char* name;
        uint8_t byte1;
        uint8_t byte3;
        bool sv, mr, gv, tv, tu;
        uint8_t version;
    };
    // Bit 2 of byte 1 and bits 7-1 of byte 3 are reserved, and setting them alone has to leave all
    // fields clear. The single-flag rows show that no flag is read from another's bit. Versions 1
    // and 4 mark the lowest and highest bit of the three-bit field at bits 6-4.
    constexpr FlagCase cases[] = {
        {"all clear", 0x00, 0x00, false, false, false, false, false, 0},
        {"only the reserved bits", 0x04, 0xFE, false, false, false, false, false, 0},
        {"all set", 0xFF, 0xFF, true, true, true, true, true, 7},
        {"sv", 0x80, 0x00, true, false, false, false, false, 0},
        {"version 1", 0x10, 0x00, false, false, false, false, false, 1},
        {"version 4", 0x40, 0x00, false, false, false, false, false, 4},
        {"mr", 0x08, 0x00, false, true, false, false, false, 0},
        {"gv", 0x02, 0x00, false, false, true, false, false, 0},
        {"tv", 0x01, 0x00, false, false, false, true, false, 0},
        {"tu", 0x00, 0x01, false, false, false, false, true, 0},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t buf[Hdr::HeaderSize] = {};
        buf[1] = c.byte1;
        buf[3] = c.byte3;
        Hdr::HeaderFields f;
        Hdr::ExtractHeaderFields(buf, f);
        EXPECT_EQ(f.stream_id_valid, c.sv);
        EXPECT_EQ(f.media_clock_restart, c.mr);
        EXPECT_EQ(f.gateway_info_valid, c.gv);
        EXPECT_EQ(f.avtp_timestamp_valid, c.tv);
        EXPECT_EQ(f.timestamp_uncertain, c.tu);
        EXPECT_EQ(f.version, c.version);
    }
}

} // namespace
