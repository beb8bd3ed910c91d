// The replay reader's schedule, loop mode, numbered file sets and the device's answers.
#include <algorithm>
#include <numeric>

#include "mavlin_replay/ReplayFixture.h"

namespace replaytest {
namespace {

using fake_tellura::FakeTellura;

// Bounds of the measured times: the schedule is kept to one pass (about 10 ms) on an idle
// machine; the slack is for a loaded one. Sending before the due time is never allowed.
constexpr double cSlackMs = 150;

TEST_F(ReplayTest, FirstFrameLeavesHalfASecondAfterStartAndTheGapIsKept)
{
    PcapNgBuilder b;
    b.Shb().IdbNs().Epb(1'000'000'000, Frame(1)).Epb(1'000'250'000, Frame(2));
    ASSERT_TRUE(b.WriteTo(Path("in.pcapng")));
    const RunResult r = Replay("in.pcapng");
    ASSERT_EQ(r.sentAt.size(), 2u);
    EXPECT_GE(Ms(r.sentAt[0]), 500.0);
    EXPECT_LE(Ms(r.sentAt[0]), 500.0 + cSlackMs);
    EXPECT_LE(Ms(r.sentAt[1] - r.sentAt[0]), cSlackMs);
    EXPECT_EQ(r.sent, (std::vector<Bytes>{Frame(1), Frame(2)}));
}

TEST_F(ReplayTest, TheResolutionSetsTheTimestampUnit)
{
    struct Case {
        const char* name;
        std::optional<Bytes> tsresol;
        double gapMs; // of timestamps 10 and 300010
    };
    const Case cases[] = {
        {"no option: microseconds", std::nullopt, 300.0},
        {"resolution 6", Bytes{6}, 300.0},
        {"resolution 9", Bytes{9}, 0.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(NewCase());
        PcapNgBuilder b;
        b.Shb().Idb(1, c.tsresol).Epb(10, Frame(1)).Epb(300010, Frame(2));
        ASSERT_TRUE(b.WriteTo(Path("in.pcapng")));
        const RunResult r = Replay("in.pcapng");
        ASSERT_EQ(r.sentAt.size(), 2u);
        const double gap = Ms(r.sentAt[1] - r.sentAt[0]);
        EXPECT_GE(gap, c.gapMs - 15.0); // one pass of polling error either way
        EXPECT_LE(gap, c.gapMs + cSlackMs);
        EndCase();
    }
}

TEST_F(ReplayTest, EqualTimestampsLeaveInOnePass)
{
    PcapNgBuilder b;
    b.Shb().IdbNs().Epb(5000, Frame(1)).Epb(5000, Frame(2)).Epb(5000, Frame(3));
    ASSERT_TRUE(b.WriteTo(Path("in.pcapng")));
    const RunResult r = Replay("in.pcapng");
    EXPECT_EQ(FakeTellura::SendBatchSizes(), std::vector<size_t>{3});
    EXPECT_EQ(r.sent, (std::vector<Bytes>{Frame(1), Frame(2), Frame(3)}));
}

TEST_F(ReplayTest, RefillingTheWholePoolSendsWhatFallsDueInBetween)
{
    // All frames are due at once; the pool holds fewer, so once it is sent empty its refill
    // must not hold back the frames it reads until the next pass.
    constexpr unsigned int cPool = 2000;
    constexpr unsigned int cFrames = 3000;
    PcapNgBuilder b;
    b.Shb().IdbNs();
    std::vector<Bytes> expected;
    for (unsigned int i = 0; i < cFrames; ++i) {
        expected.push_back(Frame(uint8_t(i), 60 + i % 5));
        b.Epb(5000, expected.back());
    }
    ASSERT_TRUE(b.WriteTo(Path("in.pcapng")));
    FakeTellura::SetSubmitQueueCapacity(cFrames); // one batch per send call of the reader
    ReaderOptions o;
    o.frameCount = cPool;
    const RunResult r = Replay("in.pcapng", o);
    EXPECT_TRUE(r.allSent);
    EXPECT_EQ(r.sent, expected);
    // The device is told to take them a few hundred at a time as they are submitted, never a
    // whole pool at the end.
    const std::vector<size_t> batches = FakeTellura::SendBatchSizes();
    ASSERT_FALSE(batches.empty());
    EXPECT_LE(*std::max_element(batches.begin(), batches.end()), size_t{256});
    EXPECT_EQ(std::accumulate(batches.begin(), batches.end(), size_t{0}), size_t{cFrames});
    // All in the pass that found them due: the reader reads the device's counters once at the
    // end of each pass, and none of those reads may come between the first and the last frame.
    const std::vector<uint64_t> passes = FakeTellura::SubmitCounterReads();
    ASSERT_EQ(passes.size(), cFrames);
    EXPECT_EQ(passes.back(), passes.front());
}

TEST_F(ReplayTest, LoopModeRestartsAfterTheLoopbackGapAndNeverEnds)
{
    PcapNgBuilder b;
    b.Shb().IdbNs().Epb(7'000'000, Frame(1)).Epb(37'000'000, Frame(2)); // 30 ms apart
    ASSERT_TRUE(b.WriteTo(Path("in.pcapng")));
    ReaderOptions o;
    o.loop = true;
    const RunResult r = Replay("in.pcapng", o, 6);
    EXPECT_FALSE(r.allSent);
    EXPECT_FALSE(r.error);
    ASSERT_GE(r.sent.size(), 6u);
    ASSERT_GE(r.sentAt.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(r.sent[i], Frame(uint8_t(1 + i % 2))) << "frame " << i;
        const double gap = Ms(r.sentAt[i] - (i == 0 ? r.sentAt[0] : r.sentAt[i - 1]));
        const double due = i == 0 ? 0.0 : (i % 2 == 1 ? 30.0 : 100.0);
        EXPECT_GE(gap, due - 15.0) << "frame " << i;
        EXPECT_LE(gap, due + cSlackMs) << "frame " << i;
    }
    EXPECT_EQ(testsupport::LogCapture::Global().Count("There are outstanding frames"), 0u);
}

// A file of a set: one section with one frame per tag, 20 ms apart, starting at firstTs ms.
void WriteSetFile(const std::string& path, std::initializer_list<uint8_t> tags, uint64_t firstMs)
{
    PcapNgBuilder b;
    b.Shb().IdbNs();
    uint64_t ms = firstMs;
    for (uint8_t t : tags) {
        b.Epb(ms * 1'000'000, Frame(t));
        ms += 20;
    }
    ASSERT_TRUE(b.WriteTo(path));
}

TEST_F(ReplayTest, FileSetsReplayInOrderFromTheStartIndex)
{
    struct Case {
        const char* name;
        std::vector<std::pair<unsigned int, std::vector<uint8_t>>> files; // index, tags (empty: 0-byte file)
        std::vector<uint64_t> firstMs; // per file
        unsigned int startIndex;
        bool loop;
        unsigned int frameCount;
        std::vector<uint8_t> sent;
        bool allSent;
        bool error;
        PcapNgFileReader::Statistics stats;
    };
    const Case cases[] = {
        {"start at 3, stop before the missing 5",
         {{1, {99}}, {3, {31, 32}}, {4, {41}}, {6, {61}}},
         {0, 100, 200, 300},
         3,
         false,
         100,
         {31, 32, 41},
         true,
         false,
         {.infFramesSent = 3}},
        {"a file that goes back in time",
         {{1, {11, 12}}, {2, {21}}},
         {1000, 0},
         1,
         false,
         1,
         {11, 12, 21},
         true,
         false,
         {.infFramesSent = 3, .errInvalidTimestamp = 1}},
        // A capture that ended (full disk) as it began a file leaves it empty; the set goes on.
        {"an empty file in the middle",
         {{1, {11, 12}}, {2, {}}, {3, {31}}},
         {0, 0, 100},
         1,
         false,
         1,
         {11, 12, 31},
         true,
         false,
         {.infFramesSent = 3}},
        {"an empty file at the end",
         {{1, {11, 12}}, {2, {}}},
         {0, 0},
         1,
         false,
         1,
         {11, 12},
         true,
         false,
         {.infFramesSent = 2}},
        {"an empty first file", {{1, {}}, {2, {21}}}, {0, 0}, 1, false, 100, {21}, true, false, {.infFramesSent = 1}},
        {"a file of headers only in the middle",
         {{1, {11}}, {2, {0}}, {3, {31}}},
         {0, 0, 100},
         1,
         false,
         100,
         {11, 31},
         true,
         false,
         {.infFramesSent = 2}},
        {"loop restarts at the start index",
         {{2, {21}}, {3, {31}}, {1, {11}}},
         {0, 100, 0},
         2,
         true,
         100,
         {21, 31, 21, 31, 21},
         false,
         false,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(NewCase());
        for (size_t i = 0; i < c.files.size(); ++i) {
            char name[32];
            std::snprintf(name, sizeof(name), "cap_%05u.pcapng", c.files[i].first);
            if (c.files[i].second.empty()) {
                ASSERT_TRUE(PcapNgBuilder().WriteTo(Path(name)));
                continue;
            }
            PcapNgBuilder b;
            b.Shb().IdbNs();
            uint64_t ms = c.firstMs[i];
            for (uint8_t t : c.files[i].second) {
                if (t == 0) {
                    continue; // headers only
                }
                b.Epb(ms * 1'000'000, Frame(t));
                ms += 20;
            }
            ASSERT_TRUE(b.WriteTo(Path(name)));
        }
        ReaderOptions o;
        o.fileSet = true;
        o.startIndex = c.startIndex;
        o.loop = c.loop;
        o.frameCount = c.frameCount;
        const RunResult r = Replay("cap", o, c.loop ? c.sent.size() : 0);
        EXPECT_EQ(r.startStatus, QXSTATUS_SUCCESS);
        EXPECT_EQ(r.allSent, c.allSent);
        EXPECT_EQ(r.error, c.error);
        std::vector<Bytes> expected;
        for (uint8_t t : c.sent) {
            expected.push_back(Frame(t));
        }
        ASSERT_GE(r.sent.size(), expected.size());
        EXPECT_EQ(std::vector<Bytes>(r.sent.begin(), r.sent.begin() + std::ptrdiff_t(expected.size())), expected);
        if (!c.loop) {
            EXPECT_EQ(r.sent.size(), expected.size());
            EXPECT_EQ(r.stats.infFramesSent, c.stats.infFramesSent);
            EXPECT_EQ(r.stats.errInvalidFile, c.stats.errInvalidFile);
            EXPECT_EQ(r.stats.errInvalidTimestamp, c.stats.errInvalidTimestamp);
            EXPECT_EQ(r.stats.TotalErrorsOccurred(), c.stats.TotalErrorsOccurred());
        }
        EndCase();
    }
}

TEST_F(ReplayTest, TheChainOfTimestampsRunsAcrossFiles)
{
    WriteSetFile(Path("cap_00001.pcapng"), {11}, 0);
    WriteSetFile(Path("cap_00002.pcapng"), {21}, 300);
    ReaderOptions o;
    o.fileSet = true;
    const RunResult r = Replay("cap.pcapng", o);
    ASSERT_EQ(r.sentAt.size(), 2u);
    EXPECT_GE(Ms(r.sentAt[1] - r.sentAt[0]), 300.0 - 15.0);
    EXPECT_LE(Ms(r.sentAt[1] - r.sentAt[0]), 300.0 + cSlackMs);
}

// After a step back in time the frame goes out at once and the chain goes on from it: the
// frames that follow keep their own spacing (captures put one after the other).
TEST_F(ReplayTest, AStepBackInTimeKeepsTheSpacingAfterIt)
{
    PcapNgBuilder b;
    b.Shb().IdbNs().Epb(1'000'000'000, Frame(1)).Epb(500'000'000, Frame(2)).Epb(700'000'000, Frame(3));
    ASSERT_TRUE(b.WriteTo(Path("in.pcapng")));
    const RunResult r = Replay("in.pcapng");
    ASSERT_EQ(r.sentAt.size(), 3u);
    EXPECT_TRUE(r.allSent);
    EXPECT_EQ(r.stats.errInvalidTimestamp, 1u);
    EXPECT_LE(Ms(r.sentAt[1] - r.sentAt[0]), cSlackMs);
    EXPECT_GE(Ms(r.sentAt[2] - r.sentAt[1]), 200.0 - 15.0);
    EXPECT_LE(Ms(r.sentAt[2] - r.sentAt[1]), 200.0 + cSlackMs);
}

TEST_F(ReplayTest, FileSetStartFailures)
{
    struct Case {
        const char* name;
        bool writeHeadersOnly; // cap_00003 with headers and no packet; else nothing at all
        QXSTATUS status;
        const char* message;
    };
    const Case cases[] = {
        {"first file missing", false, QXSTATUS_NOT_PRESENT, nullptr},
        {"no usable frame", true, QXSTATUS_INVALID_FILE, "file(s) does not contain any valid frames"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(NewCase());
        if (c.writeHeadersOnly) {
            ASSERT_TRUE(PcapNgBuilder().Shb().IdbNs().WriteTo(Path("cap_00003.pcapng")));
        }
        ReaderOptions o;
        o.fileSet = true;
        o.startIndex = 3;
        const RunResult r = Replay("cap", o);
        EXPECT_EQ(r.startStatus, c.status);
        if (c.message != nullptr) {
            EXPECT_EQ(testsupport::LogCapture::Global().Count(c.message), 1u);
        }
        EndCase();
    }
}

TEST_F(ReplayTest, DeviceAnswers)
{
    struct Case {
        const char* name;
        void (*script)();
        QXSTATUS startStatus;
        size_t sent; // frames that reached the wire
        bool error;
        uint64_t sendFailed;
        const char* message;
        uint8_t firstSent = 1; // tag of the first frame on the wire; the rest follow in order
        uint64_t invalidLength = 0;
    };
    const Case cases[] = {
        {"MAC address unreadable",
         [] {
             FakeTellura::Reset();
             fake_tellura::FakeDevice d;
             d.mMacAddressStatus = QXSTATUS_NOT_SUPPORTED;
             FakeTellura::AddDevice(d);
         },
         QXSTATUS_NOT_SUPPORTED, 0, false, 0, "GetDevicePropertyBinary failed, st="},
        {"MAC address of 4 bytes",
         [] {
             FakeTellura::Reset();
             fake_tellura::FakeDevice d;
             d.mMacAddressSize = 4;
             FakeTellura::AddDevice(d);
         },
         QXSTATUS_LENGTH_MISMATCH, 0, false, 0, "MAC address size mismatch, got 4, exp. 6"},
        {"queue full: send, then go on", [] { FakeTellura::SetSubmitQueueCapacity(2); }, QXSTATUS_SUCCESS, 5, false, 0,
         nullptr},
        {"no resources for a moment", [] { FakeTellura::ScriptCheckSubmit({QXSTATUS_NO_RESOURCES}); }, QXSTATUS_SUCCESS,
         5, false, 0, nullptr},
        // A slow link that does take frames is waited for; a device that takes none for a
        // second is failing.
        {"no resources for many rounds while the device waits",
         [] {
             for (int i = 0; i < 20; ++i) {
                 FakeTellura::ScriptCheckSubmit({QXSTATUS_NO_RESOURCES});
                 FakeTellura::ScriptWaitForTxResources({QXSTATUS_TIMEOUT});
             }
         },
         QXSTATUS_SUCCESS, 5, false, 0, nullptr},
        {"no resources for good",
         [] {
             for (int i = 0; i < 5000; ++i) {
                 FakeTellura::ScriptCheckSubmit({QXSTATUS_NO_RESOURCES});
             }
         },
         QXSTATUS_SUCCESS, 0, true, 1, "CheckSubmitRawFrame failed, st="},
        // A frame longer than the link takes costs that frame only.
        {"frame refused as too long", [] { FakeTellura::ScriptCheckSubmit({QXSTATUS_INVALID_LENGTH}); },
         QXSTATUS_SUCCESS, 4, false, 0, "ignore frame with invalid length 60", 2, 1},
        {"frame refused as too long by the submit", [] { FakeTellura::ScriptSubmit({QXSTATUS_INVALID_LENGTH}); },
         QXSTATUS_SUCCESS, 4, false, 0, "ignore frame with invalid length 60", 2, 1},
        // A link that is down costs the frames meanwhile, counted; the replay goes on.
        {"link down for two frames",
         [] {
             FakeTellura::ScriptCheckSubmit({QXSTATUS_NOT_AVAILABLE, QXSTATUS_NOT_AVAILABLE});
         },
         QXSTATUS_SUCCESS, 3, false, 2, "link not available, frames are dropped until it is back", 3},
        // The failure itself and the five frames the removed device still holds.
        {"send fails",
         [] {
             FakeTellura::ScriptSend({QXSTATUS_DEVICE_REMOVED});
             FakeTellura::ScriptFlush({QXSTATUS_DEVICE_REMOVED});
         },
         QXSTATUS_SUCCESS, 0, true, 6, "SendFrames failed, st="},
        // The frame it took before leaves with the final flush.
        {"submit fails, the device still sends what it took",
         [] {
             FakeTellura::ScriptSubmit({QXSTATUS_SUCCESS, QXSTATUS_DEVICE_REMOVED});
         },
         QXSTATUS_SUCCESS, 1, true, 1, "SubmitRawFrame failed, st="},
    };
    PcapNgBuilder b;
    b.Shb().IdbNs();
    for (uint8_t t = 1; t <= 5; ++t) {
        b.Epb(1000, Frame(t));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(NewCase());
        c.script();
        ASSERT_TRUE(b.WriteTo(Path("in.pcapng")));
        const RunResult r = Replay("in.pcapng");
        EXPECT_EQ(r.startStatus, c.startStatus);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.stats.errSendFramesFailed, c.sendFailed);
        EXPECT_EQ(r.stats.errInvalidFrameLength, c.invalidLength);
        EXPECT_EQ(r.stats.infFramesSent, c.sent);
        ASSERT_EQ(r.sent.size(), c.sent);
        for (size_t i = 0; i < c.sent; ++i) {
            EXPECT_EQ(r.sent[i], Frame(uint8_t(c.firstSent + i)));
        }
        if (c.message != nullptr) {
            EXPECT_GE(testsupport::LogCapture::Global().Count(c.message), 1u);
        }
        EXPECT_EQ(testsupport::LogCapture::Global().Count("There are outstanding frames"), 0u);
        EndCase();
    }
}

// What the device really did decides what counts as sent: frames a slow link still holds at
// the end are given a bounded flush, and what it then drops is counted as failed.
TEST_F(ReplayTest, TheDeviceCountersDecideWhatWasSent)
{
    struct Case {
        const char* name;
        void (*script)();
        size_t onWire;
        uint64_t sendFailed;
    };
    const Case cases[] = {
        {"slow link: the final flush sends what waited", [] { FakeTellura::ScriptSend({QXSTATUS_NO_RESOURCES}); }, 5,
         0},
        {"slow link: the final flush runs out of time",
         [] {
             FakeTellura::ScriptSend({QXSTATUS_NO_RESOURCES});
             FakeTellura::ScriptFlush({QXSTATUS_TIMEOUT});
         },
         0, 5},
        {"link down at the send: the device drops the frames",
         [] {
             FakeTellura::ScriptSend({QXSTATUS_NOT_AVAILABLE});
             FakeTellura::ScriptFlush({QXSTATUS_TIMEOUT});
         },
         0, 5},
        {"frames too long for a lowered MTU, refused by the send",
         [] {
             FakeTellura::ScriptSend({QXSTATUS_INVALID_LENGTH});
             FakeTellura::ScriptFlush({QXSTATUS_TIMEOUT});
         },
         0, 5},
        {"a device that cannot flush keeps the frames",
         [] {
             FakeTellura::ScriptSend({QXSTATUS_NO_RESOURCES});
             FakeTellura::ScriptFlush({QXSTATUS_DEVICE_REMOVED});
         },
         0, 5},
    };
    PcapNgBuilder b;
    b.Shb().IdbNs();
    for (uint8_t t = 1; t <= 5; ++t) {
        b.Epb(1000, Frame(t));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(NewCase());
        c.script();
        ASSERT_TRUE(b.WriteTo(Path("in.pcapng")));
        const RunResult r = Replay("in.pcapng");
        EXPECT_EQ(r.startStatus, QXSTATUS_SUCCESS);
        EXPECT_TRUE(r.allSent);
        EXPECT_FALSE(r.error);
        EXPECT_EQ(r.sent.size(), c.onWire);
        EXPECT_EQ(r.stats.infFramesSent, c.onWire);
        EXPECT_EQ(r.stats.errSendFramesFailed, c.sendFailed);
        EXPECT_EQ(r.stats.infFramesSent + r.stats.errSendFramesFailed, 5u);
        EXPECT_GE(FakeTellura::Calls().mFlush, 1u);
        EndCase();
    }
}

// A frame longer than the link takes (1515 to 1522 bytes untagged at MTU 1500, common in
// captures of hosts with segmentation offload) is counted and skipped; the frames around it go.
TEST_F(ReplayTest, AFrameLongerThanTheLinkIsSkippedAndCounted)
{
    PcapNgBuilder b;
    b.Shb().IdbNs();
    const size_t lengths[] = {60, 1514, 1516, 60, 1522, 1514};
    for (size_t i = 0; i < std::size(lengths); ++i) {
        b.Epb(1000 * (i + 1), Frame(uint8_t(i + 1), lengths[i]));
    }
    ASSERT_TRUE(b.WriteTo(Path("in.pcapng")));
    FakeTellura::SetMaxFrameSize(1514);
    const RunResult r = Replay("in.pcapng");
    EXPECT_TRUE(r.allSent);
    EXPECT_FALSE(r.error);
    const std::vector<Bytes> expected = {Frame(1, 60), Frame(2, 1514), Frame(4, 60), Frame(6, 1514)};
    EXPECT_EQ(r.sent, expected);
    EXPECT_EQ(r.stats.infFramesSent, 4u);
    EXPECT_EQ(r.stats.errInvalidFrameLength, 2u);
    EXPECT_EQ(r.stats.errSendFramesFailed, 0u);
    EXPECT_EQ(testsupport::LogCapture::Global().Count("ignore frame with invalid length 1516"), 1u);
}

} // namespace
} // namespace replaytest
