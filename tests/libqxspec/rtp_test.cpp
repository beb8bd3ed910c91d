/*
 * Checks the 12-byte RTP header. The first two bytes are composed by free functions and split
 * again by methods of QNET_RtpHeader, and both are run through all their 256 values. InitHeader
 * and ExtractHeaderFields are then compared with literal bytes and taken across the sequence
 * number wrap.
 */
#include "libqxspec/net/qnet_rtp.h"

#include <gtest/gtest.h>

#include <array>
#include <bitset>
#include <cstdint>

namespace {

TEST(RtpHeader, ValuesTheSinkSends)
{
    // Version 2 sits in the top two bits, 2 << 6 = 0x80. Payload type 33 with a clear marker gives
    // 0x21.
    EXPECT_EQ(QNET_RTP_V_P_X_CC_Value(QNET_RtpVersion2, false, false, 0), 0x80);
    EXPECT_EQ(QNET_RTP_M_PT_Value(false, QNET_RtpPayloadTypeMP2T), 0x21);
}

TEST(RtpHeader, ComposedBytesPlaceEachField)
{
    EXPECT_EQ(QNET_RTP_V_P_X_CC_Value(3, false, false, 0), 0xC0);
    EXPECT_EQ(QNET_RTP_V_P_X_CC_Value(0, true, false, 0), 0x20);
    EXPECT_EQ(QNET_RTP_V_P_X_CC_Value(0, false, true, 0), 0x10);
    EXPECT_EQ(QNET_RTP_V_P_X_CC_Value(0, false, false, 15), 0x0F);
    // Adds up to 0x80 | 0x20 | 0x10 | 0x0F. An uncut 0x1F would go unnoticed in this sum only
    // because the X bit is already set.
    EXPECT_EQ(QNET_RTP_V_P_X_CC_Value(2, true, true, 0x1F), 0xBF); // CC cut to 4 bits
    // 6 is binary 110; its low two bits are 2, the same as version 2.
    EXPECT_EQ(QNET_RTP_V_P_X_CC_Value(6, false, false, 0), 0x80); // version cut to 2 bits
    EXPECT_EQ(QNET_RTP_M_PT_Value(true, 0), 0x80);
    EXPECT_EQ(QNET_RTP_M_PT_Value(true, 0xFF), 0xFF); // payload type cut to 7 bits
}

// The 256 combinations of byte 0's fields give the 256 byte values, each once, and split back.
TEST(RtpHeader, EveryByteZeroComposesAndSplits)
{
    std::bitset<256> seen;
    QNET_RtpHeader h;
    for (unsigned v = 0; v < 4; ++v) {
        for (unsigned p = 0; p < 2; ++p) {
            for (unsigned x = 0; x < 2; ++x) {
                for (unsigned cc = 0; cc < 16; ++cc) {
                    h.V_P_X_CC =
                        QNET_RTP_V_P_X_CC_Value(static_cast<uint8_t>(v), p != 0, x != 0, static_cast<uint8_t>(cc));
                    // A repeated value would mean that two field combinations share one byte and
                    // could not be told apart.
                    ASSERT_FALSE(seen.test(h.V_P_X_CC));
                    seen.set(h.V_P_X_CC);
                    ASSERT_EQ(h.Version(), v);
                    ASSERT_EQ(h.HasPadding(), p != 0);
                    ASSERT_EQ(h.HasExtension(), x != 0);
                    ASSERT_EQ(h.CsrcCount(), cc);
                }
            }
        }
    }
    // 4 × 2 × 2 × 16 = 256 combinations without a repeat have to fill the whole set.
    EXPECT_TRUE(seen.all());
}

TEST(RtpHeader, EveryByteOneComposesAndSplits)
{
    std::bitset<256> seen;
    QNET_RtpHeader h;
    for (unsigned m = 0; m < 2; ++m) {
        // Seven bits of payload type and one marker bit again make 2 × 128 = 256 different bytes.
        for (unsigned pt = 0; pt < 128; ++pt) {
            h.M_PT = QNET_RTP_M_PT_Value(m != 0, static_cast<uint8_t>(pt));
            ASSERT_FALSE(seen.test(h.M_PT));
            seen.set(h.M_PT);
            ASSERT_EQ(h.Marker(), m != 0);
            ASSERT_EQ(h.PayloadType(), pt);
        }
    }
    EXPECT_TRUE(seen.all());
}

struct PackCase {
    const char* name;
    QNET_RtpHeader fields;
    std::array<uint8_t, 12> wire;
};

// The initialisers depend on the member order: the two composed bytes, sequence number, timestamp,
// SSRC. The last row uses distinct bytes, so it shows big-endian order and the positions 2, 4 and
// 8 of the three numbers.
const PackCase cPackCases[] = {
    {"first datagram", {0x80, 0x21, 0, 0, 0}, {0x80, 0x21, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"second datagram", {0x80, 0x21, 1, 0, 0}, {0x80, 0x21, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"last before the wrap", {0x80, 0x21, 0xFFFF, 0, 0}, {0x80, 0x21, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"timestamp and SSRC",
     {0x90, 0xA1, 0x1234, 0x89ABCDEF, 0x01020304},
     {0x90, 0xA1, 0x12, 0x34, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x02, 0x03, 0x04}},
};

TEST(RtpHeader, PacksByteExactAndRoundTrips)
{
    for (const PackCase& c : cPackCases) {
        SCOPED_TRACE(c.name);
        // Four bytes more than the header, so the guard byte behind it lies inside the buffer.
        std::array<uint8_t, 16> buf;
        buf.fill(0xCC);
        ASSERT_EQ(QNET_RtpHeader::InitHeader(buf.data(), c.fields), buf.data() + QNET_RtpHeader::HeaderSize);
        for (unsigned i = 0; i < QNET_RtpHeader::HeaderSize; ++i) {
            EXPECT_EQ(buf[i], c.wire[i]) << "byte " << i;
        }
        EXPECT_EQ(buf[QNET_RtpHeader::HeaderSize], 0xCC) << "wrote past the header";

        QNET_RtpHeader back;
        ASSERT_EQ(QNET_RtpHeader::ExtractHeaderFields(buf.data(), back), buf.data() + QNET_RtpHeader::HeaderSize);
        EXPECT_EQ(back.V_P_X_CC, c.fields.V_P_X_CC);
        EXPECT_EQ(back.M_PT, c.fields.M_PT);
        EXPECT_EQ(back.sequenceNumber, c.fields.sequenceNumber);
        EXPECT_EQ(back.timestamp, c.fields.timestamp);
        EXPECT_EQ(back.SSRC, c.fields.SSRC);
    }
}

TEST(RtpHeader, EverySequenceNumberAcrossTheWrap)
{
    uint8_t buf[QNET_RtpHeader::HeaderSize];
    QNET_RtpHeader h;
    QNET_RtpHeader back;
    // The upper bound is included: the last pass, 65536, is cast to 0 and leaves the wrapped
    // number in buf for the checks after the loop.
    for (uint32_t n = 0; n <= 0x10000; ++n) {
        h.sequenceNumber = static_cast<uint16_t>(n);
        QNET_RtpHeader::InitHeader(buf, h);
        QNET_RtpHeader::ExtractHeaderFields(buf, back);
        ASSERT_EQ(back.sequenceNumber, n & 0xFFFF);
    }
    EXPECT_EQ(buf[2], 0x00); // 65536 wrapped to 0
    EXPECT_EQ(buf[3], 0x00);
}

} // namespace
