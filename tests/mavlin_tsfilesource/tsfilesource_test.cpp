#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "mavlin/TSFileSource.h"
#include "support/LogCapture.h"
#include "mavlin_tsfilesource/RecordingSink.h"
#include "mavlin_tsfilesource/TsStreamBuilder.h"
#include "support/ShellTools.h"

using namespace std::chrono_literals;
using tstest::StreamBuilder;
using tstest::TagOf;

namespace {

// PCR ticks to nanoseconds, as the source converts them.
constexpr int64_t TicksToNs(uint64_t ticks)
{
    return static_cast<int64_t>(ticks * 100000 / 9);
}

int64_t Ns(TSPacketDuration d)
{
    return d.count();
}

class TSFileSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/mavlin_tsfs_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mDir = pattern;
        testsupport::LogCapture::Global().Clear();
    }
    void TearDown() override { std::filesystem::remove_all(mDir); }

    std::string Write(const StreamBuilder& b, const char* name = "in.ts")
    {
        const std::string path = mDir + "/" + name;
        EXPECT_TRUE(b.WriteTo(path));
        return path;
    }

    // Waits until the source reports the end of the file, at most limit.
    static bool WaitForEnd(const TSFileSource& source, std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!source.IsEndOfFileReached()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    static bool WaitForPackets(const tstest::RecordingSink& sink, size_t count, std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (sink.PacketCount() < count) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    std::string mDir;
};

std::vector<uint32_t> Tags(const std::vector<tstest::DeliveredPacket>& packets)
{
    std::vector<uint32_t> tags;
    for (const auto& p : packets) {
        tags.push_back(TagOf(p.data.data()));
    }
    return tags;
}

std::vector<uint32_t> Range(uint32_t first, uint32_t last)
{
    std::vector<uint32_t> v;
    for (uint32_t t = first; t <= last; ++t) {
        v.push_back(t);
    }
    return v;
}

TEST_F(TSFileSourceTest, SpreadsPacketsEvenlyBetweenPCRsAndSendsTheTailAtTheLastRate)
{
    // PCRs 40 ms apart with 99 packets between them; five packets behind the last PCR.
    StreamBuilder b;
    b.Pcr(1000).Payload(99).Pcr(1000 + tstest::cTicks40ms).Payload(99).Pcr(1000 + 2 * tstest::cTicks40ms).Payload(5);
    const std::string path = Write(b);

    tstest::RecordingSink sink;
    TSFileSource source;
    ASSERT_EQ(source.CreateTSFileSource(path.c_str(), sink, false, 1000), QXSTATUS_SUCCESS);

    const auto before = std::chrono::time_point_cast<TSPacketDuration>(std::chrono::steady_clock::now());
    ASSERT_EQ(source.StartSource(), QXSTATUS_SUCCESS);
    const auto after = std::chrono::time_point_cast<TSPacketDuration>(std::chrono::steady_clock::now());
    ASSERT_TRUE(WaitForEnd(source, 5s));
    source.StopSource();
    EXPECT_EQ(source.SourceStatus(), QXSTATUS_SUCCESS);

    // Every packet of the file, the last PCR packet and the five behind it included.
    const auto packets = sink.Packets();
    ASSERT_EQ(Tags(packets), Range(1, 206));

    // The first PCR packet is due 500 ms after it was read inside StartSource.
    const TSPacketTimePoint t0 = packets[0].deliverTime;
    EXPECT_GE(t0, before + 500ms);
    EXPECT_LE(t0, after + 500ms);

    // n = 101 (the second PCR included), so step = 40 ms / 101, and the second PCR packet is
    // due exactly 40 ms after the first. The tail keeps that step from the last PCR on.
    const int64_t step = TicksToNs(tstest::cTicks40ms) / 101;
    for (size_t i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Ns(packets[i].deliverTime - t0), static_cast<int64_t>(i) * step);
        EXPECT_EQ(Ns(packets[100 + i].deliverTime - t0),
                  TicksToNs(tstest::cTicks40ms) + static_cast<int64_t>(i) * step);
    }
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(200 + i);
        EXPECT_EQ(Ns(packets[200 + i].deliverTime - t0),
                  TicksToNs(2 * tstest::cTicks40ms) + static_cast<int64_t>(i) * step);
    }
    // No packet leaves before its time.
    for (const auto& p : packets) {
        EXPECT_GE(std::chrono::time_point_cast<TSPacketDuration>(p.arrival), p.deliverTime);
    }

    TSFileSource::Statistics stats;
    source.QuerryStatistics(stats);
    EXPECT_EQ(stats.infTsPacketsDelivered, 206u);
    EXPECT_EQ(stats.infPcrDiscontinuities, 0u);
    EXPECT_GE(sink.FlushCalls(), 1u);
    EXPECT_EQ(sink.EmptyFlushes(), 0u);
}

