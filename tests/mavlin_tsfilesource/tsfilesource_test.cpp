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
constexpr int64_t TicksToNs(uint64_t ticks) { return static_cast<int64_t>(ticks * 100000 / 9); }

int64_t Ns(TSPacketDuration d) { return d.count(); }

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

TEST_F(TSFileSourceTest, SpreadsPacketsEvenlyBetweenPCRs)
{
    // PCRs 40 ms apart with 99 packets between them; a few packets behind the last PCR.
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

    const auto packets = sink.Packets();
    ASSERT_EQ(packets.size(), 200u);
    // Tags 1..200: both intervals; the last PCR packet (201) and what follows stay behind.
    EXPECT_EQ(Tags(packets), Range(1, 200));

    // The first PCR packet is due 500 ms after it was read inside StartSource.
    const TSPacketTimePoint t0 = packets[0].deliverTime;
    EXPECT_GE(t0, before + 500ms);
    EXPECT_LE(t0, after + 500ms);

    // n = 101 (the second PCR included), so step = 40 ms / 101, and the second PCR packet is
    // due exactly 40 ms after the first.
    const int64_t step = TicksToNs(tstest::cTicks40ms) / 101;
    for (size_t i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Ns(packets[i].deliverTime - t0), static_cast<int64_t>(i) * step);
        EXPECT_EQ(Ns(packets[100 + i].deliverTime - t0), TicksToNs(tstest::cTicks40ms) + static_cast<int64_t>(i) * step);
    }
    // No packet leaves before its time.
    for (const auto& p : packets) {
        EXPECT_GE(std::chrono::time_point_cast<TSPacketDuration>(p.arrival), p.deliverTime);
    }

    TSFileSource::Statistics stats;
    source.QuerryStatistics(stats);
    EXPECT_EQ(stats.infTsPacketsDelivered, 200u);
    EXPECT_GE(sink.FlushCalls(), 1u);
    EXPECT_EQ(sink.EmptyFlushes(), 0u);
}

TEST_F(TSFileSourceTest, DropsPacketsBeforeFirstPCRBadSyncBytesAndIncompleteTail)
{
    StreamBuilder b;
    b.Payload(3)                         // 1-3: before the first PCR
        .Pcr(0)                          // 4
        .Payload(2)                      // 5-6
        .BadSync()                       // 7
        .Payload(2)                      // 8-9
        .Pcr(tstest::cTicks40ms)         // 10
        .BadSync()                       // 11
        .Payload(1)                      // 12
        .Pcr(2 * tstest::cTicks40ms)     // 13
        .Payload(1)                      // 14
        .Tail(100);
    const std::string path = Write(b);

    tstest::RecordingSink sink;
    TSFileSource source;
    ASSERT_EQ(source.CreateTSFileSource(path.c_str(), sink, false, 100), QXSTATUS_SUCCESS);
    ASSERT_EQ(source.StartSource(), QXSTATUS_SUCCESS);
    ASSERT_TRUE(WaitForEnd(source, 5s));
    source.StopSource();

    EXPECT_EQ(Tags(sink.Packets()), (std::vector<uint32_t>{4, 5, 6, 8, 9, 10, 12}));
    EXPECT_EQ(testsupport::LogCapture::Global().Count("ignore invalid TS packet"), 2u);
}

TEST_F(TSFileSourceTest, PCRJumpOfOneSecondOrMoreDropsTheIntervalAndShiftsLaterPackets)
{
    // The second interval spans exactly 1 s: a jump.
    const uint64_t jump = tstest::cTicksPerSecond;
    StreamBuilder b;
    b.Pcr(0)
        .Payload(4)                          // 1-5
        .Pcr(tstest::cTicks40ms)             // 6, head of the jump interval
        .Payload(4)                          // 7-10
        .Pcr(tstest::cTicks40ms + jump)      // 11
        .Payload(4)                          // 12-15
        .Pcr(2 * tstest::cTicks40ms + jump); // 16
    const std::string path = Write(b);

    tstest::RecordingSink sink;
    TSFileSource source;
    ASSERT_EQ(source.CreateTSFileSource(path.c_str(), sink, false, 100), QXSTATUS_SUCCESS);
    ASSERT_EQ(source.StartSource(), QXSTATUS_SUCCESS);
    ASSERT_TRUE(WaitForEnd(source, 5s));
    source.StopSource();

    const auto packets = sink.Packets();
    EXPECT_EQ(Tags(packets), (std::vector<uint32_t>{1, 2, 3, 4, 5, 11, 12, 13, 14, 15}));
    ASSERT_EQ(packets.size(), 10u);
    // The packets behind the jump keep it: the next PCR is due 1.04 s after the first.
    EXPECT_EQ(Ns(packets[5].deliverTime - packets[0].deliverTime), TicksToNs(tstest::cTicks40ms + jump));
    EXPECT_EQ(testsupport::LogCapture::Global().Count("unexpected timeDiff 1000000000 (1000000 us)"), 1u);
}

