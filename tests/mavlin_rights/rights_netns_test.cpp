// Capture and replay without root: an ordinary user (nobody) runs a copy of the program that
// was given capabilities with setcap, as an installation does for its capture group. The copy
// finds its library by an absolute run path, the only kind the loader follows for a program
// with file capabilities. Frames sent into one end of a veth pair are captured by the user on
// the other end; the capture is then replayed by the user and received at the far end. Without
// the capability the same copy is refused with the hint that names it.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "libqxrt/qxstatus_codes.h"
#include "mavlin_playpcap/FarEnd.h"
#include "support/ShellTools.h"
#include "support/SkipUnless.h"
#include "support/netns/NetnsTestbed.h"
#include "support/netns/ProgramInNamespace.h"
#include "support/netns/RawFrameSender.h"

namespace {

using namespace std::chrono_literals;
using Program = testbed::ProgramInNamespace;

constexpr uint32_t cFrames = 200;

std::string DeviceLibrary()
{
#ifdef MAVLIN_DEVICE_LIBRARY
    return MAVLIN_DEVICE_LIBRARY;
#else
    return "";
#endif
}

int ExitCodeOf(QXSTATUS st)
{
    return static_cast<int>(st) & 0xFF;
}

std::string Quoted(const std::string& s)
{
    return "'" + s + "'";
}

// The number of frames capinfos counts in a capture file, as text; empty when it cannot read it.
std::string PacketCount(const std::string& path)
{
    std::string count;
    testsupport::RunShell("capinfos -c -M " + Quoted(path) + " | awk '/Number of packets/ { print $NF }'", &count);
    return count;
}

class RightsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MAVLIN_SKIP_IF_MISSING(
            testbed::WhyProgramTestCannotRun({"setpriv", "setcap", "getcap", "patchelf", "capinfos", "ethtool"}));
        ASSERT_FALSE(mDir.Path().empty());
        // The user may enter the folder and read the copies; the capture goes into a folder
        // the user may write.
        mExe = mDir.File("mavlin");
        mOut = mDir.File("out");
        const std::string lib = DeviceLibrary();
        const std::string libCopy = mDir.File(lib.substr(lib.rfind('/') + 1));
        ASSERT_EQ(testsupport::RunShell("chmod 755 " + Quoted(mDir.Path()) + " && cp " +
                                        Quoted(testsupport::MavlinExe()) + " " + Quoted(mExe) + " && cp " +
                                        Quoted(lib) + " " + Quoted(libCopy) + " && chmod 755 " + Quoted(mExe) +
                                        " && chmod 644 " + Quoted(libCopy) + " && patchelf --set-rpath " +
                                        Quoted(mDir.Path()) + " " + Quoted(mExe) + " && mkdir -m 1777 " + Quoted(mOut)),
                  0);
        ASSERT_TRUE(mBed.Create()) << mBed.Error();
        mSrcMac = mBed.MacAddress(mBed.EndA());
        mDstMac = mBed.MacAddress(mBed.EndB());
        ASSERT_EQ(mSrcMac.size(), 6u);
        ASSERT_EQ(mDstMac.size(), 6u);
    }

    // The program's copy run as nobody, in no group, with no capability but those of the file.
    std::vector<std::string> AsNobody(std::vector<std::string> args) const
    {
        std::vector<std::string> all = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", mExe};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }

    std::vector<std::vector<uint8_t>> Frames() const
    {
        std::vector<std::vector<uint8_t>> frames;
        for (uint32_t n = 0; n < cFrames; ++n) {
            frames.push_back(testbed::NumberedFrame(n, mDstMac, mSrcMac, 60 + (n * 37) % 1455));
        }
        return frames;
    }

    testsupport::TempDir mDir{"mavlin_rights"};
    testbed::NetnsTestbed mBed;
    std::string mExe;
    std::string mOut;
    std::string mSrcMac;
    std::string mDstMac;
};