TEST_F(TSFileSourceTest, HeadLeavesWithTheFirstPCRBadSyncPacketsAndACutTailAreDropped)
{
    StreamBuilder b;
    b.Payload(3) // 1-3: before the first PCR (the tables)
        .Pcr(0) // 4
        .Payload(2) // 5-6
        .BadSync() // 7
        .Payload(2) // 8-9
        .Pcr(tstest::cTicks40ms) // 10
        .BadSync() // 11
        .Payload(1) // 12
        .Pcr(2 * tstest::cTicks40ms) // 13
        .Payload(1) // 14
        .Tail(100);
    const std::string path = Write(b);

    tstest::RecordingSink sink;
    TSFileSource source;
    ASSERT_EQ(source.CreateTSFileSource(path.c_str(), sink, false, 100), QXSTATUS_SUCCESS);
    ASSERT_EQ(source.StartSource(), QXSTATUS_SUCCESS);
    ASSERT_TRUE(WaitForEnd(source, 5s));
    source.StopSource();

    const auto packets = sink.Packets();
    ASSERT_EQ(Tags(packets), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 8, 9, 10, 12, 13, 14}));
    // The head is due with the first PCR packet and leaves before it, in file order.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(packets[i].deliverTime, packets[3].deliverTime);
    }
    // The tail (13, 14) at the step of the last interval (10, 12, 13: n = 3).
    const int64_t step = TicksToNs(tstest::cTicks40ms) / 3;
    EXPECT_EQ(Ns(packets[10].deliverTime - packets[3].deliverTime), TicksToNs(2 * tstest::cTicks40ms));
    EXPECT_EQ(Ns(packets[11].deliverTime - packets[10].deliverTime), step);
    EXPECT_EQ(testsupport::LogCapture::Global().Count("ignore invalid TS packet"), 2u);
    TSFileSource::Statistics stats;
    source.QuerryStatistics(stats);
    EXPECT_EQ(stats.errBytesSkipped, 2 * 188u + 100u);
}

// Expected deliver offsets (ns after the first packet) built piecewise.
struct Schedule {
    std::vector<int64_t> offsets;
    // count packets from start on, step apart.
    Schedule& Spread(int64_t start, int64_t step, size_t count)
    {
        for (size_t i = 0; i < count; ++i) {
            offsets.push_back(start + static_cast<int64_t>(i) * step);
        }
        return *this;
    }
    int64_t Next(int64_t step) const { return offsets.back() + step; }
};

