// The sending and receiving commands under faults: the interface deleted under a running
// ts2av, av2rtp and playpcap, stop signals afterwards, and ts2av given files with nothing to
// send. The real program runs on a veth pair inside a private namespace, standard input at end
// of file, so a deleted device or an empty file is all that can end a command besides a signal.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "libpcapng/PcapNgEnhPacketBlock.h"
#include "libpcapng/PcapNgFile.h"
#include "mavlin_faults/FaultTools.h"
#include "support/netns/NetnsTestbed.h"
#include "support/netns/ProgramInNamespace.h"
#include "support/SkipUnless.h"

namespace {

using namespace std::chrono_literals;
using faults::Bytes;
using Program = testbed::ProgramInNamespace;

// The exit code of a status: its low byte, as the shell sees it.
int ExitCodeOf(QXSTATUS st)
{
    return static_cast<int>(st) & 0xFF;
}

// A first number of a statistics line such as "TS packets sent: 59, ...".
uint64_t FirstCount(const std::string& line)
{
    const size_t colon = line.find(':');
    return colon == std::string::npos ? 0 : std::stoull(line.substr(colon + 1));
}

// The count of the last line "{} frames successfully sent, {} errors occured".
uint64_t SentFrames(const std::string& log)
{
    const size_t at = log.rfind(" frames successfully sent, ");
    if (at == std::string::npos) {
        return 0;
    }
    const size_t start = log.rfind('\n', at);
    return std::stoull(log.substr(start == std::string::npos ? 0 : start + 1, at));
}

// The status of ts2av's "Sending content of TS file failed, st=0x...(...)." line; success when
// there is none.
QXSTATUS FailedTransferStatus(const std::string& log)
{
    const std::string text = "Sending content of TS file failed, st=0x";
    const size_t at = log.find(text);
    if (at == std::string::npos || at + text.size() + 8 > log.size()) {
        return QXSTATUS_SUCCESS;
    }
    return static_cast<QXSTATUS>(std::stoul(log.substr(at + text.size(), 8), nullptr, 16));
}

class StreamFaultTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (testsupport::HaveTool("ffmpeg")) {
            sMedia = std::make_unique<testsupport::TempDir>("mavlin_faults_media");
            if (!testsupport::MakeMediaFile(sMedia->File("clip.ts"), "libx264", 2.0)) {
                sMedia.reset();
            }
        }
    }
    static void TearDownTestSuite() { sMedia.reset(); }

    void SetUp() override
    {
        MAVLIN_SKIP_IF_MISSING(testbed::WhyProgramTestCannotRun());
        mExe = testsupport::MavlinExe();
        ASSERT_FALSE(mDir.Path().empty());
        ASSERT_TRUE(mBed.Create()) << mBed.Error();
        // av2rtp sends its datagrams to the namespace's own loopback.
        ASSERT_EQ(mBed.Exec("ip link set lo up"), 0);
    }

    static std::string Media() { return sMedia ? sMedia->File("clip.ts") : ""; }

    static inline std::unique_ptr<testsupport::TempDir> sMedia;
    std::string mExe;
    testsupport::TempDir mDir{"mavlin_faults"};
    testbed::NetnsTestbed mBed;
};

