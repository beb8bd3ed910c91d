#include "mavlin/CommandSupport.h"

#include <string>

#include "libqxos/QXOsUtilities.h"
#include "libqxtb/Network/QXEthernetMacAddress.h"
#include "mavlin/DeviceSelection.h"
#include "mavlin/logging.h"

using quarnix::logger::Cons;

namespace {

constexpr uint32_t cMaxUniqueId = 0xFFFF;
// The program's place when installed by the Debian package.
constexpr const char* cPackagedProgram = "/usr/bin/mavlin";

// The program's own path, for the hint that names it; "mavlin" when it cannot be read.
std::string ExecutablePath()
{
    std::string path;
    return quarnix::QXOsGetExecutablePath(path) && !path.empty() ? path : std::string("mavlin");
}

const T_UNICHAR* FriendlyNameOption()
{
    return gCmdLine.mFriendlyName.empty() ? nullptr : gCmdLine.mFriendlyName.c_str();
}

QXSTATUS ReportOpenFailure(QXSTATUS st)
{
    if (st != QXSTATUS_SUCCESS) {
        QXLOG(Cons, QXERROR, "Open device failed, st={}.", qxfmt::AsStatus(st));
    }
    // Raw frames need a capability that an ordinary user does not have; say which one and how
    // to grant it, as the usual capture tools do.
    if (st == QXSTATUS_NOT_ALLOWED || st == QXSTATUS_LINUX_EPERM || st == QXSTATUS_LINUX_EACCES) {
        QXLOG(Cons, QXERROR,
              "Sending and receiving raw frames needs the capability CAP_NET_RAW: run as root, or grant it with "
              "'setcap cap_net_raw,cap_net_admin+ep {}'.",
              ExecutablePath());
        // Where the Debian package put the program, the package's own way is the simpler one.
        if (ExecutablePath() == cPackagedProgram) {
            QXLOG(Cons, QXERROR,
                  "The package grants it to the members of the group mavlin: 'sudo dpkg-reconfigure mavlin', then "
                  "'sudo adduser <user> mavlin' and a new login.");
        }
    }
    return st;
}

} // namespace

QXSTATUS CheckArgumentsGiven()
{
    if (gCmdLine.mArgs.empty()) {
        QXLOG(Cons, QXERROR, "Missing arguments.");
        PrintUsageHint();
        return QXSTATUS_INVALID_PARAMETER;
    }
    return QXSTATUS_SUCCESS;
}

QXSTATUS ParseMacAddressOption(QNET_EthernetMacAddress& address)
{
    if (gCmdLine.mMacAddress.empty()) {
        address = QNET_BroadcastMacAddress;
        return QXSTATUS_SUCCESS;
    }
    quarnix::QXEthernetMacAddress parsed;
    parsed.SetMacAddress(QNET_EthernetMacAddress{});
    const QXSTATUS st = parsed.InitFromString(gCmdLine.mMacAddress.c_str());
    if (st != QXSTATUS_SUCCESS) {
        QXLOG(Cons, QXERROR, "InitFromString('{}') failed, st={}.", gCmdLine.mMacAddress, qxfmt::AsStatus(st));
        return st;
    }
    address = parsed.MacAddress();
    return QXSTATUS_SUCCESS;
}

QXSTATUS CheckUniqueIdOption()
{
    if (gCmdLine.mUniqueId > cMaxUniqueId) {
        QXLOG(Cons, QXERROR, "unique ID {:#X} exceeds max. 0xFFFF.", gCmdLine.mUniqueId);
        return QXSTATUS_INVALID_PARAMETER;
    }
    return QXSTATUS_SUCCESS;
}

QXSTATUS CheckFramePoolOption()
{
    // Without a frame a capture would drop everything and a replay would wait forever.
    if (gCmdLine.mFrameCount == 0) {
        QXLOG(Cons, QXERROR, "Invalid value 0 for option -fbs: the frame pool needs at least one frame.");
        PrintUsageHint();
        return QXSTATUS_INVALID_PARAMETER;
    }
    return QXSTATUS_SUCCESS;
}

QXSTATUS OpenTxDeviceOfOptions(TelluraDevice& device, quarnix::QXUnicodeString& deviceName, ZMTRawHeaderType headerType)
{
    return ReportOpenFailure(OpenRawTxDevice(device, FriendlyNameOption(), deviceName, headerType));
}

QXSTATUS OpenRxDeviceOfOptions(TelluraDevice& device, quarnix::QXUnicodeString& deviceName, ZMTRawHeaderType headerType)
{
    return ReportOpenFailure(OpenRawRxDevice(device, FriendlyNameOption(), deviceName, headerType));
}
