// playpcap end to end on the captures users bring, inside a private network namespace: classic
// pcap written by tcpdump (micro- and nanoseconds), the same byte-swapped, big-endian pcap-ng,
// a capture arriving on standard input or through a FIFO, and the options that cannot work on
// a pipe. The far end is recorded by tcpdump; the peer tool replays the same files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "mavlin_replay/CaptureConverters.h"
#include "mavlin_replay/PcapNgBuilder.h"
#include "support/ShellTools.h"
#include "support/SkipUnless.h"
#include "support/netns/NetnsTestbed.h"
#include "support/netns/ProgramInNamespace.h"
#include "support/netns/RawFrameSender.h"
#include "support/netns/Tcpdump.h"

namespace {

using namespace std::chrono_literals;
using replaytest::Bytes;
using replaytest::ClassicBuilder;
using replaytest::PcapNgBuilder;

constexpr uint32_t cFrames = 40;

const std::string cDst = {'\x02', '\x10', '\x20', '\x30', '\x40', '\x50'};
const std::string cSrc = {'\x02', '\x60', '\x70', '\x80', '\x90', '\x0A'};

// The numbers of the test frames in a classic pcap file of the far end, in order.
std::vector<uint32_t> NumbersOnWire(const std::string& path)
{
    std::vector<uint32_t> numbers;
    const Bytes b = replaytest::ReadBytes(path);
    for (size_t at = 24; at + 16 <= b.size();) {
        const uint32_t caplen = replaytest::Get32LE(b, at + 8);
        if (at + 16 + caplen > b.size()) {
            break;
        }
        const Bytes f(b.begin() + std::ptrdiff_t(at + 16), b.begin() + std::ptrdiff_t(at + 16 + caplen));
        if (f.size() >= 18 && f[12] == 0x88 && f[13] == 0xB5) {
            numbers.push_back(testbed::FrameNumber(f));
        }
        at += 16 + caplen;
    }
    return numbers;
}

std::vector<uint32_t> AllFrames()
{
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < cFrames; ++i) {
        v.push_back(i);
    }
    return v;
}

class PlayPcapFormatsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MAVLIN_SKIP_IF_MISSING(testbed::WhyProgramTestCannotRun({"tcpdump", "tcpreplay", "editcap"}));
        mExe = testsupport::MavlinExe();
        char pattern[] = "/tmp/mavlin_playpcap_formats_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mDir = pattern;
        ASSERT_TRUE(mBed.Create()) << mBed.Error();
        mBed.Exec("sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf." + mBed.EndA() +
                  ".disable_ipv6=1 net.ipv6.conf." + mBed.EndB() + ".disable_ipv6=1");

        // 40 numbered frames 2 ms apart, as pcap-ng in microseconds.
        PcapNgBuilder b;
        b.Shb().IdbUs();
        for (uint32_t i = 0; i < cFrames; ++i) {
            b.Epb(1'700'000'000'000'000ull + i * 2000, testbed::NumberedFrame(i, cDst, cSrc, 100));
        }
        ASSERT_TRUE(b.WriteTo(mDir + "/original.pcapng"));
    }
    void TearDown() override
    {
        mBed.Destroy();
        if (mDir.rfind("/tmp/mavlin_playpcap_formats_", 0) == 0) {
            testsupport::RunShell("rm -rf " + mDir);
        }
    }

    struct Replay {
        int rc = -1;
        std::string output;
        std::vector<uint32_t> onWire;
    };

    // Runs a shell script in the namespace (it replays on end A) and records end B.
    Replay Run(const std::string& script)
    {
        Replay r;
        testbed::Tcpdump tcpdump;
        const std::string wire = mDir + "/wire.pcap";
        const std::string log = mDir + "/tcpdump.log";
        std::remove(wire.c_str());
        std::remove(log.c_str());
        if (!tcpdump.Start(mBed, mBed.EndB(), wire, log, "--immediate-mode -B 8192")) {
            ADD_FAILURE() << "tcpdump did not start";
            return r;
        }
        r.rc = mBed.Exec("timeout 60 sh -c '" + script + "' </dev/null 2>&1", &r.output);
        std::this_thread::sleep_for(200ms);
        tcpdump.Stop();
        r.onWire = NumbersOnWire(wire);
        return r;
    }
    std::string Play(const std::string& argument, const std::string& options = "") const
    {
        return mExe + " playpcap " + argument + " -n " + mBed.EndA() + (options.empty() ? "" : " " + options);
    }
    void Sh(const std::string& command)
    {
        std::string out;
        ASSERT_EQ(testsupport::RunShell(command + " 2>&1", &out), 0) << command << "\n" << out;
    }

    static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

    std::string mExe;
    std::string mDir;
    testbed::NetnsTestbed mBed;
};

