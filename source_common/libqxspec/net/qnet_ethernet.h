// Ethernet II and IEEE 802.1Q tagged Ethernet headers (the frame check sequence is never part of a
// frame handled here).
//
// The structures hold field values in host form; InitHeader packs them into wire bytes and
// ExtractHeaderFields unpacks wire bytes into them. Multi-byte fields are big-endian on the wire.
// Neither function checks lengths: the caller makes sure that HeaderSize bytes are there.
#pragma once

#include "libqxspec/qx_byteorder.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// A MAC address in wire order: mac[0] is transmitted first, and its bit 0 is the
// individual/group bit. A plain value: copied by value, compared bytewise.
struct QNET_EthernetMacAddress {
    static constexpr size_t Size = 6;
    static constexpr uint8_t GroupBit = 0x01; // in mac[0]

    uint8_t mac[Size];

    // True for any group (multicast) address, the broadcast address included.
    constexpr bool IsGroupAddress() const { return (mac[0] & GroupBit) != 0; }

    // True only for FF:FF:FF:FF:FF:FF.
    constexpr bool IsBroadcastAddress() const
    {
        for (uint8_t b : mac) {
            if (b != 0xFF) {
                return false;
            }
        }
        return true;
    }

    friend constexpr bool operator==(const QNET_EthernetMacAddress&, const QNET_EthernetMacAddress&) = default;

    // Copies the address out of / into 6 wire bytes.
    static QNET_EthernetMacAddress Load(const uint8_t* src)
    {
        QNET_EthernetMacAddress a{};
        std::memcpy(a.mac, src, Size);
        return a;
    }
    void Store(uint8_t* dst) const { std::memcpy(dst, mac, Size); }
};
static_assert(sizeof(QNET_EthernetMacAddress) == QNET_EthernetMacAddress::Size);

inline constexpr QNET_EthernetMacAddress QNET_BroadcastMacAddress = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};

// EtherType values used by the program.
inline constexpr uint16_t QNET_EtherTypeAvtp = 0x22F0; // IEEE 1722 AVTP
inline constexpr uint16_t QNET_EtherTypeVlanTag = 0x8100; // IEEE 802.1Q tag (TPID)

// Ethernet II header, 14 bytes:
//   offset  0  6 bytes  destination MAC address
//   offset  6  6 bytes  source MAC address
//   offset 12  2 bytes  EtherType, big-endian
struct QNET_EthernetHeader {
    static constexpr size_t HeaderSize = 14;
    static constexpr size_t DestMacOffset = 0;
    static constexpr size_t SrcMacOffset = 6;
    static constexpr size_t EtherTypeOffset = 12;

    QNET_EthernetMacAddress destMac{};
    QNET_EthernetMacAddress srcMac{};
    uint16_t etherType = 0;

    // Writes HeaderSize bytes at dst; returns the address behind them.
    static uint8_t* InitHeader(uint8_t* dst, const QNET_EthernetHeader& fields)
    {
        fields.destMac.Store(dst + DestMacOffset);
        fields.srcMac.Store(dst + SrcMacOffset);
        quarnix::big_endian::Store16(dst + EtherTypeOffset, fields.etherType);
        return dst + HeaderSize;
    }

    // Reads HeaderSize bytes at src into fields; returns the address behind them.
    static const uint8_t* ExtractHeaderFields(const uint8_t* src, QNET_EthernetHeader& fields)
    {
        fields.destMac = QNET_EthernetMacAddress::Load(src + DestMacOffset);
        fields.srcMac = QNET_EthernetMacAddress::Load(src + SrcMacOffset);
        fields.etherType = quarnix::big_endian::Load16(src + EtherTypeOffset);
        return src + HeaderSize;
    }
};

