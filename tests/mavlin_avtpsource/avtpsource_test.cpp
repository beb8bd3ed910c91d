// The AVTP source over the scripted stand-in device: every frame check with its message, level and
// effect on reassembly; resynchronisation after lost frames; a round trip through the AVTP sink;
// the receive thread's handling of device and sink failures.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "inc/TelluraDevice.h"
#include "inc/TelluraEnumerator.h"
#include "mavlin/AvtpSink.h"
#include "mavlin/AvtpSource.h"
#include "mavlin_avtpsource/AvtpFrameBuilder.h"
#include "mavlin_avtpsource/SourceTestSupport.h"
#include "support/LogCapture.h"
#include "support/fake_tellura/FakeTellura.h"

using namespace std::chrono_literals;
using namespace avtptest;
using fake_tellura::FakeDevice;
using fake_tellura::FakeTellura;

namespace {

QNET_EthernetMacAddress ToMac(const Mac& m)
{
    QNET_EthernetMacAddress a{};
    std::copy(m.begin(), m.end(), a.mac);
    return a;
}

// Source packet numbers first..last.
std::vector<uint32_t> Range(uint32_t first, uint32_t last)
{
    std::vector<uint32_t> r;
    for (uint32_t i = first; i <= last; ++i) {
        r.push_back(i);
    }
    return r;
}

std::vector<uint32_t> Concat(std::vector<uint32_t> a, const std::vector<uint32_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Checks that the sink got exactly the TS packets of these source packets, byte for byte.
void ExpectPackets(const std::vector<tstest::Packet>& got, const std::vector<uint32_t>& sourcePackets)
{
    ASSERT_EQ(got.size(), sourcePackets.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i], PacketOfSourcePacket(sourcePackets[i]))
            << "packet " << i << " exp. source packet " << sourcePackets[i];
    }
}

void OpenRx(TelluraDevice& device)
{
    TelluraEnumerator enumerator;
    unsigned int count = 0;
    ASSERT_EQ(enumerator.EnumerateDevices(ZMT_DEVICE_TYPE_ANY, count), QXSTATUS_SUCCESS);
    ASSERT_EQ(device.OpenRawRxDevice(enumerator, 0, 0, ZMTRawHeaderType_None, 0), QXSTATUS_SUCCESS);
}

struct Filter {
    Mac source = cBroadcastMac;
    uint16_t uniqueId = 0;
    bool byUniqueId = false;
};

struct RunResult {
    AvtpSource::Statistics stats;
    std::vector<tstest::Packet> packets;
    std::string calls;
};

// Queues the frames, runs the source until the device has handed over every one, and stops it.
RunResult RunFrames(const std::vector<Bytes>& frames, const Filter& filter = Filter())
{
    RunResult r;
    TelluraDevice device;
    OpenRx(device);
    RecordingSink sink;
    AvtpSource source;
    EXPECT_EQ(source.CreateAvtpSource(device, sink, ToMac(filter.source), filter.uniqueId, filter.byUniqueId),
              QXSTATUS_SUCCESS);
    for (const Bytes& f : frames) {
        FakeTellura::QueueDataFrame(f);
    }
    EXPECT_EQ(source.StartSource(), QXSTATUS_SUCCESS);
    EXPECT_TRUE(FakeTellura::WaitUntilRxDrained(10s));
    source.StopSource();
    source.QuerryStatistics(r.stats);
    r.packets = sink.Packets();
    r.calls = sink.Calls();
    return r;
}

class AvtpSourceTest : public ::testing::Test {
protected:
    void SetUp() override { NewCase(); }
    void TearDown() override { FakeTellura::Reset(); }

    // Begins a case afresh: one device and a clear log. Table tests call it for each case.
    void NewCase()
    {
        FakeTellura::Reset();
        FakeTellura::AddDevice();
        testsupport::LogCapture::Global().Clear();
    }
};

