// The av2rtp command: receives an AVTP stream through a device and forwards its transport stream
// packets as an RTP stream over UDP.
#include "inc/TelluraDevice.h"
#include "libqxspec/net/qnet_ethernet.h"
#include "mavlin/AvtpSource.h"
#include "mavlin/CmdLine.h"
#include "mavlin/CommandSupport.h"
#include "mavlin/Commands.h"
#include "mavlin/RtpUdpSink.h"
#include "mavlin/logging.h"

using quarnix::logger::Cons;

namespace {

constexpr uint32_t cMaxPortNumber = 0xFFFF;
// 0 keeps the system's send buffer size.
constexpr uint32_t cSendBufferSize = 0;
constexpr bool cRtpHeaderContained = true;

QXSTATUS CheckStreamOptions()
{
    const QXSTATUS st = CheckUniqueIdOption();
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    // Port 0 passes here; the socket layer decides what it means.
    if (gCmdLine.mPortNumber > cMaxPortNumber) {
        QXLOG(Cons, QXERROR, "port number {:#X} exceeds max. 0xFFFF.", gCmdLine.mPortNumber);
        return QXSTATUS_INVALID_PARAMETER;
    }
    return QXSTATUS_SUCCESS;
}

void LogProgress(const AvtpSource& source, const RtpUdpSink& sink)
{
    AvtpSource::Statistics sourceStats;
    RtpUdpSink::Statistics sinkStats;
    source.QuerryStatistics(sourceStats);
    sink.QuerryStatistics(sinkStats);
    // TS packets count when they leave in a datagram, not when they reach the sink: a datagram
    // the socket refuses takes its packets with it.
    QXLOG(Cons, QXINFO, "AVTP packets received: {}, TS packets sent: {}, UDP packets sent: {}",
          sourceStats.infAvtpPacketsReceived, sinkStats.infTsPacketsSent, sinkStats.infUdpPacketsSent);
    if (sinkStats.UdpPacketsNotSent() != 0) {
        QXLOG(Cons, QXWARN,
              "UDP packets not sent: {} (send failed: {}, socket full: {}), TS packets dropped: {}, last st={}.",
              sinkStats.UdpPacketsNotSent(), sinkStats.errUdpSendFailed, sinkStats.errUdpSendTimedOut,
              sinkStats.errTsPacketsDropped, qxfmt::AsStatus(static_cast<QXSTATUS>(sinkStats.errLastSendStatus)));
    }
}

} // namespace

QXSTATUS CmdAv2Rtp()
{
    QXSTATUS st = CheckArgumentsGiven();
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }

    // The accepted sender; broadcast accepts any.
    QNET_EthernetMacAddress sourceAddress{};
    st = ParseMacAddressOption(sourceAddress);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    st = CheckStreamOptions();
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }

    TelluraDevice device;
    quarnix::QXUnicodeString deviceName;
    st = OpenRxDeviceOfOptions(device, deviceName, ZMTRawHeaderType_None);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }

    const std::string hostName = gCmdLine.mArgs[0];
    const uint16_t portNumber = static_cast<uint16_t>(gCmdLine.mPortNumber);
    QXLOG(Cons, QXINFO, "Create RTP sink, host name='{}', port={}...", hostName, portNumber);
    RtpUdpSink sink;
    st = sink.CreateRtpUdpSink(hostName.c_str(), portNumber, cSendBufferSize, cRtpHeaderContained);
    if (st != QXSTATUS_SUCCESS) {
        QXLOG(Cons, QXERROR, "CreateRtpUdpSink failed, st={}.", qxfmt::AsStatus(st));
        return st;
    }
    QXLOG(Cons, QXINFO, "Host name '{}' resolved to address {}", hostName, sink.SocketAddressString());

    QXLOG(Cons, QXINFO, "Create AVTP source...");
    AvtpSource source;
    st = source.CreateAvtpSource(device, sink, sourceAddress, static_cast<uint16_t>(gCmdLine.mUniqueId),
                                 gCmdLine.mUniqueIdPresent);
    if (st != QXSTATUS_SUCCESS) {
        QXLOG(Cons, QXERROR, "CreateAvtpSource failed, st={}.", qxfmt::AsStatus(st));
        return st;
    }

    // The consumer starts first, so that no packet reaches a sink that is not running.
    QXLOG(Cons, QXINFO, "Start RTP sink...");
    st = sink.StartSink();
    if (st != QXSTATUS_SUCCESS) {
        QXLOG(Cons, QXERROR, "StartSink failed, st={}.", qxfmt::AsStatus(st));
        return st;
    }
    QXLOG(Cons, QXINFO, "Start AVTP source on device {}...", deviceName);
    st = source.StartSource();
    if (st != QXSTATUS_SUCCESS) {
        QXLOG(Cons, QXERROR, "StartSource failed, st={}.", qxfmt::AsStatus(st));
        return st;
    }

    // The stream has no end of its own: only a key press or a stop signal ends the command.
    QXLOG(Cons, QXINFO, "Receive AVTP compliant stream, press any key to stop...");
    // A source whose worker has ended (the interface is gone, reception failed) receives nothing
    // more: waiting for a key would only print frozen counters.
    QXSTATUS workerSt = QXSTATUS_SUCCESS;
    PollUntilDoneOrStopped([&] {
        LogProgress(source, sink);
        workerSt = source.WorkerStatus();
        if (workerSt != QXSTATUS_SUCCESS) {
            QXLOG(Cons, QXERROR, "AVTP source stopped receiving, st={}.", qxfmt::AsStatus(workerSt));
            return true;
        }
        return false;
    });

    // Source first, so that no more packets reach the sink.
    QXLOG(Cons, QXINFO, "Stop AVTP source...");
    source.StopSource();
    QXLOG(Cons, QXINFO, "Stop RTP sink...");
    sink.StopSink();
    return workerSt;
}