TEST_F(StreamFaultTest, SenderAndReceiverEndWithTheDeviceStatusWhenTheInterfaceIsDeleted)
{
    MAVLIN_SKIP_UNLESS(!Media().empty(), "needs ffmpeg with libx264 for a transport stream");
    Program av2rtp;
    ASSERT_TRUE(
        av2rtp.Start(mBed, {mExe, "av2rtp", "127.0.0.1", "-p", "5999", "-n", mBed.EndB()}, mDir.File("av2rtp.log")));
    ASSERT_TRUE(av2rtp.WaitForLog("Receive AVTP compliant stream, press any key to stop...", 10s)) << av2rtp.Log();
    Program ts2av;
    ASSERT_TRUE(ts2av.Start(mBed, {mExe, "ts2av", Media(), "-l", "-n", mBed.EndA()}, mDir.File("ts2av.log")));
    ASSERT_TRUE(ts2av.WaitForLog("as AVTP compliant stream, press any key to stop...", 10s)) << ts2av.Log();

    // The stream flows before the fault.
    const auto flowing = std::chrono::steady_clock::now() + 10s;
    while (FirstCount(faults::LastLineStartingWith(av2rtp.Log(), "AVTP packets received: ")) == 0 &&
           std::chrono::steady_clock::now() < flowing) {
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_GT(FirstCount(faults::LastLineStartingWith(av2rtp.Log(), "AVTP packets received: ")), 0u) << av2rtp.Log();

    const size_t av2rtpThreads = av2rtp.ThreadCount();

    // Deleting one end of the pair takes the other with it: both devices are gone.
    ASSERT_EQ(mBed.Exec("ip link del " + mBed.EndB()), 0);
    std::this_thread::sleep_for(3500ms);

    // The device error ended av2rtp's worker thread (it does not spin on the error).
    EXPECT_LT(av2rtp.ThreadCount(), av2rtpThreads);

    // ts2av notices that its transfer failed, says so and ends by itself with the device's
    // status (no frozen counters, no success), stopping its components in order. The link goes
    // down before the device goes away, so a send can see either.
    const int ts2avExit = ts2av.WaitForExit(10s);
    const std::string tsLog = ts2av.Log();
    const QXSTATUS failure = FailedTransferStatus(tsLog);
    EXPECT_TRUE(failure == QXSTATUS_DEVICE_REMOVED || failure == QXStatusFromErrno(ENETDOWN)) << tsLog;
    EXPECT_EQ(ts2avExit, ExitCodeOf(failure)) << tsLog;
    EXPECT_NE(
        tsLog.find("Stop TS file source...\nStop AVTP sink...\n", tsLog.find("Sending content of TS file failed")),
        std::string::npos)
        << tsLog;
    EXPECT_EQ(tsLog.find("Successfully sent content of TS file..."), std::string::npos) << tsLog;

    // av2rtp notices as well that its receiving ended, says so and ends by itself with the
    // device's status, stopping its components in order.
    const int avExit = av2rtp.WaitForExit(10s);
    const std::string avLog = av2rtp.Log();
    EXPECT_NE(avLog.find("AVTP source stopped receiving, st=0xe0000071(QXSTATUS_DEVICE_REMOVED)."), std::string::npos)
        << avLog;
    EXPECT_EQ(avExit, ExitCodeOf(QXSTATUS_DEVICE_REMOVED)) << avLog;
    EXPECT_NE(avLog.find("Stop AVTP source...\nStop RTP sink...\n"), std::string::npos) << avLog;
}

TEST_F(StreamFaultTest, ReplayEndsWithAnErrorReportWhenTheInterfaceIsDeleted)
{
    // A second's worth of frames, replayed in a loop: only a fault or a signal ends it.
    const std::string file = mDir.File("replay.pcapng");
    {
        PcapNgSectionHeaderBlock shb;
        shb.InitSectionHeaderBlock();
        PcapNgInterfaceDescBlock idb;
        idb.InitInterfaceDescBlock(1, 0);
        PcapNgFile out;
        ASSERT_EQ(out.OpenForWrite(file.c_str(), shb, idb), QXSTATUS_SUCCESS);
        const std::string src = mBed.MacAddress(mBed.EndA());
        for (uint32_t n = 0; n < 50; ++n) {
            const Bytes frame = faults::TestFrame(n, src, 200);
            PcapNgEnhPacketBlock epb;
            ASSERT_EQ(
                epb.InitEnhPacketBlock(quarnix::QXConstBufferReference(frame.data(), frame.size()), n * 20000ull, 0),
                QXSTATUS_SUCCESS);
            ASSERT_EQ(out.WriteBlock(epb), QXSTATUS_SUCCESS);
        }
        out.CloseFile();
    }
    Program playpcap;
    ASSERT_TRUE(playpcap.Start(mBed, {mExe, "playpcap", file, "-l", "-n", mBed.EndA()}, mDir.File("playpcap.log")));
    ASSERT_TRUE(playpcap.WaitForLog("Send frames from PCAPNG file(s), press any key to stop...", 10s))
        << playpcap.Log();
    // Frames go out before the fault.
    const auto sending = std::chrono::steady_clock::now() + 5s;
    while (SentFrames(playpcap.Log()) == 0 && std::chrono::steady_clock::now() < sending) {
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_GT(SentFrames(playpcap.Log()), 0u) << playpcap.Log();
    ASSERT_EQ(mBed.Exec("ip link del " + mBed.EndA()), 0);

    // The failed send puts the reader into its error state, and the command ends by itself.
    EXPECT_EQ(playpcap.WaitForExit(10s), 0) << playpcap.Log();
    const std::string log = playpcap.Log();
    EXPECT_NE(log.find("Stop reading from PCAPNG file(s) because an unrecoverable error occurred...\n"
                       "Stop PCAPNG file reader...\nErrors occurred!\n"),
              std::string::npos)
        << log;
    // The frame that met the removal fails, and with it those already handed over ahead of their
    // launch times (frames are 20 ms apart, handed over up to two 10-ms passes ahead).
    const uint64_t failed = FirstCount(faults::LastLineStartingWith(log, "  Send frames failed:"));
    EXPECT_GE(failed, 1u) << log;
    EXPECT_LE(failed, 3u) << log;
}

TEST_F(StreamFaultTest, Ts2AvMakesALinkThatGoesDownMidStreamVisible)
{
    MAVLIN_SKIP_UNLESS(testsupport::HaveTool("ffmpeg"), "needs ffmpeg with libx264 for a transport stream");
    const std::string clip = mDir.File("clip5.ts");
    ASSERT_TRUE(testsupport::MakeMediaFile(clip, "libx264", 5.0));
    Program ts2av;
    ASSERT_TRUE(ts2av.Start(mBed, {mExe, "ts2av", clip, "-n", mBed.EndA()}, mDir.File("ts2av.log")));
    const auto flowing = std::chrono::steady_clock::now() + 10s;
    while (FirstCount(faults::LastLineStartingWith(ts2av.Log(), "TS packets sent: ")) == 0 &&
           std::chrono::steady_clock::now() < flowing) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_GT(FirstCount(faults::LastLineStartingWith(ts2av.Log(), "TS packets sent: ")), 0u) << ts2av.Log();
    ASSERT_EQ(mBed.Exec("ip link set " + mBed.EndA() + " down"), 0);

    // The command ends by itself, and what became of the rest of the stream is in its output:
    // either the send failed (a message with the status, which is the exit status), or the
    // frames the link refused are counted as discarded. Never a success that hides the loss.
    const int rc = ts2av.WaitForExit(15s);
    const std::string log = ts2av.Log();
    const QXSTATUS failed = FailedTransferStatus(log);
    if (rc != 0) {
        EXPECT_NE(failed, QXSTATUS_SUCCESS) << log;
        EXPECT_EQ(rc, ExitCodeOf(failed)) << log;
        EXPECT_EQ(log.find("Successfully sent content of TS file..."), std::string::npos) << log;
        EXPECT_NE(log.find("Stop TS file source...\nStop AVTP sink...\n"), std::string::npos) << log;
    } else {
        EXPECT_EQ(failed, QXSTATUS_SUCCESS) << log;
        const std::string last = faults::LastLineStartingWith(log, "TS packets sent: ");
        const size_t discarded = last.rfind("discarded: ");
        ASSERT_NE(discarded, std::string::npos) << log;
        EXPECT_GT(std::stoull(last.substr(discarded + 11)), 0u) << log;
    }
}

TEST_F(StreamFaultTest, Ts2AvOnFilesWithNothingToSend)
{
    // Packets with sync bytes but no PCR: nothing can be paced, so nothing is sent.
    Bytes noPcr;
    for (int i = 0; i < 40; ++i) {
        Bytes packet(188, 0xFF);
        packet[0] = 0x47;
        packet[1] = 0x01;
        packet[2] = 0x00;
        packet[3] = uint8_t(0x10 | (i & 0x0F));
        noPcr.insert(noPcr.end(), packet.begin(), packet.end());
    }
    Bytes notTs(30000);
    for (size_t i = 0; i < notTs.size(); ++i) {
        notTs[i] = uint8_t(i * 7 + 3); // never a sync byte at a packet's start
    }
    struct File {
        const char* name;
        Bytes content;
    };
    const File files[] = {{"empty", {}}, {"no_pcr", noPcr}, {"not_ts", notTs}};
    for (const File& f : files) {
        const std::string path = mDir.File(std::string(f.name) + ".ts");
        {
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(f.content.data()), std::streamsize(f.content.size()));
        }
        for (const bool loop : {false, true}) {
            SCOPED_TRACE(std::string(f.name) + (loop ? " with -l" : ""));
            std::vector<std::string> args = {mExe, "ts2av", path, "-n", mBed.EndA()};
            if (loop) {
                args.push_back("-l");
            }
            Program ts2av;
            ASSERT_TRUE(ts2av.Start(mBed, args, mDir.File("ts2av.log")));
            const int rc = ts2av.WaitForExit(5s);
            const std::string log = ts2av.Log();
            // Nothing can be paced, with or without a loop: the start is refused, not reported
            // as a successful transfer of nothing.
            EXPECT_EQ(rc, ExitCodeOf(QXSTATUS_INVALID_FILE)) << log;
            EXPECT_NE(log.find("StartSource failed, st=0xe0000055(QXSTATUS_INVALID_FILE).\n"), std::string::npos)
                << log;
            EXPECT_EQ(log.find("Successfully sent content of TS file..."), std::string::npos) << log;
            EXPECT_EQ(log.find("TS packets sent: "), std::string::npos) << log;
        }
    }
}

} // namespace