TEST_F(TSFileSourceTest, PCRDiscontinuitiesStartANewTimelineAndWrapsGoOn)
{
    constexpr uint64_t T = tstest::cTicks40ms;
    constexpr uint64_t cWrap = uint64_t{1} << 33;
    const int64_t t40 = TicksToNs(T);
    const int64_t s5 = t40 / 5; // an interval of 40 ms with 3 packets between its PCRs: n = 5

    struct Case {
        const char* name;
        StreamBuilder stream;
        Schedule expected;
        uint64_t discontinuities;
        uint64_t wraps;
    };
    std::vector<Case> cases;
    {
        // Back by 80 ms: the packets of the cut interval keep the rate of the one before, the
        // stepped-back PCR follows them one step later and paces from there.
        Schedule e;
        e.Spread(0, s5, 4).Spread(t40, s5, 4);
        e.Spread(e.Next(s5), s5, 4).Spread(e.offsets[8] + t40, s5, 4);
        cases.push_back({"step back",
                         std::move(StreamBuilder()
                                       .Pcr(10 * T)
                                       .Payload(3)
                                       .Pcr(11 * T)
                                       .Payload(3)
                                       .Pcr(9 * T)
                                       .Payload(3)
                                       .Pcr(10 * T)
                                       .Payload(3)),
                         e, 1, 0});
    }
    {
        // Two streams joined: the second starts at PCR 0 again.
        Schedule e;
        e.Spread(0, s5, 4).Spread(t40, s5, 4);
        e.Spread(e.Next(s5), s5, 4).Spread(e.offsets[8] + t40, s5, 1);
        cases.push_back(
            {"streams joined",
             std::move(StreamBuilder().Pcr(500000).Payload(3).Pcr(500000 + T).Payload(3).Pcr(0).Payload(3).Pcr(T)), e,
             1, 0});
    }
    {
        // The 33-bit base wraps within an interval: paced as if nothing happened.
        Schedule e;
        e.Spread(0, s5, 4).Spread(t40, s5, 4).Spread(2 * t40, s5, 4).Spread(3 * t40, s5, 1);
        cases.push_back({"33-bit wrap",
                         std::move(StreamBuilder()
                                       .Pcr(cWrap - T / 2)
                                       .Payload(3)
                                       .Pcr(T / 2)
                                       .Payload(3)
                                       .Pcr(T / 2 + T)
                                       .Payload(3)
                                       .Pcr(T / 2 + 2 * T)),
                         e, 0, 1});
    }
    {
        // One hour ahead: not an hour's wait, a new timeline.
        const uint64_t hour = 3600 * tstest::cTicksPerSecond;
        Schedule e;
        e.Spread(0, s5, 4).Spread(t40, s5, 4);
        e.Spread(e.Next(s5), s5, 4).Spread(e.offsets[8] + t40, s5, 1);
        cases.push_back(
            {"one hour ahead",
             std::move(StreamBuilder().Pcr(0).Payload(3).Pcr(T).Payload(3).Pcr(T + hour).Payload(3).Pcr(2 * T + hour)),
             e, 1, 0});
    }
    {
        // Exactly 1 s ahead is already a jump.
        Schedule e;
        e.Spread(0, s5, 4).Spread(t40, s5, 4);
        e.Spread(e.Next(s5), s5, 4).Spread(e.offsets[8] + t40, s5, 1);
        cases.push_back({"one second ahead",
                         std::move(StreamBuilder()
                                       .Pcr(0)
                                       .Payload(3)
                                       .Pcr(T)
                                       .Payload(3)
                                       .Pcr(T + tstest::cTicksPerSecond)
                                       .Payload(3)
                                       .Pcr(2 * T + tstest::cTicksPerSecond)),
                         e, 1, 0});
    }
    {
        // A jump before any interval was paced: the packets are spread over the longest PCR
        // spacing the standard allows (100 ms), then the new timeline paces as usual.
        const int64_t assumed = 100'000'000 / 5;
        Schedule e;
        e.Spread(0, assumed, 4);
        e.Spread(e.Next(assumed), s5, 4).Spread(e.offsets[4] + t40, s5, 1);
        cases.push_back({"jump first",
                         std::move(StreamBuilder()
                                       .Pcr(0)
                                       .Payload(3)
                                       .Pcr(2 * tstest::cTicksPerSecond)
                                       .Payload(3)
                                       .Pcr(2 * tstest::cTicksPerSecond + T)),
                         e, 1, 0});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture::Global().Clear();
        const std::string path = Write(c.stream);
        tstest::RecordingSink sink;
        TSFileSource source;
        ASSERT_EQ(source.CreateTSFileSource(path.c_str(), sink, false, 100), QXSTATUS_SUCCESS);
        ASSERT_EQ(source.StartSource(), QXSTATUS_SUCCESS);
        // Nothing waits for the jump: the whole file is through in well under a second.
        ASSERT_TRUE(WaitForEnd(source, 5s));
        source.StopSource();

        const auto packets = sink.Packets();
        ASSERT_EQ(Tags(packets), Range(1, static_cast<uint32_t>(c.stream.Packets().size())));
        ASSERT_EQ(packets.size(), c.expected.offsets.size());
        for (size_t i = 0; i < packets.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(Ns(packets[i].deliverTime - packets[0].deliverTime), c.expected.offsets[i]);
            // Nothing leaves before its time, so nothing leaves in one burst either.
            EXPECT_GE(std::chrono::time_point_cast<TSPacketDuration>(packets[i].arrival), packets[i].deliverTime);
        }
        TSFileSource::Statistics stats;
        source.QuerryStatistics(stats);
        EXPECT_EQ(stats.infPcrDiscontinuities, c.discontinuities);
        EXPECT_EQ(testsupport::LogCapture::Global().Count("PCR discontinuity from"), c.discontinuities);
        EXPECT_EQ(testsupport::LogCapture::Global().Count("unexpected timeDiff"), c.discontinuities);
        EXPECT_EQ(testsupport::LogCapture::Global().Count("PCR wrapped around"), c.wraps);
    }
}

