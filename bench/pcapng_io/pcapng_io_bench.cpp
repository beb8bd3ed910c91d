// pcap-ng throughput held in memory: the capture writer's path writes a large capture into
// tmpfs, then our block reading and parsing and a plain libpcap read loop read that same file.
// Files: /dev/shm/mavlin_bench_io_<pid>_<frame bytes>.pcapng (about 1 GB of 1514-byte frames,
// 256 MB of 64-byte ones), removed at the end.
#include <benchmark/benchmark.h>

#include <pcap/pcap.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "inc/TelluraDevice.h"
#include "libpcapng/PcapNgEnhPacketBlock.h"
#include "libpcapng/PcapNgFile.h"
#include "libqxspec/qx_byteorder.h"
#include "mavlin/PcapNgFileWriter.h"
#include "support/fake_tellura/FakeTellura.h"
#include "common/StandInDevice.h"

using fake_tellura::FakeDevice;
using fake_tellura::FakeTellura;

namespace {

constexpr unsigned int cFrameSize = 1522 + 16;
constexpr unsigned int cPoolFrames = 20000;
constexpr uint64_t cTargetBytes1514 = 1'000'000'000;
constexpr uint64_t cTargetBytes64 = 256'000'000;

std::string FilePath(size_t frameLength)
{
    const char* dir = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/mavlin_bench_io_" + std::to_string(getpid()) + "_" + std::to_string(frameLength);
}

uint64_t FrameCount(size_t frameLength)
{
    return (frameLength >= 1000 ? cTargetBytes1514 : cTargetBytes64) / frameLength;
}

// Frames of the given length through the capture writer, as the capture loop hands them over;
// the file is complete when this returns. Returns false when the writer could not start.
bool WriteCapture(const std::string& base, size_t frameLength, uint64_t frames)
{
    FakeTellura::Reset();
    FakeTellura::AddDevice(FakeDevice());
    TelluraDevice device;
    benchcommon::MustSucceed(
        benchcommon::OpenStandInDevice(device, benchcommon::Direction::Receive, ZMTRawHeaderType_2),
        "opening the stand-in device");
    PcapNgFileWriter writer;
    if (writer.StartFileWriter(base.c_str(), device, cPoolFrames, cFrameSize, 0) != QXSTATUS_SUCCESS) {
        return false;
    }
    std::vector<unsigned char> frame(16 + frameLength, 0x5A);
    std::memset(frame.data(), 0, 16);
    for (uint32_t sequence = 0; sequence < frames; ++sequence) {
        RawFrame* rawFrame = writer.GetRawFrame();
        while (rawFrame == nullptr) {
            writer.HandOverQueuedFrames();
            std::this_thread::yield();
            rawFrame = writer.GetRawFrame();
        }
        std::memcpy(frame.data() + 8, &sequence, 4); // nanoseconds: rising time stamps
        std::memcpy(frame.data() + 12, &sequence, 4);
        std::memcpy(rawFrame->mFrameBuffer.Ptr(), frame.data(), frame.size());
        if (!writer.CheckRawFrame(ZMTRawFrameType_Data,
                                  quarnix::QXConstBufferReference(rawFrame->mFrameBuffer.Ptr(), frame.size()))) {
            writer.ReleaseRawFrame(rawFrame);
            continue;
        }
        rawFrame->mFrameSize = static_cast<uint32_t>(frame.size());
        rawFrame->mFrameType = ZMTRawFrameType_Data;
        (void)writer.QueueRawFrame(rawFrame);
    }
    writer.StopFileWriter();
    return true;
}

// One file per frame length, written once by the write benchmark (or on first use).
const std::string& CaptureFile(size_t frameLength)
{
    static std::map<size_t, std::string> files;
    auto it = files.find(frameLength);
    if (it == files.end()) {
        const std::string base = FilePath(frameLength);
        WriteCapture(base, frameLength, FrameCount(frameLength));
        it = files.emplace(frameLength, base + ".pcapng").first;
    }
    return it->second;
}

void BM_CaptureWriterIntoTmpfs(benchmark::State& state)
{
    const size_t frameLength = static_cast<size_t>(state.range(0));
    const uint64_t frames = FrameCount(frameLength);
    const std::string base = FilePath(frameLength) + "_w";
    for (auto _ : state) {
        if (!WriteCapture(base, frameLength, frames)) {
            state.SkipWithError("StartFileWriter failed");
            break;
        }
        state.PauseTiming();
        std::filesystem::remove(base + ".pcapng");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(frames));
    state.SetBytesProcessed(state.iterations() * int64_t(frames * frameLength));
}
BENCHMARK(BM_CaptureWriterIntoTmpfs)->Arg(64)->Arg(1514)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// Our reading and parsing of every block, as the replay reader does before it schedules a frame.
void BM_PcapNgBlocksReadAndParsed(benchmark::State& state)
{
    const std::string& path = CaptureFile(static_cast<size_t>(state.range(0)));
    uint64_t packets = 0;
    uint64_t bytes = 0;
    quarnix::QXBufferBlock block;
    for (auto _ : state) {
        PcapNgFile file;
        if (file.OpenForRead(path.c_str()) != QXSTATUS_SUCCESS) {
            state.SkipWithError("OpenForRead failed");
            break;
        }
        while (file.ReadNextBlock(block) == QXSTATUS_SUCCESS) {
            if (quarnix::little_endian::Load32(block.BufferPtr()) != PCAPNG_BlockType_EnhancedPacket) {
                continue;
            }
            PcapNgEnhPacketBlock epb;
            if (epb.InitEnhPacketBlock(block.DataReference()) == QXSTATUS_SUCCESS) {
                ++packets;
                bytes += epb.PacketData().ByteCount();
                benchmark::DoNotOptimize(epb.Timestamp());
            }
        }
    }
    state.SetItemsProcessed(int64_t(packets));
    state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_PcapNgBlocksReadAndParsed)
    ->Arg(64)
    ->Arg(1514)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The peer: a plain libpcap read loop over the same file.
void BM_LibpcapReadLoop(benchmark::State& state)
{
    const std::string& path = CaptureFile(static_cast<size_t>(state.range(0)));
    uint64_t packets = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        char error[PCAP_ERRBUF_SIZE] = {};
        pcap_t* handle = pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_NANO, error);
        if (handle == nullptr) {
            state.SkipWithError(error);
            break;
        }
        pcap_pkthdr* header = nullptr;
        const u_char* data = nullptr;
        while (pcap_next_ex(handle, &header, &data) == 1) {
            ++packets;
            bytes += header->caplen;
            benchmark::DoNotOptimize(data);
        }
        pcap_close(handle);
    }
    state.SetItemsProcessed(int64_t(packets));
    state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_LibpcapReadLoop)->Arg(64)->Arg(1514)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// Removes the files once every benchmark has run.
struct RemoveFilesAtExit {
    ~RemoveFilesAtExit()
    {
        for (size_t length : {size_t{64}, size_t{1514}}) {
            std::filesystem::remove(FilePath(length) + ".pcapng");
        }
    }
} gRemoveFilesAtExit;

} // namespace

BENCHMARK_MAIN();
