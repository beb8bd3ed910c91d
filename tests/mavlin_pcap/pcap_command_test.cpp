// The pcap command over the scripted stand-in device (the option and device refusals shared by
// every command are tested with device selection): the failure chain of every step, whole
// captures stopped by a signal, pool exhaustion and device failures mid-capture.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

#include "mavlin/CmdLine.h"
#include "mavlin/Commands.h"
#include "mavlin/StopRequest.h"
#include "mavlin/logging.h"
#include "mavlin_capture/PcapNgTestReader.h"
#include "support/ConsLog.h"
#include "support/StopSignal.h"
#include "support/fake_tellura/FakeTellura.h"

using namespace std::chrono_literals;
using fake_tellura::Bytes;
using fake_tellura::FakeDevice;
using fake_tellura::FakeTellura;

namespace {

using testsupport::ConsLog;

// A frame that carries its number in its first four bytes.
Bytes EthernetFrame(uint32_t number, size_t length = 60)
{
    Bytes f(length);
    for (size_t i = 0; i < length; ++i) {
        // The number is stored low byte first and the rest is a pattern modulo 256 that depends on
        // the number: frame 2 starts 2, 0, 0, 0 and goes on with 2 * 13 + 4 = 30, 31, 32. A test
        // can therefore rebuild the expected frame from its number and length alone, and a mix-up
        // of two frames shows in the payload too.
        f[i] = i < 4 ? uint8_t(number >> (8 * i)) : uint8_t(number * 13 + i);
    }
    return f;
}

// Reverses EthernetFrame for frames of at least four bytes. The loss tests use it to learn which
// queued frame a captured packet was, and so how many are missing before it.
uint32_t FrameNumber(const Bytes& f)
{
    return captest::Le32(f, 0);
}

// Plays the device's side while the command runs (script), then stops the command by a signal
// once the device has delivered everything queued.
class Stopper {
public:
    // The init capture calls pthread_self() in the constructing thread, not in the new one, so the
    // signal goes to the thread that creates the Stopper. That must be the thread that then runs
    // CmdPcap().
    explicit Stopper(std::function<void()> script = [] {})
        : mThread([script, commandThread = pthread_self()] {
            script();
            // The result is not looked at: the signal follows however the wait ends, so that a
            // command which leaves frames in the queue is still told to stop.
            FakeTellura::WaitUntilRxDrained(30s);
            testsupport::SendStopSignal(commandThread, SIGINT);
        })
    { }
    // Joining means the signal has been sent once the object is gone. Tests therefore put the
    // Stopper and CmdPcap() in an inner block: the checks after it run with no second thread left,
    // and no late signal can reach the next case.
    ~Stopper() { mThread.join(); }

private:
    std::thread mThread;
};

// The command works on process-wide state: gCmdLine, the fake device, the console log and the stop
// request. The fixture resets these around each case, so cases must run one after another in the
// same process.
class PcapCommandTest : public ::testing::Test {
protected:
    void SetUp() override { NewCase(); }
    void TearDown() override { EndCase(); }

    // Ends the case before, if any, and begins a fresh one: an empty folder (no file of an
    // earlier case can stand in for this one's), one device "lab" and the default command line.
    // Table tests call it for each case.
    void NewCase()
    {
        // Has to come before mDir is overwritten below, otherwise the folder of the case before
        // would be left behind.
        EndCase();
        // Needed before a Stopper sends SIGINT, whose default action would end the whole test
        // process.
        ASSERT_EQ(InstallStopSignalHandlers(), QXSTATUS_SUCCESS);
        // A writable array, because mkdtemp replaces the six X in place with the name it has
        // created.
        char pattern[] = "/tmp/mavlin_pcap_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mDir = pattern;
        FakeDevice dev;
        dev.mFriendlyName = "lab";
        FakeTellura::AddDevice(dev);
        gCmdLine = CmdLine();
        gCmdLine.mCommand = "pcap";
        // A path without an extension: the tests find the capture as cap.pcapng, or as
        // cap_00001.pcapng when a file size limit is set.
        gCmdLine.mArgs = {mDir + "/cap"};
        ConsLog().Clear();
        ResetStopRequest();
    }
    // May run several times in a row. SetUp reaches it through NewCase before any folder exists,
    // and clearing mDir makes a repeated call skip the removal.
    void EndCase()
    {
        gCmdLine = CmdLine();
        FakeTellura::Reset();
        ResetStopRequest();
        if (!mDir.empty()) {
            std::filesystem::remove_all(mDir);
            mDir.clear();
        }
    }

