// The ts2av command over the scripted stand-in device (the option and device refusals shared by
// every command are tested with device selection): the failure chain of every step, a whole
// transfer and a stop by signal.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

#include "mavlin/CmdLine.h"
#include "mavlin/Commands.h"
#include "mavlin/StopRequest.h"
#include "mavlin/logging.h"
#include "mavlin_tsfilesource/TsStreamBuilder.h"
#include "support/ConsLog.h"
#include "support/StopSignal.h"
#include "support/fake_tellura/FakeTellura.h"

using namespace std::chrono_literals;
using fake_tellura::Bytes;
using fake_tellura::FakeDevice;
using fake_tellura::FakeTellura;

namespace {

using testsupport::ConsLog;

// Runs the command function CmdTs2Av inside the test process against a scripted device. The
// command takes no arguments: it reads the global gCmdLine, and its results are read back from the
// console log, the frames the device recorded and the count of open handles. All of these outlive
// a single test, so NewCase and EndCase put them back to a known state. A test first adjusts the
// defaults NewCase left, then calls the command, then checks. A stop request is global as well and
// is cleared on both ways.
class Ts2AvCommandTest : public ::testing::Test {
protected:
    void SetUp() override { NewCase(); }
    void TearDown() override { EndCase(); }

    // Ends the case before, if any, and begins a fresh one: a new folder with a four-PCR input
    // file, one device "lab" and the default command line. Table tests call it for each case.
    void NewCase()
    {
        // In a table test SetUp has already made one case, so the first NewCase of the loop
        // replaces an unused one. Its folder must be removed before mDir is overwritten, or it
        // would stay behind in /tmp.
        EndCase();
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/mavlin_ts2av_XXXXXX";
        // On failure this returns from NewCase only, with mDir still empty, so that EndCase has
        // nothing to delete.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mDir = pattern;
        mFile = mDir + "/in.ts";
        tstest::StreamBuilder b;
        // Each round adds one PCR packet and nine payload packets, which makes 4 * 10 = 40
        // packets. The PCR values are 0, 1, 2 and 3 times cTicks40ms.
        for (uint64_t i = 0; i < 4; ++i) {
            b.Pcr(i * tstest::cTicks40ms).Payload(9);
        }
        ASSERT_TRUE(b.WriteTo(mFile));

        FakeTellura::Reset();
        FakeDevice dev;
        dev.mFriendlyName = "lab";
        dev.mMacAddress = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
        FakeTellura::AddDevice(dev);
        gCmdLine = CmdLine();
        gCmdLine.mCommand = "ts2av";
        gCmdLine.mArgs = {mFile};
        // The tests expect a message exactly once, so lines from the case before must not be
        // counted again.
        ConsLog().Clear();
        ResetStopRequest();
    }
    void EndCase()
    {
        gCmdLine = CmdLine();
        FakeTellura::Reset();
        ResetStopRequest();
        // Clearing mDir after the removal makes a second call harmless, and the check keeps
        // remove_all away from an empty path.
        if (!mDir.empty()) {
            std::filesystem::remove_all(mDir);
            mDir.clear();
        }
    }

    std::string mDir;
    std::string mFile;
};

TEST_F(Ts2AvCommandTest, FailuresOfTheStepsEndTheCommandWithTheirStatus)
{
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas below cannot capture. The folder is passed in
        // because each case gets a new one.
        void (*prepare)(const std::string& dir);
        QXSTATUS expected;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"MAC address unreadable",
         [](const std::string&) {
             // Drops the device "lab" that NewCase added; otherwise the command would find two
             // devices and could pick the readable one.
             FakeTellura::Reset();
             FakeDevice d;
             d.mMacAddressStatus = QXSTATUS_NOT_SUPPORTED;
             FakeTellura::AddDevice(d);
         },
         QXSTATUS_NOT_SUPPORTED,
         {"Create AVTP sink...", "CreateAvtpSink failed, st="}},
        {"file missing",
         [](const std::string& dir) { gCmdLine.mArgs = {dir + "/missing.ts"}; },
         QXStatusFromErrno(ENOENT),
         {"Create TS file source for file '", "CreateTSFileSource failed, st="}},
        {"looped file with nothing to send",
         [](const std::string& dir) {
             // Despite its name the file holds three packets, but none with a PCR. The failure
             // comes only after the sink was started, so this case also covers leaving with a
             // running sink.
             tstest::StreamBuilder().Payload(3).WriteTo(dir + "/empty.ts");
             gCmdLine.mArgs = {dir + "/empty.ts"};
             gCmdLine.mRewindFile = true;
         },
         QXSTATUS_INVALID_FILE,
         {"Start AVTP sink on device 0...", "Start TS file source...", "StartSource failed, st="}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed ASSERT inside NewCase would only leave NewCase; this wrapper ends the test too,
        // before prepare runs on a half-made case.
        ASSERT_NO_FATAL_FAILURE(NewCase());
        // Must come after NewCase, which would overwrite the changes made here.
        c.prepare(mDir);
        EXPECT_EQ(CmdTs2Av(), c.expected);
        for (const std::string& m : c.messages) {
            EXPECT_EQ(ConsLog().Count(m), 1u) << m;
        }
        // The device handle is closed on the way out, whatever failed.
        EXPECT_EQ(FakeTellura::OpenHandleCount(), 0u);
    }
}