// Classic files from tcpdump, the same swapped, and big-endian pcap-ng: the program sends every
// frame, in order, as the peer tool does from the same file, and reports a clean run.
TEST_F(PlayPcapFormatsTest, CapturesOfEveryLayoutAreReplayedLikeThePeerDoes)
{
    const std::string o = mDir + "/original.pcapng";
    ASSERT_NO_FATAL_FAILURE(Sh("tcpdump -r " + o + " -w " + mDir + "/us.pcap"));
    ASSERT_NO_FATAL_FAILURE(Sh("tcpdump --time-stamp-precision=nano -r " + o + " -w " + mDir + "/ns.pcap"));
    ASSERT_TRUE(replaytest::WriteBytes(mDir + "/us_swapped.pcap",
                                       ClassicBuilder::ByteSwapped(replaytest::ReadBytes(mDir + "/us.pcap"))));
    ASSERT_TRUE(replaytest::WriteBytes(mDir + "/ns_swapped.pcap",
                                       ClassicBuilder::ByteSwapped(replaytest::ReadBytes(mDir + "/ns.pcap"))));
    ASSERT_TRUE(replaytest::WriteBytes(mDir + "/big.pcapng", replaytest::PcapNgToBigEndian(replaytest::ReadBytes(o))));

    for (const char* name : {"us.pcap", "ns.pcap", "us_swapped.pcap", "ns_swapped.pcap", "big.pcapng"}) {
        SCOPED_TRACE(name);
        const std::string file = mDir + "/" + name;
        const Replay ours = Run(Play(file));
        EXPECT_EQ(ours.rc, 0) << ours.output;
        EXPECT_TRUE(Has(ours.output, "Successfully sent frames within PCAPNG file(s)...")) << ours.output;
        EXPECT_TRUE(Has(ours.output, "40 frames successfully sent, 0 errors occured")) << ours.output;
        EXPECT_EQ(ours.onWire, AllFrames());
        const Replay peer = Run("tcpreplay -q -i " + mBed.EndA() + " " + file);
        EXPECT_EQ(peer.onWire, ours.onWire) << peer.output;
    }
}

// "-" reads standard input and a FIFO is read as it is written: both replay the whole capture,
// in either format; nothing on standard input is taken for a key press.
TEST_F(PlayPcapFormatsTest, StandardInputAndFifoReplayTheWholeCapture)
{
    const std::string o = mDir + "/original.pcapng";
    ASSERT_NO_FATAL_FAILURE(Sh("tcpdump -r " + o + " -w " + mDir + "/us.pcap"));
    const std::string fifo = mDir + "/fifo";
    for (const char* name : {"original.pcapng", "us.pcap"}) {
        const std::string file = mDir + "/" + name;
        struct Case {
            const char* how;
            std::string script;
        };
        const Case cases[] = {
            {"standard input from a pipe", "cat " + file + " | " + Play("-")},
            {"FIFO", "rm -f " + fifo + "; mkfifo " + fifo + "; (cat " + file + " > " + fifo + " &); " + Play(fifo)},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name) + ", " + c.how);
            const Replay ours = Run(c.script);
            EXPECT_EQ(ours.rc, 0) << ours.output;
            EXPECT_TRUE(Has(ours.output, "Successfully sent frames within PCAPNG file(s)...")) << ours.output;
            EXPECT_TRUE(Has(ours.output, "40 frames successfully sent, 0 errors occured")) << ours.output;
            EXPECT_EQ(ours.onWire, AllFrames());
        }
    }
}

// Loop mode and file sets need what a pipe cannot give; the program says so and ends at once
// (a FIFO without a writer is not even opened), sending nothing.
TEST_F(PlayPcapFormatsTest, LoopAndFileSetOnAPipeAreRefusedWithTheReason)
{
    const std::string o = mDir + "/original.pcapng";
    const std::string fifo = mDir + "/fifo";
    ASSERT_NO_FATAL_FAILURE(Sh("mkfifo " + fifo));
    struct Case {
        const char* name;
        std::string script;
        const char* message;
    };
    const Case cases[] = {
        {"FIFO with -l", Play(fifo, "-l"),
         "is a pipe, which cannot be read again from its start: -l (loop) needs a regular file."},
        {"FIFO with -i", Play(fifo, "-i 1"), "is a pipe, but -i reads a numbered file set"},
        {"standard input with -l", "cat " + o + " | " + Play("-", "-l"),
         "'standard input' is a pipe, which cannot be read again from its start"},
        {"standard input with -i", "cat " + o + " | " + Play("-", "-i 1"),
         "Standard input cannot be read as a numbered file set: leave out -i to read it."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        const Replay ours = Run(c.script);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
        EXPECT_NE(ours.rc, 0) << ours.output;
        EXPECT_NE(ours.rc, 124) << "timed out: " << ours.output; // timeout's code
        EXPECT_TRUE(Has(ours.output, c.message)) << ours.output;
        EXPECT_TRUE(Has(ours.output, "StartFileReader failed, st=")) << ours.output;
        EXPECT_TRUE(ours.onWire.empty());
    }
}

} // namespace
