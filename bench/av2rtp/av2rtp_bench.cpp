#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "inc/TelluraDevice.h"
#include "mavlin/AvtpSource.h"
#include "mavlin_avtpsource/AvtpFrameBuilder.h"
#include "support/AllocationCount.h"
#include "support/fake_tellura/FakeTellura.h"
#include "common/StandInDevice.h"

namespace {

using avtptest::Bytes;
using avtptest::FrameFields;

// Takes every packet and every flush, and does nothing with them.
class NullSink : public SinkBase {
public:
    QXSTATUS StartSink() override { return QXSTATUS_SUCCESS; }
    void StopSink() override { }
    QXSTATUS DeliverTSPacket(const TSPacket& packet) override
    {
        benchmark::DoNotOptimize(packet.PacketData());
        ++mPackets;
        return QXSTATUS_SUCCESS;
    }
    QXSTATUS SendDeliveredPackets() override { return QXSTATUS_SUCCESS; }
    uint64_t mPackets = 0;
};

// 256 frames of 7 source packets: sequence number and DBC both come round to where they began,
// so the frames can be replayed in a loop without a single gap.
std::vector<Bytes> StreamOf256Frames(void (*change)(FrameFields&))
{
    std::vector<Bytes> frames;
    for (uint32_t i = 0; i < 256; ++i) {
        FrameFields f;
        f.seq = static_cast<uint8_t>(i);
        change(f);
        frames.push_back(avtptest::StreamFrame(f, 56 * i, 56));
    }
    return frames;
}

void RunFrames(benchmark::State& state, void (*change)(FrameFields&), uint64_t packetsPerFrame)
{
    fake_tellura::FakeTellura::Reset();
    fake_tellura::FakeTellura::AddDevice();
    TelluraDevice device;
    if (benchcommon::OpenStandInDevice(device, benchcommon::Direction::Receive, ZMTRawHeaderType_None) !=
        QXSTATUS_SUCCESS) {
        state.SkipWithError("stand-in device not opened");
        return;
    }
    NullSink sink;
    AvtpSource source;
    if (source.CreateAvtpSource(device, sink, QNET_BroadcastMacAddress, 0, false) != QXSTATUS_SUCCESS) {
        state.SkipWithError("CreateAvtpSource failed");
        return;
    }
    const std::vector<Bytes> frames = StreamOf256Frames(change);

    const uint64_t allocationsBefore = AllocationCount();
    size_t i = 0;
    for (auto _ : state) {
        const Bytes& f = frames[i];
        source.ProcessEthernetFrame(f.data(), static_cast<uint32_t>(f.size()));
        i = (i + 1) & 255;
    }
    const uint64_t allocations = AllocationCount() - allocationsBefore;

    AvtpSource::Statistics stats;
    source.QuerryStatistics(stats);
    if (sink.mPackets != stats.infTsPacketsDelivered ||
        stats.infTsPacketsDelivered < packetsPerFrame * (state.iterations() - 1)) {
        state.SkipWithError("packets went missing");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frames[0].size()));
    state.counters["allocs_per_frame"] =
        benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
    state.counters["ts_packets_per_frame"] =
        benchmark::Counter(static_cast<double>(stats.infTsPacketsDelivered) / static_cast<double>(state.iterations()));
}

// Checks and reassembly of an accepted frame of 7 source packets.
void BM_AcceptedFrame(benchmark::State& state)
{
    RunFrames(
        state, [](FrameFields&) {}, 7);
}
BENCHMARK(BM_AcceptedFrame);

// The same over an 802.1Q tag.
void BM_AcceptedTaggedFrame(benchmark::State& state)
{
    RunFrames(
        state, [](FrameFields& f) { f.tagged = true; }, 7);
}
BENCHMARK(BM_AcceptedTaggedFrame);

// A frame that is dropped at the Ethernet check (other traffic on the wire).
void BM_IgnoredFrame(benchmark::State& state)
{
    RunFrames(
        state, [](FrameFields& f) { f.etherType = 0x0800; }, 0);
}
BENCHMARK(BM_IgnoredFrame);

} // namespace

BENCHMARK_MAIN();