TEST_F(Ts2AvCommandTest, SendsTheWholeFileAndEndsWithSuccess)
{
    gCmdLine.mFriendlyName = "lab";
    gCmdLine.mUniqueId = 0xFFFF;
    // Priority 1 in the top three bits (0x2000 >> 13) and VLAN ID 0. It shows up in the frame as
    // the tag bytes 81 00 20 00.
    gCmdLine.mVlanTCI = 0x2000;
    EXPECT_EQ(CmdTs2Av(), QXSTATUS_SUCCESS);

    const std::vector<std::string> steps = {"Enumerate available devices...",
                                            "Found 1 Tellura device(s)",
                                            "Create AVTP sink...",
                                            "Create TS file source for file '" + mFile + "'...",
                                            "Start AVTP sink on device lab(0)...",
                                            "Start TS file source...",
                                            "Send content of file '" + mFile +
                                                "' as AVTP compliant stream, press any key to stop...",
                                            "TS packets sent: ",
                                            "Successfully sent content of TS file...",
                                            "Stop TS file source...",
                                            "Stop AVTP sink...",
                                            "TS packets sent: "};
    const auto lines = ConsLog().Lines();
    // The position only moves forward, so the steps must appear in this order, while other lines
    // may stand between them. "TS packets sent: " is listed twice: the second one has to be found
    // after the stop messages. Once a step is missing, the position is at the end and the later
    // steps are reported as well.
    size_t at = 0;
    for (const std::string& step : steps) {
        while (at < lines.size() && lines[at].find(step) == std::string::npos) {
            ++at;
        }
        EXPECT_LT(at, lines.size()) << "missing or out of order: " << step;
    }

    // Every packet of the file: four PCR packets with nine behind each, 40 packets in frames of
    // up to seven, broadcast, tagged, with the unique ID in the stream ID.
    const auto frames = FakeTellura::SubmittedFrames();
    size_t packets = 0;
    for (const Bytes& f : frames) {
        // 14 bytes of Ethernet header plus 4 of VLAN tag, 32 of AVTP and CIP headers, and at least
        // one 192-byte entry: a 4-byte source packet header and a 188-byte TS packet.
        ASSERT_GE(f.size(), 18u + 32u + 192u);
        EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), Bytes(6, 0xFF));
        EXPECT_EQ(Bytes(f.begin() + 6, f.begin() + 12), (Bytes{0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE}));
        EXPECT_EQ(Bytes(f.begin() + 12, f.begin() + 18), (Bytes{0x81, 0x00, 0x20, 0x00, 0x22, 0xF0}));
        // The stream ID takes bytes 4 to 11 of the AVTP header; its last two are the unique ID.
        EXPECT_EQ(Bytes(f.begin() + 18 + 10, f.begin() + 18 + 12), (Bytes{0xFF, 0xFF}));
        packets += (f.size() - 18 - 32) / 192;
    }
    EXPECT_EQ(packets, 40u);
    EXPECT_EQ(FakeTellura::SentFrames().size(), frames.size()) << "submitted frames left unsent";
    // Compares two counts, so the test need not know how many reports a run prints. A report with
    // a discard count other than zero would make them differ.
    EXPECT_EQ(ConsLog().Count("AVTP packets discarded: 0"), ConsLog().Count("TS packets sent: "));
}

TEST_F(Ts2AvCommandTest, LastPassEndingOnAFrameBoundaryIsSentBeforeTheEnd)
{
    // Two PCRs of the same value: the 14 packets of the file (the second PCR packet, the tail,
    // at the zero step of that interval) are due at one instant, so the last pass delivers
    // exactly two full frames and no partly filled one.
    tstest::StreamBuilder b;
    // 1 + 12 + 1 = 14 packets, twice the seven that fit a frame. The file replaces the default one
    // under the same path, so gCmdLine already names it.
    b.Pcr(0).Payload(12).Pcr(0);
    ASSERT_TRUE(b.WriteTo(mFile));
    EXPECT_EQ(CmdTs2Av(), QXSTATUS_SUCCESS);
    EXPECT_EQ(FakeTellura::SubmittedFrames().size(), 2u);
    const auto sent = FakeTellura::SentFrames();
    ASSERT_EQ(sent.size(), 2u);
    // 14 bytes of untagged Ethernet header + 32 of AVTP and CIP headers + 7 * 192 = 1390.
    EXPECT_EQ(sent[0].size(), 1390u);
    EXPECT_EQ(sent[1].size(), 1390u);
}

