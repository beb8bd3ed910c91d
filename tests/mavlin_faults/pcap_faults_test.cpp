// pcap under faults of the disk and the device: the real program captures one end of a veth
// pair in a private namespace while the disk fills up, the next file of a set cannot be
// created, or the interface is deleted. Whatever happens, every frame received is either in a
// file that reads cleanly to its last block or counted as dropped, and the user is told why.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "mavlin_capture/CaptureTools.h"
#include "mavlin_capture/PcapNgTestReader.h"
#include "mavlin_faults/FaultTools.h"
#include "support/netns/NetnsTestbed.h"
#include "support/netns/ProgramInNamespace.h"
#include "support/netns/RawFrameSender.h"
#include "support/SkipUnless.h"

namespace {

using namespace std::chrono_literals;
using faults::Bytes;
using Program = testbed::ProgramInNamespace;

constexpr const char* cRunning = "Write received frames to PCAPNG file, press any key to stop...";

// Written and dropped frames of one statistics line "{} frames successfully written, {} frames dropped".
struct Account {
    uint64_t written = 0;
    uint64_t dropped = 0;
};

bool ParseAccount(const std::string& line, Account& a)
{
    unsigned long long w = 0, d = 0;
    if (std::sscanf(line.c_str(), "%llu frames successfully written, %llu frames dropped", &w, &d) != 2) {
        return false;
    }
    a = {w, d};
    return true;
}

// The last statistics line of the log.
bool LastAccount(const std::string& log, Account& a)
{
    const size_t at = log.rfind(" frames successfully written, ");
    if (at == std::string::npos) {
        return false;
    }
    const size_t start = log.rfind('\n', at);
    const std::string line = log.substr(start == std::string::npos ? 0 : start + 1);
    return ParseAccount(line.substr(0, line.find('\n')), a);
}

uint64_t DetailCount(const std::string& log, const std::string& label)
{
    const std::string line = faults::LastLineStartingWith(log, "  " + label);
    return line.empty() ? UINT64_MAX : std::stoull(line.substr(line.find(':') + 1));
}

class PcapFaultTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Needs root also for the mounts of the small file systems.
        MAVLIN_SKIP_IF_MISSING(testbed::WhyProgramTestCannotRun({"tshark", "capinfos", "tcpdump"}));
        mExe = testsupport::MavlinExe();
        ASSERT_FALSE(mLogs.Path().empty());
        ASSERT_TRUE(mBed.Create()) << mBed.Error();
        mMacA = mBed.MacAddress(mBed.EndA());
        ASSERT_EQ(mMacA.size(), 6u);
    }

    std::vector<Bytes> Frames(uint32_t count, size_t size, uint32_t first = 0) const
    {
        std::vector<Bytes> frames;
        for (uint32_t n = first; n < first + count; ++n) {
            frames.push_back(faults::TestFrame(n, mMacA, size));
        }
        return frames;
    }

    // Starts `pcap <dir>/cap` on end B with the options and waits until it captures.
    void StartCapture(const std::string& dir, const std::vector<std::string>& options = {})
    {
        std::vector<std::string> args = {mExe, "pcap", dir + "/cap", "-n", mBed.EndB()};
        args.insert(args.end(), options.begin(), options.end());
        ASSERT_TRUE(mProgram.Start(mBed, args, mLogs.File("pcap.log")));
        ASSERT_TRUE(mProgram.WaitForLog(cRunning, 10s)) << mProgram.Log();
    }

    // Waits for a statistics line that accounts for total frames; false on time-out.
    bool WaitForAccount(uint64_t total, Account& a, std::chrono::milliseconds timeout = 10s)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (LastAccount(mProgram.Log(), a) && a.written + a.dropped == total) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // The file reads cleanly to its end with the tools, the test reader and the library's
    // reader, with packetCount packets; returns its content.
    captest::PcapNgContent CheckReadable(const std::string& path, size_t packetCount)
    {
        SCOPED_TRACE(path);
        const auto content = captest::ReadPcapNg(path);
        EXPECT_EQ(content.error, "");
        EXPECT_EQ(content.packets.size(), packetCount);
        const faults::OwnReading own = faults::ReadWithLibrary(path);
        EXPECT_EQ(own.openStatus, QXSTATUS_SUCCESS);
        EXPECT_EQ(own.endStatus, QXSTATUS_NO_DATA);
        EXPECT_EQ(own.packetBlocks, packetCount);
        const captest::ToolReport tools = captest::RunTools(path);
        EXPECT_EQ(tools.complaints, "");
        EXPECT_EQ(tools.capinfosPackets, packetCount);
        EXPECT_EQ(tools.tcpdumpPackets, packetCount);
        return content;
    }

    // As CheckReadable, and the file holds exactly the expected frames in order; returns its
    // packets.
    std::vector<captest::Packet> CheckFile(const std::string& path, const std::vector<Bytes>& expected)
    {
        SCOPED_TRACE(path);
        const auto content = CheckReadable(path, expected.size());
        for (size_t i = 0; i < content.packets.size() && i < expected.size(); ++i) {
            EXPECT_EQ(content.packets[i].data, expected[i]) << "packet " << i;
        }
        return content.packets;
    }

    std::string mExe;
    testsupport::TempDir mLogs{"mavlin_faults"};
    testbed::NetnsTestbed mBed;
    std::string mMacA;
    Program mProgram;
};

