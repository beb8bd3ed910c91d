#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "inc/TelluraDevice.h"
#include "mavlin/PcapNgFileWriter.h"
#include "support/AllocationCount.h"
#include "support/fake_tellura/FakeTellura.h"
#include "common/StandInDevice.h"

using fake_tellura::FakeDevice;
using fake_tellura::FakeTellura;

namespace {

constexpr unsigned int cFrameSize = 1522 + 16;
constexpr unsigned int cPoolFrames = 20000;

void OpenDevice(TelluraDevice& device)
{
    FakeTellura::Reset();
    FakeTellura::AddDevice(FakeDevice());
    benchcommon::MustSucceed(
        benchcommon::OpenStandInDevice(device, benchcommon::Direction::Receive, ZMTRawHeaderType_2),
        "opening the stand-in device");
}

// The capture file goes to memory when it can, so that the figure is the writer's, not the disk's.
std::string CaptureBase()
{
    const char* dir = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/mavlin_bench_pcap_" + std::to_string(getpid());
}

void RemoveCapture(const std::string& base)
{
    std::filesystem::remove(base + ".pcapng");
}

// Writer alone: per iteration one frame through GetRawFrame, CheckRawFrame and QueueRawFrame;
// the writer thread builds and writes the blocks meanwhile. The pool is waited for when empty,
// so no frame is lost and the figure includes the writer's work at its own pace.
void BM_WriterPerFrame(benchmark::State& state)
{
    const size_t length = static_cast<size_t>(state.range(0));
    TelluraDevice device;
    OpenDevice(device);
    const std::string base = CaptureBase();
    PcapNgFileWriter writer;
    if (writer.StartFileWriter(base.c_str(), device, cPoolFrames, cFrameSize, 0) != QXSTATUS_SUCCESS) {
        state.SkipWithError("StartFileWriter failed");
        return;
    }
    std::vector<unsigned char> frame(16 + length, 0x5A);
    std::memset(frame.data(), 0, 16);
    uint32_t sequence = 0;
    uint64_t waits = 0;
    const uint64_t allocationsBefore = AllocationCount();
    for (auto _ : state) {
        RawFrame* rawFrame = writer.GetRawFrame();
        while (rawFrame == nullptr) {
            ++waits;
            writer.HandOverQueuedFrames();
            std::this_thread::yield();
            rawFrame = writer.GetRawFrame();
        }
        std::memcpy(frame.data() + 12, &sequence, 4);
        ++sequence;
        std::memcpy(rawFrame->mFrameBuffer.Ptr(), frame.data(), frame.size());
        if (!writer.CheckRawFrame(ZMTRawFrameType_Data,
                                  quarnix::QXConstBufferReference(rawFrame->mFrameBuffer.Ptr(), frame.size()))) {
            state.SkipWithError("CheckRawFrame refused a frame");
            break;
        }
        rawFrame->mFrameSize = static_cast<uint32_t>(frame.size());
        rawFrame->mFrameType = ZMTRawFrameType_Data;
        // Queued as the capture loop queues them: the worker is woken once per batch.
        if (writer.QueueRawFrame(rawFrame) != QXSTATUS_SUCCESS) {
            state.SkipWithError("QueueRawFrame failed");
            break;
        }
    }
    // Allocations are counted over the timed loop only; the stop that follows writes what is
    // still queued and frees the pool.
    const uint64_t allocations = AllocationCount() - allocationsBefore;
    writer.StopFileWriter();
    PcapNgFileWriter::Statistics stats;
    writer.QuerryStatistics(stats);
    RemoveCapture(base);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(length));
    state.counters["allocs_per_frame"] = double(allocations) / double(state.iterations());
    state.counters["pool_waits"] = double(waits);
    state.counters["dropped"] = double(stats.TotolFramesDropped());
}
BENCHMARK(BM_WriterPerFrame)->Arg(60)->Arg(512)->Arg(1514)->UseRealTime()->MeasureProcessCPUTime();

// The capture path as the pcap command drives it: frames fetched from the stand-in device into
// pool frames, checked and queued, in batches of 1000 queued on the device beforehand (the
// stand-in's own bookkeeping of queued frames is outside the timing).
void BM_CaptureFromDevice(benchmark::State& state)
{
    constexpr uint32_t cBatch = 1000;
    TelluraDevice device;
    OpenDevice(device);
    benchcommon::MustSucceed(device.EnableRawRx(), "EnableRawRx");
    const std::string base = CaptureBase();
    PcapNgFileWriter writer;
    if (writer.StartFileWriter(base.c_str(), device, cPoolFrames, cFrameSize, 0) != QXSTATUS_SUCCESS) {
        state.SkipWithError("StartFileWriter failed");
        return;
    }
    const fake_tellura::Bytes ethernet(static_cast<size_t>(state.range(0)), 0x5A);
    uint64_t frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (uint32_t i = 0; i < cBatch; ++i) {
            FakeTellura::QueueDataFrame(ethernet);
        }
        state.ResumeTiming();
        for (;;) {
            RawFrame* rawFrame = writer.GetRawFrame();
            while (rawFrame == nullptr) {
                writer.HandOverQueuedFrames();
                std::this_thread::yield();
                rawFrame = writer.GetRawFrame();
            }
            ZMTRawFrameType type = ZMTRawFrameType_Unknown;
            unsigned int length = 0;
            const QXSTATUS st =
                device.GetReceivedRawFrame(&type, rawFrame->mFrameBuffer.Ptr(),
                                           static_cast<unsigned int>(rawFrame->mFrameBuffer.ByteCount()), &length);
            if (st != QXSTATUS_SUCCESS) {
                writer.ReleaseRawFrame(rawFrame);
                writer.HandOverQueuedFrames();
                break;
            }
            if (!writer.CheckRawFrame(type, quarnix::QXConstBufferReference(rawFrame->mFrameBuffer.Ptr(), length))) {
                writer.ReleaseRawFrame(rawFrame);
                continue;
            }
            rawFrame->mFrameSize = length;
            rawFrame->mFrameType = type;
            // The writer owns the frame either way; a worker that ended shows in its counters.
            (void)writer.QueueRawFrame(rawFrame);
            ++frames;
        }
    }
    writer.StopFileWriter();
    benchcommon::MustSucceed(device.DisableRawRx(), "DisableRawRx");
    PcapNgFileWriter::Statistics stats;
    writer.QuerryStatistics(stats);
    RemoveCapture(base);
    state.SetItemsProcessed(int64_t(frames));
    state.counters["written"] = double(stats.infFramesWritten);
    state.counters["dropped"] = double(stats.TotolFramesDropped());
}
BENCHMARK(BM_CaptureFromDevice)->Arg(60)->Arg(1514)->UseRealTime()->MeasureProcessCPUTime();

} // namespace

BENCHMARK_MAIN();