// One frame after a lead frame that leaves a packet half assembled, then a frame that would
// complete that packet: the continuation shows whether the frame reset the assembler.
TEST_F(AvtpSourceTest, EachFrameCheckCountsItsFaultAndKeepsOrResetsTheAssembler)
{
    enum Kind {
        Accepted, // delivered, no message
        IgnoredKeep, // dropped before the sequence check, packet in progress kept
        IgnoredReset, // dropped before the sequence check, packet in progress dropped
        DroppedReset, // dropped after the sequence check, packet in progress dropped
    };
    struct Case {
        const char* name;
        std::function<Bytes(FrameFields)> build; // the frame behind the lead frame (seq 1)
        Filter filter;
        Kind kind;
        bool counted; // passes the Ethernet and AVTP checks
        const char* message;
        QXLogLevel level;
    };
    // Blocks 52..59: the second half of source packet 6.
    const auto normal = [](FrameFields f) { return StreamFrame(f, 52, 8); };
    const auto truncated = [](size_t length, bool tagged) {
        return [length, tagged](FrameFields f) {
            f.tagged = tagged;
            Bytes b = StreamFrame(f, 52, 8);
            b.resize(length);
            return b;
        };
    };
    const auto fields = [](std::function<void(FrameFields&)> change) {
        return [change](FrameFields f) {
            change(f);
            return StreamFrame(f, 52, 8);
        };
    };
    const Filter any;
    const Filter fromSender{cSenderMac, 0, false};
    const Filter id0{cBroadcastMac, 0, true};
    const Filter id1234{cBroadcastMac, 0x1234, true};

    const Case cases[] = {
        {"unicast to this device", normal, any, Accepted, true, nullptr, QXOFF},
        {"broadcast", fields([](FrameFields& f) { f.dst = cBroadcastMac; }), any, Accepted, true, nullptr, QXOFF},
        {"802.1Q tagged", fields([](FrameFields& f) { f.tagged = true; }), any, Accepted, true, nullptr, QXOFF},
        {"sender given with -m", normal, fromSender, Accepted, true, nullptr, QXOFF},
        {"without -u any unique ID and sv 0", fields([](FrameFields& f) { f.sv = false, f.uniqueId = 0x4711; }), any,
         Accepted, true, nullptr, QXOFF},
        {"-u 0 and unique ID 0", normal, id0, Accepted, true, nullptr, QXOFF},
        {"-u 0x1234 and unique ID 0x1234", fields([](FrameFields& f) { f.uniqueId = 0x1234; }), id1234, Accepted, true,
         nullptr, QXOFF},

        {"other unicast destination", fields([](FrameFields& f) { f.dst = {0x02, 0, 0, 0, 0, 0x02}; }), any,
         IgnoredKeep, false, "destination MAC address mismatch", QXINFO},
        {"multicast destination", fields([](FrameFields& f) { f.dst = {0x91, 0xE0, 0xF0, 0x00, 0x0E, 0x80}; }), any,
         IgnoredKeep, false, "ignore frame with multicast MAC address", QXINFO},
        {"other sender with -m", fields([](FrameFields& f) { f.src = {0x02, 0x11, 0x22, 0x33, 0x44, 0x56}; }),
         fromSender, IgnoredKeep, false, "source MAC address mismatch", QXINFO},
        {"EtherType IPv4", fields([](FrameFields& f) { f.etherType = 0x0800; }), any, IgnoredKeep, false,
         "ignore frame with unsupported EtherType 0x0800", QXINFO},
        {"tagged IPv4", fields([](FrameFields& f) { f.tagged = true, f.etherType = 0x0800; }), any, IgnoredKeep, false,
         "ignore frame with unsupported EtherType 0x0800", QXINFO},
        {"second VLAN tag", fields([](FrameFields& f) { f.tagged = true, f.etherType = 0x8100; }), any, IgnoredKeep,
         false, "ignore frame with unsupported EtherType 0x8100", QXINFO},
        {"subtype 0x7F", fields([](FrameFields& f) { f.subtype = 0x7F; }), any, IgnoredKeep, false,
         "ignore unsupported subtype 0x7F", QXINFO},
        {"version 1", fields([](FrameFields& f) { f.version = 1; }), any, IgnoredKeep, false,
         "ignore unsupported version 1", QXINFO},
        {"sv 0 with -u", fields([](FrameFields& f) { f.sv = false; }), id0, IgnoredKeep, false,
         "ignore packet with invalid StreamID", QXWARN},
        {"unique ID 5 with -u 0", fields([](FrameFields& f) { f.uniqueId = 5; }), id0, IgnoredKeep, false,
         "unique ID mismatch, got 5, exp. 0", QXINFO},

        {"13-byte frame", truncated(13, false), any, IgnoredReset, false, "frame length 13 too small, min. 14",
         QXERROR},
        {"17-byte tagged frame", truncated(17, true), any, IgnoredReset, false,
         "VLAN frame length 17 too small, min. 18", QXERROR},
        {"AVTP header of 23 bytes", truncated(14 + 23, false), any, IgnoredReset, false,
         "AVTP packet length 23 too small, min. 24", QXERROR},
        {"tagged, AVTP header of 23 bytes", truncated(18 + 23, true), any, IgnoredReset, false,
         "AVTP packet length 23 too small, min. 24", QXERROR},

        {"stream data length one more", fields([](FrameFields& f) { f.sdlDelta = 1; }), any, DroppedReset, false,
         "stream data length mismatch, got 201, exp. 200", QXWARN},
        {"stream data length one less", fields([](FrameFields& f) { f.sdlDelta = -1; }), any, DroppedReset, false,
         "stream data length mismatch, got 199, exp. 200", QXWARN},
        {"CIP header of 4 bytes",
         [](FrameFields f) {
             Bytes b = BuildFrame(f, {});
             b.resize(14 + 24 + 4);
             b[14 + 20] = 0, b[14 + 21] = 4; // stream data length 4
             return b;
         },
         any, DroppedReset, true, "CIP length 4 too small, min. 8", QXERROR},
        {"DBS 7", fields([](FrameFields& f) { f.dbs = 7; }), any, DroppedReset, true, "ignore unsupported DBS 7",
         QXINFO},
        {"FN 2", fields([](FrameFields& f) { f.fn = 2; }), any, DroppedReset, true, "ignore unsupported FN 2", QXINFO},
        {"no source packet header", fields([](FrameFields& f) { f.sph = false; }), any, DroppedReset, true,
         "ignore data without source packet header", QXINFO},
        {"FMT 0x21", fields([](FrameFields& f) { f.fmt = 0x21; }), any, DroppedReset, true, "ignore unsupported FMT 33",
         QXINFO},
        {"stream data length 208",
         [](FrameFields f) {
             f.dbc = 52;
             Bytes payload = DataBlocks(52, 9);
             payload.resize(200);
             return BuildFrame(f, payload);
         },
         any, DroppedReset, true, "unexpected byte count 200 not multiple of data block size (24 bytes)", QXWARN},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(NewCase());
        FrameFields lead;
        lead.seq = 0;
        lead.uniqueId = c.filter.uniqueId;
        FrameFields bad = lead;
        bad.seq = 1;
        FrameFields next = lead;
        // Accepted frames carry packet 6's second half themselves; the next frame then brings
        // packet 7. Otherwise the next frame brings packet 6's second half: it completes the
        // packet unless the bad frame reset the assembler.
        uint32_t nextBlock = 52;
        next.seq = (c.kind == IgnoredKeep || c.kind == IgnoredReset) ? 1 : 2;
        if (c.kind == Accepted) {
            nextBlock = 60;
        }
        const RunResult r =
            RunFrames({StreamFrame(lead, 0, 52), c.build(bad), StreamFrame(next, nextBlock, 8)}, c.filter);

        std::vector<uint32_t> expected = Range(0, 5);
        if (c.kind == Accepted) {
            expected = Range(0, 7);
        } else if (c.kind == IgnoredKeep) {
            expected = Range(0, 6);
        }
        ExpectPackets(r.packets, expected);
        EXPECT_EQ(r.stats.infAvtpPacketsReceived, 2u + (c.counted ? 1u : 0u));
        EXPECT_EQ(r.stats.infTsPacketsDelivered, expected.size());
        // One flush per frame that got as far as its data blocks.
        EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), 'S'), c.kind == Accepted ? 3 : 2);
        EXPECT_EQ(r.calls.back(), 'S');

        if (c.message != nullptr) {
            EXPECT_EQ(testsupport::LogCapture::Global().Count(c.message, c.level), 1u) << c.message;
        }
        // Nothing else is reported: no lost-frame messages follow a dropped frame.
        EXPECT_EQ(testsupport::LogCapture::Global().CountAtOrAbove(QXINFO), c.message != nullptr ? 1u : 0u);
    }
}

