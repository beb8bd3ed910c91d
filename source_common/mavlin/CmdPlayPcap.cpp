// The playpcap command: replays the Ethernet frames of a pcap-ng file or file set, a classic
// pcap file, or a capture on standard input ("-") or a FIFO, through a device with the
// recorded timing.
#include "inc/TelluraDevice.h"
#include "mavlin/CmdLine.h"
#include "mavlin/CommandSupport.h"
#include "mavlin/Commands.h"
#include "mavlin/PcapNgFileReader.h"
#include "mavlin/logging.h"

using quarnix::logger::Cons;

namespace {

void LogProgress(const PcapNgFileReader::Statistics& stats)
{
    QXLOG(Cons, QXINFO, "{} frames successfully sent, {} errors occured", stats.infFramesSent,
          stats.TotalErrorsOccurred());
}

void LogErrorDetails(const PcapNgFileReader::Statistics& stats)
{
    QXLOG(Cons, QXINFO, "Details:");
    QXLOG(Cons, QXINFO, "  Invalid file:                     {}", stats.errInvalidFile);
    QXLOG(Cons, QXINFO, "  Read file failed:                 {}", stats.errReadFileFailed);
    QXLOG(Cons, QXINFO, "  Send frames failed:               {}", stats.errSendFramesFailed);
    QXLOG(Cons, QXINFO, "  Invalid section headers:          {}", stats.errInvalidSectionHeader);
    QXLOG(Cons, QXINFO, "  Unsupported format version:       {}", stats.errUnsupportedVersion);
    QXLOG(Cons, QXINFO, "  Invalid interface description:    {}", stats.errInvalidInterfaceDesc);
    QXLOG(Cons, QXINFO, "  Invalid link type:                {}", stats.errInvalidLinkType);
    QXLOG(Cons, QXINFO, "  Invalid enhanced packet:          {}", stats.errInvalidEnhPacket);
    QXLOG(Cons, QXINFO, "  Packet truncated:                 {}", stats.errPacketTruncated);
    QXLOG(Cons, QXINFO, "  Invalid frame length:             {}", stats.errInvalidFrameLength);
    QXLOG(Cons, QXINFO, "  Frame buffer tooo small:          {}", stats.errFrameBufferTooSmall);
    QXLOG(Cons, QXINFO, "  Invalid option:                   {}", stats.errInvalidOption);
    QXLOG(Cons, QXINFO, "  Unsupported timestamp resolution: {}", stats.errUnsupportedTimestampResolution);
    QXLOG(Cons, QXINFO, "  Invalid timestamp:                {}", stats.errInvalidTimestamp);
}

} // namespace

QXSTATUS CmdPlayPcap()
{
    QXSTATUS st = CheckArgumentsGiven();
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    st = CheckFramePoolOption();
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

    const std::string& fileName = gCmdLine.mArgs[0];
    QXLOG(Cons, QXINFO, "Start PCAPNG file reader on device {}...", deviceName);
    PcapNgFileReader reader;
    st = reader.StartFileReader(fileName.c_str(), gCmdLine.mStartFileIndex, device, gCmdLine.mFrameCount,
                                gCmdLine.mFrameSize, gCmdLine.mReplaceSourceMacAddr, gCmdLine.mStartFileIndexPresent,
                                gCmdLine.mRewindFile);
    if (st != QXSTATUS_SUCCESS) {
        QXLOG(Cons, QXERROR, "StartFileReader failed, st={}.", qxfmt::AsStatus(st));
        if (st == QXSTATUS_NO_MEMORY) {
            // The same hint as the capture command's.
            QXLOG(Cons, QXERROR, "A frame pool of {} frames of {} bytes does not fit in memory; choose a smaller -fbs.",
                  gCmdLine.mFrameCount, gCmdLine.mFrameSize);
        }
        return st;
    }

    QXLOG(Cons, QXINFO, "Send frames from PCAPNG file(s), press any key to stop...");
    PcapNgFileReader::Statistics stats;
    // A stop signal ends the replay exactly as a key press does. When the capture comes on
    // standard input, what waits there is capture data, not keys: only a signal stops early.
    const bool keysAreData = PcapNgFile::IsStandardInput(fileName.c_str());
    auto poll = [&] {
        reader.QuerryStatistics(stats);
        LogProgress(stats);
        if (reader.AreAllFramesSent()) {
            QXLOG(Cons, QXINFO, "Successfully sent frames within PCAPNG file(s)...");
            return true;
        }
        if (reader.IsInErrorState()) {
            QXLOG(Cons, QXERROR, "Stop reading from PCAPNG file(s) because an unrecoverable error occurred...");
            return true;
        }
        return false;
    };
    if (keysAreData) {
        while (!StopRequested() && !poll()) {
            SleepUnlessStopped(1000);
        }
    } else {
        PollUntilDoneOrStopped(poll);
    }

    QXLOG(Cons, QXINFO, "Stop PCAPNG file reader...");
    reader.StopFileReader();

    reader.QuerryStatistics(stats);
    const uint64_t totalErrors = stats.TotalErrorsOccurred();
    if (totalErrors != 0) {
        QXLOG(Cons, QXINFO, "Errors occurred!");
    }
    LogProgress(stats);
    if (totalErrors != 0) {
        LogErrorDetails(stats);
    }
    // Errors of the running reader end the replay but not the command.
    return QXSTATUS_SUCCESS;
}
