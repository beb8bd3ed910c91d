// playpcap under faults, end to end inside a private network namespace: files cut or damaged
// the way crashes and disks leave them, captures merged from several interfaces, a frame
// longer than the link takes, a slow link, and the names a capture set was written under. The
// far end is recorded by tcpdump; where the peer tool replays the same file, both are compared.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <fstream>
#include <string>
#include <vector>

#include "mavlin_replay/PcapNgBuilder.h"
#include "support/ShellTools.h"
#include "support/netns/NetnsTestbed.h"
#include "support/netns/ProgramInNamespace.h"
#include "support/netns/RawFrameSender.h"
#include "support/netns/Tcpdump.h"
#include "support/SkipUnless.h"

namespace {

using namespace std::chrono_literals;
using replaytest::Bytes;
using replaytest::PcapNgBuilder;

// The frames of a classic pcap file (tcpdump's), in order.
std::vector<Bytes> ReadPcapFrames(const std::string& path)
{
    std::vector<Bytes> frames;
    std::ifstream in(path, std::ios::binary);
    char header[24];
    if (!in.read(header, sizeof(header))) {
        return frames;
    }
    for (;;) {
        unsigned char record[16];
        if (!in.read(reinterpret_cast<char*>(record), sizeof(record))) {
            break;
        }
        const uint32_t caplen = record[8] | (record[9] << 8) | (record[10] << 16) | (uint32_t(record[11]) << 24);
        Bytes f(caplen);
        if (!in.read(reinterpret_cast<char*>(f.data()), std::streamsize(caplen))) {
            break;
        }
        frames.push_back(std::move(f));
    }
    return frames;
}

// Numbers of the test frames among frames (other traffic left out).
std::vector<uint32_t> TestFrameNumbers(const std::vector<Bytes>& frames)
{
    std::vector<uint32_t> numbers;
    for (const Bytes& f : frames) {
        if (f.size() >= 18 && f[12] == 0x88 && f[13] == 0xB5) {
            numbers.push_back(testbed::FrameNumber(f));
        }
    }
    return numbers;
}

std::vector<uint32_t> Range(uint32_t first, uint32_t count)
{
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < count; ++i) {
        v.push_back(first + i);
    }
    return v;
}

const std::string cDst = {'\x02', '\x10', '\x20', '\x30', '\x40', '\x50'};
const std::string cSrc = {'\x02', '\x60', '\x70', '\x80', '\x90', '\x0A'};

Bytes TestFrame(uint32_t n, size_t size = 100)
{
    return testbed::NumberedFrame(n, cDst, cSrc, size);
}

// count frames numbered from first on, gapUs apart, in a section of the given resolution.
void AppendSection(PcapNgBuilder& b, bool nanoseconds, uint32_t first, uint32_t count, uint64_t startUs, uint64_t gapUs)
{
    b.Shb();
    if (nanoseconds) {
        b.IdbNs();
    } else {
        b.IdbUs();
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t us = startUs + i * gapUs;
        b.Epb(nanoseconds ? us * 1000 : us, TestFrame(first + i));
    }
}

class PlayPcapFaultsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MAVLIN_SKIP_IF_MISSING(
            testbed::WhyProgramTestCannotRun({"tcpdump", "tcpreplay", "tshark", "mergecap", "editcap"}));
        mExe = testsupport::MavlinExe();
        char pattern[] = "/tmp/mavlin_playpcap_faults_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mDir = pattern;
        ASSERT_TRUE(mBed.Create()) << mBed.Error();
        // The pair's own IPv6 chatter would mix with the replay.
        mBed.Exec("sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf." + mBed.EndA() +
                  ".disable_ipv6=1 net.ipv6.conf." + mBed.EndB() + ".disable_ipv6=1");
    }
    void TearDown() override
    {
        mBed.Destroy();
        if (mDir.rfind("/tmp/mavlin_playpcap_faults_", 0) == 0) {
            testsupport::RunShell("rm -rf " + mDir);
        }
    }

    struct Replay {
        int rc = -1;
        std::string output;
        std::vector<uint32_t> onWire; // numbers of the test frames the far end received
    };

    // Replays with a shell command run in the namespace (the program or the peer tool) on end A
    // and records end B.
    Replay Run(const std::string& command)
    {
        Replay r;
        testbed::Tcpdump tcpdump;
        const std::string wire = mDir + "/wire.pcap";
        const std::string log = mDir + "/tcpdump.log";
        std::remove(wire.c_str());
        // A log left from the previous capture would say "listening" before this one does.
        std::remove(log.c_str());
        // Immediate mode: a stop must not leave frames unread in the capture's kernel blocks; a
        // larger buffer keeps a burst from overflowing its ring.
        if (!tcpdump.Start(mBed, mBed.EndB(), wire, log, "--immediate-mode -B 8192")) {
            ADD_FAILURE() << "tcpdump did not start";
            return r;
        }
        r.rc = mBed.Exec("timeout 60 " + command + " </dev/null 2>&1", &r.output);
        std::this_thread::sleep_for(200ms);
        tcpdump.Stop();
        r.onWire = TestFrameNumbers(ReadPcapFrames(wire));
        return r;
    }
    Replay Play(const std::string& argument, const std::string& options = "")
    {
        return Run(mExe + " playpcap " + argument + " -n " + mBed.EndA() + (options.empty() ? "" : " " + options));
    }
    Replay PeerReplay(const std::string& file) { return Run("tcpreplay -q -i " + mBed.EndA() + " --pps=2000 " + file); }

    static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

    std::string mExe;
    std::string mDir;
    testbed::NetnsTestbed mBed;
};

