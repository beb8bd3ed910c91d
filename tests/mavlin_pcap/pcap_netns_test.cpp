// pcap end to end: inside a private network namespace, frames are sent into one end of a veth
// pair (by a raw packet socket, or by tcpreplay) while the program and tcpdump both capture the
// other end. The program is stopped by SIGINT like a user would; its files are then read by
// capinfos, tshark and tcpdump and compared frame by frame with what was sent and with tcpdump's
// own capture.
#include <gtest/gtest.h>

#include <signal.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "mavlin_capture/CaptureTools.h"
#include "mavlin_capture/PcapNgTestReader.h"
#include "support/ShellTools.h"
#include "support/netns/NetnsTestbed.h"
#include "support/netns/ProgramInNamespace.h"
#include "support/netns/RawFrameSender.h"
#include "support/netns/Tcpdump.h"
#include "support/SkipUnless.h"

using namespace std::chrono_literals;
using captest::Bytes;

namespace {

// How long the program may take to end after a stop signal, however busy the machine.
constexpr std::chrono::seconds cStopLimit = 30s;

uint64_t WallClockNs()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return uint64_t(ts.tv_sec) * 1'000'000'000ull + uint64_t(ts.tv_nsec);
}

std::string MacText(const std::string& mac)
{
    char text[18];
    std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", uint8_t(mac[0]), uint8_t(mac[1]),
                  uint8_t(mac[2]), uint8_t(mac[3]), uint8_t(mac[4]), uint8_t(mac[5]));
    return text;
}

// Frame n of a test: from veth0 to veth1, the test EtherType, its number, and a length that
// walks through the sizes an Ethernet frame can have (without the FCS: 60 to 1514 bytes).
Bytes TestFrame(uint32_t n, const std::string& dst, const std::string& src)
{
    static const size_t lengths[] = {60, 61, 64, 127, 128, 333, 512, 1000, 1499, 1514};
    return testbed::NumberedFrame(n, dst, src, lengths[n % (sizeof(lengths) / sizeof(lengths[0]))]);
}