std::vector<Bytes> Slice(const std::vector<Bytes>& frames, size_t from, size_t to)
{
    return std::vector<Bytes>(frames.begin() + long(from), frames.begin() + long(to));
}

class PcapDiskFullTest : public PcapFaultTest, public ::testing::WithParamInterface<int> { };

TEST_P(PcapDiskFullTest, FullDiskIsReportedAndTheFileEndsWithAWholeBlock)
{
    faults::SmallFileSystem fs(256 * 1024);
    ASSERT_TRUE(fs.Mounted());
    ASSERT_NO_FATAL_FAILURE(StartCapture(fs.Path()));
    // Twice what the file system holds.
    const auto frames = Frames(500, 1000);
    ASSERT_EQ(testbed::SendFrames(mBed, mBed.EndA(), frames), frames.size());
    Account seen;
    ASSERT_TRUE(WaitForAccount(frames.size(), seen)) << mProgram.Log();
    EXPECT_GT(seen.dropped, 0u);

    // The stop signal arrives while every write fails.
    EXPECT_EQ(mProgram.Stop(GetParam(), 10s), 0) << mProgram.Log();
    const std::string log = mProgram.Log();
    const std::string file = fs.Path() + "/cap.pcapng";
    EXPECT_EQ(faults::CountLinesStartingWith(
                  log, "Cannot write to file '" + file +
                           "': No space left on device. "
                           "Received frames are dropped and counted until the file takes data again."),
              1u)
        << log;
    EXPECT_NE(log.find("Stop PCAPNG file writer..."), std::string::npos) << log;
    EXPECT_NE(log.find("Errors occurred!"), std::string::npos) << log;

    // Every frame is either in the file or counted as a failed write; none went missing.
    Account final;
    ASSERT_TRUE(LastAccount(log, final)) << log;
    EXPECT_EQ(final.written + final.dropped, frames.size());
    EXPECT_EQ(DetailCount(log, "Write to file failed:"), final.dropped);
    EXPECT_EQ(DetailCount(log, "Missing frames (sequence error):"), 0u);
    EXPECT_EQ(DetailCount(log, "Frame pool exhausted:"), 0u);
    // Frames still buffered when the file was closed were taken back from the written count.
    ASSERT_GE(seen.written, final.written);
    if (seen.written != final.written) {
        EXPECT_NE(log.find(std::to_string(seen.written - final.written) + " frames buffered for file '" + file +
                           "' could not be written: No space left on device."),
                  std::string::npos)
            << log;
    }

    // What did fit is a valid capture of the first frames, up to its last whole block.
    ASSERT_GT(final.written, 0u);
    CheckFile(file, Slice(frames, 0, final.written));
}

