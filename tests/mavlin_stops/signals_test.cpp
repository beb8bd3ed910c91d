// Stops that lose nothing: a hang-up ends a capture like SIGTERM, a reader of standard output
// that goes away does not end it at all, a second Ctrl-C still writes what is in memory, and
// a command blocked before its loop still ends on SIGTERM. Every file is checked with capinfos
// and tcpdump.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "libqxrt/qxstatus_codes.h"
#include "mavlin_capture/CaptureTools.h"
#include "support/ShellTools.h"
#include "support/netns/NetnsTestbed.h"
#include "support/netns/ProgramInNamespace.h"
#include "support/netns/RawFrameSender.h"
#include "support/SkipUnless.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Program = testbed::ProgramInNamespace;

constexpr const char* cCapturing = "Write received frames to PCAPNG file, press any key to stop...";

// The program itself, below the lifetime watchdog (`timeout`) that ProgramInNamespace starts
// it under: the child of this process's newest `timeout`. 0 when not found.
pid_t ProgramPid()
{
    std::string out;
    if (testsupport::RunShell("cat /proc/$(pgrep -n -x timeout -P " + std::to_string(getpid()) + ")/task/*/children",
                              &out) != 0) {
        return 0;
    }
    return out.empty() ? 0 : static_cast<pid_t>(std::stol(out));
}

// The written count of the last line "{} frames successfully written, {} frames dropped"; -1
// when there is none.
long long LastWritten(const std::string& log)
{
    const size_t at = log.rfind(" frames successfully written, ");
    if (at == std::string::npos) {
        return -1;
    }
    const size_t start = log.rfind('\n', at);
    return std::stoll(log.substr(start == std::string::npos ? 0 : start + 1, at));
}

class SignalStopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MAVLIN_SKIP_IF_MISSING(testbed::WhyProgramTestCannotRun({"capinfos", "tcpdump", "tshark"}));
        mExe = testsupport::MavlinExe();
        ASSERT_FALSE(mDir.Path().empty());
        ASSERT_TRUE(mBed.Create()) << mBed.Error();
        mMacA = mBed.MacAddress(mBed.EndA());
        ASSERT_EQ(mMacA.size(), 6u);
    }

    std::vector<Bytes> Frames(uint32_t count, size_t size) const
    {
        std::vector<Bytes> frames;
        for (uint32_t n = 0; n < count; ++n) {
            frames.push_back(testbed::NumberedFrame(n, std::string(6, '\xFF'), mMacA, size));
        }
        return frames;
    }

    // Waits until the log's last statistics line reports count frames written.
    static bool WaitForWritten(const Program& program, long long count, std::chrono::milliseconds timeout = 10s)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (LastWritten(program.Log()) == count) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // The file holds exactly count packets for capinfos and tcpdump, without complaints.
    static void ExpectPackets(const std::string& path, uint64_t count)
    {
        SCOPED_TRACE(path);
        const captest::ToolReport tools = captest::RunTools(path);
        EXPECT_EQ(tools.complaints, "");
        EXPECT_EQ(tools.capinfosPackets, count);
        EXPECT_EQ(tools.tcpdumpPackets, count);
    }

    std::string mExe;
    testsupport::TempDir mDir{"mavlin_stops"};
    testbed::NetnsTestbed mBed;
    std::string mMacA;
};

// SIGHUP (the terminal went away) and SIGTERM end a capture in order; a second SIGINT soon
// after the first still writes every frame the program holds. Few small frames stay in the
// writer's memory, so nothing but an orderly close puts them into the file.
TEST_F(SignalStopTest, EveryStopSignalKeepsTheFramesInMemory)
{
    struct Case {
        const char* name;
        std::vector<int> signals;
    };
    const Case cases[] = {
        {"SIGHUP", {SIGHUP}},
        {"SIGTERM", {SIGTERM}},
        {"SIGINT twice, 0.1 s apart", {SIGINT, SIGINT}},
        {"SIGTERM then SIGINT", {SIGTERM, SIGINT}},
    };
    const auto frames = Frames(500, 120);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = mDir.File(std::string("cap_") + std::to_string(&c - cases));
        Program pcap;
        ASSERT_TRUE(pcap.Start(mBed, {mExe, "pcap", file, "-n", mBed.EndB()}, mDir.File("pcap.log")));
        ASSERT_TRUE(pcap.WaitForLog(cCapturing, 10s)) << pcap.Log();
        ASSERT_EQ(testbed::SendFrames(mBed, mBed.EndA(), frames), frames.size());
        ASSERT_TRUE(WaitForWritten(pcap, static_cast<long long>(frames.size()))) << pcap.Log();

        const auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < c.signals.size(); ++i) {
            if (i != 0) {
                std::this_thread::sleep_for(100ms);
            }
            ASSERT_TRUE(pcap.Running()) << pcap.Log();
            const pid_t pid = ProgramPid();
            ASSERT_GT(pid, 0);
            ASSERT_EQ(kill(pid, c.signals[i]), 0);
        }
        const int rc = pcap.WaitForExit(10s);
        const auto took = std::chrono::steady_clock::now() - start;
        const std::string log = pcap.Log();
        EXPECT_EQ(rc, 0) << log;
        EXPECT_NE(log.find("Stop PCAPNG file writer...\n"), std::string::npos) << log;
        if (c.signals.size() == 2 && c.signals[1] == SIGINT) {
            // Hurried: well within the watchdog's limit.
            EXPECT_LT(took, 2500ms) << log;
        }
        ExpectPackets(file + ".pcapng", frames.size());
    }
}

