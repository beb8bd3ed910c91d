// Transmission at launch times over the veth pair of a private network namespace: veth0 sends
// through a handle of header type 2, a receive handle on veth1 stamps what arrives (kernel time
// stamps, calendar clock).
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "inc/TelluraDevice.h"
#include "inc/TelluraEnumerator.h"
#include "support/DeviceIndex.h"
#include "inc/tellura_api.h"
#include "support/netns/NetnsTestbed.h"
#include "support/netns/RawFrameSender.h"

namespace {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool cInstrumentedBuild = true;
#else
constexpr bool cInstrumentedBuild = false;
#endif

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr uint32_t cHeaderSize = sizeof(ZMTRawAppHeaderType_2);
constexpr int64_t cMs = 1000000;

int64_t ClockNs(clockid_t clock)
{
    timespec ts;
    clock_gettime(clock, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t MonotonicNs()
{
    return ClockNs(CLOCK_MONOTONIC);
}

// Calendar time minus monotonic time now, to put the receiver's stamps on the launch clock.
int64_t CalendarOffsetNs()
{
    const int64_t before = MonotonicNs();
    const int64_t calendar = ClockNs(CLOCK_REALTIME);
    const int64_t after = MonotonicNs();
    return calendar - (before + after) / 2;
}

struct Arrival {
    uint32_t number;
    int64_t monotonicNs; // the receiver's stamp on the monotonic clock
};

double Percentile(std::vector<int64_t> values, double p)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t index =
        std::min(values.size() - 1, static_cast<size_t>(p / 100.0 * static_cast<double>(values.size())));
    return static_cast<double>(values[index]);
}

class LaunchTimeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testbed::NetnsTestbed::CanCreate()) {
            GTEST_SKIP() << "needs root to create a network namespace";
        }
        ASSERT_TRUE(mBed.Create()) << mBed.Error();
        mSrc = mBed.MacAddress("veth0");
        ASSERT_EQ(mSrc.size(), 6u);
    }

    void Open(unsigned int queue = 0, ZMTRawHeaderType txHeader = ZMTRawHeaderType_2)
    {
        ASSERT_TRUE(mBed.Run([&] {
            TelluraEnumerator enumerator;
            unsigned int count = 0;
            ASSERT_EQ(enumerator.EnumerateDevices(ZMT_DEVICE_TYPE_ANY, count), QXSTATUS_SUCCESS);
            const int tx = IndexOf(enumerator, count, "veth0");
            const int rx = IndexOf(enumerator, count, "veth1");
            ASSERT_GE(tx, 0);
            ASSERT_GE(rx, 0);
            ASSERT_EQ(mTx.OpenRawTxDevice(enumerator, tx, queue, txHeader, 0), QXSTATUS_SUCCESS);
            ASSERT_EQ(mRx.OpenRawRxDevice(enumerator, rx, 0, ZMTRawHeaderType_2, 0), QXSTATUS_SUCCESS);
        }));
        ASSERT_EQ(mRx.EnableRawRx(), QXSTATUS_SUCCESS);
    }

    // Frame n of `size` bytes behind a launch header for the given monotonic time (-1 seconds:
    // at once).
    Bytes Launched(uint32_t n, int64_t launchNs, size_t size = 200, bool asap = false) const
    {
        const Bytes frame = testbed::NumberedFrame(n, std::string(6, '\xFF'), mSrc, size);
        Bytes out(cHeaderSize + frame.size());
        PutLaunchHeader(out.data(), launchNs);
        if (asap) {
            const int64_t never = -1;
            std::memcpy(out.data(), &never, sizeof(never));
        }
        std::memcpy(out.data() + cHeaderSize, frame.data(), frame.size());
        return out;
    }

    QXSTATUS Submit(const Bytes& launched)
    {
        return mTx.SubmitRawFrame(launched.data(), static_cast<unsigned int>(launched.size()), nullptr);
    }

    ZMTRawTxCounters Counters()
    {
        ZMTRawTxCounters c{};
        EXPECT_EQ(mTx.GetRawTxCounters(c), QXSTATUS_SUCCESS);
        return c;
    }

    // Test frames arriving on veth1 until `count` came or `quiet` passed without one.
    std::vector<Arrival> Receive(size_t count, std::chrono::milliseconds quiet = 500ms)
    {
        const int64_t offset = CalendarOffsetNs();
        std::vector<Arrival> arrivals;
        Bytes buffer(2048);
        while (arrivals.size() < count) {
            if (mRx.WaitForRawFrame(static_cast<int32_t>(quiet.count())) != QXSTATUS_SUCCESS) {
                break;
            }
            unsigned int length = 0;
            ZMTRawFrameType type = ZMTRawFrameType_Unknown;
            while (mRx.GetReceivedRawFrame(&type, buffer.data(), static_cast<unsigned int>(buffer.size()), &length) ==
                   QXSTATUS_SUCCESS) {
                const uint8_t* frame = buffer.data() + cHeaderSize;
                if (length < cHeaderSize + 18 || frame[12] != (testbed::cTestEtherType >> 8) ||
                    frame[13] != (testbed::cTestEtherType & 0xFF)) {
                    continue;
                }
                ZMTRawAppHeaderType_2 header;
                std::memcpy(&header, buffer.data(), sizeof(header));
                const int64_t calendar = header.Timestamp.Seconds * 1000000000 + header.Timestamp.Nanoseconds;
                arrivals.push_back({testbed::FrameNumber(Bytes(frame, frame + 18)), calendar - offset});
            }
        }
        return arrivals;
    }

    testbed::NetnsTestbed mBed;
    TelluraDevice mTx;
    TelluraDevice mRx;
    std::string mSrc;
};