// A crash leaves the last block cut; a disk error leaves a damaged block or stray bytes. The
// whole blocks are replayed and the damage is counted: every frame the peer tool sends arrives
// from the program too, and the program also gets past damage in the middle.
TEST_F(PlayPcapFaultsTest, CutAndDamagedFilesSendEveryIntactFrame)
{
    constexpr uint32_t cFrames = 30;
    PcapNgBuilder original;
    AppendSection(original, false, 0, cFrames, 1'000'000, 2000);
    ASSERT_TRUE(original.WriteTo(mDir + "/dump.pcapng"));
    // Through a capture tool, so that the file carries that tool's own blocks and options.
    std::string out;
    ASSERT_EQ(
        testsupport::RunShell("tshark -F pcapng -r " + mDir + "/dump.pcapng -w " + mDir + "/real.pcapng 2>&1", &out), 0)
        << out;
    std::ifstream in(mDir + "/real.pcapng", std::ios::binary);
    const Bytes real((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(real.size(), 30u * 100);

    // Offsets of the packet blocks, to cut and damage at known places.
    std::vector<size_t> epbAt;
    for (size_t at = 0; at + 8 <= real.size();) {
        const uint32_t type = real[at] | (real[at + 1] << 8) | (real[at + 2] << 16) | (uint32_t(real[at + 3]) << 24);
        const uint32_t length =
            real[at + 4] | (real[at + 5] << 8) | (real[at + 6] << 16) | (uint32_t(real[at + 7]) << 24);
        if (type == 6) {
            epbAt.push_back(at);
        }
        at += length;
    }
    ASSERT_EQ(epbAt.size(), cFrames);

    struct Case {
        const char* name;
        Bytes content;
        std::vector<uint32_t> expected; // frames the program must send
        bool peerAgrees; // the peer tool sends the same frames
        const char* detail; // the counter that shows the damage
    };
    const auto cutAt = [&](size_t size) { return Bytes(real.begin(), real.begin() + std::ptrdiff_t(size)); };
    Bytes badTrailer = real;
    badTrailer[epbAt[11] - 4] ^= 0x40; // the trailer of packet 10
    Bytes strayBytes = cutAt(epbAt[20]);
    const Bytes garbage(13, 0x41);
    strayBytes.insert(strayBytes.end(), garbage.begin(), garbage.end());
    strayBytes.insert(strayBytes.end(), real.begin() + std::ptrdiff_t(epbAt[20]), real.end());

    std::vector<uint32_t> withoutTen = Range(0, cFrames);
    withoutTen.erase(withoutTen.begin() + 10);
    const Case cases[] = {
        {"cut inside the last packet block", cutAt(epbAt[cFrames - 1] + 40), Range(0, cFrames - 1), true,
         "  Read file failed:                 1"},
        {"cut inside the header of a block", cutAt(epbAt[25] + 6), Range(0, 25), true, nullptr},
        {"cut in the middle of a block", cutAt(epbAt[12] + 50), Range(0, 12), true,
         "  Read file failed:                 1"},
        {"bad trailer length in the middle", badTrailer, withoutTen, false, "  Read file failed:                 1"},
        {"stray bytes between two blocks", strayBytes, Range(0, cFrames), false,
         "  Read file failed:                 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = mDir + "/damaged.pcapng";
        {
            std::ofstream o(file, std::ios::binary | std::ios::trunc);
            o.write(reinterpret_cast<const char*>(c.content.data()), std::streamsize(c.content.size()));
        }
        const Replay ours = Play(file);
        EXPECT_EQ(ours.rc, 0) << ours.output;
        EXPECT_TRUE(Has(ours.output, "Successfully sent frames within PCAPNG file(s)...")) << ours.output;
        EXPECT_TRUE(Has(ours.output, std::to_string(c.expected.size()) + " frames successfully sent")) << ours.output;
        if (c.detail != nullptr) {
            EXPECT_TRUE(Has(ours.output, c.detail)) << ours.output;
        }
        EXPECT_EQ(ours.onWire, c.expected);

        const Replay peer = PeerReplay(file);
        if (c.peerAgrees) {
            EXPECT_EQ(peer.onWire, ours.onWire) << peer.output;
        } else {
            // The peer stops at the damage; the program sends all it sent and more.
            EXPECT_LT(peer.onWire.size(), ours.onWire.size()) << peer.output;
            EXPECT_EQ(
                std::vector<uint32_t>(ours.onWire.begin(), ours.onWire.begin() + std::ptrdiff_t(peer.onWire.size())),
                peer.onWire);
        }
        std::printf("%s: program %zu, peer %zu of %u frames\n", c.name, ours.onWire.size(), peer.onWire.size(),
                    cFrames);
    }
}

// Captures merged from interfaces of different timestamp resolutions, and concatenated ones that
// step back in time: every frame goes out; a step back is counted and sent at once.
TEST_F(PlayPcapFaultsTest, MergedCapturesReplayWhole)
{
    PcapNgBuilder us;
    AppendSection(us, false, 0, 10, 1'000'000, 3000);
    PcapNgBuilder ns;
    AppendSection(ns, true, 100, 10, 1'001'000, 3000);
    ASSERT_TRUE(us.WriteTo(mDir + "/us.pcapng"));
    ASSERT_TRUE(ns.WriteTo(mDir + "/ns.pcapng"));
    std::string out;
    ASSERT_EQ(testsupport::RunShell("cd " + mDir +
                                        " && mergecap -w merged.pcapng us.pcapng ns.pcapng && "
                                        "mergecap -a -w concatenated.pcapng ns.pcapng us.pcapng 2>&1",
                                    &out),
              0)
        << out;

    std::vector<uint32_t> interleaved;
    for (uint32_t i = 0; i < 10; ++i) {
        interleaved.push_back(i);
        interleaved.push_back(100 + i);
    }
    std::vector<uint32_t> concatenated = Range(100, 10);
    for (uint32_t n : Range(0, 10)) {
        concatenated.push_back(n);
    }
    struct Case {
        const char* file;
        std::vector<uint32_t> expected;
        const char* summary;
    };
    const Case cases[] = {
        {"merged.pcapng", interleaved, "20 frames successfully sent, 0 errors occured"},
        {"concatenated.pcapng", concatenated, "20 frames successfully sent, 1 errors occured"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Replay ours = Play(mDir + "/" + c.file);
        EXPECT_EQ(ours.rc, 0) << ours.output;
        EXPECT_TRUE(Has(ours.output, c.summary)) << ours.output;
        EXPECT_EQ(ours.onWire, c.expected);
        const Replay peer = PeerReplay(mDir + "/" + c.file);
        EXPECT_EQ(peer.onWire, c.expected) << peer.output;
    }
    const Replay stepBack = Play(mDir + "/concatenated.pcapng");
    EXPECT_TRUE(Has(stepBack.output, "  Invalid timestamp:                1")) << stepBack.output;
}

// A frame longer than the link takes (1516 bytes untagged at MTU 1500) is counted as an invalid
// frame length; the frames before and after it arrive.
TEST_F(PlayPcapFaultsTest, AFrameLongerThanTheLinkIsCountedAndTheReplayGoesOn)
{
    PcapNgBuilder b;
    b.Shb().IdbNs();
    for (uint32_t n = 0; n < 9; ++n) {
        b.Epb(1'000'000'000ull + n * 1'000'000, TestFrame(n, n == 5 ? 1516 : 100));
    }
    ASSERT_TRUE(b.WriteTo(mDir + "/oversize.pcapng"));
    const Replay ours = Play(mDir + "/oversize.pcapng");
    EXPECT_EQ(ours.rc, 0) << ours.output;
    EXPECT_TRUE(Has(ours.output, "Successfully sent frames within PCAPNG file(s)...")) << ours.output;
    EXPECT_TRUE(Has(ours.output, "8 frames successfully sent, 1 errors occured")) << ours.output;
    EXPECT_TRUE(Has(ours.output, "  Invalid frame length:             1")) << ours.output;
    const std::vector<uint32_t> expected = {0, 1, 2, 3, 4, 6, 7, 8};
    EXPECT_EQ(ours.onWire, expected);
}

// Behind a slow link the count of frames sent is the count on the wire, and every frame that
// did not make it is counted as failed.
TEST_F(PlayPcapFaultsTest, ASlowLinkReportsOnlyWhatReachedTheWire)
{
    constexpr uint32_t cFrames = 200;
    PcapNgBuilder b;
    b.Shb().IdbNs();
    for (uint32_t n = 0; n < cFrames; ++n) {
        b.Epb(1'000'000'000ull, TestFrame(n, 1514)); // all at once
    }
    ASSERT_TRUE(b.WriteTo(mDir + "/burst.pcapng"));
    std::string out;
    ASSERT_EQ(mBed.Exec("tc qdisc add dev " + mBed.EndA() + " root tbf rate 1mbit burst 20k limit 40k", &out), 0)
        << out;
    const Replay ours = Play(mDir + "/burst.pcapng");
    EXPECT_EQ(ours.rc, 0) << ours.output;
    const std::string sentLine = std::to_string(ours.onWire.size()) + " frames successfully sent, " +
                                 std::to_string(cFrames - ours.onWire.size()) + " errors occured";
    // The final line: what is on the wire, and the rest counted as failed.
    const size_t last = ours.output.rfind("frames successfully sent");
    ASSERT_NE(last, std::string::npos) << ours.output;
    EXPECT_TRUE(Has(ours.output.substr(ours.output.rfind('\n', last) + 1), sentLine)) << ours.output;
    if (ours.onWire.size() < cFrames) {
        EXPECT_TRUE(
            Has(ours.output, "  Send frames failed:               " + std::to_string(cFrames - ours.onWire.size())))
            << ours.output;
    }
    EXPECT_EQ(ours.onWire, Range(0, uint32_t(ours.onWire.size())));
    std::printf("slow link: %zu of %u frames on the wire\n", ours.onWire.size(), cFrames);
}

// The name a capture set was written under replays it unchanged.
TEST_F(PlayPcapFaultsTest, ACaptureSetReplaysUnderTheNameItWasWrittenUnder)
{
    constexpr uint32_t cFrames = 40;
    struct Case {
        const char* captureName;
        const char* replayName;
        const char* firstFile;
    };
    const Case cases[] = {
        {"cap.pcapng", "cap.pcapng", "cap_00001.pcapng"},
        {"cap.pcapng", "cap", "cap_00001.pcapng"},
        {"rec", "rec.pcapng", "rec_00001.pcapng"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.captureName) + " then " + c.replayName);
        testsupport::RunShell("rm -f " + mDir + "/*.pcapng");
        testbed::ProgramInNamespace capture;
        ASSERT_TRUE(capture.Start(mBed, {mExe, "pcap", mDir + "/" + c.captureName, "-maxkb", "2", "-n", mBed.EndB()},
                                  mDir + "/pcap.log"));
        ASSERT_TRUE(capture.WaitForLog("press any key to stop", 10s)) << capture.Log();
        std::vector<Bytes> frames;
        for (uint32_t n = 0; n < cFrames; ++n) {
            frames.push_back(TestFrame(n));
        }
        ASSERT_EQ(testbed::SendFrames(mBed, mBed.EndA(), frames), frames.size());
        EXPECT_TRUE(capture.WaitForLog(std::to_string(cFrames) + " frames successfully written", 10s)) << capture.Log();
        EXPECT_EQ(capture.Stop(SIGINT, 10s), 0) << capture.Log();
        ASSERT_TRUE(std::filesystem::exists(mDir + "/" + c.firstFile));
        EXPECT_TRUE(std::filesystem::exists(
            mDir + "/" + std::string(c.firstFile).replace(std::string(c.firstFile).find("1."), 1, "3")));

        // Replayed from end B back to end A, which tcpdump records here.
        Replay r;
        {
            testbed::Tcpdump tcpdump;
            const std::string wire = mDir + "/back.pcap";
            std::remove((mDir + "/tcpdump.log").c_str());
            ASSERT_TRUE(tcpdump.Start(mBed, mBed.EndA(), wire, mDir + "/tcpdump.log", "--immediate-mode -B 8192"));
            r.rc = mBed.Exec("timeout 60 " + mExe + " playpcap " + mDir + "/" + c.replayName + " -i 1 -n " +
                                 mBed.EndB() + " </dev/null 2>&1",
                             &r.output);
            std::this_thread::sleep_for(200ms);
            tcpdump.Stop();
            r.onWire = TestFrameNumbers(ReadPcapFrames(wire));
        }
        EXPECT_EQ(r.rc, 0) << r.output;
        EXPECT_TRUE(Has(r.output, std::to_string(cFrames) + " frames successfully sent, 0 errors occured")) << r.output;
        EXPECT_EQ(r.onWire, Range(0, cFrames)) << r.output;
    }
}

} // namespace