TEST_F(AvtpSourceTest, LostAndSkippedDataResynchroniseAtTheNextSourcePacket)
{
    struct Frame {
        uint32_t firstBlock;
        uint32_t blocks;
        uint8_t seq;
    };
    struct Case {
        const char* name;
        std::vector<Frame> frames;
        std::vector<uint32_t> expected;
        std::vector<const char*> messages; // each exactly once, at QXWARN
    };
    const Case cases[] = {
        {"whole frames of 7 source packets", {{0, 56, 0}, {56, 56, 1}, {112, 56, 2}}, Range(0, 20), {}},
        // Blocks 4-7 end source packet 0; packets start at the fifth block.
        {"first frame with DBC 4", {{4, 56, 0}}, Range(1, 6), {}},
        {"first frame with DBC 4, continued", {{4, 56, 0}, {60, 56, 1}}, Range(1, 13), {}},
        {"first sequence number is taken as it comes", {{0, 56, 77}, {56, 56, 78}}, Range(0, 13), {}},
        // Frames of 50 blocks; the lost one leaves the next frame starting in the middle of a
        // source packet (block 100 = packet 12, block 4).
        {"lost frame inside a packet",
         {{0, 50, 0}, {100, 50, 2}, {150, 50, 3}},
         Concat(Range(0, 5), Range(13, 24)),
         {"sequence number mismatch, got 2, exp. 1"}},
        {"lost frame on a packet boundary",
         {{0, 56, 0}, {112, 56, 2}},
         Concat(Range(0, 6), Range(14, 20)),
         {"sequence number mismatch, got 2, exp. 1"}},
        // Data lost with the sequence number unbroken: only the data block counter shows it.
        {"DBC gap inside a packet",
         {{0, 50, 0}, {100, 50, 1}, {150, 50, 2}},
         Concat(Range(0, 5), Range(13, 24)),
         {"DBC mismatch, got 100, exp. 50"}},
        {"DBC gap on a packet boundary",
         {{0, 56, 0}, {64, 56, 1}},
         Concat(Range(0, 6), Range(8, 14)),
         {"DBC mismatch, got 64, exp. 56"}},
        // A sender that repeats a frame: the repeat breaks the sequence and is taken again.
        {"repeated frame",
         {{0, 52, 0}, {0, 52, 0}},
         Concat(Range(0, 5), Range(0, 5)),
         {
             "sequence number mismatch, got 0, exp. 1",
         }},
        {"frame with no data blocks keeps the packet", {{0, 52, 0}, {52, 0, 1}, {52, 12, 2}}, Range(0, 7), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(NewCase());
        std::vector<Bytes> frames;
        for (const Frame& f : c.frames) {
            FrameFields fields;
            fields.seq = f.seq;
            frames.push_back(StreamFrame(fields, f.firstBlock, f.blocks));
        }
        const RunResult r = RunFrames(frames);
        ExpectPackets(r.packets, c.expected);
        EXPECT_EQ(r.stats.infAvtpPacketsReceived, c.frames.size());
        EXPECT_EQ(r.stats.infTsPacketsDelivered, c.expected.size());
        EXPECT_EQ(testsupport::LogCapture::Global().CountAtOrAbove(QXINFO), c.messages.size());
        for (const char* m : c.messages) {
            EXPECT_EQ(testsupport::LogCapture::Global().Count(m, QXWARN), 1u) << m;
        }
    }
}

// All 256 sequence numbers and data block counters, across several wraps, with one source packet
// per frame: no gap is seen where there is none.
TEST_F(AvtpSourceTest, SequenceNumberAndDbcWrapWithoutFalseGaps)
{
    constexpr uint32_t cFrames = 600;
    std::vector<Bytes> frames;
    for (uint32_t i = 0; i < cFrames; ++i) {
        FrameFields f;
        f.seq = static_cast<uint8_t>(i + 200);
        frames.push_back(StreamFrame(f, 8 * i, 8));
    }
    const RunResult r = RunFrames(frames);
    ExpectPackets(r.packets, Range(0, cFrames - 1));
    EXPECT_EQ(r.stats.infAvtpPacketsReceived, cFrames);
    EXPECT_EQ(testsupport::LogCapture::Global().CountAtOrAbove(QXINFO), 0u);
    // Every frame is followed by its flush: D S D S ...
    std::string pattern;
    for (uint32_t i = 0; i < cFrames; ++i) {
        pattern += "DS";
    }
    EXPECT_EQ(r.calls, pattern);
}

// What the AVTP sink sends, the source gives back unchanged.
TEST_F(AvtpSourceTest, RoundTripThroughTheAvtpSink)
{
    struct Variant {
        const char* name;
        Mac destination;
        uint16_t vlanTci;
        uint16_t uniqueId;
    };
    const Variant variants[] = {{"unicast untagged", cDeviceMac, 0, 0},
                                {"broadcast tagged", cBroadcastMac, 0x6123, 0xBEEF}};
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        FakeTellura::Reset();
        FakeTellura::AddDevice();
        TelluraDevice tx;
        TelluraEnumerator enumerator;
        unsigned int count = 0;
        ASSERT_EQ(enumerator.EnumerateDevices(ZMT_DEVICE_TYPE_ANY, count), QXSTATUS_SUCCESS);
        ASSERT_EQ(tx.OpenRawTxDevice(enumerator, 0, 0, ZMTRawHeaderType_None, 0), QXSTATUS_SUCCESS);
        AvtpSink avtpSink;
        ASSERT_EQ(avtpSink.CreateAvtpSink(tx, ToMac(v.destination), v.uniqueId, v.vlanTci, 0), QXSTATUS_SUCCESS);
        ASSERT_EQ(avtpSink.StartSink(), QXSTATUS_SUCCESS);
        // 10 packets and a flush (a frame of 7, one of 3), then 21 (three full frames).
        std::vector<uint32_t> sent;
        TSPacket packet;
        for (uint32_t i = 0; i < 31; ++i) {
            const tstest::Packet p = PacketOfSourcePacket(i);
            std::copy(p.begin(), p.end(), packet.PacketData());
            ASSERT_EQ(avtpSink.DeliverTSPacket(packet), QXSTATUS_SUCCESS);
            sent.push_back(i);
            if (i == 9) {
                ASSERT_EQ(avtpSink.SendDeliveredPackets(), QXSTATUS_SUCCESS);
            }
        }
        const auto frames = FakeTellura::SubmittedFrames();
        ASSERT_EQ(frames.size(), 5u);

        // The sender is the stand-in's own address, so -m with it accepts the frames.
        const RunResult r = RunFrames(frames, Filter{cDeviceMac, v.uniqueId, true});
        ExpectPackets(r.packets, sent);
        EXPECT_EQ(r.stats.infAvtpPacketsReceived, 5u);
        EXPECT_EQ(r.stats.infTsPacketsDelivered, 31u);
        EXPECT_EQ(r.calls, "DDDDDDDS"
                           "DDDS"
                           "DDDDDDDS"
                           "DDDDDDDS"
                           "DDDDDDDS");
        EXPECT_EQ(testsupport::LogCapture::Global().CountAtOrAbove(QXINFO), 0u);
    }
}

