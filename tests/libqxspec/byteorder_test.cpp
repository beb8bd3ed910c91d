/*
 * Writes known values through the big-endian and little-endian store functions, compares the
 * buffer byte by byte with hand-written layouts, and loads the values back. Small wrappers choose
 * the function by width in bytes, so one table can drive both orders. Checking the bytes as well
 * as the round trip matters, because a store and a load that share the same wrong order would
 * still agree with each other.
 */
#include "libqxspec/qx_byteorder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

using namespace quarnix;

struct Case {
    const char* name;
    unsigned width; // bytes
    uint64_t value;
    // Both layouts start at index 0 and only the first width entries are compared; the remaining
    // ones are zero filler.
    std::array<uint8_t, 8> big;
    std::array<uint8_t, 8> little;
};

// The little-endian layout is empty for the 24-bit cases because the test skips it. The high-bit
// values catch sign extension: 0x80000000 widened as a signed number would load as
// 0xFFFFFFFF80000000.
constexpr Case cCases[] = {
    {"16 zero", 2, 0x0000, {0x00, 0x00}, {0x00, 0x00}},
    {"16 EtherType AVTP", 2, 0x22F0, {0x22, 0xF0}, {0xF0, 0x22}},
    {"16 all ones", 2, 0xFFFF, {0xFF, 0xFF}, {0xFF, 0xFF}},
    {"24 FDF", 3, 0x123456, {0x12, 0x34, 0x56}, {}},
    {"24 top byte", 3, 0xFF0000, {0xFF, 0x00, 0x00}, {}},
    {"32 pattern", 4, 0x01020304, {0x01, 0x02, 0x03, 0x04}, {0x04, 0x03, 0x02, 0x01}},
    {"32 pcap-ng magic", 4, 0x1A2B3C4D, {0x1A, 0x2B, 0x3C, 0x4D}, {0x4D, 0x3C, 0x2B, 0x1A}},
    {"32 high bit", 4, 0x80000000, {0x80, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x80}},
    {"64 pattern", 8, 0x0102030405060708, {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}},
    {"64 high bit", 8, 0x8000000000000001, {0x80, 0, 0, 0, 0, 0, 0, 0x01}, {0x01, 0, 0, 0, 0, 0, 0, 0x80}},
};

uint64_t LoadBig(unsigned width, const uint8_t* p)
{
    switch (width) {
    case 2:
        return big_endian::Load16(p);
    case 3:
        return big_endian::Load24(p);
    case 4:
        return big_endian::Load32(p);
    default:
        return big_endian::Load64(p);
    }
}

// The casts drop upper bits, which loses nothing for the table since each value fits its width.
void StoreBig(unsigned width, uint8_t* p, uint64_t v)
{
    switch (width) {
    case 2:
        big_endian::Store16(p, static_cast<uint16_t>(v));
        break;
    case 3:
        big_endian::Store24(p, static_cast<uint32_t>(v));
        break;
    case 4:
        big_endian::Store32(p, static_cast<uint32_t>(v));
        break;
    default:
        big_endian::Store64(p, v);
        break;
    }
}

// Has no branch for width 3, which would fall into the default and read 8 bytes. Callers must
// leave 24-bit cases out.
uint64_t LoadLittle(unsigned width, const uint8_t* p)
{
    switch (width) {
    case 2:
        return little_endian::Load16(p);
    case 4:
        return little_endian::Load32(p);
    default:
        return little_endian::Load64(p);
    }
}

void StoreLittle(unsigned width, uint8_t* p, uint64_t v)
{
    switch (width) {
    case 2:
        little_endian::Store16(p, static_cast<uint16_t>(v));
        break;
    case 4:
        little_endian::Store32(p, static_cast<uint32_t>(v));
        break;
    default:
        little_endian::Store64(p, v);
        break;
    }
}

// Every case at every misalignment within a buffer whose neighbouring bytes must stay untouched.
TEST(ByteOrder, NamedCasesAtEveryOffset)
{
    for (const Case& c : cCases) {
        for (unsigned offset = 0; offset < 8; ++offset) {
            SCOPED_TRACE(::testing::Message() << c.name << " at offset " << offset);
            // The furthest field starts at 7 and is 8 bytes wide, ending before index 15, so at
            // least 5 filler bytes always follow it.
            std::array<uint8_t, 20> buf;
            buf.fill(0xA5);
            StoreBig(c.width, buf.data() + offset, c.value);
            for (unsigned i = 0; i < buf.size(); ++i) {
                const bool inside = i >= offset && i < offset + c.width;
                // The index is computed only for bytes inside the field; before it, the unsigned
                // subtraction would wrap to a huge number.
                EXPECT_EQ(buf[i], inside ? c.big[i - offset] : 0xA5) << "byte " << i;
            }
            EXPECT_EQ(LoadBig(c.width, buf.data() + offset), c.value);

            if (c.width == 3) {
                continue; // 24-bit values only exist in big-endian headers
            }
            // Refilling with a different pattern wipes the big-endian result, so leftovers cannot
            // pass for a little-endian store.
            buf.fill(0x5A);
            StoreLittle(c.width, buf.data() + offset, c.value);
            for (unsigned i = 0; i < buf.size(); ++i) {
                const bool inside = i >= offset && i < offset + c.width;
                EXPECT_EQ(buf[i], inside ? c.little[i - offset] : 0x5A) << "byte " << i;
            }
            EXPECT_EQ(LoadLittle(c.width, buf.data() + offset), c.value);
        }
    }
}

TEST(ByteOrder, Store24IgnoresTheTopByte)
{
    uint8_t buf[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // The value needs 32 bits; its top 0xFF must vanish, and the fourth buffer byte must keep its
    // 0xEE.
    big_endian::Store24(buf, 0xFF123456u);
    EXPECT_EQ(buf[0], 0x12);
    EXPECT_EQ(buf[1], 0x34);
    EXPECT_EQ(buf[2], 0x56);
    EXPECT_EQ(buf[3], 0xEE);
}

TEST(ByteOrder, Every16BitValueRoundTripsInBothOrders)
{
    uint8_t buf[3];
    // The counter is wider than the values it covers: a 16-bit one would wrap from 0xFFFF to 0 and
    // the loop would never end.
    for (uint32_t v = 0; v <= 0xFFFF; ++v) {
        big_endian::Store16(buf + 1, static_cast<uint16_t>(v));
        ASSERT_EQ(buf[1], v >> 8) << v;
        ASSERT_EQ(buf[2], v & 0xFF) << v;
        ASSERT_EQ(big_endian::Load16(buf + 1), v);
        little_endian::Store16(buf + 1, static_cast<uint16_t>(v));
        ASSERT_EQ(buf[1], v & 0xFF) << v;
        ASSERT_EQ(buf[2], v >> 8) << v;
        ASSERT_EQ(little_endian::Load16(buf + 1), v);
    }
}

} // namespace