// Frames handed over well before their time stay with the device until it comes, then leave
// in order, none before its time; a send of header type none would have put them out at once.
TEST_F(LaunchTimeTest, FramesWaitForTheirLaunchTimeAndLeaveInOrder)
{
    Open();
    constexpr uint32_t cFrames = 20;
    const int64_t first = MonotonicNs() + 150 * cMs;
    for (uint32_t n = 0; n < cFrames; ++n) {
        ASSERT_EQ(Submit(Launched(n, first + n * cMs)), QXSTATUS_SUCCESS);
    }
    ASSERT_EQ(mTx.SendRawFrames(), QXSTATUS_SUCCESS);
    ZMTRawTxCounters c = Counters();
    EXPECT_EQ(c.FramesQueued, cFrames);
    EXPECT_EQ(c.FramesSent, 0u);
    EXPECT_TRUE(Receive(1, 50ms).empty()) << "a frame left before its launch time";

    const std::vector<Arrival> arrivals = Receive(cFrames);
    ASSERT_EQ(arrivals.size(), cFrames);
    for (uint32_t n = 0; n < cFrames; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(arrivals[n].number, n);
        // Each frame follows a sleep of about a millisecond, after which the send starts early
        // by what such sends take beyond the usual, at most 10 us; the clocks' conversion costs
        // a few us more.
        EXPECT_GE(arrivals[n].monotonicNs, first + n * cMs - 30000);
    }
    c = Counters();
    EXPECT_EQ(c.FramesSent, cFrames);
    EXPECT_EQ(c.FramesQueued, 0u);
    EXPECT_EQ(c.FramesDropped, 0u);
}

// The gaps between launch times are the gaps on the wire, far closer than a 10-ms pass would
// keep them (a bound loose enough for a busy two-core machine).
TEST_F(LaunchTimeTest, GapsOnTheWireFollowTheLaunchTimes)
{
    struct Case {
        const char* name;
        std::vector<int64_t> gapsNs; // repeated until cFrames frames
    };
    const Case cases[] = {
        {"10 us", {10000}},
        {"250 us", {250000}},
        {"1 ms", {1000000}},
        {"mixed", {20000, 700000, 50000, 3000000, 250000, 5000}},
    };
    constexpr uint32_t cFrames = 300;
    Open();
    uint32_t number = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<int64_t> launch;
        int64_t at = MonotonicNs() + 30 * cMs;
        for (uint32_t i = 0; i < cFrames; ++i) {
            launch.push_back(at);
            at += k.gapsNs[i % k.gapsNs.size()];
        }
        const uint32_t firstNumber = number;
        for (uint32_t i = 0; i < cFrames; ++i, ++number) {
            ASSERT_EQ(Submit(Launched(number, launch[i])), QXSTATUS_SUCCESS);
        }
        ASSERT_EQ(mTx.SendRawFrames(), QXSTATUS_SUCCESS);
        const std::vector<Arrival> arrivals = Receive(cFrames);
        ASSERT_EQ(arrivals.size(), cFrames);
        std::vector<int64_t> errors;
        for (uint32_t i = 1; i < cFrames; ++i) {
            ASSERT_EQ(arrivals[i].number, firstNumber + i);
            const int64_t gap = arrivals[i].monotonicNs - arrivals[i - 1].monotonicNs;
            errors.push_back(std::abs(gap - (launch[i] - launch[i - 1])));
        }
        const double p50 = Percentile(errors, 50);
        const double p90 = Percentile(errors, 90);
        RecordProperty(std::string(k.name) + " gap error p50 ns", std::to_string(static_cast<int64_t>(p50)));
        RecordProperty(std::string(k.name) + " gap error p90 ns", std::to_string(static_cast<int64_t>(p90)));
        EXPECT_LT(p90, 1e6) << "p50 " << p50 << " ns";
    }
}

