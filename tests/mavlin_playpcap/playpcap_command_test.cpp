// The playpcap command over the scripted stand-in device (the option and device refusals shared
// by every command are tested with device selection): the failure chain, a whole replay, the
// final report with and without errors, file sets, source replacement and a stop by signal.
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
#include "mavlin_replay/PcapNgBuilder.h"
#include "support/ConsLog.h"
#include "support/StopSignal.h"
#include "support/fake_tellura/FakeTellura.h"

using namespace std::chrono_literals;
using fake_tellura::FakeDevice;
using fake_tellura::FakeTellura;
using replaytest::Bytes;
using replaytest::Frame;
using replaytest::PcapNgBuilder;

namespace {

// Runs CmdPlayPcap inside the test process and compares the frames recorded by FakeTellura and the
// console lines collected by ConsLog with what the written PCAPNG files should produce. The
// command line, the fake device, the console log and the stop request are process-wide, so the
// fixture has to put them back to a known state between cases. A case begins with NewCase, which
// makes the folder; then come its files, options and device script, then the command, and only
// then the checks, because EndCase wipes the recorded frames.
const std::array<uint8_t, 6> cDeviceMac = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};

using testsupport::ConsLog;

class PlayPcapCommandTest : public ::testing::Test {
protected:
    void SetUp() override { NewCase(); }
    void TearDown() override { EndCase(); }

    // Ends the case before, if any, and begins a fresh one: an empty folder, one device "lab"
    // and the default command line. Table tests call it for each case.
    void NewCase()
    {
        // On the first call mDir is empty and nothing is deleted. On later calls the old folder
        // must go now, because mDir is about to be overwritten.
        EndCase();
        // mkdtemp replaces the six X characters in place, so this has to be a writable array;
        // afterwards it holds the real folder name.
        char pattern[] = "/tmp/mavlin_playpcap_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mDir = pattern;
        FakeTellura::Reset();
        FakeDevice dev;
        dev.mFriendlyName = "lab";
        dev.mMacAddress = cDeviceMac;
        FakeTellura::AddDevice(dev);
        gCmdLine = CmdLine();
        gCmdLine.mCommand = "playpcap";
        gCmdLine.mArgs = {mDir + "/rec.pcapng"};
        ConsLog().Clear();
        // A stop request left from an earlier case could end the next replay before it has sent
        // its frames.
        ResetStopRequest();
    }
    // May run twice for one case, from a table loop and again from NewCase or TearDown, so each
    // step can be repeated. The console log is not touched here; NewCase clears it.
    void EndCase()
    {
        gCmdLine = CmdLine();
        FakeTellura::Reset();
        ResetStopRequest();
        RemoveDir();
    }
    void RemoveDir()
    {
        // A starts-with test that limits the recursive delete to folders made by NewCase. An empty
        // mDir, as after a failed mkdtemp, does not match.
        if (mDir.rfind("/tmp/mavlin_playpcap_", 0) == 0) {
            std::filesystem::remove_all(mDir);
        }
        mDir.clear();
    }

    // rec.pcapng: frames 1 to count, 1 ms apart.
    void WriteRecording(unsigned int count = 3)
    {
        PcapNgBuilder b;
        b.Shb().IdbNs();
        for (unsigned int t = 1; t <= count; ++t) {
            // Timestamps are in nanoseconds: frame 3 gets 3'000'000, which is 3 ms. The tag is cut
            // to 8 bits, so a count above 255 would repeat tags.
            b.Epb(uint64_t(t) * 1'000'000, Frame(uint8_t(t)));
        }
        // A fatal failure returns only from this helper; a caller that must stop as well wraps the
        // call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(b.WriteTo(mDir + "/rec.pcapng"));
    }

    // Index of the first console line at or after from that contains text, or npos.
    static size_t Find(const std::vector<std::string>& lines, const std::string& text, size_t from = 0)
    {
        // The search includes the line at from itself. If from is npos or past the end, the loop
        // does not run and the result is npos.
        for (size_t i = from; i < lines.size(); ++i) {
            if (lines[i].find(text) != std::string::npos) {
                return i;
            }
        }
        return std::string::npos;
    }

    std::string mDir;
};

