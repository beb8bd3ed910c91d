// The pcap command: captures every frame a device receives into pcap-ng files.
#include <algorithm>
#include <cstdint>

#include "inc/TelluraDevice.h"
#include "libqxos/QXOsIntervalWatch.h"
#include "libqxtb/QXBufferBlock.h"
#include "libqxtb/QXLogging.h"
#include "mavlin/CmdLine.h"
#include "mavlin/CommandSupport.h"
#include "mavlin/Commands.h"
#include "mavlin/PcapNgFileWriter.h"
#include "mavlin/RawFrame.h"
#include "mavlin/StopRequest.h"
#include "mavlin/logging.h"

using quarnix::QXLogMsgHeaderFromText;
using quarnix::QXOutputLogMessage;
using quarnix::logger::Cons;
using quarnix::logger::Global;

namespace {

constexpr uint32_t cStatisticsIntervalMs = 1000;
constexpr int32_t cWaitForFrameMs = 1000;
constexpr uint32_t cAppHeaderSize = sizeof(ZMTRawAppHeaderType_2);
// Frames taken from the pool and fetched from the device per call.
constexpr size_t cReceiveBatch = 32;

// These messages belong to the library logger but name the procedure they come from.
constexpr const char* cCmdPcapHeader = "QXSTATUS CmdPcap()";
constexpr const char* cWriteReceivedFramesHeader =
    "QXSTATUS WriteReceivedFramesToFile(TelluraDevice&, PcapNgFileWriter&, quarnix::QXBufferBlock&, uint64_t&)";

// The burst's frames go to the writer's thread with one wake-up, not one per frame; a writer
// that has ended makes the capture end, as a frame it refuses does.
QXSTATUS SubmitBurst(PcapNgFileWriter& fileWriter)
{
    const QXSTATUS st = fileWriter.SubmitQueuedFrames();
    if (st != QXSTATUS_SUCCESS) {
        QXLOG(Cons, QXERROR, "WriteRawFrame failed, st={}.", qxfmt::AsStatus(st));
    }
    return st;
}

// Drains the device's receive queue into the writer: every frame fetched is checked, and either
// queued for the file or counted as lost. Success once the device has no more frames. Frames
// come from the pool and from the device a batch at a time (one lock and one device call for
// many); each is then checked and queued in the order received.
QXSTATUS WriteReceivedFramesToFile(TelluraDevice& device, PcapNgFileWriter& fileWriter,
                                   quarnix::QXBufferBlock& dummyBuffer, uint64_t& totalFrameCount)
{
    RawFrame* frames[cReceiveBatch];
    ZMTRawFrameSlot slots[cReceiveBatch];
    for (;;) {
        const size_t taken = fileWriter.GetRawFrames(frames, cReceiveBatch);
        // Without a free frame the frame is still taken off the device, into the spare buffer,
        // so that the device queue never stalls and the loss is counted; one at a time, since
        // the spare buffer holds one.
        const uint32_t slotCount = taken != 0 ? static_cast<uint32_t>(taken) : 1;
        for (uint32_t i = 0; i < slotCount; ++i) {
            slots[i] = ZMTRawFrameSlot{};
            slots[i].Buffer = taken != 0 ? frames[i]->mFrameBuffer.Ptr() : dummyBuffer.BufferPtr();
            slots[i].BufferSize =
                static_cast<uint32_t>(taken != 0 ? frames[i]->mFrameBuffer.ByteCount() : dummyBuffer.BufferSize());
        }
        uint32_t filled = 0;
        const QXSTATUS st = device.GetReceivedRawFrames(slots, slotCount, filled);
        if (st != QXSTATUS_SUCCESS) {
            fileWriter.ReleaseRawFrames(frames, taken);
            if (st == QXSTATUS_NO_DATA) {
                return SubmitBurst(fileWriter);
            }
            QXLOG(Cons, QXERROR, "GetReceivedRawFrame failed, st={}.", qxfmt::AsStatus(st));
            return st;
        }

        QXSTATUS writeSt = QXSTATUS_SUCCESS;
        for (uint32_t i = 0; i < filled && writeSt == QXSTATUS_SUCCESS; ++i) {
            RawFrame* rawFrame = taken != 0 ? frames[i] : nullptr;
            if (slots[i].Status == QXSTATUS_BUFFER_TOO_SMALL) {
                // The device has taken the frame off and told its length: a loss at this place
                // with its own reason, not a gap in the sequence.
                fileWriter.FrameTooLongOccurred();
                continue; // the frame goes back to the pool below
            }
            ++totalFrameCount;
            // The length is the library's word; never let it claim more than the buffer holds.
            const uint32_t length = std::min(slots[i].FrameLength, slots[i].BufferSize);
            const ZMTRawFrameType frameType = slots[i].FrameType;
            if (!fileWriter.CheckRawFrame(frameType, quarnix::QXConstBufferReference(
                                                         static_cast<const unsigned char*>(slots[i].Buffer), length))) {
                continue;
            }
            if (rawFrame != nullptr) {
                rawFrame->mFrameSize = length;
                rawFrame->mFrameType = frameType;
                frames[i] = nullptr; // the writer's now
                writeSt = fileWriter.QueueRawFrame(rawFrame);
                if (writeSt != QXSTATUS_SUCCESS) {
                    QXLOG(Cons, QXERROR, "WriteRawFrame failed, st={}.", qxfmt::AsStatus(writeSt));
                }
                continue;
            }
            QXOutputLogMessage(Global, QXWARN, QXLogMsgHeaderFromText(cWriteReceivedFramesHeader),
                               "Frame pool exhausted, discard the received frame");
            fileWriter.PoolUnderflowOccurred();
        }
        // Frames not queued (too long, not to be written, not filled) go back in one go.
        fileWriter.ReleaseRawFrames(frames, taken);
        if (writeSt != QXSTATUS_SUCCESS) {
            return writeSt;
        }
        if (filled < slotCount) {
            return SubmitBurst(fileWriter); // the device had no more
        }
    }
}

void LogFrameCounts(const PcapNgFileWriter::Statistics& stats)
{
    QXLOG(Cons, QXINFO, "{} frames successfully written, {} frames dropped", stats.infFramesWritten,
          stats.TotolFramesDropped());
}

void LogFinalStatistics(const PcapNgFileWriter& fileWriter)
{
    PcapNgFileWriter::Statistics stats;
    fileWriter.QuerryStatistics(stats);
    const uint64_t dropped = stats.TotolFramesDropped();
    if (dropped != 0) {
        QXLOG(Cons, QXINFO, "Errors occurred!");
    }
    LogFrameCounts(stats);
    if (dropped != 0) {
        QXLOG(Cons, QXINFO, "Details:");
        QXLOG(Cons, QXINFO, "  Missing frames (sequence error): {}", stats.errMissingFrames);
        QXLOG(Cons, QXINFO, "  Frame pool exhausted:            {}", stats.errPoolUnderflow);
        QXLOG(Cons, QXINFO, "  Write to file failed:            {}", stats.errWriteFileFailed);
        QXLOG(Cons, QXINFO, "  Invalid frame header size:       {}", stats.errInvalidFrameSize);
        QXLOG(Cons, QXINFO, "  Invalid packet size:             {}", stats.errInitPacketBlock);
        QXLOG(Cons, QXINFO, "  Too long for the frame buffer:   {}", stats.errFrameTooLong);
    }
}

// One warning when the device may hand up frames merged by receive offload: they are longer
// than on the wire and end up counted as too long for the frame buffer.
void WarnIfDeviceMergesFrames(TelluraDevice& device, const quarnix::QXUnicodeString& deviceName)
{
    uint32_t merges = 0;
    unsigned int returned = 0;
    if (device.GetDevicePropertyBinary(ZMT_PROPERTY_RX_MERGES_FRAMES, &merges, sizeof(merges), returned) ==
            QXSTATUS_SUCCESS &&
        returned == sizeof(merges) && merges != 0) {
        QXLOG(
            Cons, QXWARN,
            "Receive offload (GRO/LRO) of device {} could not be switched off: frames merged by it are longer than on "
            "the wire and are counted as too long for the frame buffer.",
            deviceName);
    }
}

// Frames until a key press, a stop signal or a device or writer failure. Returns the status of
// a device that is gone (the capture cannot go on), success otherwise.
QXSTATUS RunCaptureLoop(TelluraDevice& device, PcapNgFileWriter& fileWriter, quarnix::QXBufferBlock& dummyBuffer)
{
    QXSTATUS endStatus = QXSTATUS_SUCCESS;
    quarnix::QXOsIntervalWatch watch;
    watch.BeginInterval();
    bool stop = false;
    uint64_t totalFrameCount = 0;
    for (;;) {
        if (watch.ElapsedMilliseconds() >= cStatisticsIntervalMs) {
            PcapNgFileWriter::Statistics stats;
            fileWriter.QuerryStatistics(stats);
            LogFrameCounts(stats);
            // A writer that ended after it had taken the last burst ends the capture as a frame
            // it refuses would, without waiting for one to come.
            const QXSTATUS writerSt = SubmitBurst(fileWriter);
            if (writerSt != QXSTATUS_SUCCESS) {
                QXLOG(Cons, QXERROR, "WriteReceivedFramesToFile failed, st={}.", qxfmt::AsStatus(writerSt));
                stop = true;
            }
            // A stop signal ends the capture exactly as a key press does.
            if (StopOrKeyPressed()) {
                stop = true;
            }
            watch.BeginInterval();
        }
        // A stop signal is taken at once, not at the next statistics line: after a second Ctrl-C
        // the process has only moments to put what it holds into the file.
        if (stop || StopRequested()) {
            return endStatus;
        }
        const QXSTATUS st = device.WaitForRawFrame(cWaitForFrameMs);
        if (st == QXSTATUS_TIMEOUT) {
            continue;
        }
        if (st != QXSTATUS_SUCCESS) {
            QXLOG(Cons, QXERROR, "WaitForRawFrame failed, st={}.", qxfmt::AsStatus(st));
            if (st == QXSTATUS_DEVICE_REMOVED) {
                QXLOG(Cons, QXERROR, "The device is gone (interface deleted), the capture ends.");
                endStatus = st;
            }
            stop = true;
            continue;
        }
        const QXSTATUS writeSt = WriteReceivedFramesToFile(device, fileWriter, dummyBuffer, totalFrameCount);
        // The burst goes to the writer's thread with one wake-up, not one per frame.
        fileWriter.HandOverQueuedFrames();
        if (writeSt != QXSTATUS_SUCCESS) {
            QXLOG(Cons, QXERROR, "WriteReceivedFramesToFile failed, st={}.", qxfmt::AsStatus(writeSt));
            if (writeSt == QXSTATUS_DEVICE_REMOVED) {
                QXLOG(Cons, QXERROR, "The device is gone (interface deleted), the capture ends.");
                endStatus = writeSt;
            }
            stop = true;
        }
    }
}

} // namespace