// Frames behind one that left late do not follow it back to back: each gap on the wire shrinks
// only a little (an eighth of it, at most 2 us) until the schedule is caught up, and then the
// frames are on time again. The late frames are made by a first frame that asks for a later
// time than the ones behind it: when it has left, the next one is 80 us late.
TEST_F(LaunchTimeTest, FramesBehindALateOneCatchUpGapByGapNotInABurst)
{
    constexpr uint32_t cFrames = 300;
    constexpr int64_t cSpacingNs = 20000;
    constexpr int64_t cLateNs = 80000;
    Open();
    const int64_t firstLaunch = MonotonicNs() + 30 * cMs;
    std::vector<int64_t> launch{firstLaunch};
    ASSERT_EQ(Submit(Launched(0, firstLaunch)), QXSTATUS_SUCCESS);
    for (uint32_t n = 1; n < cFrames; ++n) {
        launch.push_back(firstLaunch - cLateNs + (n - 1) * cSpacingNs);
        ASSERT_EQ(Submit(Launched(n, launch.back())), QXSTATUS_SUCCESS);
    }
    ASSERT_EQ(mTx.SendRawFrames(), QXSTATUS_SUCCESS);
    const std::vector<Arrival> arrivals = Receive(cFrames);
    ASSERT_EQ(arrivals.size(), cFrames);
    // Caught up at once, frames 1 to 5 (due by the time frame 0 leaves) would leave with it
    // about 2 us apart: four such gaps behind frame 1, their frames only as late as frame 0.
    // Caught up gap by gap, none is shorter than 18 us. A stall of the machine beyond 150 us
    // is caught up at once by design, down to 148 us late: a short gap counts only when its
    // frame is less than 140 us late on the receiver's clock.
    uint32_t backToBack = 0;
    std::string gaps;
    std::vector<int64_t> lastLateness;
    for (uint32_t n = 0; n < cFrames; ++n) {
        ASSERT_EQ(arrivals[n].number, n);
        if (n >= 2 && n <= 11) {
            const int64_t gap = arrivals[n].monotonicNs - arrivals[n - 1].monotonicNs;
            const int64_t late = arrivals[n].monotonicNs - launch[n];
            backToBack += gap < 5000 && late < 140000 ? 1 : 0;
            gaps += std::to_string(gap / 1000) + " (" + std::to_string(late / 1000) + " late) ";
        }
        if (n >= cFrames - 50) {
            lastLateness.push_back(arrivals[n].monotonicNs - launch[n]);
        }
    }
    EXPECT_LE(backToBack, 1u) << "gaps behind frame 1 (us): " << gaps;
    // 80 us are caught up 2 us a frame, within about 40 frames. A sanitizer-instrumented
    // transmit thread takes longer than the 20 us between frames for a round, and stays behind
    // whatever the catch-up does.
    if (!cInstrumentedBuild) {
        EXPECT_LT(Percentile(lastLateness, 50), 30000.0);
    }
    const ZMTRawTxCounters c = Counters();
    EXPECT_EQ(c.FramesSent, cFrames);
    EXPECT_EQ(c.FramesDropped, 0u);
}

