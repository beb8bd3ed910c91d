// How long the writer's stop takes right after a burst filled its queue: the time a user waits
// after a stop signal until every frame in memory is in the file and the file is closed.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/StandInDevice.h"
#include "inc/TelluraDevice.h"
#include "mavlin/PcapNgFileWriter.h"
#include "support/fake_tellura/FakeTellura.h"

namespace {

constexpr unsigned int cFrameSize = 1522 + 16;

// Per iteration: a writer with a pool of range(0) frames gets that many frames of range(1)
// bytes queued as fast as the capture loop can (the worker writing meanwhile); timed is only
// the stop, which writes what is left in the queue and the buffer, the statistics block, and
// closes the file.
void BM_StopAfterABurst(benchmark::State& state)
{
    const auto frames = static_cast<unsigned int>(state.range(0));
    const auto length = static_cast<size_t>(state.range(1));
    fake_tellura::FakeTellura::Reset();
    fake_tellura::FakeTellura::AddDevice(fake_tellura::FakeDevice());
    TelluraDevice device;
    benchcommon::MustSucceed(
        benchcommon::OpenStandInDevice(device, benchcommon::Direction::Receive, ZMTRawHeaderType_2),
        "opening the stand-in device");
    const char* dir = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    const std::string base = std::string(dir) + "/mavlin_bench_stop_" + std::to_string(getpid());
    std::vector<unsigned char> frame(16 + length, 0x5A);
    uint64_t written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        PcapNgFileWriter writer;
        if (writer.StartFileWriter(base.c_str(), device, frames, cFrameSize, 0) != QXSTATUS_SUCCESS) {
            state.SkipWithError("StartFileWriter failed");
            return;
        }
        for (uint32_t n = 0; n < frames; ++n) {
            RawFrame* rawFrame = writer.GetRawFrame();
            if (rawFrame == nullptr) {
                break;
            }
            std::memset(frame.data(), 0, 16);
            std::memcpy(frame.data() + 12, &n, sizeof(n));
            std::memcpy(rawFrame->mFrameBuffer.Ptr(), frame.data(), frame.size());
            writer.CheckRawFrame(ZMTRawFrameType_Data, quarnix::QXConstBufferReference(frame.data(), frame.size()));
            rawFrame->mFrameSize = static_cast<uint32_t>(frame.size());
            rawFrame->mFrameType = ZMTRawFrameType_Data;
            // The writer owns the frame either way; a worker that ended shows in its counters.
            (void)writer.QueueRawFrame(rawFrame);
        }
        writer.HandOverQueuedFrames();
        state.ResumeTiming();
        writer.StopFileWriter();
        state.PauseTiming();
        PcapNgFileWriter::Statistics stats;
        writer.QuerryStatistics(stats);
        written += stats.infFramesWritten;
        std::filesystem::remove(base + ".pcapng");
        state.ResumeTiming();
    }
    state.counters["written"] = benchmark::Counter(double(written), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StopAfterABurst)
    ->Args({20000, 1514})
    ->Args({200000, 1514})
    ->Args({200000, 60})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