TEST_F(AvtpSourceTest, OversizedLengthIsRefusedWithoutReadingPastTheBuffer)
{
    TelluraDevice device;
    OpenRx(device);
    RecordingSink sink;
    AvtpSource source;
    ASSERT_EQ(source.CreateAvtpSource(device, sink, QNET_BroadcastMacAddress, 0, false), QXSTATUS_SUCCESS);
    FrameFields f;
    Bytes frame = StreamFrame(f, 0, 60); // 1486 bytes: 7 source packets and a half
    source.ProcessEthernetFrame(frame.data(), static_cast<uint32_t>(frame.size()));
    EXPECT_EQ(sink.Packets().size(), 7u);
    EXPECT_EQ(source.AssemblerState(), AvtpSource::TSPacketAssemblerState::ReceivingDataBlocks);
    frame.resize(1519);
    source.ProcessEthernetFrame(frame.data(), 1519);
    EXPECT_EQ(testsupport::LogCapture::Global().Count("frame length 1519 exceeds max. 1518", QXERROR), 1u);
    EXPECT_EQ(source.AssemblerState(), AvtpSource::TSPacketAssemblerState::Synchronizing);
    EXPECT_EQ(sink.Packets().size(), 7u);
}

TEST_F(AvtpSourceTest, CreationReadsTheDeviceAddressAndReportsFailures)
{
    struct Case {
        const char* name;
        FakeDevice device;
        QXSTATUS expected;
        const char* message;
    };
    FakeDevice unreadable;
    unreadable.mMacAddressStatus = QXSTATUS_NOT_SUPPORTED;
    FakeDevice shortAddress;
    shortAddress.mMacAddressSize = 4;
    const Case cases[] = {
        {"address unreadable", unreadable, QXSTATUS_NOT_SUPPORTED, "GetDevicePropertyBinary failed, st="},
        {"address of 4 bytes", shortAddress, QXSTATUS_LENGTH_MISMATCH, "MAC address length mismatch, got 4, exp 6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTellura::Reset();
        FakeTellura::AddDevice(c.device);
        testsupport::LogCapture::Global().Clear();
        TelluraDevice device;
        OpenRx(device);
        RecordingSink sink;
        AvtpSource source;
        EXPECT_EQ(source.CreateAvtpSource(device, sink, QNET_BroadcastMacAddress, 0, false), c.expected);
        EXPECT_EQ(testsupport::LogCapture::Global().Count(c.message, QXERROR), 1u);
        // Not created: there is nothing to start.
        EXPECT_EQ(source.StartSource(), QXSTATUS_NOT_INITIALIZED);
        EXPECT_EQ(FakeTellura::Calls().mEnableRx, 0u);
    }

    // The address read is the one frames must be sent to.
    FakeTellura::Reset();
    FakeDevice other;
    other.mMacAddress = {0x02, 0x42, 0x42, 0x42, 0x42, 0x42};
    FakeTellura::AddDevice(other);
    testsupport::LogCapture::Global().Clear();
    FrameFields f;
    FakeTellura::QueueDataFrame(StreamFrame(f, 0, 8)); // to the default address
    f.dst = {0x02, 0x42, 0x42, 0x42, 0x42, 0x42};
    f.seq = 1;
    FakeTellura::QueueDataFrame(StreamFrame(f, 8, 8));
    TelluraDevice device;
    OpenRx(device);
    RecordingSink sink;
    AvtpSource source;
    ASSERT_EQ(source.CreateAvtpSource(device, sink, QNET_BroadcastMacAddress, 0, false), QXSTATUS_SUCCESS);
    ASSERT_EQ(source.StartSource(), QXSTATUS_SUCCESS);
    ASSERT_TRUE(FakeTellura::WaitUntilRxDrained(10s));
    source.StopSource();
    ExpectPackets(sink.Packets(), {1});
    EXPECT_EQ(testsupport::LogCapture::Global().Count("destination MAC address mismatch"), 1u);
}

TEST_F(AvtpSourceTest, StartEnablesReceptionAndStopDisablesItAndJoins)
{
    TelluraDevice device;
    OpenRx(device);
    RecordingSink sink;
    AvtpSource source;
    ASSERT_EQ(source.CreateAvtpSource(device, sink, QNET_BroadcastMacAddress, 0, false), QXSTATUS_SUCCESS);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        testsupport::LogCapture::Global().Clear();
        // Each start begins afresh: statistics zero, any first sequence number and DBC accepted.
        FrameFields f;
        f.seq = static_cast<uint8_t>(100 * round + 9);
        FakeTellura::QueueDataFrame(StreamFrame(f, 8 * 3 * round, 8));
        ASSERT_EQ(source.StartSource(), QXSTATUS_SUCCESS);
        EXPECT_TRUE(FakeTellura::IsRxEnabled());
        // A second start is refused and leaves the running worker alone.
        EXPECT_EQ(source.StartSource(), QXSTATUS_ALREADY_DONE);
        EXPECT_EQ(testsupport::LogCapture::Global().Count("CreateThread failed, st=", QXERROR), 1u);
        ASSERT_TRUE(FakeTellura::WaitUntilRxDrained(10s));
        source.StopSource();
        EXPECT_FALSE(FakeTellura::IsRxEnabled());
        AvtpSource::Statistics stats;
        source.QuerryStatistics(stats);
        EXPECT_EQ(stats.infAvtpPacketsReceived, 1u);
        EXPECT_EQ(stats.infTsPacketsDelivered, 1u);
        EXPECT_EQ(testsupport::LogCapture::Global().Count("mismatch"), 0u);
    }
    ExpectPackets(sink.Packets(), {0, 3});
    EXPECT_EQ(FakeTellura::Calls().mEnableRx, 2u);
    EXPECT_EQ(FakeTellura::Calls().mDisableRx, 2u);
    // A stop without a running worker only disables reception.
    source.StopSource();

    // Reception that cannot be enabled: no worker is started.
    device.CloseDevice();
    testsupport::LogCapture::Global().Clear();
    EXPECT_EQ(source.StartSource(), QXSTATUS_INVALID_HANDLE);
    EXPECT_EQ(testsupport::LogCapture::Global().Count("EnableRawRx failed, st=", QXERROR), 1u);
    source.StopSource();
    EXPECT_EQ(testsupport::LogCapture::Global().Count("DisableRawRx failed, st=", QXERROR), 1u);
}

