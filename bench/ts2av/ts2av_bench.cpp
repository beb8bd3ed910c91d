#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

#include "inc/TelluraDevice.h"
#include "mavlin/AvtpSink.h"
#include "mavlin/TSFileSource.h"
#include "mavlin_tsfilesource/TsStreamBuilder.h"
#include "support/AllocationCount.h"
#include "support/fake_tellura/FakeTellura.h"
#include "common/StandInDevice.h"

using fake_tellura::FakeDevice;
using fake_tellura::FakeTellura;

// The stand-in device's transmit calls, wrapped (linker option --wrap) so that what the
// stand-in allocates to record frames is not counted against the sink.
extern "C" {
QXSTATUS __real_ZMT_SubmitRawFrame(ZMTDeviceHandle device, const void* frame, uint32_t frameLength, uint32_t* frameId);
QXSTATUS __real_ZMT_SendRawFrames(ZMTDeviceHandle device);
QXSTATUS __real_ZMT_CheckSubmitRawFrame(ZMTDeviceHandle device, uint32_t frameLength);

QXSTATUS __wrap_ZMT_SubmitRawFrame(ZMTDeviceHandle device, const void* frame, uint32_t frameLength, uint32_t* frameId)
{
    NotCountedScope scope;
    return __real_ZMT_SubmitRawFrame(device, frame, frameLength, frameId);
}
QXSTATUS __wrap_ZMT_SendRawFrames(ZMTDeviceHandle device)
{
    NotCountedScope scope;
    return __real_ZMT_SendRawFrames(device);
}
QXSTATUS __wrap_ZMT_CheckSubmitRawFrame(ZMTDeviceHandle device, uint32_t frameLength)
{
    NotCountedScope scope;
    return __real_ZMT_CheckSubmitRawFrame(device, frameLength);
}
}

