// The replay reader on a device that keeps launch times: every frame goes to the device ahead
// of its time, with the send time the reader computed as its launch time.
#include <algorithm>

#include "mavlin_replay/ReplayFixture.h"

namespace replaytest {
namespace {

using fake_tellura::FakeTellura;

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Launch times reproduce the file's spacing to the nanosecond, the first one half a second
// after the start, and the frames reach the device before those times (the old passes handed
// each frame over only once it was due, so that a pass's frames left at once).
TEST_F(ReplayTest, LaunchTimesAreTheSendTimesAndFramesGoAheadOfThem)
{
    struct Case {
        const char* name;
        std::vector<uint64_t> gapsNs;
    };
    const Case cases[] = {
        {"10 us", {10'000}},
        {"250 us", {250'000}},
        {"1 ms", {1'000'000}},
        {"mixed", {0, 20'000, 700'000, 50'000, 3'000'000, 250'000, 5'000, 40'000'000}},
    };
    constexpr unsigned int cFrames = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        PcapNgBuilder b;
        b.Shb().IdbNs();
        std::vector<Bytes> frames;
        std::vector<uint64_t> stamps;
        uint64_t ts = 1'000'000'000;
        for (unsigned int i = 0; i < cFrames; ++i) {
            frames.push_back(Frame(uint8_t(i), 60 + i % 7));
            stamps.push_back(ts);
            b.Epb(ts, frames.back());
            ts += c.gapsNs[i % c.gapsNs.size()];
        }
        ASSERT_TRUE(b.WriteTo(Path("in.pcapng")));
        ReaderOptions o;
        o.headerType = ZMTRawHeaderType_2;
        o.frameCount = 1000;
        const int64_t start = NowNs();
        const RunResult r = Replay("in.pcapng", o, 0, 10000ms);
        EXPECT_TRUE(r.allSent);
        EXPECT_EQ(r.sent, frames);
        const std::vector<int64_t> launch = FakeTellura::SentLaunchTimes();
        const std::vector<int64_t> submitted = FakeTellura::SubmitTimes();
        ASSERT_EQ(launch.size(), cFrames);
        ASSERT_EQ(submitted.size(), cFrames);
        EXPECT_GE(launch[0], start + 500'000'000);
        EXPECT_LE(launch[0], start + 1'000'000'000); // set-up of a 1000-frame pool included
        int64_t mostAhead = 0;
        for (unsigned int i = 0; i < cFrames; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(launch[i] - launch[0], static_cast<int64_t>(stamps[i] - stamps[0]));
            // Never more than two passes (and a loaded machine's delay) ahead.
            EXPECT_LE(launch[i] - submitted[i], 2 * 10'000'000 + 150'000'000);
            mostAhead = std::max(mostAhead, launch[i] - submitted[i]);
        }
        // Handed over only once due, no frame would be ahead at all; a loaded machine may hold
        // single passes back, so only the best one counts here.
        EXPECT_GE(mostAhead, 5'000'000);
        TearDown();
    }
}

// Frames that the last read-ahead step of a pass takes in, and that are due before the next
// pass, go to the device in that pass: at the end of the file, and behind a pool that just ran
// full. Left for the next pass, the last frames of a dense capture all left a pass (10 ms) late.
TEST_F(ReplayTest, FramesReadInAPassLastStepGoInThatPass)
{
    struct Case {
        const char* name;
        unsigned int frames;
    };
    const Case cases[] = {{"end of the file", 200}, {"pool full", 400}};
    constexpr unsigned int cPool = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        PcapNgBuilder b;
        b.Shb().IdbNs();
        // All due at once: every pass hands over whatever the pool holds.
        for (unsigned int i = 0; i < c.frames; ++i) {
            b.Epb(1'000'000'000, Frame(uint8_t(i)));
        }
        ASSERT_TRUE(b.WriteTo(Path("in.pcapng")));
        ReaderOptions o;
        o.headerType = ZMTRawHeaderType_2;
        o.frameCount = cPool;
        const RunResult r = Replay("in.pcapng", o, 0, 10000ms);
        EXPECT_TRUE(r.allSent);
        // The first pool's frames and the second, read in the same pass, go in that pass: the
        // reader reads the device's counters once at the end of each pass, and none of those
        // reads comes between them.
        const std::vector<uint64_t> passes = FakeTellura::SubmitCounterReads();
        ASSERT_EQ(passes.size(), c.frames);
        EXPECT_EQ(passes[2 * cPool - 1], passes[0]);
        TearDown();
    }
}

// A replay stopped while frames wait in the device for their time: every frame handed over is
// sent (the device is flushed), in order, and the counts say so.
TEST_F(ReplayTest, StopWithFramesWaitingForTheirTimeLosesNone)
{
    PcapNgBuilder b;
    b.Shb().IdbNs();
    for (unsigned int i = 0; i < 400; ++i) {
        b.Epb(1'000'000'000 + uint64_t{i} * 2'000'000, Frame(uint8_t(i))); // 2 ms apart, 0.8 s
    }
    ASSERT_TRUE(b.WriteTo(Path("in.pcapng")));
    ReaderOptions o;
    o.headerType = ZMTRawHeaderType_2;
    const RunResult r = Replay("in.pcapng", o, 30);
    EXPECT_FALSE(r.allSent);
    const std::vector<Bytes> submitted = FakeTellura::SubmittedFrames();
    ASSERT_GE(submitted.size(), 30u);
    EXPECT_LT(submitted.size(), 400u);
    EXPECT_EQ(r.sent, submitted);
    EXPECT_EQ(r.stats.infFramesSent, submitted.size());
    EXPECT_EQ(r.stats.errSendFramesFailed, 0u);
    const std::vector<int64_t> launch = FakeTellura::SentLaunchTimes();
    EXPECT_TRUE(std::is_sorted(launch.begin(), launch.end()));
    const ZMTRawTxCounters c = FakeTellura::TxCounters();
    EXPECT_EQ(c.FramesQueued, 0u);
    EXPECT_EQ(c.FramesDropped, 0u);
}

// Without launch times the device gets each frame only once it is due, as before.
TEST_F(ReplayTest, WithoutLaunchTimesFramesGoOnlyWhenDue)
{
    PcapNgBuilder b;
    b.Shb().IdbNs();
    for (unsigned int i = 0; i < 20; ++i) {
        b.Epb(1'000'000'000 + uint64_t{i} * 5'000'000, Frame(uint8_t(i)));
    }
    ASSERT_TRUE(b.WriteTo(Path("in.pcapng")));
    const int64_t start = NowNs();
    const RunResult r = Replay("in.pcapng");
    EXPECT_TRUE(r.allSent);
    const std::vector<int64_t> submitted = FakeTellura::SubmitTimes();
    ASSERT_EQ(submitted.size(), 20u);
    for (unsigned int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(submitted[i], start + 500'000'000 + int64_t{i} * 5'000'000);
    }
    EXPECT_EQ(FakeTellura::SentLaunchTimes(), std::vector<int64_t>(20, -1));
}

} // namespace
} // namespace replaytest