TEST_F(TSFileSourceTest, ReaderFindsThePacketGridAgainAndTakesPrefixedPackets)
{
    constexpr uint64_t T = tstest::cTicks40ms;
    const auto stream = [] {
        StreamBuilder b;
        b.Payload(2).Pcr(0).Payload(20).Pcr(T).Payload(20).Pcr(2 * T).Payload(3);
        return b;
    };
    // Junk that holds sync byte values: a search for the bare byte would stop in it.
    std::vector<uint8_t> junk17(17, 0xA5);
    junk17[3] = 0x47;
    junk17[10] = 0x47;
    // Junk whose first bytes sit where the grid expects the next sync byte (at 0 for 188-byte
    // packets, at 4 behind the assumed prefix for 192-byte ones).
    std::vector<uint8_t> junkOnGrid = junk17;
    junkOnGrid[0] = 0x47;
    junkOnGrid[4] = 0x47;
    std::vector<uint8_t> leading(100, 0x00);
    leading[0] = 0x47;
    leading[50] = 0x47;

    struct Case {
        const char* name;
        StreamBuilder stream;
        uint64_t skipped;
        size_t skipMessages;
    };
    std::vector<Case> cases;
    {
        StreamBuilder b;
        b.Payload(2).Pcr(0).Payload(7).Junk(junk17).Payload(13).Pcr(T).Payload(20).Pcr(2 * T).Payload(3);
        cases.push_back({"17 junk bytes after packet 10", std::move(b), 17, 1});
    }
    {
        StreamBuilder b;
        b.Payload(2).Pcr(0).Payload(7).Junk(junkOnGrid).Payload(13).Pcr(T).Payload(20).Pcr(2 * T).Payload(3);
        cases.push_back({"junk starting with a sync byte value on the grid", std::move(b), 17, 1});
    }
    {
        StreamBuilder b;
        b.Prefixed().Payload(2).Pcr(0).Payload(7).Junk(junkOnGrid).Payload(13).Pcr(T).Payload(20).Pcr(2 * T).Payload(3);
        cases.push_back({"192-byte packets, junk with a sync byte value on the grid", std::move(b), 17, 1});
    }
    cases.push_back(
        {"100 bytes before the first packet",
         std::move(
             StreamBuilder().Junk(leading).Payload(2).Pcr(0).Payload(20).Pcr(T).Payload(20).Pcr(2 * T).Payload(3)),
         100, 1});
    cases.push_back({"192-byte packets", std::move(stream().Prefixed()), 0, 0});
    {
        StreamBuilder b;
        b.Prefixed().Payload(2).Pcr(0).Payload(7).Junk(junk17).Payload(13).Pcr(T).Payload(20).Pcr(2 * T).Payload(3);
        cases.push_back({"192-byte packets with junk", std::move(b), 17, 1});
    }
    // Too short for a packet: counted as a cut packet, without a message.
    cases.push_back({"junk at the end", std::move(stream().Junk(junk17)), 17, 0});
    cases.push_back({"plain packets", stream(), 0, 0});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture::Global().Clear();
        const std::string path = Write(c.stream);
        tstest::RecordingSink sink;
        TSFileSource source;
        ASSERT_EQ(source.CreateTSFileSource(path.c_str(), sink, false, 100), QXSTATUS_SUCCESS);
        ASSERT_EQ(source.StartSource(), QXSTATUS_SUCCESS);
        ASSERT_TRUE(WaitForEnd(source, 5s));
        source.StopSource();

        // Every packet, whole and in order, on the PCR schedule: no chunk is taken for a PCR.
        const auto packets = sink.Packets();
        const auto& file = c.stream.Packets();
        ASSERT_EQ(packets.size(), file.size());
        const auto offsets = tstest::ExpectedDeliverOffsets(file);
        for (size_t i = 0; i < packets.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(std::equal(file[i].begin(), file[i].end(), packets[i].data.begin()));
            EXPECT_EQ(Ns(packets[i].deliverTime - packets[0].deliverTime), offsets[i]);
        }
        TSFileSource::Statistics stats;
        source.QuerryStatistics(stats);
        EXPECT_EQ(stats.errBytesSkipped, c.skipped);
        EXPECT_EQ(testsupport::LogCapture::Global().Count("bytes outside the TS packet grid"), c.skipMessages);
        EXPECT_EQ(testsupport::LogCapture::Global().Count("ignore invalid TS packet"), 0u);
    }
}