TEST_F(RightsTest, AnOrdinaryUserWithTheCapabilitiesCapturesAndReplays)
{
    // The raw frames need CAP_NET_RAW alone. CAP_NET_ADMIN lets the capture switch receive
    // merging (GRO) off while it captures and give it back afterwards; without it merging stays
    // on and the capture says what that costs.
    struct Case {
        const char* caps;
        bool switchesMergingOff;
    };
    for (const Case& c : {Case{"cap_net_raw,cap_net_admin+ep", true}, Case{"cap_net_raw+ep", false}}) {
        SCOPED_TRACE(c.caps);
        ASSERT_EQ(testsupport::RunShell(std::string("setcap ") + c.caps + " " + Quoted(mExe)), 0);
        const std::string base = mOut + (c.switchesMergingOff ? "/with_admin" : "/raw_only");
        ASSERT_EQ(mBed.Exec("ethtool -K " + mBed.EndB() + " gro on"), 0);
        const auto merging = [&] {
            std::string features;
            mBed.Exec("ethtool -k " + mBed.EndB(), &features);
            return features.find("generic-receive-offload: on") != std::string::npos;
        };

        Program pcap;
        ASSERT_TRUE(pcap.Start(mBed, AsNobody({"pcap", base, "-n", mBed.EndB()}), mDir.File("pcap.log")));
        ASSERT_TRUE(pcap.WaitForLog("Write received frames to PCAPNG file, press any key to stop...", 15s))
            << pcap.Log();
        EXPECT_EQ(merging(), !c.switchesMergingOff);
        const std::vector<std::vector<uint8_t>> frames = Frames();
        ASSERT_EQ(testbed::SendFrames(mBed, mBed.EndA(), frames), frames.size());
        EXPECT_TRUE(pcap.WaitForLog(std::to_string(cFrames) + " frames successfully written, 0 frames dropped", 15s))
            << pcap.Log();
        EXPECT_EQ(pcap.Stop(SIGINT, 30s), 0) << pcap.Log();
        EXPECT_TRUE(merging());
        EXPECT_EQ(pcap.Log().find("could not be switched off") == std::string::npos, c.switchesMergingOff)
            << pcap.Log();
        // The file belongs to the user who captured, and holds every frame.
        std::string owner;
        ASSERT_EQ(testsupport::RunShell("stat -c %U " + Quoted(base + ".pcapng"), &owner), 0);
        EXPECT_EQ(owner, "nobody\n");
        EXPECT_EQ(PacketCount(base + ".pcapng"), std::to_string(cFrames) + "\n");

        // The same user replays the capture; the far end must receive every frame, in order.
        farend::FarEnd far;
        ASSERT_TRUE(far.Open(mBed, 8 << 20));
        Program play;
        ASSERT_TRUE(play.Start(mBed, AsNobody({"playpcap", base, "-n", mBed.EndA()}), mDir.File("play.log")));
        EXPECT_EQ(play.WaitForExit(30s), 0) << play.Log();
        EXPECT_NE(play.Log().find(std::to_string(cFrames) + " frames successfully sent, 0 errors occured"),
                  std::string::npos)
            << play.Log();
        std::vector<uint32_t> numbers;
        for (const farend::Arrival& a : far.Drain()) {
            if (a.frame.size() >= 18 && std::string(a.frame.begin() + 6, a.frame.begin() + 12) == mSrcMac) {
                numbers.push_back(testbed::FrameNumber(a.frame));
            }
        }
        std::vector<uint32_t> expected(cFrames);
        for (uint32_t n = 0; n < cFrames; ++n) {
            expected[n] = n;
        }
        EXPECT_EQ(numbers, expected);
    }
}

TEST_F(RightsTest, WithoutTheCapabilityTheSameCopyIsRefusedWithTheHint)
{
    // No file capabilities: the copy as it was before setcap.
    ASSERT_EQ(testsupport::RunShell("setcap -r " + Quoted(mExe) + " 2>/dev/null; getcap " + Quoted(mExe) +
                                    " | grep -q cap_net && exit 1 || exit 0"),
              0);
    for (const char* command : {"pcap", "playpcap"}) {
        SCOPED_TRACE(command);
        Program program;
        ASSERT_TRUE(program.Start(mBed, AsNobody({command, mOut + "/cap", "-n", mBed.EndA()}), mDir.File("run.log")));
        EXPECT_EQ(program.WaitForExit(15s), ExitCodeOf(QXSTATUS_NOT_ALLOWED)) << program.Log();
        const std::string log = program.Log();
        EXPECT_NE(log.find("Open device failed, st=0xe0000032(QXSTATUS_NOT_ALLOWED)."), std::string::npos) << log;
        EXPECT_NE(log.find("needs the capability CAP_NET_RAW"), std::string::npos) << log;
        EXPECT_NE(log.find("setcap cap_net_raw,cap_net_admin+ep " + mExe), std::string::npos) << log;
    }
}

} // namespace
