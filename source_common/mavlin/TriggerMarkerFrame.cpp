#include "mavlin/TriggerMarkerFrame.h"

#include <cstring>

#include "libqxspec/qx_byteorder.h"

namespace {

constexpr QNET_EthernetMacAddress cMarkerDestination = {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}};
constexpr QNET_EthernetMacAddress cMarkerSource = QNET_BroadcastMacAddress;
// The length field in place of an EtherType: the bytes behind the Ethernet header.
constexpr uint16_t cMarkerLengthField = TriggerMarkerFrame::Size - QNET_EthernetHeader::HeaderSize;

} // namespace

void TriggerMarkerFrame::Build(const uint8_t* eventData, uint8_t (&frame)[Size])
{
    QNET_EthernetHeader header;
    header.destMac = cMarkerDestination;
    header.srcMac = cMarkerSource;
    header.etherType = cMarkerLengthField;
    QNET_EthernetHeader::InitHeader(frame, header);
    quarnix::big_endian::Store32(frame + MagicOffset, Magic);
    // Event number, source and type in the device's own layout and byte order.
    std::memcpy(frame + EventOffset, eventData, sizeof(ZMTRawExternalTriggerData));
}

bool TriggerMarkerFrame::IsMarker(quarnix::QXConstBufferReference packet)
{
    if (packet.Ptr() == nullptr || packet.ByteCount() < QNET_EthernetHeader::HeaderSize) {
        return false;
    }
    QNET_EthernetHeader header;
    QNET_EthernetHeader::ExtractHeaderFields(packet.Ptr(), header);
    return header.destMac == cMarkerDestination && header.srcMac == cMarkerSource &&
           header.etherType == cMarkerLengthField;
}
