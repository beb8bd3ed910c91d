// The capture writer fed with fuzzed device frames (16-byte header, then the frame), as the
// capture loop feeds it: a pool frame per received frame, the frame check, then queued or
// released. The files written are read back: one section and interface block each, then one
// packet block per queued frame, in order, with the right bytes and time stamp.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "libpcapng/PcapNgEnhPacketBlock.h"
#include "libpcapng/PcapNgFile.h"
#include "libpcapng/PcapNgInterfaceDescBlock.h"
#include "libpcapng/PcapNgInterfaceStatsBlock.h"
#include "libpcapng/PcapNgSectionHeaderBlock.h"
#include "libqxspec/qx_byteorder.h"
#include "mavlin/PcapNgFileWriter.h"
#include "targets/FuzzSupport.h"
#include "targets/FuzzTargets.h"

namespace mavlin_fuzz {

namespace {

constexpr uint64_t cMaxFileSizes[] = {0, 2000, 8000, 0};
constexpr unsigned int cFrameSizes[] = {16, 26, 64, 1534};
constexpr size_t cMaxFrames = 64;

struct Queued {
    ZMTRawFrameType type;
    // What the writer may use: the frame's buffer up to the stated size (an overstated size
    // takes in whatever the buffer holds behind the received bytes).
    std::vector<uint8_t> bytes;
};

std::string NumberedName(uint32_t n)
{
    char name[32];
    std::snprintf(name, sizeof(name), "capture_%05u.pcapng", static_cast<unsigned int>(n));
    return name;
}

std::vector<std::string> WrittenFiles(bool numbered)
{
    std::vector<std::string> files;
    if (!numbered) {
        files.push_back(ScratchFilePath("capture.pcapng"));
        return files;
    }
    for (uint32_t n = 1;; ++n) {
        const std::string path = ScratchFilePath(NumberedName(n));
        if (access(path.c_str(), F_OK) != 0) {
            break;
        }
        files.push_back(path);
    }
    return files;
}

void RemoveWrittenFiles()
{
    for (bool numbered : {false, true}) {
        for (const std::string& path : WrittenFiles(numbered)) {
            unlink(path.c_str());
        }
    }
}

RawFrame* WaitForFrame(PcapNgFileWriter& writer)
{
    // The worker gives frames back as it writes them; waiting for one keeps a run from
    // depending on how fast the worker happens to be.
    for (int i = 0; i < 1000; ++i) {
        if (RawFrame* frame = writer.GetRawFrame()) {
            return frame;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return nullptr;
}

bool CheckPacket(const PcapNgEnhPacketBlock& epb, const Queued& expected)
{
    const std::vector<uint8_t>& b = expected.bytes;
    const int64_t seconds = static_cast<int64_t>(quarnix::little_endian::Load64(b.data()));
    const uint64_t timestamp =
        seconds == -1 ? 0 : static_cast<uint64_t>(seconds) * 1000000000u + quarnix::little_endian::Load32(b.data() + 8);
    FUZZ_CHECK(epb.Timestamp() == timestamp);
    FUZZ_CHECK(epb.InterfaceID() == 0);
    FUZZ_CHECK(!epb.IsPacketDataTruncated());
    const auto packet = epb.PacketData();
    if (expected.type == ZMTRawFrameType_Data) {
        FUZZ_CHECK(packet.ByteCount() == b.size() - 16);
        FUZZ_CHECK(packet.ByteCount() == 0 || std::memcmp(packet.Ptr(), b.data() + 16, packet.ByteCount()) == 0);
    } else {
        FUZZ_CHECK(expected.type == ZMTRawFrameType_ExternalTrigger);
        FUZZ_CHECK(packet.ByteCount() == PcapNgFileWriter::TriggerEthernetFrameSize);
        FUZZ_CHECK(std::memcmp(packet.Ptr() + 18, b.data() + 16, 10) == 0);
        FUZZ_CHECK(quarnix::big_endian::Load32(packet.Ptr() + 14) == PcapNgFileWriter::TriggerEthernetFrameMagic);
    }
    return true;
}

} // namespace

bool Run_capture_writer(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return true;
    }
    const uint8_t options = data[0];
    const uint64_t maxFileSize = cMaxFileSizes[options & 3];
    const unsigned int frameCount = 1 + ((options >> 2) & 3);
    const unsigned int frameSize = cFrameSizes[(options >> 4) & 3];
    const bool overstateSize = (options & 0x40) != 0;

    RemoveWrittenFiles();
    TelluraEnumerator enumerator;
    TelluraDevice device;
    FUZZ_CHECK(OpenFakeDevice(enumerator, device, 'c'));

    std::vector<Queued> queued;
    PcapNgFileWriter::Statistics stats;
    {
        PcapNgFileWriter writer;
        const std::string base = ScratchDir() + "/capture";
        FUZZ_CHECK(writer.StartFileWriter(base.c_str(), device, frameCount, frameSize, maxFileSize) ==
                   QXSTATUS_SUCCESS);

        size_t pos = 1;
        for (size_t n = 0; n < cMaxFrames && pos + 3 <= size; ++n) {
            const auto type = static_cast<ZMTRawFrameType>(data[pos] & 3);
            size_t length = quarnix::big_endian::Load16(data + pos + 1);
            pos += 3;
            if (length > size - pos) {
                length = size - pos;
            }
            const std::vector<uint8_t> received(data + pos, data + pos + length);
            pos += length;

            RawFrame* frame = WaitForFrame(writer);
            if (frame == nullptr) {
                writer.PoolUnderflowOccurred();
                (void)writer.CheckRawFrame(type, quarnix::QXConstBufferReference(received.data(), received.size()));
                continue;
            }
            if (length > frame->mFrameBuffer.ByteCount()) {
                // The device skips a frame that does not fit the buffer it is given.
                writer.ReleaseRawFrame(frame);
                continue;
            }
            if (length != 0) {
                std::memcpy(frame->mFrameBuffer.Ptr(), received.data(), length);
            }
            frame->mFrameSize = static_cast<uint32_t>(length + (overstateSize ? 100 : 0));
            frame->mFrameType = type;
            if (!writer.CheckRawFrame(type, frame->FrameData())) {
                writer.ReleaseRawFrame(frame);
                continue;
            }
            // Taken before queuing: from then on the frame belongs to the writer's worker.
            const size_t usable = std::min<size_t>(frame->mFrameSize, frame->mFrameBuffer.ByteCount());
            Queued entry{type, std::vector<uint8_t>(frame->mFrameBuffer.Ptr(), frame->mFrameBuffer.Ptr() + usable)};
            const QXSTATUS st = writer.WriteRawFrame(frame);
            FUZZ_CHECK(st == QXSTATUS_SUCCESS);
            queued.push_back(std::move(entry));
        }
        writer.StopFileWriter();
        writer.QuerryStatistics(stats);
    }

    // Every queued frame is written, or counted as not written.
    FUZZ_CHECK(stats.infFramesWritten + stats.errInitPacketBlock + stats.errWriteFileFailed == queued.size());
    FUZZ_CHECK(stats.errWriteFileFailed == 0);

    uint64_t blocks = 0;
    uint64_t dropsRecorded = 0;
    const std::vector<std::string> files = WrittenFiles(maxFileSize != 0);
    FUZZ_CHECK(!files.empty());
    for (const std::string& path : files) {
        PcapNgFile file;
        FUZZ_CHECK(file.OpenForRead(path.c_str()) == QXSTATUS_SUCCESS);
        quarnix::QXBufferBlock block;
        FUZZ_CHECK(file.ReadNextBlock(block) == QXSTATUS_SUCCESS);
        PcapNgSectionHeaderBlock shb;
        FUZZ_CHECK(shb.InitSectionHeaderBlock(block.DataReference()) == QXSTATUS_SUCCESS);
        FUZZ_CHECK(file.ReadNextBlock(block) == QXSTATUS_SUCCESS);
        PcapNgInterfaceDescBlock idb;
        FUZZ_CHECK(idb.InitInterfaceDescBlock(block.DataReference()) == QXSTATUS_SUCCESS);
        FUZZ_CHECK(idb.LinkType() == 1);
        QXSTATUS st;
        bool statisticsSeen = false;
        while ((st = file.ReadNextBlock(block)) == QXSTATUS_SUCCESS) {
            // Each file ends with the statistics of the capture up to its close.
            FUZZ_CHECK(!statisticsSeen);
            if (quarnix::little_endian::Load32(block.BufferPtr()) == PCAPNG_BlockType_InterfaceStatistics) {
                PcapNgInterfaceStatsBlock isb;
                FUZZ_CHECK(isb.InitInterfaceStatsBlock(block.DataReference()) == QXSTATUS_SUCCESS);
                uint64_t delivered = 0;
                uint64_t received = 0;
                uint64_t dropped = 0;
                FUZZ_CHECK(isb.GetCounter(PCAPNG_OptionCode_IsbUsrDeliv, delivered) == QXSTATUS_SUCCESS);
                FUZZ_CHECK(isb.GetCounter(PCAPNG_OptionCode_IsbIfRecv, received) == QXSTATUS_SUCCESS);
                FUZZ_CHECK(isb.GetCounter(PCAPNG_OptionCode_IsbIfDrop, dropped) == QXSTATUS_SUCCESS);
                FUZZ_CHECK(delivered == blocks);
                FUZZ_CHECK(received == delivered + dropped);
                if (path == files.back()) {
                    FUZZ_CHECK(delivered == stats.infFramesWritten);
                    FUZZ_CHECK(dropped == stats.TotolFramesDropped());
                }
                statisticsSeen = true;
                continue;
            }
            PcapNgEnhPacketBlock epb;
            FUZZ_CHECK(epb.InitEnhPacketBlock(block.DataReference()) == QXSTATUS_SUCCESS);
            FUZZ_CHECK(blocks < queued.size());
            if (stats.infFramesWritten == queued.size() && !CheckPacket(epb, queued[blocks])) {
                return false;
            }
            if (const PcapNgOption* drops = epb.LookupOptionByCode(PCAPNG_OptionCode_EpbDropCount)) {
                uint64_t n = 0;
                FUZZ_CHECK(drops->GetNumericValue(n) == QXSTATUS_SUCCESS);
                FUZZ_CHECK(n != 0);
                dropsRecorded += n;
            }
            ++blocks;
        }
        FUZZ_CHECK(st == QXSTATUS_NO_DATA);
        // A numbered file is closed only once it has grown past the limit (the last may not).
        if (maxFileSize != 0 && path != files.back()) {
            FUZZ_CHECK(file.FileSize() > maxFileSize);
        }
    }
    FUZZ_CHECK(blocks == stats.infFramesWritten);
    FUZZ_CHECK(dropsRecorded <= stats.TotolFramesDropped());
    return true;
}

} // namespace mavlin_fuzz