TEST_F(TSFileSourceTest, BackwardPCRLeavesTheIntervalInOneBurst)
{
    StreamBuilder b;
    b.Pcr(10 * tstest::cTicks40ms).Payload(3).Pcr(9 * tstest::cTicks40ms).Payload(1).Pcr(10 * tstest::cTicks40ms);
    const std::string path = Write(b);

    tstest::RecordingSink sink;
    TSFileSource source;
    ASSERT_EQ(source.CreateTSFileSource(path.c_str(), sink, false, 100), QXSTATUS_SUCCESS);
    ASSERT_EQ(source.StartSource(), QXSTATUS_SUCCESS);
    ASSERT_TRUE(WaitForEnd(source, 5s));
    source.StopSource();

    const auto packets = sink.Packets();
    ASSERT_EQ(Tags(packets), Range(1, 6));
    // step = -40 ms / 5: decreasing deliver times from the first packet on.
    const int64_t step = -TicksToNs(tstest::cTicks40ms) / 5;
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Ns(packets[i].deliverTime - packets[0].deliverTime), static_cast<int64_t>(i) * step);
    }
    EXPECT_EQ(testsupport::LogCapture::Global().Count("unexpected timeDiff"), 0u);
}

TEST_F(TSFileSourceTest, LoopingAnchorsEachPassBehindThePreviousOne)
{
    // Per pass: PCR, 2 payload, PCR, 2 payload are delivered (tags 2-7); the packet before the
    // first PCR, the last PCR and the 2 packets behind it never are.
    StreamBuilder b;
    b.Payload(1).Pcr(500).Payload(2).Pcr(500 + tstest::cTicks40ms).Payload(2).Pcr(500 + 2 * tstest::cTicks40ms).Payload(2);
    const std::string path = Write(b);

    tstest::RecordingSink sink;
    TSFileSource source;
    ASSERT_EQ(source.CreateTSFileSource(path.c_str(), sink, true, 64), QXSTATUS_SUCCESS);
    ASSERT_EQ(source.StartSource(), QXSTATUS_SUCCESS);
    ASSERT_TRUE(WaitForPackets(sink, 18, 5s));
    EXPECT_FALSE(source.IsEndOfFileReached());
    source.StopSource();

    const auto packets = sink.Packets();
    ASSERT_GE(packets.size(), 18u);
    const std::vector<uint32_t> pass = {2, 3, 4, 5, 6, 7};
    const int64_t step = TicksToNs(tstest::cTicks40ms) / 4; // n = 4 in both intervals
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const size_t first = 6 * k;
        for (size_t i = 0; i < 6; ++i) {
            EXPECT_EQ(TagOf(packets[first + i].data.data()), pass[i]);
        }
        const TSPacketTimePoint t0 = packets[first].deliverTime;
        EXPECT_EQ(Ns(packets[first + 2].deliverTime - t0), 2 * step);
        EXPECT_EQ(Ns(packets[first + 3].deliverTime - t0), TicksToNs(tstest::cTicks40ms));
        EXPECT_EQ(Ns(packets[first + 5].deliverTime - t0), TicksToNs(tstest::cTicks40ms) + 2 * step);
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

TEST_F(TSFileSourceTest, WithoutLoopingAFileWithNothingToDeliverEndsAtOnce)
{
    const std::string path = Write(StreamBuilder().Payload(5).Pcr(0).Payload(5));
    tstest::RecordingSink sink;
    TSFileSource source;
    ASSERT_EQ(source.CreateTSFileSource(path.c_str(), sink, false, 50), QXSTATUS_SUCCESS);
    ASSERT_EQ(source.StartSource(), QXSTATUS_SUCCESS);
    EXPECT_TRUE(WaitForEnd(source, 2s));
    // The worker notices the end on its own and ends.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (testsupport::LogCapture::Global().Count("all packets from file delivered, stop thread") == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(testsupport::LogCapture::Global().Count("all packets from file delivered, stop thread"), 1u);
    source.StopSource();
    EXPECT_EQ(sink.DeliverCalls(), 0u);
    EXPECT_EQ(sink.FlushCalls(), 0u);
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

TEST_F(TSFileSourceTest, FailingSinkStopsTheWorker)
{
    struct Case {
        const char* name;
        bool failFlush;
        const char* message;
    };
    const Case cases[] = {
        {"deliver", false, "DeliverTSPacket failed"},
        {"flush", true, "SendDeliveredPackets failed"},
    };
    // Longer than the pool, so that the end of the file is not reached.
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
            sink.FailFlushAt(1, QXSTATUS_NO_RESOURCES);
        } else {
            sink.FailDeliverAt(5, QXSTATUS_NO_RESOURCES);
        }
        TSFileSource source;
        ASSERT_EQ(source.CreateTSFileSource(path.c_str(), sink, false, 40), QXSTATUS_SUCCESS);
        ASSERT_EQ(source.StartSource(), QXSTATUS_SUCCESS);

        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (testsupport::LogCapture::Global().Count("stop thread") == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(testsupport::LogCapture::Global().Count(c.message), 1u);
        EXPECT_EQ(testsupport::LogCapture::Global().Count("DeliverPackets failed"), 1u);
        source.StopSource();
        EXPECT_FALSE(source.IsEndOfFileReached());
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
        ASSERT_EQ(source.CreateTSFileSource(path.c_str(), sink, false, TSFileSource::cDefaultNumberOfPackets), QXSTATUS_SUCCESS);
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

} // namespace