TEST_F(Ts2AvCommandTest, AFailedTransferEndsTheCommandWithItsStatusNotWithSuccess)
{
    struct Case {
        const char* name;
        void (*prepare)(const std::string& dir);
        QXSTATUS expected;
        std::vector<std::string> messages;
    };
    // The first two cases fail during the transfer and must still pass through both stop steps.
    // The last two are already refused when the source starts.
    const Case cases[] = {
        {"device removed at the first frame",
         [](const std::string&) { FakeTellura::ScriptCheckSubmit({QXSTATUS_DEVICE_REMOVED}); },
         QXSTATUS_DEVICE_REMOVED,
         {"Sending content of TS file failed, st=0xe0000071(QXSTATUS_DEVICE_REMOVED).", "Stop TS file source...",
          "Stop AVTP sink..."}},
        {"device removed at a flush",
         [](const std::string&) { FakeTellura::ScriptSend({QXSTATUS_DEVICE_REMOVED}); },
         QXSTATUS_DEVICE_REMOVED,
         {"Sending content of TS file failed, st=0xe0000071(QXSTATUS_DEVICE_REMOVED).", "Stop TS file source...",
          "Stop AVTP sink..."}},
        {"empty file",
         [](const std::string& dir) {
             tstest::StreamBuilder().WriteTo(dir + "/empty.ts");
             gCmdLine.mArgs = {dir + "/empty.ts"};
         },
         QXSTATUS_INVALID_FILE,
         {"StartSource failed, st=0xe0000055(QXSTATUS_INVALID_FILE)."}},
        {"no PCR",
         [](const std::string& dir) {
             // Plenty of packets but no PCR, and without looping: refused with the same status as
             // the zero-byte file above.
             tstest::StreamBuilder().Payload(30).WriteTo(dir + "/nopcr.ts");
             gCmdLine.mArgs = {dir + "/nopcr.ts"};
         },
         QXSTATUS_INVALID_FILE,
         {"StartSource failed, st=0xe0000055(QXSTATUS_INVALID_FILE)."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(NewCase());
        c.prepare(mDir);
        EXPECT_EQ(CmdTs2Av(), c.expected);
        for (const std::string& m : c.messages) {
            EXPECT_EQ(ConsLog().Count(m), 1u) << m;
        }
        EXPECT_EQ(ConsLog().Count("Successfully sent content of TS file..."), 0u);
        EXPECT_EQ(FakeTellura::OpenHandleCount(), 0u);
    }
}

TEST_F(Ts2AvCommandTest, DestinationAddressFromTheCommandLine)
{
    // Twelve hex digits without separators and in mixed case; the first six bytes of the frame
    // must be the same address.
    gCmdLine.mMacAddress = "91e0F0000e80";
    EXPECT_EQ(CmdTs2Av(), QXSTATUS_SUCCESS);
    const auto frames = FakeTellura::SubmittedFrames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(Bytes(frames[0].begin(), frames[0].begin() + 6), (Bytes{0x91, 0xE0, 0xF0, 0x00, 0x0E, 0x80}));
    // No VLAN TCI was set, so the AVTP EtherType follows the two addresses directly, with no tag
    // between.
    EXPECT_EQ(Bytes(frames[0].begin() + 12, frames[0].begin() + 14), (Bytes{0x22, 0xF0}));
}

TEST_F(Ts2AvCommandTest, StopSignalEndsALoopingTransferLikeAKeyPress)
{
    // Has to be done before the thread below sends SIGTERM, whose default action would end the
    // whole test process.
    ASSERT_EQ(InstallStopSignalHandlers(), QXSTATUS_SUCCESS);
    gCmdLine.mRewindFile = true;
    // Taken before the stopper starts its sleep, so that the stop cannot seem to come early.
    const auto start = std::chrono::steady_clock::now();
    // The capture is evaluated here, in the thread that runs the command, and not in the new one.
    // The signal therefore goes to the command's thread.
    std::thread stopper([commandThread = pthread_self()] {
        std::this_thread::sleep_for(1500ms);
        testsupport::SendStopSignal(commandThread, SIGTERM);
    });
    const QXSTATUS st = CmdTs2Av();
    // Joined before the checks: destroying a thread that is still joinable would terminate the
    // process.
    stopper.join();
    EXPECT_EQ(st, QXSTATUS_SUCCESS);
    // A transfer that failed or ended by itself before the signal would return sooner than this.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
    // A stop returns success as its status but must not claim that the whole file was sent.
    EXPECT_EQ(ConsLog().Count("Successfully sent content of TS file..."), 0u);
    EXPECT_EQ(ConsLog().Count("Stop TS file source..."), 1u);
    EXPECT_EQ(ConsLog().Count("Stop AVTP sink..."), 1u);
    // Looping went on past the first pass before the stop.
    EXPECT_GT(FakeTellura::SubmittedFrames().size(), 5u);
    EXPECT_EQ(FakeTellura::OpenHandleCount(), 0u);
}

} // namespace