TEST_F(TSFileSourceTest, LoopingAnchorsEachPassBehindThePreviousOne)
{
    // Per pass every packet is delivered (tags 1-10): the one before the first PCR with it, the
    // last PCR and the two behind it at the last step.
    StreamBuilder b;
    b.Payload(1)
        .Pcr(500)
        .Payload(2)
        .Pcr(500 + tstest::cTicks40ms)
        .Payload(2)
        .Pcr(500 + 2 * tstest::cTicks40ms)
        .Payload(2);
    const std::string path = Write(b);

    tstest::RecordingSink sink;
    TSFileSource source;
    ASSERT_EQ(source.CreateTSFileSource(path.c_str(), sink, true, 64), QXSTATUS_SUCCESS);
    ASSERT_EQ(source.StartSource(), QXSTATUS_SUCCESS);
    ASSERT_TRUE(WaitForPackets(sink, 30, 5s));
    EXPECT_FALSE(source.IsEndOfFileReached());
    source.StopSource();

    const auto packets = sink.Packets();
    ASSERT_GE(packets.size(), 30u);
    const int64_t t40 = TicksToNs(tstest::cTicks40ms);
    const int64_t step = t40 / 4; // n = 4 in both intervals
    const std::vector<int64_t> offsets = {
        0, 0, step, 2 * step, t40, t40 + step, t40 + 2 * step, 2 * t40, 2 * t40 + step, 2 * t40 + 2 * step};
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const size_t first = 10 * k;
        const TSPacketTimePoint t0 = packets[first + 1].deliverTime; // the first PCR packet
        for (size_t i = 0; i < 10; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(TagOf(packets[first + i].data.data()), i + 1);
            EXPECT_EQ(Ns(packets[first + i].deliverTime - t0), offsets[i]);
        }
        if (k > 0) {
            // 100 ms after the last deliver time of the previous pass.
            EXPECT_EQ(Ns(t0 - packets[first - 1].deliverTime), Ns(100ms));
        }
    }
    EXPECT_GE(testsupport::LogCapture::Global().Count("rewind done"), 2u);
}

TEST_F(TSFileSourceTest, LoopingOverAFileWithNothingToDeliverFailsInsteadOfSpinning)
{
    struct Case {
        const char* name;
        StreamBuilder stream;
    };
    std::vector<Case> cases;
    cases.push_back({"empty file", StreamBuilder()});
    cases.push_back({"no PCR", std::move(StreamBuilder().Payload(20))});
    cases.push_back({"one PCR", std::move(StreamBuilder().Payload(2).Pcr(0).Payload(20))});
    cases.push_back({"only a jump", std::move(StreamBuilder().Pcr(0).Payload(3).Pcr(2 * tstest::cTicksPerSecond))});
    cases.push_back({"only bad sync bytes", std::move(StreamBuilder().BadSync().BadSync())});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture::Global().Clear();
        const std::string path = Write(c.stream);
        tstest::RecordingSink sink;
        TSFileSource source;
        ASSERT_EQ(source.CreateTSFileSource(path.c_str(), sink, true, 50), QXSTATUS_SUCCESS);
        EXPECT_EQ(source.StartSource(), QXSTATUS_INVALID_FILE);
        EXPECT_EQ(sink.DeliverCalls(), 0u);
        EXPECT_EQ(testsupport::LogCapture::Global().Count("no packet to deliver in a whole pass"), 1u);
        EXPECT_EQ(testsupport::LogCapture::Global().Count("FillDeliverQueue failed"), 1u);
    }
}

TEST_F(TSFileSourceTest, AFileWithNothingToPaceIsRefusedWithTheReason)
{
    // Bytes with sync byte values at random places, from a fixed seed.
    std::vector<uint8_t> random(30000);
    uint32_t x = 12345;
    for (uint8_t& byte : random) {
        x = x * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(x >> 16);
    }
    struct Case {
        const char* name;
        StreamBuilder stream;
        const char* reason;
    };
    std::vector<Case> cases;
    cases.push_back({"empty file", StreamBuilder(), "the file is empty"});
    cases.push_back({"random bytes", std::move(StreamBuilder().Junk(random)),
                     "no TS packet (sync byte 0x47 every 188 or 192 bytes) in 30000 bytes"});
    cases.push_back({"no PCR", std::move(StreamBuilder().Payload(20)), "no PCR in 20 TS packets"});
    cases.push_back({"one PCR", std::move(StreamBuilder().Payload(5).Pcr(0).Payload(5)),
                     "no two PCRs of one timeline in 11 TS packets (1 with a PCR)"});
    cases.push_back({"only a jump", std::move(StreamBuilder().Pcr(0).Payload(3).Pcr(2 * tstest::cTicksPerSecond)),
                     "no two PCRs of one timeline in 5 TS packets (2 with a PCR)"});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture::Global().Clear();
        const std::string path = Write(c.stream);
        tstest::RecordingSink sink;
        TSFileSource source;
        ASSERT_EQ(source.CreateTSFileSource(path.c_str(), sink, false, 50), QXSTATUS_SUCCESS);
        // Not "the end of the file" with nothing sent: the start is refused.
        EXPECT_EQ(source.StartSource(), QXSTATUS_INVALID_FILE);
        EXPECT_FALSE(source.IsEndOfFileReached());
        EXPECT_EQ(testsupport::LogCapture::Global().Count(c.reason), 1u);
        EXPECT_EQ(testsupport::LogCapture::Global().Count("FillDeliverQueue failed"), 1u);
        source.StopSource();
        EXPECT_EQ(sink.DeliverCalls(), 0u);
        EXPECT_EQ(sink.FlushCalls(), 0u);
    }
}