// Writes frames as a classic microsecond pcap file 100 us apart, for tcpreplay.
bool WriteClassicPcap(const std::string& path, const std::vector<Bytes>& frames)
{
    std::ofstream out(path, std::ios::binary);
    const auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    u32(0xA1B2C3D4);
    u16(2);
    u16(4);
    u32(0);
    u32(0);
    u32(65535);
    u32(1);
    for (size_t i = 0; i < frames.size(); ++i) {
        u32(1'700'000'000);
        u32(uint32_t(i * 100));
        u32(uint32_t(frames[i].size()));
        u32(uint32_t(frames[i].size()));
        out.write(reinterpret_cast<const char*>(frames[i].data()), std::streamsize(frames[i].size()));
    }
    return bool(out);
}

struct Variant {
    const char* name;
    const char* sender; // "socket" or "tcpreplay"
    uint32_t frames;
    uint32_t maxKB; // 0: one file
};

class PcapNetnsTest : public ::testing::TestWithParam<Variant> {
protected:
    void SetUp() override
    {
        MAVLIN_SKIP_IF_MISSING(testbed::WhyProgramTestCannotRun({"tcpdump", "tshark", "capinfos", "tcpreplay"}));
        mExe = testsupport::MavlinExe();
        char pattern[] = "/tmp/mavlin_pcap_e2e_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mDir = pattern;
        ASSERT_TRUE(mBed.Create()) << mBed.Error();
        // Only the test's own frames on the wire: no IPv6 neighbour or listener traffic.
        mBed.Exec("sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 "
                  "net.ipv6.conf." +
                  mBed.EndA() + ".disable_ipv6=1 net.ipv6.conf." + mBed.EndB() + ".disable_ipv6=1");
        mMacA = mBed.MacAddress(mBed.EndA());
        mMacB = mBed.MacAddress(mBed.EndB());
        ASSERT_EQ(mMacA.size(), 6u);
        ASSERT_EQ(mMacB.size(), 6u);
    }
    void TearDown() override
    {
        if (!mDir.empty()) {
            std::filesystem::remove_all(mDir);
        }
    }

    // Starts tcpdump and the program on end B; the program's options follow its file argument.
    void StartCaptures(const std::vector<std::string>& options)
    {
        ASSERT_TRUE(mTcpdump.Start(mBed, mBed.EndB(), mDir + "/tcpdump.pcap", mDir + "/tcpdump.log"));
        std::vector<std::string> args = {mExe, "pcap", mDir + "/cap", "-n", mBed.EndB()};
        args.insert(args.end(), options.begin(), options.end());
        ASSERT_TRUE(mProgram.Start(mBed, args, mDir + "/mavlin.log"));
        ASSERT_TRUE(mProgram.WaitForLog("Write received frames to PCAPNG file, press any key to stop...", 10s))
            << mProgram.Log();
    }

    // The program's files in name order: cap.pcapng, or the numbered set.
    std::vector<std::string> CaptureFiles() const
    {
        std::vector<std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(mDir)) {
            const std::string name = e.path().filename().string();
            if (name.rfind("cap", 0) == 0 && name.size() > 7 && name.substr(name.size() - 7) == ".pcapng") {
                files.push_back(e.path().string());
            }
        }
        std::sort(files.begin(), files.end());
        return files;
    }

    // Every file is read cleanly by our reader and by the tools, describes end B, and starts with
    // its header blocks; returns the packets of all files in order.
    std::vector<captest::Packet> CheckFiles(const std::vector<std::string>& files)
    {
        std::vector<captest::Packet> packets;
        for (const std::string& file : files) {
            SCOPED_TRACE(file);
            const auto content = captest::ReadPcapNg(file);
            EXPECT_EQ(content.error, "");
            EXPECT_GE(content.blockTypes.size(), 2u);
            if (content.blockTypes.size() >= 2) {
                EXPECT_EQ(content.blockTypes[0], 0x0A0D0D0Au);
                EXPECT_EQ(content.blockTypes[1], 1u);
            }
            EXPECT_EQ(content.interfaces.size(), 1u);

            const captest::ToolReport r = captest::RunTools(file);
            EXPECT_EQ(r.complaints, "");
            EXPECT_EQ(r.capinfosPackets, content.packets.size());
            EXPECT_EQ(r.tcpdumpPackets, content.packets.size());
            EXPECT_EQ(r.frames.size(), content.packets.size());
            EXPECT_NE(r.capinfosText.find("Time precision = nanoseconds (9)"), std::string::npos) << r.capinfosText;
            EXPECT_NE(r.capinfosText.find("Name = " + mBed.EndB()), std::string::npos) << r.capinfosText;
            EXPECT_EQ(r.ifNameOption, mBed.EndB());
            EXPECT_EQ(r.ifDescriptionOption, "veth");
            EXPECT_EQ(r.macAddress, MacText(mMacB));
            EXPECT_EQ(r.tsResolution, "0x09");
            for (size_t i = 0; i < r.frames.size() && i < content.packets.size(); ++i) {
                EXPECT_EQ(r.frames[i].ifName, mBed.EndB());
                EXPECT_EQ(r.frames[i].dropCount, "") << "frame " << i; // nothing was lost
                EXPECT_EQ(r.frames[i].length, content.packets[i].data.size());
            }
            packets.insert(packets.end(), content.packets.begin(), content.packets.end());
        }
        return packets;
    }

    std::string mExe;
    std::string mDir;
    testbed::NetnsTestbed mBed;
    std::string mMacA, mMacB;
    testbed::Tcpdump mTcpdump;
    testbed::ProgramInNamespace mProgram;
};

