/*
 * Checks the Ethernet header code against literal wire bytes: how MAC addresses are classified and
 * compared, how the 14-byte untagged and 18-byte 802.1Q-tagged headers are packed and unpacked,
 * and how the tag control field splits into priority, drop-eligible bit and VLAN ID. Table rows
 * run through a shared loop, and SCOPED_TRACE puts the row's name into a failure message. The
 * expected bytes are spelled out instead of computed, so a mistake made the same way in packing
 * and unpacking still shows.
 */
#include "libqxspec/net/qnet_ethernet.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

constexpr QNET_EthernetMacAddress cDest = {{0x91, 0xE0, 0xF0, 0x00, 0xFE, 0x01}};
constexpr QNET_EthernetMacAddress cSrc = {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}};

struct MacCase {
    const char* name;
    QNET_EthernetMacAddress mac;
    bool group;
    bool broadcast;
};

// The group flag follows the lowest bit of the first byte: 0x91 has it set, 0x02 does not. The row
// ending in 0xFE catches a broadcast check that stops before the last byte.
constexpr MacCase cMacCases[] = {
    {"all zero", {{0, 0, 0, 0, 0, 0}}, false, false},
    {"individual", {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}}, false, false},
    {"locally administered individual", {{0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}, false, false},
    {"multicast", {{0x91, 0xE0, 0xF0, 0x00, 0xFE, 0x01}}, true, false},
    {"group bit only", {{0x01, 0, 0, 0, 0, 0}}, true, false},
    {"broadcast but last byte", {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}}, true, false},
    {"broadcast", {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}, true, true},
};

TEST(EthernetMacAddress, GroupAndBroadcast)
{
    for (const MacCase& c : cMacCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.mac.IsGroupAddress(), c.group);
        EXPECT_EQ(c.mac.IsBroadcastAddress(), c.broadcast);
        // Comparison with the constant has to agree with IsBroadcastAddress for each row, not just
        // for the broadcast one.
        EXPECT_EQ(c.mac == QNET_BroadcastMacAddress, c.broadcast);
    }
    // Fails at compile time if the constant or the method stops being usable in constant
    // expressions.
    static_assert(QNET_BroadcastMacAddress.IsBroadcastAddress());
}

TEST(EthernetMacAddress, ComparesBytewise)
{
    for (unsigned i = 0; i < QNET_EthernetMacAddress::Size; ++i) {
        SCOPED_TRACE(i);
        QNET_EthernetMacAddress other = cSrc;
        EXPECT_TRUE(other == cSrc);
        // Flipping one bit of byte i exposes a comparison that skips that byte. The copy is made
        // afresh on each pass, so exactly one byte differs.
        other.mac[i] ^= 0x80;
        EXPECT_FALSE(other == cSrc);
    }
}

struct HeaderCase {
    const char* name;
    bool tagged;
    uint16_t tci;
    uint16_t etherType;
    // The complete expected header; its size, 14 or 18, also serves as the expected length
    // written.
    std::vector<uint8_t> wire;
};

// Tagged rows carry four more bytes between the source address and the EtherType. TCI 0x2005 has 1
// in its top three bits, a clear bit 12 and 5 in the low twelve, and appears as 20 05 after 81 00.
const HeaderCase cHeaderCases[] = {
    {"untagged AVTP",
     false,
     0,
     QNET_EtherTypeAvtp,
     {0x91, 0xE0, 0xF0, 0x00, 0xFE, 0x01, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x22, 0xF0}},
    {"untagged IPv4",
     false,
     0,
     0x0800,
     {0x91, 0xE0, 0xF0, 0x00, 0xFE, 0x01, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x08, 0x00}},
    {"tagged AVTP, priority 1 VLAN 5",
     true,
     0x2005,
     QNET_EtherTypeAvtp,
     {0x91, 0xE0, 0xF0, 0x00, 0xFE, 0x01, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x81, 0x00, 0x20, 0x05, 0x22, 0xF0}},
    {"tagged, all TCI bits",
     true,
     0xFFFF,
     QNET_EtherTypeAvtp,
     {0x91, 0xE0, 0xF0, 0x00, 0xFE, 0x01, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x81, 0x00, 0xFF, 0xFF, 0x22, 0xF0}},
};

