// Steps the command procedures share, so that the commands check the same options with the
// same messages and end their transfers the same way. Every failure is reported on the logger
// Cons.
#pragma once

#include "inc/TelluraDevice.h"
#include "libqxos/QXOsUtilities.h"
#include "libqxrt/qxrt_unichar.h"
#include "libqxrt/qxstatus_codes.h"
#include "libqxspec/net/qnet_ethernet.h"
#include "mavlin/CmdLine.h"
#include "mavlin/StopRequest.h"

// QXSTATUS_INVALID_PARAMETER, with the usage hint, when the command line has no arguments.
[[nodiscard]] QXSTATUS CheckArgumentsGiven();

// The -m option as a MAC address; broadcast when the option was not given.
[[nodiscard]] QXSTATUS ParseMacAddressOption(QNET_EthernetMacAddress& address);

// The -u option must fit the 16 bits of the stream ID.
[[nodiscard]] QXSTATUS CheckUniqueIdOption();

// The -fbs option: QXSTATUS_INVALID_PARAMETER, with the usage hint, for a pool of no frames.
[[nodiscard]] QXSTATUS CheckFramePoolOption();

// Opens the device of the -d and -n options for raw transmission or reception; deviceName
// is the name the commands print.
[[nodiscard]] QXSTATUS OpenTxDeviceOfOptions(TelluraDevice& device, quarnix::QXUnicodeString& deviceName,
                                             ZMTRawHeaderType headerType = ZMTRawHeaderType_None);
[[nodiscard]] QXSTATUS OpenRxDeviceOfOptions(TelluraDevice& device, quarnix::QXUnicodeString& deviceName,
                                             ZMTRawHeaderType headerType);

// Calls poll once a second until it returns true (the transfer is complete) or a key press or
// a stop signal ends the transfer; a stop is checked before every call, and a stop signal cuts
// the second's wait short.
template <typename Poll>
void PollUntilDoneOrStopped(Poll poll)
{
    constexpr unsigned int cPollIntervalMs = 1000;
    for (;;) {
        if (StopOrKeyPressed()) {
            return;
        }
        if (poll()) {
            return;
        }
        SleepUnlessStopped(cPollIntervalMs);
    }
}
