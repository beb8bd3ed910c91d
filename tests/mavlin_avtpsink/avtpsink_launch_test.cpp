// The AVTP sink on a device that keeps launch times: every frame carries the deliver time of
// its last source packet as its launch time, and the frames themselves are unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "inc/TelluraDevice.h"
#include "inc/TelluraEnumerator.h"
#include "mavlin/AvtpSink.h"
#include "mavlin/TSPacket.h"
#include "mavlin_tsfilesource/TsStreamBuilder.h"
#include "support/fake_tellura/FakeTellura.h"

using fake_tellura::Bytes;
using fake_tellura::FakeDevice;
using fake_tellura::FakeTellura;

namespace {

constexpr QNET_EthernetMacAddress cDestination = {{0x91, 0xE0, 0xF0, 0x00, 0x12, 0x34}};

// Deliver time of packet n: uneven steps, so that a launch time taken from the wrong packet
// shows.
int64_t DeliverNs(uint32_t n)
{
    return 9'000'000'000LL + 1000LL * n * n + 37LL * n;
}

struct StreamRun {
    std::vector<Bytes> frames;
    std::vector<int64_t> launch;
    std::vector<uint32_t> windows; // launch windows the sink asked the device for
    bool keeps = false;
};

// Delivers `count` packets in batches of `batch`, each batch flushed, on a device opened with
// the given header type.
StreamRun Stream(ZMTRawHeaderType headerType, uint32_t count, uint32_t batch)
{
    StreamRun run;
    FakeTellura::Reset();
    FakeTellura::AddDevice(FakeDevice());
    TelluraEnumerator enumerator;
    unsigned int devices = 0;
    EXPECT_EQ(enumerator.EnumerateDevices(ZMT_DEVICE_TYPE_ANY, devices), QXSTATUS_SUCCESS);
    TelluraDevice device;
    EXPECT_EQ(device.OpenRawTxDevice(enumerator, 0, 0, headerType, 0), QXSTATUS_SUCCESS);
    AvtpSink sink;
    EXPECT_EQ(sink.CreateAvtpSink(device, cDestination, 7, 0, 0), QXSTATUS_SUCCESS);
    EXPECT_EQ(sink.StartSink(), QXSTATUS_SUCCESS);
    run.keeps = sink.KeepsDeliverTimes();
    for (uint32_t n = 0; n < count; ++n) {
        TSPacket packet;
        const tstest::Packet data = tstest::PayloadPacket(n);
        std::memcpy(packet.PacketData(), data.data(), data.size());
        packet.SetDeliverTime(TSPacketTimePoint(TSPacketDuration(DeliverNs(n))));
        EXPECT_EQ(sink.DeliverTSPacket(packet), QXSTATUS_SUCCESS);
        if ((n + 1) % batch == 0 || n + 1 == count) {
            EXPECT_EQ(sink.SendDeliveredPackets(), QXSTATUS_SUCCESS);
        }
    }
    sink.StopSink();
    run.frames = FakeTellura::SentFrames();
    run.launch = FakeTellura::SentLaunchTimes();
    run.windows = FakeTellura::LaunchWindows();
    FakeTellura::Reset();
    return run;
}

TEST(AvtpSinkLaunchTest, EachFrameLeavesAtTheDeliverTimeOfItsLastSourcePacket)
{
    struct Case {
        const char* name;
        uint32_t count;
        uint32_t batch;
        std::vector<uint32_t> lastPackets; // the last source packet of each frame
    };
    const Case cases[] = {
        {"full frames", 21, 21, {6, 13, 20}},
        {"batches that end inside a frame", 17, 10, {6, 9, 16}},
        {"one packet per batch", 3, 1, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StreamRun timed = Stream(ZMTRawHeaderType_2, c.count, c.batch);
        const StreamRun plain = Stream(ZMTRawHeaderType_None, c.count, c.batch);
        EXPECT_TRUE(timed.keeps);
        EXPECT_FALSE(plain.keeps);
        // The same frames on the wire, byte for byte.
        EXPECT_EQ(timed.frames, plain.frames);
        ASSERT_EQ(timed.launch.size(), c.lastPackets.size());
        for (size_t i = 0; i < c.lastPackets.size(); ++i) {
            EXPECT_EQ(timed.launch[i], DeliverNs(c.lastPackets[i])) << "frame " << i;
        }
        EXPECT_EQ(plain.launch, std::vector<int64_t>(c.lastPackets.size(), -1));
    }
}

// A device that keeps launch times is told once how early the sink's frames may leave: a
// window well inside a listener's 1-ms budget, so that dense streams leave in small batches
// instead of one wake-up per frame. A device without launch times is not asked.
TEST(AvtpSinkLaunchTest, TheDeviceIsToldTheStreamsLaunchWindowOnlyWhenItKeepsLaunchTimes)
{
    static_assert(AvtpSink::LaunchWindowNs > 0 && AvtpSink::LaunchWindowNs <= 250000);
    struct Case {
        ZMTRawHeaderType headerType;
        std::vector<uint32_t> windows;
    };
    for (const Case& c : {Case{ZMTRawHeaderType_2, {AvtpSink::LaunchWindowNs}}, Case{ZMTRawHeaderType_None, {}}}) {
        SCOPED_TRACE(static_cast<int>(c.headerType));
        EXPECT_EQ(Stream(c.headerType, 14, 7).windows, c.windows);
    }
}

} // namespace