TEST_F(TSFileSourceTest, PCRIntervalLongerThanThePoolIsReported)
{
    const std::string path = Write(StreamBuilder().Pcr(0).Payload(20).Pcr(tstest::cTicks40ms));
    tstest::RecordingSink sink;
    TSFileSource source;
    ASSERT_EQ(source.CreateTSFileSource(path.c_str(), sink, false, 8), QXSTATUS_SUCCESS);
    EXPECT_EQ(source.StartSource(), QXSTATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(testsupport::LogCapture::Global().Count("no PCR within 8 packets"), 1u);
    EXPECT_EQ(testsupport::LogCapture::Global().Count("FillDeliverQueue failed"), 1u);
}

TEST_F(TSFileSourceTest, AFailedSendEndsTheWorkerWithAFailureNotWithTheEndOfTheFile)
{
    struct Case {
        const char* name;
        bool failFlush;
        uint32_t pool; // smaller than the file: the end of the file is not reached
        const char* message;
    };
    const Case cases[] = {
        {"deliver, file read ahead whole", false, 400, "DeliverTSPacket failed"},
        {"flush, file read ahead whole", true, 400, "SendDeliveredPackets failed"},
        {"deliver, file longer than the pool", false, 40, "DeliverTSPacket failed"},
        {"flush, file longer than the pool", true, 40, "SendDeliveredPackets failed"},
    };
    StreamBuilder b;
    for (uint64_t i = 0; i < 20; ++i) {
        b.Pcr(i * 90).Payload(9);
    }
    const std::string path = Write(b);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture::Global().Clear();
        tstest::RecordingSink sink;
        if (c.failFlush) {
            sink.FailFlushAt(1, QXSTATUS_DEVICE_REMOVED);
        } else {
            sink.FailDeliverAt(5, QXSTATUS_DEVICE_REMOVED);
        }
        TSFileSource source;
        ASSERT_EQ(source.CreateTSFileSource(path.c_str(), sink, false, c.pool), QXSTATUS_SUCCESS);
        ASSERT_EQ(source.StartSource(), QXSTATUS_SUCCESS);
        EXPECT_EQ(source.SourceStatus(), QXSTATUS_SUCCESS);

        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (source.SourceStatus() == QXSTATUS_SUCCESS && std::chrono::steady_clock::now() < deadline) {
            EXPECT_FALSE(source.IsEndOfFileReached());
            std::this_thread::sleep_for(1ms);
        }
        // The failure is the sink's status, and it is not mistaken for the end of the file.
        EXPECT_EQ(source.SourceStatus(), QXSTATUS_DEVICE_REMOVED);
        EXPECT_FALSE(source.IsEndOfFileReached());
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(source.IsEndOfFileReached());
        EXPECT_EQ(testsupport::LogCapture::Global().Count(c.message), 1u);
        EXPECT_EQ(testsupport::LogCapture::Global().Count("DeliverPackets failed"), 1u);
        source.StopSource();
        EXPECT_FALSE(source.IsEndOfFileReached());
        EXPECT_EQ(source.SourceStatus(), QXSTATUS_DEVICE_REMOVED);
        TSFileSource::Statistics stats;
        source.QuerryStatistics(stats);
        if (c.failFlush) {
            EXPECT_EQ(sink.FlushCalls(), 1u);
        } else {
            // The failing call was the last one, and the packets before it were counted.
            EXPECT_EQ(sink.DeliverCalls(), 5u);
            EXPECT_EQ(stats.infTsPacketsDelivered, 4u);
        }
    }
}