TEST(EthernetHeader, PacksByteExactAndUnpacksBack)
{
    for (const HeaderCase& c : cHeaderCases) {
        SCOPED_TRACE(c.name);
        std::array<uint8_t, 32> buf;
        // The fill value marks untouched bytes, so the check after the header can tell whether
        // packing ran too far.
        buf.fill(0xCC);
        uint8_t* end;
        if (c.tagged) {
            // The tpid is left unset on purpose: the 81 00 in the expected bytes has to come from
            // the field's default.
            QNET_EthernetHeader802_1q h;
            h.destMac = cDest;
            h.srcMac = cSrc;
            h.tci = c.tci;
            h.etherType = c.etherType;
            end = QNET_EthernetHeader802_1q::InitHeader(buf.data(), h);

            QNET_EthernetHeader802_1q back;
            EXPECT_EQ(QNET_EthernetHeader802_1q::ExtractHeaderFields(buf.data(), back), buf.data() + 18);
            EXPECT_EQ(back.destMac, cDest);
            EXPECT_EQ(back.srcMac, cSrc);
            EXPECT_EQ(back.tpid, 0x8100);
            EXPECT_EQ(back.tci, c.tci);
            EXPECT_EQ(back.etherType, c.etherType);
        } else {
            QNET_EthernetHeader h;
            h.destMac = cDest;
            h.srcMac = cSrc;
            h.etherType = c.etherType;
            end = QNET_EthernetHeader::InitHeader(buf.data(), h);

            QNET_EthernetHeader back;
            EXPECT_EQ(QNET_EthernetHeader::ExtractHeaderFields(buf.data(), back), buf.data() + 14);
            EXPECT_EQ(back.destMac, cDest);
            EXPECT_EQ(back.srcMac, cSrc);
            EXPECT_EQ(back.etherType, c.etherType);
        }
        // This has to stop the test on failure, because the next two checks rely on the end
        // pointer being right.
        ASSERT_EQ(static_cast<size_t>(end - buf.data()), c.wire.size());
        EXPECT_EQ(std::vector<uint8_t>(buf.data(), end), c.wire);
        EXPECT_EQ(buf[c.wire.size()], 0xCC) << "wrote past the header";
    }
}

TEST(EthernetHeader, TaggedHeaderWritesTpidAsPassed)
{
    QNET_EthernetHeader802_1q h;
    // A value other than the default shows that the field is what gets written. It lands at bytes
    // 12 and 13, right after the two 6-byte addresses.
    h.tpid = 0x88A8;
    uint8_t buf[18];
    QNET_EthernetHeader802_1q::InitHeader(buf, h);
    EXPECT_EQ(buf[12], 0x88);
    EXPECT_EQ(buf[13], 0xA8);
}

TEST(EthernetHeader, EveryTciRoundTripsAndSplits)
{
    uint8_t buf[18];
    QNET_EthernetHeader802_1q h;
    QNET_EthernetHeader802_1q back;
    // The counter is wider than the field because a uint16_t would wrap from 0xFFFF to 0 and the
    // loop would not end.
    for (uint32_t tci = 0; tci <= 0xFFFF; ++tci) {
        h.tci = static_cast<uint16_t>(tci);
        QNET_EthernetHeader802_1q::InitHeader(buf, h);
        QNET_EthernetHeader802_1q::ExtractHeaderFields(buf, back);
        ASSERT_EQ(back.tci, tci);
        // Puts the three parts back at bits 15-13, 12 and 11-0. For 0xFFFF that is 0xE000 | 0x1000
        // | 0x0FFF; a lost bit would make the result differ.
        const uint16_t rebuilt = static_cast<uint16_t>((QNET_EthernetHeader802_1q::Priority(back.tci) << 13) |
                                                       (QNET_EthernetHeader802_1q::DropEligible(back.tci) << 12) |
                                                       QNET_EthernetHeader802_1q::VlanId(back.tci));
        ASSERT_EQ(rebuilt, tci);
    }
}

TEST(EthernetHeader, TciFields)
{
    EXPECT_EQ(QNET_EthernetHeader802_1q::Priority(0x2005), 1);
    EXPECT_FALSE(QNET_EthernetHeader802_1q::DropEligible(0x2005));
    EXPECT_EQ(QNET_EthernetHeader802_1q::VlanId(0x2005), 5);
    EXPECT_EQ(QNET_EthernetHeader802_1q::Priority(0xF000), 7);
    EXPECT_TRUE(QNET_EthernetHeader802_1q::DropEligible(0x1000));
    // Bit 12 is set as well, so the VLAN ID matches the reserved value only if that bit is masked
    // off.
    EXPECT_EQ(QNET_EthernetHeader802_1q::VlanId(0x1FFF), QNET_EthernetHeader802_1q::VlanIdReserved);
}

TEST(EthernetHeader, SizesOfTheHeaderForms)
{
    EXPECT_EQ(QNET_EthernetHeaderSize(EthernetHeaderType::IEEE_802_3), 14u);
    EXPECT_EQ(QNET_EthernetHeaderSize(EthernetHeaderType::IEEE_802_1q), 18u);
    EXPECT_EQ(QNET_EthernetHeaderSize(EthernetHeaderType::Undefined), 0u);
    // A value that is neither of the two header forms has to yield 0, not a size.
    EXPECT_EQ(QNET_EthernetHeaderSize(static_cast<EthernetHeaderType>(3)), 0u);
    // Pins the numeric values, so reordering the enumerators breaks the test.
    EXPECT_EQ(static_cast<int>(EthernetHeaderType::IEEE_802_3), 1);
    EXPECT_EQ(static_cast<int>(EthernetHeaderType::IEEE_802_1q), 2);
}

} // namespace
