// Frames per second the replay reader reads, schedules and hands to the device, and how many
// allocations it makes per frame (none expected: frames come from the pool, the block buffer
// keeps its capacity).
//
// Every frame of the file has the same timestamp, so all are due at once and the reader runs
// as fast as it can. The stand-in device copies and records every frame; its own allocations
// are counted by repeating the same device calls without the reader and taken off.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

#include "inc/TelluraDevice.h"
#include "mavlin/PcapNgFileReader.h"
#include "mavlin_replay/PcapNgBuilder.h"
#include "support/AllocationCount.h"
#include "support/fake_tellura/FakeTellura.h"
#include "common/StandInDevice.h"

namespace {

using fake_tellura::FakeTellura;
using namespace std::chrono_literals;

constexpr unsigned int cFrameCount = 20000; // the command's default pool
constexpr unsigned int cFrameSize = 1522;

std::string WriteFile(size_t frames, size_t frameLength)
{
    const std::string path = "/tmp/mavlin_playpcap_bench_" + std::to_string(getpid()) + ".pcapng";
    replaytest::PcapNgBuilder b;
    b.Shb().IdbNs();
    for (size_t i = 0; i < frames; ++i) {
        b.Epb(1000, replaytest::Frame(uint8_t(i), frameLength));
    }
    b.WriteTo(path);
    return path;
}

void ResetDevice()
{
    FakeTellura::Reset();
    FakeTellura::SetSubmitQueueCapacity(256);
    FakeTellura::AddDevice();
}

// Allocations the stand-in makes for the same submits and sends, batch by batch.
uint64_t DeviceAllocations(const std::vector<size_t>& batches, size_t frameLength)
{
    ResetDevice();
    TelluraDevice device;
    benchcommon::MustSucceed(
        benchcommon::OpenStandInDevice(device, benchcommon::Direction::Transmit, ZMTRawHeaderType_None),
        "opening the stand-in device");
    const replaytest::Bytes frame = replaytest::Frame(1, frameLength);
    const uint64_t before = AllocationCount();
    for (size_t n : batches) {
        for (size_t i = 0; i < n; ++i) {
            // What the stand-in allocates for these calls is counted, whatever they answer.
            (void)device.CheckSubmitRawFrame(unsigned(frame.size()));
            (void)device.SubmitRawFrame(frame.data(), unsigned(frame.size()), nullptr);
        }
        (void)device.SendRawFrames();
    }
    return AllocationCount() - before;
}

void BM_ReplayReader(benchmark::State& state)
{
    const size_t frames = size_t(state.range(0));
    const size_t frameLength = size_t(state.range(1));
    const std::string path = WriteFile(frames, frameLength);
    int64_t readerAllocations = 0;
    for (auto _ : state) {
        ResetDevice();
        TelluraDevice device;
        benchcommon::MustSucceed(
            benchcommon::OpenStandInDevice(device, benchcommon::Direction::Transmit, ZMTRawHeaderType_None),
            "opening the stand-in device");
        PcapNgFileReader reader;
        PcapNgFileReader::Statistics stats;

        const uint64_t allocationsBefore = AllocationCount();
        if (reader.StartFileReader(path.c_str(), 1, device, cFrameCount, cFrameSize, false, false, false) !=
            QXSTATUS_SUCCESS) {
            state.SkipWithError("StartFileReader failed");
            break;
        }
        do {
            std::this_thread::sleep_for(100us);
            reader.QuerryStatistics(stats);
        } while (stats.infFramesSent == 0);
        // From the first frame handed over to the last: the steady state.
        const auto t0 = std::chrono::steady_clock::now();
        while (!reader.AreAllFramesSent() && !reader.IsInErrorState()) {
            std::this_thread::sleep_for(100us);
        }
        const auto t1 = std::chrono::steady_clock::now();
        reader.StopFileReader();
        const uint64_t allocationsAfter = AllocationCount();
        reader.QuerryStatistics(stats);
        if (stats.infFramesSent != frames) {
            state.SkipWithError("not every frame was sent");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());

        // The whole run, set-up included, less what the stand-in made for the same calls. The
        // same figure for 20000 and 100000 frames means nothing is allocated per frame.
        const std::vector<size_t> batches = FakeTellura::SendBatchSizes();
        readerAllocations =
            int64_t(allocationsAfter - allocationsBefore) - int64_t(DeviceAllocations(batches, frameLength));
    }
    std::filesystem::remove(path);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(frames));
    state.counters["reader_allocs"] = double(readerAllocations);
    state.counters["reader_allocs_per_frame"] = double(readerAllocations) / double(frames);
}

BENCHMARK(BM_ReplayReader)
    ->Args({20000, 60})
    ->Args({100000, 60})
    ->Args({100000, 1514})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