// The destructor stops a worker that runs, and only then: a source that is not running leaves
// the device alone (its owner may have closed it by now), so that it neither disables
// reception nor logs a failure on a closed device.
TEST_F(AvtpSourceTest, DestructionStopsARunningWorkerAndLeavesTheDeviceOfAnIdleSourceAlone)
{
    enum class Before { Created, Running, Stopped, DeviceClosed };
    struct Case {
        const char* name;
        Before before;
        uint32_t disablesByDestructor;
    };
    const Case cases[] = {
        {"created, never started", Before::Created, 0},
        {"running", Before::Running, 1},
        {"stopped", Before::Stopped, 0},
        {"stopped, then the device closed", Before::DeviceClosed, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTellura::Reset();
        FakeTellura::AddDevice();
        testsupport::LogCapture::Global().Clear();
        TelluraDevice device;
        OpenRx(device);
        RecordingSink sink;
        uint32_t disablesBefore = 0;
        {
            AvtpSource source;
            ASSERT_EQ(source.CreateAvtpSource(device, sink, QNET_BroadcastMacAddress, 0, false), QXSTATUS_SUCCESS);
            if (c.before != Before::Created) {
                FakeTellura::QueueDataFrame(StreamFrame(FrameFields(), 0, 8));
                ASSERT_EQ(source.StartSource(), QXSTATUS_SUCCESS);
                ASSERT_TRUE(FakeTellura::WaitUntilRxDrained(10s));
            }
            if (c.before == Before::Stopped || c.before == Before::DeviceClosed) {
                source.StopSource();
            }
            if (c.before == Before::DeviceClosed) {
                device.CloseDevice();
            }
            disablesBefore = FakeTellura::Calls().mDisableRx;
        }
        EXPECT_EQ(FakeTellura::Calls().mDisableRx - disablesBefore, c.disablesByDestructor);
        EXPECT_FALSE(FakeTellura::IsRxEnabled());
        EXPECT_EQ(testsupport::LogCapture::Global().Count("DisableRawRx failed"), 0u);
        EXPECT_EQ(sink.Packets().size(), c.before == Before::Created ? 0u : 1u);
    }
}

TEST_F(AvtpSourceTest, DeviceFailuresEndTheWorkerWithAMessage)
{
    struct Case {
        const char* name;
        std::function<void()> script;
        std::vector<const char*> messages;
    };
    const Case cases[] = {
        {"wait fails",
         [] { FakeTellura::ScriptWaitForRawFrame({QXSTATUS_INTERNAL_ERROR}); },
         {"WaitForRawFrame failed, st=", ", stop thread"}},
        {"fetch fails",
         [] {
             FrameFields f;
             FakeTellura::QueueDataFrame(StreamFrame(f, 0, 8));
             FakeTellura::QueueRxStatus(QXSTATUS_INTERNAL_ERROR);
         },
         {"GetReceivedRawFrame failed, st=", "ProcessData failed, st=", ", stop thread"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(NewCase());
        TelluraDevice device;
        OpenRx(device);
        RecordingSink sink;
        AvtpSource source;
        ASSERT_EQ(source.CreateAvtpSource(device, sink, QNET_BroadcastMacAddress, 0, false), QXSTATUS_SUCCESS);
        c.script();
        EXPECT_EQ(source.WorkerStatus(), QXSTATUS_SUCCESS);
        ASSERT_EQ(source.StartSource(), QXSTATUS_SUCCESS);
        // Once the worker has given up, frames stay where they are.
        for (int i = 0; i < 500 && testsupport::LogCapture::Global().Count(", stop thread") == 0; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        // The command learns that and why the worker ended.
        for (int i = 0; i < 100 && source.WorkerStatus() == QXSTATUS_SUCCESS; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(source.WorkerStatus(), QXSTATUS_INTERNAL_ERROR);
        FrameFields f;
        f.seq = 1;
        FakeTellura::QueueDataFrame(StreamFrame(f, 8, 8));
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(FakeTellura::PendingRxItems(), 1u);
        source.StopSource();
        for (const char* m : c.messages) {
            EXPECT_EQ(testsupport::LogCapture::Global().Count(m, QXERROR), 1u) << m;
        }
        EXPECT_LE(sink.Packets().size(), 1u);
    }
}

TEST_F(AvtpSourceTest, FrameTooLongForTheBufferIsSkippedAndReceptionGoesOn)
{
    TelluraDevice device;
    OpenRx(device);
    RecordingSink sink;
    AvtpSource source;
    ASSERT_EQ(source.CreateAvtpSource(device, sink, QNET_BroadcastMacAddress, 0, false), QXSTATUS_SUCCESS);
    FrameFields f;
    FakeTellura::QueueDataFrame(StreamFrame(f, 0, 8));
    FakeTellura::QueueDataFrame(Bytes(9000, 0x5A)); // a jumbo frame, longer than the 1518-byte buffer
    f.seq = 1;
    FakeTellura::QueueDataFrame(StreamFrame(f, 8, 8));
    ASSERT_EQ(source.StartSource(), QXSTATUS_SUCCESS);
    EXPECT_TRUE(FakeTellura::WaitUntilRxDrained(5s));
    for (int i = 0; i < 200 && sink.Packets().size() < 2; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(source.WorkerStatus(), QXSTATUS_SUCCESS);
    source.StopSource();
    EXPECT_EQ(testsupport::LogCapture::Global().Count(", stop thread"), 0u);
    AvtpSource::Statistics stats;
    source.QuerryStatistics(stats);
    EXPECT_EQ(stats.infAvtpPacketsReceived, 2u);
    EXPECT_EQ(sink.Packets().size(), 2u);
}

TEST_F(AvtpSourceTest, NoDataEndsADrainAndReceptionGoesOn)
{
    FrameFields f;
    FakeTellura::QueueDataFrame(StreamFrame(f, 0, 8));
    FakeTellura::QueueRxStatus(QXSTATUS_NO_DATA);
    f.seq = 1;
    FakeTellura::QueueDataFrame(StreamFrame(f, 8, 8));
    const RunResult r = RunFrames({});
    ExpectPackets(r.packets, {0, 1});
    EXPECT_EQ(testsupport::LogCapture::Global().CountAtOrAbove(QXINFO), 0u);
}

// Reception that says it is disabled while nobody asked the worker to stop is asked again after
// a pause, not in a tight loop; the worker carries on once frames come.
TEST_F(AvtpSourceTest, DisabledReceptionWithoutStopIsRetriedAfterAPause)
{
    constexpr uint32_t cAnswers = 20;
    FakeTellura::ScriptWaitForRawFrame(
        {QXSTATUS_NOT_ENABLED, QXSTATUS_NOT_ENABLED, QXSTATUS_NOT_ENABLED, QXSTATUS_NOT_ENABLED, QXSTATUS_NOT_ENABLED,
         QXSTATUS_NOT_ENABLED, QXSTATUS_NOT_ENABLED, QXSTATUS_NOT_ENABLED, QXSTATUS_NOT_ENABLED, QXSTATUS_NOT_ENABLED,
         QXSTATUS_NOT_ENABLED, QXSTATUS_NOT_ENABLED, QXSTATUS_NOT_ENABLED, QXSTATUS_NOT_ENABLED, QXSTATUS_NOT_ENABLED,
         QXSTATUS_NOT_ENABLED, QXSTATUS_NOT_ENABLED, QXSTATUS_NOT_ENABLED, QXSTATUS_NOT_ENABLED, QXSTATUS_NOT_ENABLED});
    TelluraDevice device;
    OpenRx(device);
    RecordingSink sink;
    AvtpSource source;
    ASSERT_EQ(source.CreateAvtpSource(device, sink, QNET_BroadcastMacAddress, 0, false), QXSTATUS_SUCCESS);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(source.StartSource(), QXSTATUS_SUCCESS);
    while (FakeTellura::Calls().mWaitForRawFrame <= cAnswers && std::chrono::steady_clock::now() - start < 10s) {
        std::this_thread::sleep_for(1ms);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // A lower bound only: each of the answers was followed by a pause of some milliseconds.
    EXPECT_GE(elapsed, std::chrono::milliseconds(cAnswers * 5));
    FrameFields f;
    FakeTellura::QueueDataFrame(StreamFrame(f, 0, 8));
    ASSERT_TRUE(FakeTellura::WaitUntilRxDrained(10s));
    source.StopSource();
    ExpectPackets(sink.Packets(), {0});
}

TEST_F(AvtpSourceTest, SinkFailuresAreLoggedAndReceptionGoesOn)
{
    TelluraDevice device;
    OpenRx(device);
    RecordingSink sink;
    sink.mDeliverStatus = QXSTATUS_INTERNAL_ERROR;
    sink.mSendStatus = QXSTATUS_INTERNAL_ERROR;
    AvtpSource source;
    ASSERT_EQ(source.CreateAvtpSource(device, sink, QNET_BroadcastMacAddress, 0, false), QXSTATUS_SUCCESS);
    for (uint8_t i = 0; i < 3; ++i) {
        FrameFields f;
        f.seq = i;
        FakeTellura::QueueDataFrame(StreamFrame(f, 16u * i, 16));
    }
    ASSERT_EQ(source.StartSource(), QXSTATUS_SUCCESS);
    ASSERT_TRUE(FakeTellura::WaitUntilRxDrained(10s));
    source.StopSource();
    ExpectPackets(sink.Packets(), Range(0, 5));
    AvtpSource::Statistics stats;
    source.QuerryStatistics(stats);
    EXPECT_EQ(stats.infTsPacketsDelivered, 6u); // counted whatever the sink answered
    EXPECT_EQ(testsupport::LogCapture::Global().Count("DeliverTSPacket failed, st=", QXERROR), 6u);
    EXPECT_EQ(testsupport::LogCapture::Global().Count("SendDeliveredPackets failed, st=", QXERROR), 3u);
}

// The counters are read by another thread while the worker writes them (checked under TSan).
TEST_F(AvtpSourceTest, StatisticsAreReadWhileFramesFlow)
{
    TelluraDevice device;
    OpenRx(device);
    RecordingSink sink;
    AvtpSource source;
    ASSERT_EQ(source.CreateAvtpSource(device, sink, QNET_BroadcastMacAddress, 0, false), QXSTATUS_SUCCESS);
    ASSERT_EQ(source.StartSource(), QXSTATUS_SUCCESS);
    std::atomic<bool> done{false};
    uint64_t lastSeen = 0;
    bool monotonic = true;
    std::thread reader([&] {
        while (!done.load()) {
            AvtpSource::Statistics s;
            source.QuerryStatistics(s);
            monotonic = monotonic && s.infTsPacketsDelivered >= lastSeen;
            lastSeen = s.infTsPacketsDelivered;
        }
    });
    for (uint32_t i = 0; i < 200; ++i) {
        FrameFields f;
        f.seq = static_cast<uint8_t>(i);
        FakeTellura::QueueDataFrame(StreamFrame(f, 56 * i, 56));
    }
    ASSERT_TRUE(FakeTellura::WaitUntilRxDrained(10s));
    source.StopSource();
    done = true;
    reader.join();
    EXPECT_TRUE(monotonic);
    AvtpSource::Statistics stats;
    source.QuerryStatistics(stats);
    EXPECT_EQ(stats.infAvtpPacketsReceived, 200u);
    EXPECT_EQ(stats.infTsPacketsDelivered, 1400u);
}

} // namespace
