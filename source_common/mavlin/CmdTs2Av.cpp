// The ts2av command: sends a transport stream file through a device as a PCR-paced AVTP stream.
#include "inc/TelluraDevice.h"
#include "libqxspec/net/qnet_ethernet.h"
#include "mavlin/AvtpSink.h"
#include "mavlin/CmdLine.h"
#include "mavlin/CommandSupport.h"
#include "mavlin/Commands.h"
#include "mavlin/TSFileSource.h"
#include "mavlin/logging.h"

using quarnix::logger::Cons;

namespace {

// Read-ahead of the file source, in TS packets.
constexpr uint32_t cTs2AvNumberOfPackets = 10000;
constexpr uint32_t cMaxVlanTCI = 0xFFFF;
constexpr uint32_t cVlanIdMask = 0x0FFF;
constexpr uint32_t cVlanIdReserved = 0x0FFF;

QXSTATUS CheckStreamOptions()
{
    const QXSTATUS st = CheckUniqueIdOption();
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    if (gCmdLine.mVlanTCI > cMaxVlanTCI) {
        QXLOG(Cons, QXERROR, "VLAN TCI value {:#X} exceeds max. 0xFFFF.", gCmdLine.mVlanTCI);
        return QXSTATUS_INVALID_PARAMETER;
    }
    // Only the reserved VLAN ID is refused; priority and drop-eligible bits are the user's.
    if (gCmdLine.mVlanTCI != 0 && (gCmdLine.mVlanTCI & cVlanIdMask) == cVlanIdReserved) {
        QXLOG(Cons, QXERROR, "VLAN ID {:#X} in specified VLAN TCI value {:#X} exceeds max. 0xFFE.",
              gCmdLine.mVlanTCI & cVlanIdMask, gCmdLine.mVlanTCI);
        return QXSTATUS_INVALID_PARAMETER;
    }
    return QXSTATUS_SUCCESS;
}

void LogProgress(const TSFileSource& source, const AvtpSink& sink)
{
    TSFileSource::Statistics sourceStats;
    AvtpSink::Statistics sinkStats;
    source.QuerryStatistics(sourceStats);
    sink.QuerryStatistics(sinkStats);
    QXLOG(Cons, QXINFO, "TS packets sent: {}, AVTP packets sent: {}, AVTP packets discarded: {}",
          sourceStats.infTsPacketsDelivered, sinkStats.infAvtpPacketsSent, sinkStats.PacketsDiscarded());
}

} // namespace

QXSTATUS CmdTs2Av()
{
    QXSTATUS st = CheckArgumentsGiven();
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }

    QNET_EthernetMacAddress destinationAddress{};
    st = ParseMacAddressOption(destinationAddress);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    st = CheckStreamOptions();
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }

    TelluraDevice device;
    quarnix::QXUnicodeString deviceName;
    // Every frame goes to the device with its own launch time, which the device keeps.
    st = OpenTxDeviceOfOptions(device, deviceName, ZMTRawHeaderType_2);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }

    QXLOG(Cons, QXINFO, "Create AVTP sink...");
    AvtpSink sink;
    st = sink.CreateAvtpSink(device, destinationAddress, static_cast<uint16_t>(gCmdLine.mUniqueId),
                             static_cast<uint16_t>(gCmdLine.mVlanTCI), 0);
    if (st != QXSTATUS_SUCCESS) {
        QXLOG(Cons, QXERROR, "CreateAvtpSink failed, st={}.", qxfmt::AsStatus(st));
        return st;
    }

    const std::string& fileName = gCmdLine.mArgs[0];
    QXLOG(Cons, QXINFO, "Create TS file source for file '{}'...", fileName);
    TSFileSource source;
    st = source.CreateTSFileSource(fileName.c_str(), sink, gCmdLine.mRewindFile, cTs2AvNumberOfPackets);
    if (st != QXSTATUS_SUCCESS) {
        QXLOG(Cons, QXERROR, "CreateTSFileSource failed, st={}.", qxfmt::AsStatus(st));
        return st;
    }

    // The consumer starts first, so that no packet reaches a sink that is not running.
    QXLOG(Cons, QXINFO, "Start AVTP sink on device {}...", deviceName);
    st = sink.StartSink();
    if (st != QXSTATUS_SUCCESS) {
        QXLOG(Cons, QXERROR, "StartSink failed, st={}.", qxfmt::AsStatus(st));
        return st;
    }
    QXLOG(Cons, QXINFO, "Start TS file source...");
    st = source.StartSource();
    if (st != QXSTATUS_SUCCESS) {
        QXLOG(Cons, QXERROR, "StartSource failed, st={}.", qxfmt::AsStatus(st));
        return st;
    }

    QXLOG(Cons, QXINFO, "Send content of file '{}' as AVTP compliant stream, press any key to stop...", fileName);
    // A stop signal ends the transfer exactly as a key press does. A failure that ended the
    // source's worker (a send the device refused, a read error) ends the command with that
    // failure: the file was not sent, and waiting for a key would only show frozen counters.
    QXSTATUS result = QXSTATUS_SUCCESS;
    PollUntilDoneOrStopped([&] {
        LogProgress(source, sink);
        result = source.SourceStatus();
        if (result != QXSTATUS_SUCCESS) {
            QXLOG(Cons, QXERROR, "Sending content of TS file failed, st={}.", qxfmt::AsStatus(result));
            return true;
        }
        if (source.IsEndOfFileReached()) {
            QXLOG(Cons, QXINFO, "Successfully sent content of TS file...");
            return true;
        }
        return false;
    });

    QXLOG(Cons, QXINFO, "Stop TS file source...");
    source.StopSource();
    QXLOG(Cons, QXINFO, "Stop AVTP sink...");
    sink.StopSink();
    // The sink's last flush may still send or discard frames: the final counts come after it.
    LogProgress(source, sink);
    return result;
}