TEST_F(PlayPcapCommandTest, SetUpFailuresEndTheCommandWithTheirStatus)
{
    struct Case {
        const char* name;
        // Changes the default command line after NewCase has set it, so a case states only what
        // differs.
        void (*prepare)(CmdLine&);
        QXSTATUS expected;
        std::vector<std::string> messages;
    };
    // The first case passes a name without extension and expects .pcapng in the message. The last
    // asks for 2'000'000'000 frames of 1522 bytes, about 3 TB.
    const Case cases[] = {
        {"missing file",
         [](CmdLine& c) { c.mArgs = {"/tmp/mavlin_playpcap_absent/none"}; },
         QXSTATUS_NOT_PRESENT,
         {"File '/tmp/mavlin_playpcap_absent/none.pcapng' does not exist.", "StartFileReader failed, st="}},
        {"file set without its first file",
         [](CmdLine& c) {
             // Index 7 leads to the name rec_00007.pcapng, while the folder holds only rec.pcapng.
             c.mStartFileIndexPresent = true;
             c.mStartFileIndex = 7;
         },
         QXSTATUS_NOT_PRESENT,
         {"rec_00007.pcapng' does not exist.", "StartFileReader failed, st="}},
        // A pool beyond the machine's memory is refused with the capture command's hint, not
        // an allocation failure that ends the process.
        {"frame pool too large",
         [](CmdLine& c) { c.mFrameCount = 2'000'000'000; },
         QXSTATUS_NO_MEMORY,
         {"StartFileReader failed, st=0xe0000020(QXSTATUS_NO_MEMORY).",
          "A frame pool of 2000000000 frames of 1522 bytes does not fit in memory; choose a smaller -fbs."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(NewCase());
        ASSERT_NO_FATAL_FAILURE(WriteRecording());
        c.prepare(gCmdLine);
        EXPECT_EQ(CmdPlayPcap(), c.expected);
        for (const std::string& m : c.messages) {
            // Exactly one, so a message that is reported twice on its way up also fails.
            EXPECT_EQ(ConsLog().Count(m), 1u) << m;
        }
        EXPECT_TRUE(FakeTellura::SentFrames().empty());
        // Without this line the command is known to have ended before its sending stage.
        EXPECT_EQ(ConsLog().Count("Send frames from PCAPNG file(s)"), 0u);
        EXPECT_EQ(FakeTellura::OpenHandleCount(), 0u);
        EndCase();
    }
}

TEST_F(PlayPcapCommandTest, AWholeReplayReportsProgressAndSuccess)
{
    WriteRecording(3);
    EXPECT_EQ(CmdPlayPcap(), QXSTATUS_SUCCESS);
    EXPECT_EQ(FakeTellura::SentFrames(), (std::vector<Bytes>{Frame(1), Frame(2), Frame(3)}));

    const auto lines = ConsLog().Lines();
    // Each search starts where the previous one ended, which checks the order of the lines as well
    // as their presence.
    size_t at = Find(lines, "Start PCAPNG file reader on device 0...");
    ASSERT_NE(at, std::string::npos);
    at = Find(lines, "Send frames from PCAPNG file(s), press any key to stop...", at);
    ASSERT_NE(at, std::string::npos);
    // The first progress line comes right after the start, before anything is due.
    EXPECT_EQ(lines.at(at + 1), "0 frames successfully sent, 0 errors occured");
    at = Find(lines, "Successfully sent frames within PCAPNG file(s)...", at);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(lines.at(at - 1), "3 frames successfully sent, 0 errors occured");
    EXPECT_EQ(lines.at(at + 1), "Stop PCAPNG file reader...");
    EXPECT_EQ(lines.at(at + 2), "3 frames successfully sent, 0 errors occured");
    // The success line is at index at, followed by the stop line and the final count, so nothing
    // may come after them, in particular no details.
    EXPECT_EQ(lines.size(), at + 3);
    EXPECT_EQ(ConsLog().Count("Errors occurred!"), 0u);
    EXPECT_EQ(FakeTellura::OpenHandleCount(), 0u);
}

TEST_F(PlayPcapCommandTest, ErrorsAreDetailedAndLeaveTheExitStatusSuccess)
{
    struct Case {
        const char* name;
        void (*build)(PcapNgBuilder&);
        bool readerFails;
        uint64_t sent;
        const char* detail; // the one non-zero detail line
        // Null for cases where the device behaves normally.
        void (*script)() = nullptr;
    };
    // Each case yields exactly one error. In the first, the 13-byte packet is skipped and its two
    // neighbours are sent. In the last, the first submission fails, so neither frame counts as
    // sent, yet only one error is reported.
    const Case cases[] = {
        {"counted and skipped",
         [](PcapNgBuilder& b) { b.Shb().IdbNs().Epb(1, Frame(1)).Epb(2, Frame(9, 13)).Epb(3, Frame(2)); }, false, 2,
         "  Invalid frame length:             1"},
        // A step back in time is counted; the frame goes out at once and the replay goes on.
        {"timestamp steps back", [](PcapNgBuilder& b) { b.Shb().IdbNs().Epb(5, Frame(1)).Epb(4, Frame(2)); }, false, 2,
         "  Invalid timestamp:                1"},
        {"reader fails", [](PcapNgBuilder& b) { b.Shb().IdbNs().Epb(5, Frame(1)).Epb(6, Frame(2)); }, true, 0,
         "  Send frames failed:               1", [] { FakeTellura::ScriptSubmit({QXSTATUS_DEVICE_REMOVED}); }},
    };
    // The labels stand in the order of the report and keep their padding, so that appending the
    // number gives the complete line.
    const char* details[] = {
        "  Invalid file:                     ", "  Read file failed:                 ",
        "  Send frames failed:               ", "  Invalid section headers:          ",
        "  Unsupported format version:       ", "  Invalid interface description:    ",
        "  Invalid link type:                ", "  Invalid enhanced packet:          ",
        "  Packet truncated:                 ", "  Invalid frame length:             ",
        "  Frame buffer tooo small:          ", "  Invalid option:                   ",
        "  Unsupported timestamp resolution: ", "  Invalid timestamp:                ",
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(NewCase());
        // Has to follow NewCase, whose FakeTellura::Reset would discard the script.
        if (c.script != nullptr) {
            c.script();
        }
        PcapNgBuilder b;
        c.build(b);
        ASSERT_TRUE(b.WriteTo(mDir + "/rec.pcapng"));
        EXPECT_EQ(CmdPlayPcap(), QXSTATUS_SUCCESS);
        const auto lines = ConsLog().Lines();
        EXPECT_EQ(Find(lines, "Stop reading from PCAPNG file(s) because an unrecoverable error occurred...") !=
                      std::string::npos,
                  c.readerFails);
        EXPECT_EQ(Find(lines, "Successfully sent frames within PCAPNG file(s)...") != std::string::npos,
                  !c.readerFails);
        size_t at = Find(lines, "Stop PCAPNG file reader...");
        ASSERT_NE(at, std::string::npos);
        // The stop line, three lines of heading and 14 details: the last index is at + 17. Being
        // fatal, this check also protects the indexing below.
        ASSERT_EQ(lines.size(), at + 4 + 14);
        EXPECT_EQ(lines[at + 1], "Errors occurred!");
        EXPECT_EQ(lines[at + 2], std::to_string(c.sent) + " frames successfully sent, 1 errors occured");
        EXPECT_EQ(lines[at + 3], "Details:");
        for (size_t i = 0; i < 14; ++i) {
            // True for the one label that, with "1" appended, equals the case's detail line; the
            // other 13 must show 0.
            const bool counted = std::string(details[i]) + "1" == c.detail;
            EXPECT_EQ(lines[at + 4 + i], std::string(details[i]) + (counted ? "1" : "0"));
        }
        EndCase();
    }
}

TEST_F(PlayPcapCommandTest, StartIndexSelectsFileSetMode)
{
    // Each file holds its tag and the next one, so the sent tags show which files were read and in
    // what order. Timestamps follow the tags, from 10'000 ns in rec_00001 to 30'001 ns in
    // rec_00003, so they rise across the set.
    for (const auto& [name, firstTag] : {std::pair<const char*, uint8_t>{"rec.pcapng", 90},
                                         {"rec_00001.pcapng", 10},
                                         {"rec_00002.pcapng", 20},
                                         {"rec_00003.pcapng", 30}}) {
        PcapNgBuilder b;
        b.Shb()
            .IdbNs()
            .Epb(uint64_t(firstTag) * 1000, Frame(firstTag))
            .Epb(uint64_t(firstTag) * 1000 + 1, Frame(firstTag + 1));
        ASSERT_TRUE(b.WriteTo(mDir + "/" + name));
    }
    struct Case {
        const char* name;
        bool present;
        uint32_t index;
        std::vector<uint8_t> tags;
    };
    // The first case sets an index but not the flag, showing that the flag alone selects the set.
    // The second skips rec_00001 and ends after rec_00003, the last file present.
    const Case cases[] = {
        {"without -i only the named file", false, 1, {90, 91}},
        {"-i 2 from the second file on", true, 2, {20, 21, 30, 31}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the device is reset here, because NewCase would delete the four files that both
        // cases share.
        FakeTellura::Reset();
        FakeTellura::AddDevice();
        gCmdLine.mStartFileIndexPresent = c.present;
        gCmdLine.mStartFileIndex = c.index;
        gCmdLine.mArgs = {mDir + "/rec"};
        EXPECT_EQ(CmdPlayPcap(), QXSTATUS_SUCCESS);
        std::vector<Bytes> expected;
        for (uint8_t t : c.tags) {
            expected.push_back(Frame(t));
        }
        EXPECT_EQ(FakeTellura::SentFrames(), expected);
    }
}

TEST_F(PlayPcapCommandTest, ReplaceSourceAddressPutsTheDeviceAddressIntoEveryFrame)
{
    WriteRecording(2);
    gCmdLine.mReplaceSourceMacAddr = true;
    EXPECT_EQ(CmdPlayPcap(), QXSTATUS_SUCCESS);
    const auto sent = FakeTellura::SentFrames();
    ASSERT_EQ(sent.size(), 2u);
    for (size_t i = 0; i < sent.size(); ++i) {
        Bytes expected = Frame(uint8_t(i + 1));
        // The source address occupies bytes 6 to 11 of an Ethernet frame, after the destination.
        // The other bytes must arrive unchanged.
        std::copy(cDeviceMac.begin(), cDeviceMac.end(), expected.begin() + 6);
        EXPECT_EQ(sent[i], expected);
    }
}

TEST_F(PlayPcapCommandTest, StopSignalEndsALoopingReplayLikeAKeyPress)
{
    WriteRecording(2);
    // Needed before the signal is sent, since the default action of SIGTERM would end the test
    // process.
    ASSERT_EQ(InstallStopSignalHandlers(), QXSTATUS_SUCCESS);
    gCmdLine.mRewindFile = true;
    // A small pool keeps the first read-ahead of a looped 2-frame file short on a slow
    // (sanitised) build: the default one is filled with 10000 passes through the file.
    gCmdLine.mFrameCount = 16;
    // Taken before the stopper starts its sleep, so that the stop cannot seem to come early.
    const auto start = std::chrono::steady_clock::now();
    // The capture is evaluated on the creating thread and so names the one that runs the command;
    // pthread_self inside the body would name the stopper.
    std::thread stopper([commandThread = pthread_self()] {
        std::this_thread::sleep_for(1500ms);
        testsupport::SendStopSignal(commandThread, SIGTERM);
    });
    const QXSTATUS st = CmdPlayPcap();
    // Joined before any check, as destroying a joinable thread terminates the process.
    stopper.join();
    EXPECT_EQ(st, QXSTATUS_SUCCESS);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
    // A replay ended by a stop must not claim that the files were sent to their end.
    EXPECT_EQ(ConsLog().Count("Successfully sent frames within PCAPNG file(s)..."), 0u);
    EXPECT_EQ(ConsLog().Count("Stop PCAPNG file reader..."), 1u);
    // Looping went on past the first pass (2 frames) before the stop: restarts are 100 ms apart.
    const auto sent = FakeTellura::SentFrames();
    std::string report;
    for (const std::string& line : ConsLog().Lines()) {
        report += line + "\n";
    }
    // Seven frames mean that a fourth pass has begun. In 1500 ms about 15 passes are possible,
    // which leaves room for a slow machine.
    ASSERT_GT(sent.size(), 6u) << report;
    for (size_t i = 0; i < sent.size(); ++i) {
        // Even positions carry tag 1 and odd ones tag 2, so a frame lost or repeated at a restart
        // would shift the pattern.
        EXPECT_EQ(sent[i], Frame(uint8_t(1 + i % 2))) << "frame " << i;
    }
    EXPECT_EQ(FakeTellura::OpenHandleCount(), 0u);
}

} // namespace