// IEEE 802.1Q tagged Ethernet header, 18 bytes:
//   offset  0  6 bytes  destination MAC address
//   offset  6  6 bytes  source MAC address
//   offset 12  2 bytes  TPID, big-endian (0x8100)
//   offset 14  2 bytes  TCI, big-endian: bits 15-13 priority (PCP), bit 12 DEI, bits 11-0 VLAN ID
//   offset 16  2 bytes  EtherType of the payload, big-endian
struct QNET_EthernetHeader802_1q {
    static constexpr size_t HeaderSize = 18;
    static constexpr size_t DestMacOffset = 0;
    static constexpr size_t SrcMacOffset = 6;
    static constexpr size_t TpidOffset = 12;
    static constexpr size_t TciOffset = 14;
    static constexpr size_t EtherTypeOffset = 16;

    // TCI bit fields, bit 15 the most significant bit of the 16-bit value.
    static constexpr unsigned TciPriorityShift = 13; // bits 15-13
    static constexpr uint16_t TciPriorityMask = 0x7;
    static constexpr unsigned TciDeiShift = 12; // bit 12
    static constexpr uint16_t TciVlanIdMask = 0x0FFF; // bits 11-0
    static constexpr uint16_t VlanIdReserved = 0x0FFF;

    QNET_EthernetMacAddress destMac{};
    QNET_EthernetMacAddress srcMac{};
    uint16_t tpid = QNET_EtherTypeVlanTag;
    uint16_t tci = 0;
    uint16_t etherType = 0;

    static constexpr uint16_t VlanId(uint16_t tci) { return tci & TciVlanIdMask; }
    static constexpr uint8_t Priority(uint16_t tci)
    {
        return static_cast<uint8_t>((tci >> TciPriorityShift) & TciPriorityMask);
    }
    static constexpr bool DropEligible(uint16_t tci) { return ((tci >> TciDeiShift) & 1u) != 0; }

    // Writes HeaderSize bytes at dst (tpid and tci exactly as passed); returns the address
    // behind them.
    static uint8_t* InitHeader(uint8_t* dst, const QNET_EthernetHeader802_1q& fields)
    {
        fields.destMac.Store(dst + DestMacOffset);
        fields.srcMac.Store(dst + SrcMacOffset);
        quarnix::big_endian::Store16(dst + TpidOffset, fields.tpid);
        quarnix::big_endian::Store16(dst + TciOffset, fields.tci);
        quarnix::big_endian::Store16(dst + EtherTypeOffset, fields.etherType);
        return dst + HeaderSize;
    }

    // Reads HeaderSize bytes at src into fields; returns the address behind them.
    static const uint8_t* ExtractHeaderFields(const uint8_t* src, QNET_EthernetHeader802_1q& fields)
    {
        fields.destMac = QNET_EthernetMacAddress::Load(src + DestMacOffset);
        fields.srcMac = QNET_EthernetMacAddress::Load(src + SrcMacOffset);
        fields.tpid = quarnix::big_endian::Load16(src + TpidOffset);
        fields.tci = quarnix::big_endian::Load16(src + TciOffset);
        fields.etherType = quarnix::big_endian::Load16(src + EtherTypeOffset);
        return src + HeaderSize;
    }
};

// Longest payload of a frame, and the longest frame handled: a tagged header and that payload
// (the frame check sequence is never part of it).
inline constexpr uint32_t QNET_MaxEthernetPayloadSize = 1500;
inline constexpr uint32_t QNET_MaxEthernetFrameSize =
    QNET_EthernetHeader802_1q::HeaderSize + QNET_MaxEthernetPayloadSize;
static_assert(QNET_MaxEthernetFrameSize == 1518);

// The two header forms a sender can choose; log messages print the integer value.
enum class EthernetHeaderType : int32_t {
    Undefined = 0,
    IEEE_802_3 = 1, // QNET_EthernetHeader, 14 bytes
    IEEE_802_1q = 2, // QNET_EthernetHeader802_1q, 18 bytes
};

// Header size of a form in bytes; 0 for Undefined or any other value.
constexpr size_t QNET_EthernetHeaderSize(EthernetHeaderType type)
{
    switch (type) {
    case EthernetHeaderType::IEEE_802_3:
        return QNET_EthernetHeader::HeaderSize;
    case EthernetHeaderType::IEEE_802_1q:
        return QNET_EthernetHeader802_1q::HeaderSize;
    default:
        return 0;
    }
}