namespace {

// A fresh stand-in with one device, opened for transmission (its records are emptied too).
void ResetDevice(TelluraDevice& device)
{
    FakeTellura::Reset();
    FakeTellura::AddDevice(FakeDevice());
    benchcommon::MustSucceed(
        benchcommon::OpenStandInDevice(device, benchcommon::Direction::Transmit, ZMTRawHeaderType_None),
        "opening the stand-in device");
}

// The sink's share: a 188-byte copy and header per packet, a frame submitted every 7 packets,
// and a flush per pass (a pass of the file source carries about 20 packets at 4 Mbit/s).
void BM_AvtpSinkPerPacket(benchmark::State& state)
{
    constexpr uint32_t cPacketsPerPass = 20;
    constexpr uint32_t cPacketsBetweenResets = 20000; // keeps the stand-in's records small
    TelluraDevice device;
    ResetDevice(device);
    AvtpSink sink;
    benchcommon::MustSucceed(
        sink.CreateAvtpSink(device, QNET_BroadcastMacAddress, 1, static_cast<uint16_t>(state.range(0)), 0),
        "CreateAvtpSink");
    benchcommon::MustSucceed(sink.StartSink(), "StartSink");
    TSPacket packet;
    const tstest::Packet data = tstest::PayloadPacket(1);
    std::memcpy(packet.PacketData(), data.data(), data.size());

    uint64_t packets = 0;
    uint64_t allocations = 0;
    for (auto _ : state) {
        packet.SetDeliverTime(TSPacketTimePoint(TSPacketDuration(packets * 2000)));
        const uint64_t before = AllocationCount();
        benchmark::DoNotOptimize(sink.DeliverTSPacket(packet));
        if (++packets % cPacketsPerPass == 0) {
            benchmark::DoNotOptimize(sink.SendDeliveredPackets());
        }
        allocations += AllocationCount() - before;
        if (packets % cPacketsBetweenResets == 0) {
            state.PauseTiming();
            ResetDevice(device);
            state.ResumeTiming();
        }
    }
    AvtpSink::Statistics stats;
    sink.QuerryStatistics(stats);
    state.SetItemsProcessed(static_cast<int64_t>(packets));
    state.counters["frames"] = static_cast<double>(stats.infAvtpPacketsSent);
    state.counters["allocs_per_frame"] =
        stats.infAvtpPacketsSent == 0
            ? 0.0
            : static_cast<double>(allocations) / static_cast<double>(stats.infAvtpPacketsSent);
}
BENCHMARK(BM_AvtpSinkPerPacket)->Arg(0)->Arg(0x2005);

// A sink that takes packets and does nothing, to time the source alone.
class NullSink : public SinkBase {
public:
    QXSTATUS StartSink() override { return QXSTATUS_SUCCESS; }
    void StopSink() override { }
    QXSTATUS DeliverTSPacket(const TSPacket&) override { return QXSTATUS_SUCCESS; }
    QXSTATUS SendDeliveredPackets() override { return QXSTATUS_SUCCESS; }
};

std::string MakeStream(const std::string& dir, uint32_t packets)
{
    tstest::StreamBuilder b;
    for (uint32_t i = 0; i < packets / 20; ++i) {
        b.Pcr(i * 90).Payload(19); // a PCR every 20 packets, 1 ms apart
    }
    const std::string path = dir + "/bench.ts";
    b.WriteTo(path);
    return path;
}

// The source's share: reading a packet from the (cached) file, finding its PCR and giving it a
// deliver time, per packet, measured over the first fill of a start.
void BM_TSFileSourceFillPerPacket(benchmark::State& state)
{
    const uint32_t packets = static_cast<uint32_t>(state.range(0));
    char pattern[] = "/tmp/mavlin_bench_XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const std::string dir = pattern;
    const std::string path = MakeStream(dir, packets + 40);
    NullSink sink;
    for (auto _ : state) {
        state.PauseTiming();
        TSFileSource source;
        benchcommon::MustSucceed(source.CreateTSFileSource(path.c_str(), sink, false, packets), "CreateTSFileSource");
        state.ResumeTiming();
        benchmark::DoNotOptimize(source.StartSource());
        state.PauseTiming();
        source.StopSource();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * packets);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_TSFileSourceFillPerPacket)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The whole path running as in ts2av (file source worker, AVTP sink, stand-in device), looping
// over a file: allocations of the whole process per frame sent in the steady state, after the
// start-up allocations are done.
void BM_Ts2AvSteadyStateAllocations(benchmark::State& state)
{
    char pattern[] = "/tmp/mavlin_bench_XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const std::string dir = pattern;
    const std::string path = MakeStream(dir, 2000);
    for (auto _ : state) {
        TelluraDevice device;
        ResetDevice(device);
        AvtpSink sink;
        benchcommon::MustSucceed(sink.CreateAvtpSink(device, QNET_BroadcastMacAddress, 1, 0, 0), "CreateAvtpSink");
        TSFileSource source;
        benchcommon::MustSucceed(source.CreateTSFileSource(path.c_str(), sink, true, 500), "CreateTSFileSource");
        benchcommon::MustSucceed(sink.StartSink(), "StartSink");
        benchcommon::MustSucceed(source.StartSource(), "StartSource");
        std::this_thread::sleep_for(std::chrono::milliseconds(700)); // past the 500 ms start offset
        AvtpSink::Statistics first, last;
        sink.QuerryStatistics(first);
        const uint64_t before = AllocationCount();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const uint64_t allocations = AllocationCount() - before;
        sink.QuerryStatistics(last);
        source.StopSource();
        sink.StopSink();
        const uint64_t frames = last.infAvtpPacketsSent - first.infAvtpPacketsSent;
        state.counters["frames"] = static_cast<double>(frames);
        state.counters["allocs_per_frame"] =
            frames == 0 ? 0.0 : static_cast<double>(allocations) / static_cast<double>(frames);
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Ts2AvSteadyStateAllocations)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
