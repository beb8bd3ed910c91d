// The device's own MAC address, as the AVTP sink sends from it and the AVTP source expects
// frames addressed to it.
#pragma once

#include "libqxrt/qxstatus_codes.h"
#include "libqxspec/net/qnet_ethernet.h"

class TelluraDevice;

// Reads the address property; an answer of any other length than 6 bytes is refused with
// QXSTATUS_LENGTH_MISMATCH. macAddress is only written on success.
QXSTATUS ReadDeviceMacAddress(TelluraDevice& device, QNET_EthernetMacAddress& macAddress);