    std::string mDir;
};

// Both faults strike while the file writer starts, before receiving is enabled. No Stopper is
// used, so CmdPcap() has to return by itself.
TEST_F(PcapCommandTest, FailuresOfTheStepsEndTheCommandWithTheirStatus)
{
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas cannot capture and get the folder as a
        // parameter. It has to run after NewCase, which puts gCmdLine back to its defaults.
        void (*prepare)(const std::string& dir);
        QXSTATUS expected;
        std::vector<std::string> messages;
    };
    // The first case names a subfolder that was not created, hence ENOENT. The second asks for
    // 4294967295 frame buffers; at 1522 bytes each that is about 6.5 TB.
    const Case cases[] = {
        {"folder missing",
         [](const std::string& dir) { gCmdLine.mArgs = {dir + "/missing/cap"}; },
         QXStatusFromErrno(ENOENT),
         {"Start PCAPNG file writer on device 0...", "StartFileWriter failed, st="}},
        {"pool beyond memory",
         [](const std::string&) { gCmdLine.mFrameCount = 0xFFFFFFFFu; },
         QXSTATUS_NO_MEMORY,
         {"StartFileWriter failed, st=", "does not fit in memory; choose a smaller -fbs."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed ASSERT inside NewCase only returns from NewCase. The wrapper ends the test here
        // as well, instead of running the command on a half-prepared case.
        ASSERT_NO_FATAL_FAILURE(NewCase());
        c.prepare(mDir);
        EXPECT_EQ(CmdPcap(), c.expected);
        for (const std::string& m : c.messages) {
            EXPECT_EQ(ConsLog().Count(m), 1u) << m;
        }
        // The step after the failed one must not have begun, and the device handle must be closed
        // again on the failure path.
        EXPECT_EQ(ConsLog().Count("Enable receiving of raw frames..."), 0u);
        EXPECT_EQ(FakeTellura::Calls().mEnableRx, 0u);
        EXPECT_EQ(FakeTellura::OpenHandleCount(), 0u);
    }
}

TEST_F(PcapCommandTest, CapturesUntilStoppedAndReportsTheLosses)
{
    struct Case {
        const char* name;
        uint32_t maxKB;
        uint32_t maxMB;
        uint32_t skipped; // sequence numbers the device skips after the third frame
        const char* file;
    };
    const Case cases[] = {
        {"no limit, no losses", 0, 0, 0, "cap.pcapng"},
        {"-maxmb 5000, losses", 0, 5000, 2, "cap_00001.pcapng"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(NewCase());
        gCmdLine.mFriendlyName = "lab";
        gCmdLine.mMaxFileSizeKB = c.maxKB;
        gCmdLine.mMaxFileSizeMB = c.maxMB;
        for (uint32_t n = 0; n < 3; ++n) {
            // The second and third arguments come back as seconds and nanoseconds in the capture:
            // frame 2 is expected at 102 * 1,000,000,000 + 7.
            FakeTellura::QueueDataFrame(EthernetFrame(n), 100 + n, 7);
        }
        const uint32_t skipped = c.skipped;
        QXSTATUS st;
        {
            // The device loses frames after it has delivered the first three.
            Stopper stopper([skipped] {
                // Waiting here puts the gap between frames 2 and 3, which is why the drop count is
                // expected on frame 3 below.
                FakeTellura::WaitUntilRxDrained(30s);
                FakeTellura::SkipSequenceNumbers(skipped);
                for (uint32_t n = 3; n < 5; ++n) {
                    FakeTellura::QueueDataFrame(EthernetFrame(n), 100 + n, 7);
                }
                // These two add one packet to the capture, not two: with the five data frames that
                // makes the 6 frames of the final count.
                FakeTellura::QueueIdleFrame();
                FakeTellura::QueueTriggerFrame(7, 1, 2);
            });
            st = CmdPcap();
        }
        EXPECT_EQ(st, QXSTATUS_SUCCESS);
        EXPECT_FALSE(FakeTellura::IsRxEnabled());
        EXPECT_EQ(FakeTellura::OpenHandleCount(), 0u);

        const std::vector<std::string> steps = {"Start PCAPNG file writer on device lab(0)...",
                                                "Enable receiving of raw frames...",
                                                "Write received frames to PCAPNG file, press any key to stop...",
                                                "Disable receiving of raw frames...",
                                                "Stop PCAPNG file writer...",
                                                "6 frames successfully written, " + std::to_string(c.skipped) +
                                                    " frames dropped"};
        const auto lines = ConsLog().Lines();
        // The search only moves forward, so a step logged earlier than its predecessor is not
        // found. After one miss the index stays at the end, and the steps that follow are reported
        // as missing too.
        size_t at = 0;
        for (const std::string& step : steps) {
            while (at < lines.size() && lines[at].find(step) == std::string::npos) {
                ++at;
            }
            EXPECT_LT(at, lines.size()) << "missing or out of order: " << step;
        }
        if (c.skipped == 0) {
            EXPECT_EQ(ConsLog().Count("Errors occurred!"), 0u);
            EXPECT_EQ(ConsLog().Count("Details:"), 0u);
        } else {
            EXPECT_EQ(ConsLog().Count("Errors occurred!"), 1u);
            EXPECT_EQ(ConsLog().Count("  Missing frames (sequence error): 2"), 1u);
            EXPECT_EQ(ConsLog().Count("  Frame pool exhausted:            0"), 1u);
            EXPECT_EQ(ConsLog().Count("  Write to file failed:            0"), 1u);
            EXPECT_EQ(ConsLog().Count("  Invalid frame header size:       0"), 1u);
            EXPECT_EQ(ConsLog().Count("  Invalid packet size:             0"), 1u);
        }

        const auto content = captest::ReadPcapNg(mDir + "/" + c.file);
        ASSERT_EQ(content.error, "");
        ASSERT_EQ(content.packets.size(), 6u);
        for (uint32_t n = 0; n < 5; ++n) {
            EXPECT_EQ(content.packets[n].data, EthernetFrame(n));
            EXPECT_EQ(content.packets[n].timestamp, (100 + n) * 1'000'000'000ull + 7);
            // The loss is recorded on the first frame after the gap. The other data frames must
            // carry no drop count at all, which is different from a count of 0.
            if (n == 3 && c.skipped != 0) {
                EXPECT_EQ(content.packets[n].dropCount, std::optional<uint64_t>(c.skipped));
            } else {
                EXPECT_FALSE(content.packets[n].dropCount.has_value());
            }
        }
        EXPECT_EQ(content.packets[5].data.size(), 28u);
        std::filesystem::remove(mDir + "/" + c.file);
    }
}

// With a single buffer, how many of the 300 frames are lost depends on how fast the writer frees
// it. The test therefore checks relations, not fixed numbers: 40 written frames, for example,
// would require exactly 260 reported as dropped.
TEST_F(PcapCommandTest, ExhaustedPoolDrainsTheDeviceAndCountsTheFrames)
{
    constexpr uint32_t cFrames = 300;
    gCmdLine.mFrameCount = 1;
    for (uint32_t n = 0; n < cFrames; ++n) {
        FakeTellura::QueueDataFrame(EthernetFrame(n));
    }
    QXSTATUS st;
    {
        Stopper stopper;
        st = CmdPcap();
    }
    EXPECT_EQ(st, QXSTATUS_SUCCESS);
    // Frames that find no free buffer must still be taken from the device, or the queue would not
    // be empty here.
    EXPECT_EQ(FakeTellura::PendingRxItems(), 0u);
    const auto content = captest::ReadPcapNg(mDir + "/cap.pcapng");
    ASSERT_EQ(content.error, "");
    ASSERT_GE(content.packets.size(), 1u);
    EXPECT_EQ(content.packets[0].data, EthernetFrame(0));
    const uint64_t lost = cFrames - content.packets.size();
    // The final count is the last line of its kind.
    std::string finalCount;
    for (const std::string& line : ConsLog().Lines()) {
        if (line.find("frames successfully written") != std::string::npos) {
            finalCount = line;
        }
    }
    EXPECT_EQ(finalCount, std::to_string(content.packets.size()) + " frames successfully written, " +
                              std::to_string(lost) + " frames dropped");
    EXPECT_EQ(ConsLog().Count("Errors occurred!"), lost != 0 ? 1u : 0u);
    if (lost != 0) {
        EXPECT_EQ(ConsLog().Count("  Frame pool exhausted:            " + std::to_string(lost)), 1u);
    }
    // Written frames are in order, and each carries the number of frames lost just before it.
    uint32_t next = 0;
    for (const captest::Packet& p : content.packets) {
        const uint32_t number = FrameNumber(p.data);
        // Guards the unsigned subtraction below, which would wrap on a repeated or reordered
        // frame. If frame 4 follows frame 0, next is 1 and the drop count must be 3. Frames lost
        // after the last written one appear only in the final count.
        ASSERT_GE(number, next);
        EXPECT_EQ(p.data, EthernetFrame(number));
        EXPECT_EQ(p.dropCount.value_or(0), number - next) << "frame " << number;
        next = number + 1;
    }
}

TEST_F(PcapCommandTest, FramesLongerThanTheFrameBufferAreCountedAtTheirPlaceAndNamed)
{
    // 1522 bytes fit the frame buffer; longer frames (jumbo, merged by receive offload) do not.
    // Where they sit decides where the loss is recorded: between frames, or at the very end.
    struct Case {
        const char* name;
        std::vector<size_t> lengths;
    };
    // In the second case frames 1 and 2 are too long, so 0, 3 and 4 are written and frame 3
    // carries a drop count of 2. In the third no frame follows the lost one, so only the counters
    // can show it.
    const Case cases[] = {
        {"one between", {60, 1523, 60}},
        {"several and a fitting maximum", {1522, 9000, 9000, 1522, 60}},
        {"at the end", {60, 60, 9014}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(NewCase());
        uint64_t tooLong = 0;
        for (uint32_t n = 0; n < c.lengths.size(); ++n) {
            FakeTellura::QueueDataFrame(EthernetFrame(n, c.lengths[n]));
            // The limit is inclusive: 1522 is still written, 1523 is the shortest length that
            // counts as lost.
            tooLong += c.lengths[n] > 1522 ? 1 : 0;
        }
        QXSTATUS st;
        {
            Stopper stopper;
            st = CmdPcap();
        }
        EXPECT_EQ(st, QXSTATUS_SUCCESS);
        EXPECT_EQ(FakeTellura::PendingRxItems(), 0u);
        const auto content = captest::ReadPcapNg(mDir + "/cap.pcapng");
        ASSERT_EQ(content.error, "");
        ASSERT_EQ(content.packets.size(), c.lengths.size() - tooLong);
        const uint64_t written = content.packets.size();
        std::string finalCount; // the last line of its kind
        for (const std::string& line : ConsLog().Lines()) {
            if (line.find("frames successfully written") != std::string::npos) {
                finalCount = line;
            }
        }
        EXPECT_EQ(finalCount, std::to_string(written) + " frames successfully written, " + std::to_string(tooLong) +
                                  " frames dropped");
        // Such a loss has its own counter and must not appear as a sequence error as well,
        // although it leaves a gap in the frame numbers.
        EXPECT_EQ(ConsLog().Count("  Too long for the frame buffer:   " + std::to_string(tooLong)), 1u);
        EXPECT_EQ(ConsLog().Count("  Missing frames (sequence error): 0"), 1u);
        // Every frame written carries the number of frames lost just before it.
        uint32_t next = 0;
        for (const captest::Packet& p : content.packets) {
            const uint32_t number = FrameNumber(p.data);
            EXPECT_EQ(p.data, EthernetFrame(number, c.lengths[number]));
            EXPECT_EQ(p.dropCount.value_or(0), number - next) << "frame " << number;
            next = number + 1;
        }
    }
}

TEST_F(PcapCommandTest, MergingReceiveOffloadThatStaysOnIsWarnedOfOnce)
{
    const std::string warning = "could not be switched off: frames merged by it are longer than on the wire and are "
                                "counted as too long for the frame buffer.";
    // The run without merging shows that the warning depends on the device's state and is not
    // printed on every capture.
    for (const bool merges : {false, true}) {
        SCOPED_TRACE(merges);
        ASSERT_NO_FATAL_FAILURE(NewCase());
        FakeTellura::SetRxMergesFrames(merges);
        FakeTellura::QueueDataFrame(EthernetFrame(0));
        QXSTATUS st;
        {
            Stopper stopper;
            st = CmdPcap();
        }
        EXPECT_EQ(st, QXSTATUS_SUCCESS);
        EXPECT_EQ(ConsLog().Count(warning), merges ? 1u : 0u);
    }
}

// No signal is sent in these cases: the scripted error itself has to end the capture, and
// CmdPcap() would otherwise not return.
TEST_F(PcapCommandTest, DeviceFailuresEndTheCaptureOrderly)
{
    struct Case {
        const char* name;
        void (*prepare)();
        std::vector<std::string> messages;
        size_t written;
        QXSTATUS status; // a device that is gone fails the run; other device errors do not
    };
    const char* gone = "The device is gone (interface deleted), the capture ends.";
    const Case cases[] = {
        {"wait fails",
         [] {
             // The timeout comes first to show that it is no failure: the capture goes on waiting,
             // and the one expected message belongs to the second status.
             FakeTellura::ScriptWaitForRawFrame({QXSTATUS_TIMEOUT, QXSTATUS_HARDWARE_ACCESS_FAILED});
         },
         {"WaitForRawFrame failed, st="},
         0,
         QXSTATUS_SUCCESS},
        {"device removed while waiting",
         [] {
             FakeTellura::ScriptWaitForRawFrame({QXSTATUS_TIMEOUT, QXSTATUS_DEVICE_REMOVED});
         },
         {"WaitForRawFrame failed, st=", gone},
         0,
         QXSTATUS_DEVICE_REMOVED},
        {"fetch fails",
         [] {
             // The error sits between two frames. Frame 1 was fetched before it and must reach the
             // file; frame 2 stays behind, hence 1 written.
             FakeTellura::QueueDataFrame(EthernetFrame(1));
             FakeTellura::QueueRxStatus(QXSTATUS_HARDWARE_ACCESS_FAILED);
             FakeTellura::QueueDataFrame(EthernetFrame(2));
         },
         {"GetReceivedRawFrame failed, st=", "WriteReceivedFramesToFile failed, st="},
         1,
         QXSTATUS_SUCCESS},
        {"device removed while fetching",
         [] {
             FakeTellura::QueueDataFrame(EthernetFrame(1));
             FakeTellura::QueueRxStatus(QXSTATUS_DEVICE_REMOVED);
             FakeTellura::QueueDataFrame(EthernetFrame(2));
         },
         {"GetReceivedRawFrame failed, st=", "WriteReceivedFramesToFile failed, st=", gone},
         1,
         QXSTATUS_DEVICE_REMOVED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(NewCase());
        c.prepare();
        EXPECT_EQ(CmdPcap(), c.status);
        if (c.status == QXSTATUS_SUCCESS) {
            EXPECT_EQ(ConsLog().Count(gone), 0u);
        }
        for (const std::string& m : c.messages) {
            EXPECT_EQ(ConsLog().Count(m), 1u) << m;
        }
        EXPECT_EQ(ConsLog().Count("Stop PCAPNG file writer..."), 1u);
        // A frame left in the device when the capture ends is not counted as dropped, so the
        // second number is 0 in every case.
        EXPECT_EQ(ConsLog().Count(std::to_string(c.written) + " frames successfully written, 0 frames dropped"), 1u);
        // The file must be closed properly after a failure too: it has to parse without an error,
        // even with no packets in it.
        const auto content = captest::ReadPcapNg(mDir + "/cap.pcapng");
        EXPECT_EQ(content.error, "");
        EXPECT_EQ(content.packets.size(), c.written);
        EXPECT_EQ(FakeTellura::OpenHandleCount(), 0u);
    }
}

} // namespace
