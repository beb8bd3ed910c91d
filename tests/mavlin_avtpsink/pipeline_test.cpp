// The file source feeding the AVTP sink, as ts2av connects them, over the stand-in device.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "inc/TelluraDevice.h"
#include "inc/TelluraEnumerator.h"
#include "mavlin/AvtpSink.h"
#include "mavlin/TSFileSource.h"
#include "mavlin_tsfilesource/TsStreamBuilder.h"
#include "support/fake_tellura/FakeTellura.h"
#include "support/ShellTools.h"

using namespace std::chrono_literals;
using fake_tellura::Bytes;
using fake_tellura::FakeDevice;
using fake_tellura::FakeTellura;

namespace {

// The fields of one frame that the test checks, with multi-byte values already in host order.
// Entry i of sph is the header of entry i of packets.
struct ParsedFrame {
    uint8_t sequence = 0;
    uint8_t dbc = 0;
    uint16_t streamDataLength = 0;
    std::vector<uint32_t> sph;
    std::vector<tstest::Packet> packets;
};

// Reads at fixed offsets without checking the length, so the caller must first make sure that both
// headers are present. The Ethernet header size is 18 with a VLAN tag and 14 without.
ParsedFrame Parse(const Bytes& f, size_t ethernetHeaderSize)
{
    ParsedFrame p;
    const uint8_t* avtp = f.data() + ethernetHeaderSize;
    p.sequence = avtp[2];
    p.streamDataLength = static_cast<uint16_t>((avtp[20] << 8) | avtp[21]);
    p.dbc = avtp[24 + 3];
    // Source packets start behind 24 bytes of AVTP and 8 bytes of CIP header. An incomplete packet
    // at the end is skipped here and shows up in the caller's comparison of frame size and stream
    // data length.
    for (size_t off = ethernetHeaderSize + 32; off + 192 <= f.size(); off += 192) {
        const uint8_t* sp = f.data() + off;
        // The casts come before the shifts because a byte is promoted to signed int, where
        // shifting a high byte by 24 could reach the sign bit.
        p.sph.push_back((uint32_t(sp[0]) << 24) | (uint32_t(sp[1]) << 16) | (uint32_t(sp[2]) << 8) | sp[3]);
        tstest::Packet ts;
        std::memcpy(ts.data(), sp + 4, ts.size());
        p.packets.push_back(ts);
    }
    return p;
}

// Runs a real media file through TSFileSource and AvtpSink, then takes the submitted frames apart
// and checks that each packet arrives once, in order and with the right timing.
TEST(AvtpPipelineTest, MediaFileArrivesInOrderInConsecutiveFrames)
{
    // mkdtemp writes the final name into this array, so it cannot be a pointer to a string
    // literal.
    char pattern[] = "/tmp/mavlin_pipe_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string path = dir + "/h264.ts";
    ASSERT_TRUE(testsupport::MakeMediaFile(path, "libx264", 1.0));
    const auto file = tstest::ReadPackets(path);
    const auto expected = tstest::ExpectedDelivered(file);
    const auto offsets = tstest::ExpectedDeliverOffsets(file);
    // At most seven packets fit a frame, so more than 20 guarantee at least three frames for the
    // counter checks.
    ASSERT_GT(expected.size(), 20u);

    FakeTellura::Reset();
    FakeTellura::AddDevice(FakeDevice());
    {
        TelluraDevice device;
        {
            TelluraEnumerator enumerator;
            unsigned int count = 0;
            ASSERT_EQ(enumerator.EnumerateDevices(ZMT_DEVICE_TYPE_ANY, count), QXSTATUS_SUCCESS);
            ASSERT_EQ(device.OpenRawTxDevice(enumerator, 0, 0, ZMTRawHeaderType_None, 0), QXSTATUS_SUCCESS);
        }
        AvtpSink sink;
        // TCI 0x6123 is priority 3 with VLAN ID 0x123, and it makes each Ethernet header 18 bytes
        // long.
        ASSERT_EQ(sink.CreateAvtpSink(device, QNET_BroadcastMacAddress, 7, 0x6123, 0), QXSTATUS_SUCCESS);
        TSFileSource source;
        ASSERT_EQ(source.CreateTSFileSource(path.c_str(), sink, false, 10000), QXSTATUS_SUCCESS);
        // The sink starts first because it refuses packets until then.
        ASSERT_EQ(sink.StartSink(), QXSTATUS_SUCCESS);
        ASSERT_EQ(source.StartSource(), QXSTATUS_SUCCESS);
        // The deadline turns a source that never reaches the end of the file into a failed check
        // instead of a hanging test.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!source.IsEndOfFileReached() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(source.IsEndOfFileReached());
        // Stopping the source before the sink keeps packets from arriving at a sink that has
        // already stopped.
        source.StopSource();
        sink.StopSink();
        std::filesystem::remove_all(dir);

        TSFileSource::Statistics sourceStats;
        AvtpSink::Statistics sinkStats;
        source.QuerryStatistics(sourceStats);
        sink.QuerryStatistics(sinkStats);
        EXPECT_EQ(sourceStats.infTsPacketsDelivered, expected.size());
        EXPECT_EQ(sinkStats.infAvtpPacketsSent, FakeTellura::SubmittedFrames().size());
        EXPECT_EQ(sinkStats.PacketsDiscarded(), 0u);
    }

    const auto frames = FakeTellura::SubmittedFrames();
    // Every pass ends with a flush, so everything submitted has been sent.
    EXPECT_EQ(FakeTellura::SentFrames().size(), frames.size());
    std::vector<tstest::Packet> carried;
    std::vector<uint32_t> sph;
    uint8_t dbc = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        SCOPED_TRACE(k);
        // Room for both headers and one source packet, 242 bytes, is what Parse needs to stay
        // within the frame.
        ASSERT_GE(frames[k].size(), 18u + 32u + 192u);
        EXPECT_EQ(Bytes(frames[k].begin(), frames[k].begin() + 6), Bytes(6, 0xFF));
        EXPECT_EQ(Bytes(frames[k].begin() + 12, frames[k].begin() + 18), (Bytes{0x81, 0x00, 0x61, 0x23, 0x22, 0xF0}));
        const ParsedFrame p = Parse(frames[k], 18);
        EXPECT_EQ(p.sequence, static_cast<uint8_t>(k));
        EXPECT_EQ(p.dbc, dbc);
        EXPECT_EQ(p.streamDataLength, 8 + 192 * p.packets.size());
        EXPECT_EQ(frames[k].size(), 18u + 24u + p.streamDataLength);
        // A flush may close a frame early, so only the upper limit is fixed.
        EXPECT_LE(p.packets.size(), 7u);
        // The DBC advances by 8 per packet actually carried, modulo 256: a frame of seven adds 56,
        // one of three adds 24.
        dbc = static_cast<uint8_t>(dbc + 8 * p.packets.size());
        carried.insert(carried.end(), p.packets.begin(), p.packets.end());
        sph.insert(sph.end(), p.sph.begin(), p.sph.end());
    }
    ASSERT_EQ(carried.size(), expected.size());
    ASSERT_EQ(offsets.size(), expected.size());
    // The start time is not known, so times are compared relative to the first packet. Unsigned
    // subtraction stays right when the 32-bit value wraps: 0x00000100 - 0xFFFFFF00 gives 512.
    for (size_t i = 0; i < carried.size(); ++i) {
        ASSERT_EQ(carried[i], expected[i]) << "packet " << i;
        // The source packet headers carry the deliver times (low 32 bits of nanoseconds).
        ASSERT_EQ(static_cast<uint32_t>(sph[i] - sph[0]), static_cast<uint32_t>(offsets[i])) << "packet " << i;
    }
}

} // namespace