QXSTATUS CmdPcap()
{
    QXSTATUS st = CheckArgumentsGiven();
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    if (gCmdLine.mMaxFileSizeKB != 0 && gCmdLine.mMaxFileSizeMB != 0) {
        QXLOG(Cons, QXERROR,
              "Max pcap-ng file size is specified in kilobytes and memgabytes. Only one of them is allowed.");
        PrintUsageHint();
        return QXSTATUS_INVALID_PARAMETER;
    }
    st = CheckFramePoolOption();
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    uint64_t maxFileSize = 0;
    if (gCmdLine.mMaxFileSizeKB != 0) {
        maxFileSize = uint64_t{gCmdLine.mMaxFileSizeKB} * 1000u;
    } else if (gCmdLine.mMaxFileSizeMB != 0) {
        maxFileSize = uint64_t{gCmdLine.mMaxFileSizeMB} * 1000000u;
    }

    TelluraDevice device;
    quarnix::QXUnicodeString deviceName;
    st = OpenRxDeviceOfOptions(device, deviceName, ZMTRawHeaderType_2);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }

    const uint32_t maxFrameSize = gCmdLine.mFrameSize + cAppHeaderSize;
    QXLOG(Cons, QXINFO, "Start PCAPNG file writer on device {}...", deviceName);
    PcapNgFileWriter fileWriter;
    st = fileWriter.StartFileWriter(gCmdLine.mArgs[0].c_str(), device, gCmdLine.mFrameCount, maxFrameSize, maxFileSize);
    if (st != QXSTATUS_SUCCESS) {
        QXLOG(Cons, QXERROR, "StartFileWriter failed, st={}.", qxfmt::AsStatus(st));
        if (st == QXSTATUS_NO_MEMORY) {
            QXLOG(Cons, QXERROR, "A frame pool of {} frames of {} bytes does not fit in memory; choose a smaller -fbs.",
                  gCmdLine.mFrameCount, maxFrameSize);
        }
        fileWriter.StopFileWriter();
        return st;
    }

    quarnix::QXBufferBlock dummyBuffer;
    if (dummyBuffer.AllocateBuffer(maxFrameSize) != QXSTATUS_SUCCESS) {
        QXLOG(Cons, QXERROR, "AllocateBuffer failed, st={}.", qxfmt::AsStatus(QXSTATUS_NO_MEMORY));
        fileWriter.StopFileWriter();
        return QXSTATUS_NO_MEMORY;
    }

    WarnIfDeviceMergesFrames(device, deviceName);
    QXLOG(Cons, QXINFO, "Enable receiving of raw frames...");
    st = device.EnableRawRx();
    if (st != QXSTATUS_SUCCESS) {
        QXOutputLogMessage(Global, QXERROR, QXLogMsgHeaderFromText(cCmdPcapHeader), "EnableRawRx failed, st={}.",
                           qxfmt::AsStatus(st));
        fileWriter.StopFileWriter();
        return st;
    }

    QXLOG(Cons, QXINFO, "Write received frames to PCAPNG file, press any key to stop...");
    const QXSTATUS captureSt = RunCaptureLoop(device, fileWriter, dummyBuffer);

    // Reception ends before the writer, so that every frame fetched has a writer to go to.
    QXLOG(Cons, QXINFO, "Disable receiving of raw frames...");
    st = device.DisableRawRx();
    if (st != QXSTATUS_SUCCESS) {
        QXOutputLogMessage(Global, QXERROR, QXLogMsgHeaderFromText(cCmdPcapHeader), "DisableRawRx failed, st={}.",
                           qxfmt::AsStatus(st));
        fileWriter.StopFileWriter();
        return st;
    }
    QXLOG(Cons, QXINFO, "Stop PCAPNG file writer...");
    fileWriter.StopFileWriter();
    LogFinalStatistics(fileWriter);
    // A device that went away ends the capture orderly, but the run failed.
    return captureSt != QXSTATUS_SUCCESS ? captureSt : st;
}