// With a launch window, the frames due within it of the first one due leave with that one in one
// batch, none earlier than its launch time minus the window; without one (the default) every
// frame leaves at its own time, none early.
TEST_F(LaunchTimeTest, FramesWithinTheWindowLeaveTogetherNoneBeforeItsStart)
{
    struct Case {
        const char* name;
        uint32_t windowNs;
        uint32_t minBursts; // runs of frames less than cBurstGapNs apart on the wire
        uint32_t maxBursts;
    };
    constexpr uint32_t cFrames = 24;
    constexpr int64_t cSpacingNs = 500000;
    constexpr int64_t cBurstGapNs = 150000;
    // A window of 2 ms takes at least the four frames after the first one due (the thread
    // wakes at most its usual lateness, under 50 us, early); stalls of the machine only merge
    // batches. Without a window a frame every 500 us is a burst of its own unless the machine
    // stalls the sender for milliseconds.
    const Case cases[] = {
        {"no window", 0, cFrames / 2, cFrames},
        {"2 ms", 2000000, 2, cFrames / 4 + 2},
    };
    Open();
    uint32_t number = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(mTx.SetRawTxLaunchWindow(k.windowNs), QXSTATUS_SUCCESS);
        std::vector<int64_t> launch;
        const int64_t first = MonotonicNs() + 30 * cMs;
        const uint32_t firstNumber = number;
        for (uint32_t i = 0; i < cFrames; ++i, ++number) {
            launch.push_back(first + i * cSpacingNs);
            ASSERT_EQ(Submit(Launched(number, launch.back())), QXSTATUS_SUCCESS);
        }
        ASSERT_EQ(mTx.SendRawFrames(), QXSTATUS_SUCCESS);
        const std::vector<Arrival> arrivals = Receive(cFrames);
        ASSERT_EQ(arrivals.size(), cFrames);
        uint32_t bursts = 1;
        for (uint32_t i = 0; i < cFrames; ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(arrivals[i].number, firstNumber + i);
            // The receiver stamps after the send; converting its clock costs a few us.
            EXPECT_GE(arrivals[i].monotonicNs, launch[i] - k.windowNs - 100000);
            if (i > 0 && arrivals[i].monotonicNs - arrivals[i - 1].monotonicNs >= cBurstGapNs) {
                ++bursts;
            }
        }
        EXPECT_GE(bursts, k.minBursts);
        EXPECT_LE(bursts, k.maxBursts);
    }
}

// The window belongs to handles with launch times and is bounded.
TEST_F(LaunchTimeTest, TheWindowNeedsLaunchTimesAndHasALimit)
{
    Open();
    EXPECT_EQ(mTx.SetRawTxLaunchWindow(ZMT_MAX_RAW_TX_LAUNCH_WINDOW_NS), QXSTATUS_SUCCESS);
    EXPECT_EQ(mTx.SetRawTxLaunchWindow(ZMT_MAX_RAW_TX_LAUNCH_WINDOW_NS + 1), QXSTATUS_INVALID_PARAMETER);
    EXPECT_EQ(mRx.SetRawTxLaunchWindow(1000), QXSTATUS_INVALID_MODE);
    mTx.CloseDevice();
    mRx.CloseDevice();
    Open(0, ZMTRawHeaderType_None);
    EXPECT_EQ(mTx.SetRawTxLaunchWindow(1000), QXSTATUS_NOT_SUPPORTED);
}

// Late frames, and frames that ask for no time, leave at once, wherever they are in the queue:
// also a frame that asks for no time at its head, where the transmit thread once computed a
// sleep from the smallest launch time there is and slept until another frame woke it.
TEST_F(LaunchTimeTest, PastAndUntimedFramesLeaveAtOnce)
{
    enum class When { Past, Untimed, Now };
    struct Case {
        const char* name;
        std::vector<When> frames;
    };
    const Case cases[] = {
        {"late, untimed, due now", {When::Past, When::Untimed, When::Now}},
        {"untimed first", {When::Untimed, When::Past, When::Now}},
        {"untimed alone", {When::Untimed}},
    };
    Open();
    uint32_t number = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const int64_t now = MonotonicNs();
        const uint32_t firstNumber = number;
        for (const When when : k.frames) {
            const int64_t launch = when == When::Past ? now - 1000 * cMs : now;
            ASSERT_EQ(Submit(Launched(number++, launch, 200, when == When::Untimed)), QXSTATUS_SUCCESS);
        }
        const auto start = Clock::now();
        ASSERT_EQ(mTx.SendRawFrames(), QXSTATUS_SUCCESS);
        const std::vector<Arrival> arrivals = Receive(k.frames.size());
        ASSERT_EQ(arrivals.size(), k.frames.size());
        EXPECT_LT(Clock::now() - start, 100ms);
        for (uint32_t n = 0; n < arrivals.size(); ++n) {
            EXPECT_EQ(arrivals[n].number, firstNumber + n);
        }
    }
}