TEST_P(PcapNetnsTest, CapturesExactlyWhatWasSentLikeTcpdump)
{
    const Variant& v = GetParam();
    std::vector<Bytes> frames;
    for (uint32_t n = 0; n < v.frames; ++n) {
        frames.push_back(TestFrame(n, mMacB, mMacA));
    }
    std::vector<std::string> options;
    if (v.maxKB != 0) {
        options = {"-maxkb", std::to_string(v.maxKB)};
    }
    ASSERT_NO_FATAL_FAILURE(StartCaptures(options));

    const uint64_t windowStart = WallClockNs();
    if (std::string(v.sender) == "socket") {
        // Short pauses keep the receive rings far from full.
        ASSERT_EQ(testbed::SendFrames(mBed, mBed.EndA(), frames, {.burst = 32}), frames.size());
    } else {
        const std::string replay = mDir + "/replay.pcap";
        ASSERT_TRUE(WriteClassicPcap(replay, frames));
        std::string output;
        ASSERT_EQ(mBed.Exec("tcpreplay -q -i " + mBed.EndA() + " --pps=5000 " + replay, &output), 0) << output;
    }
    // The statistics line shows when the program has all of them.
    EXPECT_TRUE(
        mProgram.WaitForLog(std::to_string(frames.size()) + " frames successfully written, 0 frames dropped", 15s))
        << mProgram.Log();
    const uint64_t windowEnd = WallClockNs();
    const int rc = mProgram.Stop(SIGINT, cStopLimit);
    mTcpdump.Stop();

    const std::string log = mProgram.Log();
    EXPECT_EQ(rc, 0) << log;
    EXPECT_NE(log.find("Start PCAPNG file writer on device " + mBed.EndB() + "("), std::string::npos) << log;
    EXPECT_NE(log.find("Stop PCAPNG file writer..."), std::string::npos) << log;
    EXPECT_EQ(log.find("Errors occurred!"), std::string::npos) << log;

    const auto files = CaptureFiles();
    ASSERT_FALSE(files.empty());
    if (v.maxKB == 0) {
        EXPECT_EQ(files, std::vector<std::string>{mDir + "/cap.pcapng"});
    } else {
        ASSERT_GE(files.size(), 3u);
        const uint64_t limit = uint64_t{v.maxKB} * 1000;
        for (size_t k = 0; k < files.size(); ++k) {
            char expected[48];
            std::snprintf(expected, sizeof(expected), "/cap_%05zu.pcapng", k + 1);
            EXPECT_EQ(files[k], mDir + expected);
            // Every file but the last was closed by the first block that took it over the limit.
            if (k + 1 < files.size()) {
                const auto content = captest::ReadPcapNg(files[k]);
                ASSERT_FALSE(content.packets.empty());
                const size_t packetsEnd = captest::SizeWithoutClosingStatistics(content);
                EXPECT_GT(packetsEnd, limit);
                EXPECT_LE(packetsEnd - content.packets.back().blockLength, limit);
            }
        }
    }
    const auto packets = CheckFiles(files);

    // Exactly the frames sent, in order, each once, at rising times inside the capture's window.
    ASSERT_EQ(packets.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(packets[i].data, frames[i])
            << "frame " << i << " (number " << testbed::FrameNumber(packets[i].data) << ")";
        EXPECT_GE(packets[i].timestamp, windowStart) << "frame " << i;
        EXPECT_LE(packets[i].timestamp, windowEnd) << "frame " << i;
        if (i > 0) {
            EXPECT_GE(packets[i].timestamp, packets[i - 1].timestamp) << "frame " << i;
        }
    }

    // tcpdump saw the same frames in the same order.
    std::vector<captest::ClassicFrame> seen;
    ASSERT_TRUE(captest::ReadClassicPcap(mDir + "/tcpdump.pcap", seen));
    ASSERT_EQ(seen.size(), packets.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        ASSERT_EQ(seen[i].data, packets[i].data) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Senders, PcapNetnsTest,
                         ::testing::Values(Variant{"socket_single_file", "socket", 400, 0},
                                           Variant{"socket_file_set", "socket", 400, 60},
                                           Variant{"tcpreplay_single_file", "tcpreplay", 300, 0},
                                           Variant{"tcpreplay_file_set", "tcpreplay", 300, 45}),
                         [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

class PcapNetnsStopTest : public PcapNetnsTest { };

TEST_F(PcapNetnsStopTest, InterruptDuringTrafficLeavesACompleteFile)
{
    // Far more frames than are sent before the interrupt; the sender stops when it comes.
    std::vector<Bytes> frames;
    for (uint32_t n = 0; n < 40000; ++n) {
        frames.push_back(TestFrame(n, mMacB, mMacA));
    }
    ASSERT_NO_FATAL_FAILURE(StartCaptures({}));
    std::atomic<bool> stop{false};
    size_t sent = 0;
    std::thread sender(
        [&] { sent = testbed::SendFrames(mBed, mBed.EndA(), frames, {.burst = 1, .pause = 100us, .stop = &stop}); });
    std::this_thread::sleep_for(1500ms);
    const int rc = mProgram.Stop(SIGINT, cStopLimit);
    stop = true;
    sender.join();
    mTcpdump.Stop();

    const std::string log = mProgram.Log();
    EXPECT_EQ(rc, 0) << log;
    ASSERT_GT(sent, 0u);
    const auto files = CaptureFiles();
    ASSERT_EQ(files, std::vector<std::string>{mDir + "/cap.pcapng"});
    const auto packets = CheckFiles(files);
    ASSERT_FALSE(packets.empty());

    // What the program reports as written is all in the file, and it is the start of what was
    // sent, without a gap.
    EXPECT_NE(log.find(std::to_string(packets.size()) + " frames successfully written, 0 frames dropped"),
              std::string::npos)
        << log;
    ASSERT_LE(packets.size(), sent);
    for (size_t i = 0; i < packets.size(); ++i) {
        ASSERT_EQ(packets[i].data, frames[i]) << "frame " << i;
    }
}

} // namespace