// `mavlin pcap ... | head`: once the reader has gone, the console falls silent but the capture
// goes on; a later SIGTERM still ends it in order with every frame in the file.
TEST_F(SignalStopTest, ClosedStandardOutputOnlySilencesTheConsole)
{
    const std::string file = mDir.File("piped");
    const std::string pidFile = mDir.File("pid");
    const std::string headOut = mDir.File("head.out");
    // The inner shell hands its pid on to the program (exec), so the test can signal it.
    const std::string inner =
        "echo \\$\\$ > '" + pidFile + "'; exec '" + mExe + "' pcap '" + file + "' -n " + mBed.EndB();
    // pipefail: the pipeline's status is the program's, not head's.
    const std::string pipeline = "set -o pipefail; sh -c \"" + inner + "\" | head -n 7 > '" + headOut + "'";
    Program shell;
    ASSERT_TRUE(shell.Start(mBed, {"bash", "-c", pipeline}, mDir.File("pipe.log")));
    // head has its seven lines (the start-up and the first statistics) and has gone.
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < end &&
           testsupport::RunShell("test \"$(wc -l < '" + headOut + "' 2>/dev/null)\" -ge 7 2>/dev/null") != 0) {
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_NE(testsupport::ReadText(headOut).find(cCapturing), std::string::npos) << testsupport::ReadText(headOut);
    const pid_t pid = static_cast<pid_t>(std::stol(testsupport::ReadText(pidFile)));
    // A few more statistics lines meet the closed pipe.
    std::this_thread::sleep_for(2500ms);
    ASSERT_EQ(kill(pid, 0), 0) << "the program died with its reader\n" << shell.Log();

    const auto frames = Frames(300, 100);
    ASSERT_EQ(testbed::SendFrames(mBed, mBed.EndA(), frames), frames.size());
    std::this_thread::sleep_for(2000ms);
    ASSERT_EQ(kill(pid, 0), 0) << shell.Log();
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(shell.WaitForExit(10s), 0) << shell.Log();
    ExpectPackets(file + ".pcapng", frames.size());
}

// ts2av opening a FIFO that nobody writes to blocks before its loop; SIGTERM (as `timeout`
// sends it) must end it all the same, with QXSTATUS_ABORTED.
TEST_F(SignalStopTest, TermEndsACommandBlockedBeforeItsLoop)
{
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer's runtime holds a signal back until the thread leaves the call it is
    // blocked in, and an open() of a FIFO without writer never returns: the handler would never
    // run. The release and address-sanitizer builds run this test.
    GTEST_SKIP() << "signals are deferred by the thread sanitizer while open() blocks";
#endif
    const std::string fifo = mDir.File("stream.ts");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Program ts2av;
    ASSERT_TRUE(ts2av.Start(mBed, {"timeout", "2", mExe, "ts2av", fifo, "-n", mBed.EndA()}, mDir.File("ts2av.log")));
    ASSERT_TRUE(ts2av.WaitForLog("Create TS file source for file '" + fifo + "'...", 10s)) << ts2av.Log();
    // timeout passes on its own exit code 124 when it had to stop the command.
    EXPECT_EQ(ts2av.WaitForExit(10s), 124) << ts2av.Log();
    EXPECT_NE(ts2av.Log().find("not able to stop in order"), std::string::npos) << ts2av.Log();

    // The same with a signal of the user's, and the program's own exit code.
    Program direct;
    ASSERT_TRUE(direct.Start(mBed, {mExe, "ts2av", fifo, "-n", mBed.EndA()}, mDir.File("direct.log")));
    ASSERT_TRUE(direct.WaitForLog("Create TS file source for file '" + fifo + "'...", 10s)) << direct.Log();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(direct.Stop(SIGTERM, 10s), static_cast<int>(QXSTATUS_ABORTED & 0xFF)) << direct.Log();
}

} // namespace