TEST_F(TSFileSourceTest, SecondStartIsRefusedWhileTheWorkerRuns)
{
    const std::string path = Write(StreamBuilder().Pcr(0).Payload(5).Pcr(tstest::cTicks40ms));
    tstest::RecordingSink sink;
    TSFileSource source;
    ASSERT_EQ(source.CreateTSFileSource(path.c_str(), sink, true, 50), QXSTATUS_SUCCESS);
    ASSERT_EQ(source.StartSource(), QXSTATUS_SUCCESS);
    EXPECT_EQ(source.StartSource(), QXSTATUS_ALREADY_DONE);
    EXPECT_EQ(testsupport::LogCapture::Global().Count("CreateThread failed"), 1u);
    source.StopSource();
}

TEST_F(TSFileSourceTest, CreationAndReadFailuresAreReported)
{
    tstest::RecordingSink sink;
    {
        TSFileSource source;
        const std::string missing = mDir + "/missing.ts";
        EXPECT_EQ(source.CreateTSFileSource(missing.c_str(), sink, false, 10), QXStatusFromErrno(ENOENT));
        EXPECT_EQ(testsupport::LogCapture::Global().Count("OpenFile failed"), 1u);
    }
    {
        // A directory opens for reading but cannot be read.
        TSFileSource source;
        ASSERT_EQ(source.CreateTSFileSource(mDir.c_str(), sink, false, 10), QXSTATUS_SUCCESS);
        EXPECT_EQ(source.StartSource(), QXSTATUS_READ_FILE_FAILED);
        EXPECT_EQ(testsupport::LogCapture::Global().Count("ReadFromFile failed"), 1u);
    }
}

TEST_F(TSFileSourceTest, StopWithoutStartAndDestructionWhileRunningAreSafe)
{
    const std::string path = Write(StreamBuilder().Pcr(0).Payload(5).Pcr(tstest::cTicks40ms));
    tstest::RecordingSink sink;
    {
        TSFileSource source;
        source.StopSource();
    }
    {
        TSFileSource source;
        ASSERT_EQ(source.CreateTSFileSource(path.c_str(), sink, true, 50), QXSTATUS_SUCCESS);
        ASSERT_EQ(source.StartSource(), QXSTATUS_SUCCESS);
        // Destroyed running: the destructor stops the worker and the pool gets every packet back.
    }
    EXPECT_EQ(testsupport::LogCapture::Global().Count("outstanding objects"), 0u);
}

