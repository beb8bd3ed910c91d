// Choosing and opening the one Tellura device a command works with: by its position in the
// library's enumeration (-d) or by its friendly name (-n).
#pragma once

#include "inc/TelluraDevice.h"
#include "inc/TelluraEnumerator.h"
#include "libqxrt/qxrt_unichar.h"
#include "libqxrt/qxstatus_codes.h"
#include "mavlin/CmdLine.h"

// Opens the device chosen on the command line for raw transmission. The index comes from
// gCmdLine.mDeviceIndex unless friendlyName (null or empty for none) names a device, which
// then wins. On success device holds the open handle until it is destroyed or reopened, and
// deviceName the name the commands print: "name(index)" with a friendly name, else "index".
// Every step reports its failure on the logger Cons. With headerType ZMTRawHeaderType_2 every
// frame is submitted behind its launch time.
[[nodiscard]] QXSTATUS OpenRawTxDevice(TelluraDevice& device, const T_UNICHAR* friendlyName,
                                       quarnix::QXUnicodeString& deviceName,
                                       ZMTRawHeaderType headerType = ZMTRawHeaderType_None);

// As OpenRawTxDevice, for raw reception with the given application header type.
[[nodiscard]] QXSTATUS OpenRawRxDevice(TelluraDevice& device, const T_UNICHAR* friendlyName,
                                       quarnix::QXUnicodeString& deviceName, ZMTRawHeaderType headerType);

// Searches devices 0 to deviceCount - 1 of the enumeration, in ascending order, for the first
// whose friendly name equals friendlyName exactly, and stores its index in deviceIndex.
// Devices that another program holds are skipped. QXSTATUS_NOT_FOUND when none matches.
[[nodiscard]] QXSTATUS LookupDeviceIndexForFriendlyName(const TelluraEnumerator& enumerator, unsigned int deviceCount,
                                                        const T_UNICHAR* friendlyName, unsigned int& deviceIndex);
