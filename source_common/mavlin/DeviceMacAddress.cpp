/*
 * Queries the device's address property into a local buffer and copies it to the caller only once
 * both the status and the returned length have passed their checks.
 */
#include "mavlin/DeviceMacAddress.h"

#include "inc/TelluraDevice.h"
#include "libqxtb/QXLogging.h"

using namespace quarnix;

QXSTATUS ReadDeviceMacAddress(TelluraDevice& device, QNET_EthernetMacAddress& macAddress)
{
    QNET_EthernetMacAddress read{};
    unsigned int returnedLength = 0;
    const QXSTATUS st =
        device.GetDevicePropertyBinary(ZMT_PROPERTY_MAC_ADDRESS, read.mac, sizeof(read.mac), returnedLength);
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(logger::Global, QXERROR, "GetDevicePropertyBinary failed, st={}", qxfmt::AsStatus(st));
        return st;
    }
    // A success status alone does not prove a full address: a 4-byte answer would leave the last
    // two bytes zero.
    if (returnedLength != sizeof(read.mac)) {
        QXLOG_FN(logger::Global, QXERROR, "MAC address length mismatch, got {}, exp {}", returnedLength,
                 static_cast<unsigned int>(sizeof(read.mac)));
        return QXSTATUS_LENGTH_MISMATCH;
    }
    macAddress = read;
    return QXSTATUS_SUCCESS;
}