// Whatever the source went through, its destructor ends the worker (if there is one) and gives
// every packet back to the pool, those a refused start left in the queues included; the sink
// hears nothing from the source after it is gone.
TEST_F(TSFileSourceTest, DestructionEndsTheWorkerAndReturnsEveryPacketWhateverCameBefore)
{
    const std::string looped = Write(StreamBuilder().Pcr(0).Payload(5).Pcr(tstest::cTicks40ms), "looped.ts");
    const std::string shortFile = Write(StreamBuilder().Pcr(0).Payload(3).Pcr(tstest::cTicks40ms), "short.ts");
    // A PCR interval of more packets than the pool holds: the first fill fails with the pool in
    // the read queue.
    const std::string tooLong = Write(StreamBuilder().Pcr(0).Payload(20).Pcr(tstest::cTicks40ms), "long.ts");

    enum class Before { Created, StartRefused, Running, Stopped, EndOfFile };
    struct Case {
        const char* name;
        Before before;
    };
    const Case cases[] = {
        {"created, never started", Before::Created},
        {"start refused with packets queued", Before::StartRefused},
        {"running", Before::Running},
        {"stopped", Before::Stopped},
        {"ended at the end of the file", Before::EndOfFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture::Global().Clear();
        tstest::RecordingSink sink;
        {
            TSFileSource source;
            const std::string& path =
                c.before == Before::StartRefused ? tooLong : (c.before == Before::EndOfFile ? shortFile : looped);
            ASSERT_EQ(source.CreateTSFileSource(path.c_str(), sink, c.before != Before::EndOfFile, 8),
                      QXSTATUS_SUCCESS);
            switch (c.before) {
            case Before::Created:
                break;
            case Before::StartRefused:
                ASSERT_EQ(source.StartSource(), QXSTATUS_BUFFER_TOO_SMALL);
                break;
            case Before::Running:
                ASSERT_EQ(source.StartSource(), QXSTATUS_SUCCESS);
                break;
            case Before::Stopped:
                ASSERT_EQ(source.StartSource(), QXSTATUS_SUCCESS);
                source.StopSource();
                break;
            case Before::EndOfFile:
                ASSERT_EQ(source.StartSource(), QXSTATUS_SUCCESS);
                ASSERT_TRUE(WaitForEnd(source, 5s));
                EXPECT_EQ(sink.PacketCount(), 5u);
                break;
            }
        }
        const uint64_t callsAtDestruction = sink.DeliverCalls() + sink.FlushCalls();
        std::this_thread::sleep_for(30ms);
        EXPECT_EQ(sink.DeliverCalls() + sink.FlushCalls(), callsAtDestruction);
        EXPECT_EQ(testsupport::LogCapture::Global().Count("outstanding objects"), 0u);
    }
}

TEST_F(TSFileSourceTest, RealMediaFilesArriveCompleteInOrderAndOnThePCRSchedule)
{
    for (const char* codec : {"libx264", "libx265"}) {
        SCOPED_TRACE(codec);
        const std::string path = mDir + "/" + codec + ".ts";
        ASSERT_TRUE(testsupport::MakeMediaFile(path, codec, 1.0));
        const auto file = tstest::ReadPackets(path);
        const auto expected = tstest::ExpectedDelivered(file);
        const auto offsets = tstest::ExpectedDeliverOffsets(file);
        ASSERT_GT(expected.size(), 10u);

        tstest::RecordingSink sink;
        TSFileSource source;
        ASSERT_EQ(source.CreateTSFileSource(path.c_str(), sink, false, TSFileSource::cDefaultNumberOfPackets),
                  QXSTATUS_SUCCESS);
        ASSERT_EQ(source.StartSource(), QXSTATUS_SUCCESS);
        ASSERT_TRUE(WaitForEnd(source, 10s));
        source.StopSource();

        const auto packets = sink.Packets();
        ASSERT_EQ(packets.size(), expected.size());
        ASSERT_EQ(offsets.size(), expected.size());
        for (size_t i = 0; i < packets.size(); ++i) {
            ASSERT_EQ(packets[i].data, expected[i]) << "packet " << i;
            // Paced by the stream's own clock: every deliver time follows from the PCRs.
            ASSERT_EQ(Ns(packets[i].deliverTime - packets[0].deliverTime), offsets[i]) << "packet " << i;
        }
    }
}

// A sink that sends each packet at its own deliver time gets the packets that fall due within
// the next 100 ms (ten passes ahead), so that a worker held back by a busy machine for less than
// that costs no packet its time; any other sink only what is due.
TEST_F(TSFileSourceTest, ASinkThatKeepsDeliverTimesGetsPacketsUpToTenPassesAhead)
{
    // PCRs 40 ms apart with 99 packets between them: a packet every 0.4 ms for 0.4 s.
    StreamBuilder b;
    b.Pcr(1000);
    for (uint64_t k = 1; k <= 10; ++k) {
        b.Payload(99).Pcr(1000 + k * tstest::cTicks40ms);
    }
    const std::string path = Write(b);
    for (const bool keeps : {false, true}) {
        SCOPED_TRACE(keeps ? "keeps deliver times" : "sends at once");
        tstest::RecordingSink sink;
        sink.SetKeepsDeliverTimes(keeps);
        TSFileSource source;
        ASSERT_EQ(source.CreateTSFileSource(path.c_str(), sink, false, 2000), QXSTATUS_SUCCESS);
        ASSERT_EQ(source.StartSource(), QXSTATUS_SUCCESS);
        ASSERT_TRUE(WaitForEnd(source, 5s));
        source.StopSource();
        const auto packets = sink.Packets();
        ASSERT_EQ(packets.size(), 1001u);
        size_t ahead = 0;
        int64_t mostEarly = 0;
        for (const auto& p : packets) {
            const int64_t early = Ns(p.deliverTime - std::chrono::time_point_cast<TSPacketDuration>(p.arrival));
            // Never more than ten passes of 10 ms ahead.
            EXPECT_LE(early, 100'000'000);
            ahead += early > 0 ? 1 : 0;
            mostEarly = std::max(mostEarly, early);
        }
        if (keeps) {
            // Each pass takes what falls due within the next 100 ms, far more than the two passes
            // it used to. A loaded machine may hold single passes back, so only the best counts.
            EXPECT_GT(ahead, 0u);
            EXPECT_GE(mostEarly, 50'000'000);
        } else {
            EXPECT_EQ(ahead, 0u);
        }
    }
}

} // namespace
