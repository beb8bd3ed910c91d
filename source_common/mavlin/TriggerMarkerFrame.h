// The Ethernet frame that stands for an external trigger event in a capture file: the capture
// writer builds it from the device's event data, the replay reader recognises it and does not
// send it. 28 bytes, multi-byte fields big-endian unless noted:
//   offset  0  6 bytes  destination address, all zero
//   offset  6  6 bytes  source address, all ones
//   offset 12  2 bytes  length field: the 14 bytes that follow
//   offset 14  4 bytes  Magic
//   offset 18  8 bytes  event number, unchanged from the device (little-endian)
//   offset 26  1 byte   event source
//   offset 27  1 byte   event type
#pragma once

#include <cstddef>
#include <cstdint>

#include "inc/tellura_defs.h"
#include "libqxspec/net/qnet_ethernet.h"
#include "libqxtb/QXBufferReference.h"

struct TriggerMarkerFrame {
    static constexpr uint32_t Magic = 0x1234C000u;
    static constexpr size_t MagicOffset = QNET_EthernetHeader::HeaderSize;
    static constexpr size_t EventOffset = MagicOffset + sizeof(Magic);
    static constexpr size_t Size = EventOffset + sizeof(ZMTRawExternalTriggerData);
    static_assert(Size == 28);

    // Builds the frame from the payload of an external trigger frame, sizeof(ZMTRawExternalTriggerData)
    // bytes as the device delivered them.
    static void Build(const uint8_t* eventData, uint8_t (&frame)[Size]);

    // True for a marker: the addresses and the length field are checked, which is how a reader
    // has always told markers apart; a packet shorter than an Ethernet header is never one.
    static bool IsMarker(quarnix::QXConstBufferReference packet);
};