INSTANTIATE_TEST_SUITE_P(StopSignals, PcapDiskFullTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

TEST_F(PcapFaultTest, CaptureGoesOnWhenSpaceComesBackWithoutDamageToTheFile)
{
    // Room enough, once the filler is gone, for all that the writer buffers (256 KiB).
    faults::SmallFileSystem fs(1024 * 1024);
    ASSERT_TRUE(fs.Mounted());
    ASSERT_TRUE(fs.LeaveFree("filler", 64 * 1024));
    ASSERT_NO_FATAL_FAILURE(StartCapture(fs.Path()));

    // More than the writer buffers (256 KiB), so that its flushes meet the full disk.
    const auto before = Frames(400, 1000);
    ASSERT_EQ(testbed::SendFrames(mBed, mBed.EndA(), before), before.size());
    Account full;
    ASSERT_TRUE(WaitForAccount(before.size(), full)) << mProgram.Log();
    ASSERT_GT(full.dropped, 0u);

    std::filesystem::remove(fs.Path() + "/filler");
    const auto after = Frames(50, 1000, 400);
    ASSERT_EQ(testbed::SendFrames(mBed, mBed.EndA(), after), after.size());
    Account resumed;
    ASSERT_TRUE(WaitForAccount(before.size() + after.size(), resumed)) << mProgram.Log();
    EXPECT_EQ(mProgram.Stop(SIGTERM, 10s), 0) << mProgram.Log();

    const std::string log = mProgram.Log();
    const std::string file = fs.Path() + "/cap.pcapng";
    EXPECT_NE(log.find("Writing to file '" + file + "' goes on."), std::string::npos) << log;
    Account final;
    ASSERT_TRUE(LastAccount(log, final)) << log;
    // The frames that failed while the disk was full are the only losses.
    EXPECT_EQ(final.dropped, full.dropped);
    EXPECT_EQ(final.written + final.dropped, before.size() + after.size());

    // The file: the first frames, then every frame after the space came back, the first of
    // them with the losses as its drop count. Bytes written twice or a block cut in the middle
    // would break the framing or the frames.
    std::vector<Bytes> expected = Slice(before, 0, before.size() - full.dropped);
    expected.insert(expected.end(), after.begin(), after.end());
    const auto packets = CheckFile(file, expected);
    ASSERT_EQ(packets.size(), expected.size());
    const size_t firstAfter = expected.size() - after.size();
    EXPECT_EQ(packets[firstAfter].dropCount, std::optional<uint64_t>(full.dropped));
    for (size_t i = 0; i < packets.size(); ++i) {
        if (i != firstAfter) {
            EXPECT_FALSE(packets[i].dropCount.has_value()) << "packet " << i;
        }
    }
}

TEST_F(PcapFaultTest, NextFileOfASetThatCannotBeCreatedEndsTheCaptureOrderly)
{
    // A folder has the name of the third file.
    ASSERT_TRUE(std::filesystem::create_directory(mLogs.File("cap_00003.pcapng")));
    ASSERT_NO_FATAL_FAILURE(StartCapture(mLogs.Path(), {"-maxkb", "20"}));
    const auto frames = Frames(200, 1000);
    testbed::SendFrames(mBed, mBed.EndA(), frames);

    // The capture ends by itself once the worker gave up: at the next frame it refuses, or
    // within a second when the whole burst had already gone to it.
    EXPECT_EQ(mProgram.WaitForExit(10s), 0) << mProgram.Log();
    const std::string log = mProgram.Log();
    EXPECT_NE(log.find("Cannot create the next capture file '" + mLogs.File("cap_00003.pcapng") +
                       "': Is a directory. The capture ends; the files before it are complete."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("WriteReceivedFramesToFile failed, st="), std::string::npos) << log;
    EXPECT_NE(log.find("Stop PCAPNG file writer..."), std::string::npos) << log;

    // The two files before it are whole and hold the first frames without a gap.
    Account final;
    ASSERT_TRUE(LastAccount(log, final)) << log;
    const auto first = captest::ReadPcapNg(mLogs.File("cap_00001.pcapng"));
    ASSERT_GT(first.packets.size(), 0u);
    ASSERT_GT(final.written, first.packets.size());
    CheckFile(mLogs.File("cap_00001.pcapng"), Slice(frames, 0, first.packets.size()));
    CheckFile(mLogs.File("cap_00002.pcapng"), Slice(frames, first.packets.size(), final.written));
    // Frames that were received and then refused are counted, not silently lost.
    EXPECT_GT(final.dropped, 0u);
    EXPECT_EQ(DetailCount(log, "Write to file failed:"), final.dropped);
    EXPECT_LE(final.written + final.dropped, frames.size());
}

TEST_F(PcapFaultTest, DeletedInterfaceEndsTheCaptureWithACompleteFile)
{
    ASSERT_NO_FATAL_FAILURE(StartCapture(mLogs.Path()));
    // The sender runs into the deletion and stops at its first refused frame.
    const auto frames = Frames(4000, 200);
    std::atomic<size_t> sent{0};
    {
        // Joined on every way out of this scope, also a failed assertion.
        std::jthread sender([&] { sent = testbed::SendFrames(mBed, mBed.EndA(), frames); });
        Account receiving;
        const auto end = std::chrono::steady_clock::now() + 15s;
        while (!(LastAccount(mProgram.Log(), receiving) && receiving.written > 0) &&
               std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_EQ(mBed.Exec("ip link del " + mBed.EndB()), 0);
        ASSERT_GT(receiving.written, 0u) << mProgram.Log();
    }

    // The capture ends orderly, but the run failed: the exit code is the status (its low byte).
    EXPECT_EQ(mProgram.WaitForExit(10s), int(QXSTATUS_DEVICE_REMOVED & 0xFF)) << mProgram.Log();
    const std::string log = mProgram.Log();
    EXPECT_NE(log.find("WaitForRawFrame failed, st=0xe0000071(QXSTATUS_DEVICE_REMOVED)."), std::string::npos) << log;
    EXPECT_NE(log.find("The device is gone (interface deleted), the capture ends."), std::string::npos) << log;
    EXPECT_NE(log.find("Stop PCAPNG file writer..."), std::string::npos) << log;
    Account final;
    ASSERT_TRUE(LastAccount(log, final)) << log;
    ASSERT_GT(final.written, 0u);
    ASSERT_LE(final.written, sent.load());

    // What was received up to the deletion is in the file, in order; a frame missing before
    // the last one (the kernel may drop some on a loaded machine) is counted as dropped.
    const auto content = CheckReadable(mLogs.File("cap.pcapng"), final.written);
    ASSERT_FALSE(content.packets.empty());
    uint32_t next = 0;
    for (const captest::Packet& p : content.packets) {
        ASSERT_GE(p.data.size(), 18u);
        const uint32_t number = testbed::FrameNumber(p.data);
        ASSERT_GE(number, next);
        ASSERT_LT(number, frames.size());
        EXPECT_EQ(p.data, frames[number]);
        next = number + 1;
    }
    EXPECT_LE(next - content.packets.size(), final.dropped);
}

// The pid of the program itself (below the test's watchdog): the process whose command line
// starts with exe and names the marker (a folder of this test); 0 when there is none.
pid_t ProgramPid(const std::string& exe, const std::string& marker)
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string cmdline = testsupport::ReadText(entry.path().string() + "/cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (cmdline.rfind(exe + " pcap ", 0) == 0 && cmdline.find(marker) != std::string::npos) {
            return static_cast<pid_t>(std::stol(name));
        }
    }
    return 0;
}

TEST_F(PcapFaultTest, KillAfterSlowTrafficLosesAtMostTheLastSecond)
{
    ASSERT_NO_FATAL_FAILURE(StartCapture(mLogs.Path()));
    // 3 s at 100 frames/s: 30 KB, far less than the write buffer holds.
    const auto frames = Frames(300, 100);
    testbed::FramePacing pacing;
    pacing.burst = 1;
    pacing.pause = 10ms;
    ASSERT_EQ(testbed::SendFrames(mBed, mBed.EndA(), frames, pacing), frames.size());
    const std::string logBefore = mProgram.Log();
    const pid_t pid = ProgramPid(mExe, mLogs.Path());
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    mProgram.WaitForExit(10s);

    const std::string file = mLogs.File("cap.pcapng");
    const auto content = captest::ReadPcapNg(file);
    // A crash may cut the last block; everything before it reads.
    if (!content.error.empty()) {
        EXPECT_NE(content.error.find("block"), std::string::npos) << content.error;
    }
    RecordProperty("frames_sent", static_cast<int>(frames.size()));
    RecordProperty("frames_in_file", static_cast<int>(content.packets.size()));
    // All but about the last second (100 frames) is in the file, in order.
    EXPECT_GE(content.packets.size() + 100, frames.size()) << content.packets.size() << " frames in the file";
    ASSERT_LE(content.packets.size(), frames.size());
    for (size_t i = 0; i < content.packets.size(); ++i) {
        ASSERT_EQ(content.packets[i].data, frames[i]) << "packet " << i;
    }
    // What the console called written was in the file.
    Account said;
    ASSERT_TRUE(LastAccount(logBefore, said)) << logBefore;
    EXPECT_GT(said.written, 0u);
    EXPECT_LE(said.written, content.packets.size());

    // The peers read the same frames.
    const captest::ToolReport tools = captest::RunTools(file);
    if (content.error.empty()) {
        EXPECT_EQ(tools.complaints, "");
    }
    EXPECT_EQ(tools.frames.size(), content.packets.size());
}

TEST_F(PcapFaultTest, DiskFullAtTheNextFileOfASetKeepsTrueCountsAndLeavesNoEmptyFile)
{
    // Room for exactly two files of the set (6 pages each): the third cannot take its header.
    faults::SmallFileSystem fs(48 * 1024);
    ASSERT_TRUE(fs.Mounted());
    ASSERT_NO_FATAL_FAILURE(StartCapture(fs.Path(), {"-maxkb", "20"}));
    const auto frames = Frames(80, 1000);
    testbed::SendFrames(mBed, mBed.EndA(), frames);
    const std::string third = fs.Path() + "/cap_00003.pcapng";
    ASSERT_TRUE(mProgram.WaitForLog("Cannot create the next capture file", 10s)) << mProgram.Log();
    // The capture ends at the next frame that finds no writer.
    const auto more = Frames(5, 1000, 80);
    testbed::SendFrames(mBed, mBed.EndA(), more);
    EXPECT_EQ(mProgram.WaitForExit(15s), 0) << mProgram.Log();
    const std::string log = mProgram.Log();
    EXPECT_NE(log.find("Cannot create the next capture file '" + third +
                       "': No space left on device. The capture ends; the files before it are complete."),
              std::string::npos)
        << log;
    EXPECT_FALSE(std::filesystem::exists(third)) << "a file without a whole block is left";

    // The console's counts are those of the files: the refused header blocks are no frames.
    Account final;
    ASSERT_TRUE(LastAccount(log, final)) << log;
    const auto content1 = captest::ReadPcapNg(fs.Path() + "/cap_00001.pcapng");
    const auto content2 = captest::ReadPcapNg(fs.Path() + "/cap_00002.pcapng");
    ASSERT_EQ(content1.error, "");
    ASSERT_EQ(content2.error, "");
    CheckReadable(fs.Path() + "/cap_00001.pcapng", content1.packets.size());
    CheckReadable(fs.Path() + "/cap_00002.pcapng", content2.packets.size());
    EXPECT_EQ(final.written, content1.packets.size() + content2.packets.size());
    EXPECT_EQ(DetailCount(log, "Write to file failed:"), final.dropped);
    EXPECT_LE(final.written + final.dropped, frames.size() + more.size());

    // Each file was named when it was opened, the refused one not.
    for (const char* name : {"/cap_00001.pcapng", "/cap_00002.pcapng"}) {
        EXPECT_EQ(faults::CountLinesStartingWith(log, "Capture file '" + fs.Path() + name + "' opened."), 1u) << log;
    }
    EXPECT_EQ(log.find("Capture file '" + third + "' opened."), std::string::npos) << log;
    // The second file ends with the statistics of the whole capture up to its close.
    ASSERT_FALSE(content2.statistics.empty());
    EXPECT_EQ(content2.statistics.back().Counter(8), std::optional<uint64_t>(final.written)) << "isb_usrdeliv";
}

TEST_F(PcapFaultTest, MissingFolderIsNamed)
{
    const std::string base = mLogs.File("no/such") + "/cap";
    ASSERT_TRUE(mProgram.Start(mBed, {mExe, "pcap", base, "-n", mBed.EndB()}, mLogs.File("pcap.log")));
    EXPECT_EQ(mProgram.WaitForExit(10s), int(QXSTATUS_LINUX_ENOENT & 0xFF)) << mProgram.Log();
    const std::string log = mProgram.Log();
    EXPECT_NE(log.find("Cannot create the capture file '" + base + ".pcapng': the directory '" + mLogs.File("no/such") +
                       "' does not exist.\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("StartFileWriter failed, st=0xe0010002(QXSTATUS_LINUX_ENOENT)."), std::string::npos) << log;
}

} // namespace