// Lengths count the launch header; a time that is none is refused; the frame limits are those
// of header type none.
TEST_F(LaunchTimeTest, LengthsCountTheHeaderAndBadTimesAreRefused)
{
    Open();
    struct Case {
        unsigned int length;
        QXSTATUS expected;
    };
    for (const Case& k : {Case{cHeaderSize + 13, QXSTATUS_INVALID_LENGTH}, Case{cHeaderSize + 14, QXSTATUS_SUCCESS},
                          Case{cHeaderSize + 1518, QXSTATUS_SUCCESS}, Case{cHeaderSize + 1519, QXSTATUS_INVALID_LENGTH},
                          Case{10, QXSTATUS_INVALID_LENGTH}}) {
        SCOPED_TRACE(k.length);
        EXPECT_EQ(mTx.CheckSubmitRawFrame(k.length), k.expected);
    }
    const Bytes frame = Launched(0, MonotonicNs());
    EXPECT_EQ(mTx.SubmitRawFrame(frame.data(), cHeaderSize + 13, nullptr), QXSTATUS_INVALID_LENGTH);
    EXPECT_EQ(mTx.SubmitRawFrame(frame.data(), 8, nullptr), QXSTATUS_INVALID_LENGTH);
    Bytes badTime = Launched(1, MonotonicNs());
    const uint32_t billion = 1000000000;
    std::memcpy(badTime.data() + offsetof(ZMT_PTPTimestamp, Nanoseconds), &billion, sizeof(billion));
    EXPECT_EQ(Submit(badTime), QXSTATUS_INVALID_PARAMETER);
    Bytes negative = Launched(2, MonotonicNs());
    const int64_t minusTwo = -2;
    std::memcpy(negative.data(), &minusTwo, sizeof(minusTwo));
    EXPECT_EQ(Submit(negative), QXSTATUS_INVALID_PARAMETER);
    EXPECT_EQ(Counters().FramesQueued, 0u);
    EXPECT_EQ(mTx.SendRawFrames(), QXSTATUS_NO_DATA);
}

// A queue full of frames that wait for their time: the check says so, and a send waits until
// the first of them has left, then there is room again.
TEST_F(LaunchTimeTest, FullQueueSendWaitsForTheFirstFrameToLeave)
{
    Open(4);
    const int64_t first = MonotonicNs() + 40 * cMs;
    for (uint32_t n = 0; n < 4; ++n) {
        ASSERT_EQ(Submit(Launched(n, first + n * 10 * cMs)), QXSTATUS_SUCCESS);
    }
    EXPECT_EQ(mTx.CheckSubmitRawFrame(200 + cHeaderSize), QXSTATUS_NO_SPACE);
    EXPECT_EQ(Submit(Launched(9, first)), QXSTATUS_NO_SPACE);
    ASSERT_EQ(mTx.SendRawFrames(), QXSTATUS_SUCCESS);
    const int64_t returned = MonotonicNs();
    EXPECT_GE(returned, first);
    EXPECT_LT(returned, first + 30 * cMs);
    EXPECT_EQ(mTx.CheckSubmitRawFrame(200 + cHeaderSize), QXSTATUS_SUCCESS);
    ASSERT_EQ(mTx.FlushRawFrames(1000), QXSTATUS_SUCCESS);
    EXPECT_EQ(Receive(4).size(), 4u);
}

// A link that goes down while frames wait for their time: they are dropped and counted, the
// calls say so, and none of them leaves as a stale burst once the link is back.
TEST_F(LaunchTimeTest, LinkDownDropsTheWaitingFramesCounted)
{
    Open();
    const int64_t first = MonotonicNs() + 300 * cMs;
    for (uint32_t n = 0; n < 10; ++n) {
        ASSERT_EQ(Submit(Launched(n, first + n * cMs)), QXSTATUS_SUCCESS);
    }
    ASSERT_EQ(mTx.SendRawFrames(), QXSTATUS_SUCCESS);
    ASSERT_EQ(mBed.Exec("ip link set veth0 down"), 0);
    EXPECT_EQ(mTx.SendRawFrames(), QXSTATUS_NOT_AVAILABLE);
    ZMTRawTxCounters c = Counters();
    EXPECT_EQ(c.FramesDropped, 10u);
    EXPECT_EQ(c.FramesQueued, 0u);
    EXPECT_EQ(c.FramesSent, 0u);
    ASSERT_EQ(mBed.Exec("ip link set veth0 up"), 0);
    EXPECT_TRUE(Receive(1, 500ms).empty());
    EXPECT_EQ(Counters().FramesSent, 0u);
}

// A link that goes down while the transmit thread waits for the launch times, with no call of
// the caller in between, drops the waiting frames counted, with or without a launch window:
// none is counted as sent, none leaves when the link comes back.
TEST_F(LaunchTimeTest, LinkDownWhileFramesWaitDropsThemCountedWithOrWithoutAWindow)
{
    Open();
    uint32_t number = 0;
    for (const uint32_t windowNs : {0u, 2000000u}) {
        SCOPED_TRACE(windowNs);
        ASSERT_EQ(mTx.SetRawTxLaunchWindow(windowNs), QXSTATUS_SUCCESS);
        const ZMTRawTxCounters before = Counters();
        const int64_t first = MonotonicNs() + 200 * cMs;
        for (uint32_t n = 0; n < 10; ++n) {
            ASSERT_EQ(Submit(Launched(number++, first + n * cMs)), QXSTATUS_SUCCESS);
        }
        ASSERT_EQ(mTx.SendRawFrames(), QXSTATUS_SUCCESS);
        ASSERT_EQ(mBed.Exec("ip link set veth0 down"), 0);
        std::this_thread::sleep_for(500ms); // past every launch time
        const ZMTRawTxCounters c = Counters();
        EXPECT_EQ(c.FramesDropped - before.FramesDropped, 10u);
        EXPECT_EQ(c.FramesSent - before.FramesSent, 0u);
        EXPECT_EQ(c.FramesQueued, 0u);
        ASSERT_EQ(mBed.Exec("ip link set veth0 up"), 0);
        EXPECT_TRUE(Receive(1, 300ms).empty());
        EXPECT_EQ(Counters().FramesSent, before.FramesSent);
    }
}

// A flush waits for launch times within its limit and drops what would leave later, counted;
// closing gives the frames still waiting their time (up to about a second).
TEST_F(LaunchTimeTest, FlushAndCloseKeepTheirLimits)
{
    Open();
    const int64_t now = MonotonicNs();
    ASSERT_EQ(Submit(Launched(0, now + 20 * cMs)), QXSTATUS_SUCCESS);
    ASSERT_EQ(Submit(Launched(1, now + 5000 * cMs)), QXSTATUS_SUCCESS);
    const auto start = Clock::now();
    EXPECT_EQ(mTx.FlushRawFrames(150), QXSTATUS_TIMEOUT);
    EXPECT_LT(Clock::now() - start, 1s);
    ZMTRawTxCounters c = Counters();
    EXPECT_EQ(c.FramesSent, 1u);
    EXPECT_EQ(c.FramesDropped, 1u);
    EXPECT_EQ(c.FramesQueued, 0u);
    ASSERT_EQ(Receive(1).size(), 1u);

    for (uint32_t n = 2; n < 7; ++n) {
        ASSERT_EQ(Submit(Launched(n, MonotonicNs() + 100 * cMs)), QXSTATUS_SUCCESS);
    }
    mTx.CloseDevice();
    const std::vector<Arrival> arrivals = Receive(5);
    ASSERT_EQ(arrivals.size(), 5u);
    EXPECT_EQ(arrivals.front().number, 2u);
}

} // namespace
