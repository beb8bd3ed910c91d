// av2rtp forwarding to a port where nobody listens: Linux refuses every second datagram
// (ECONNREFUSED, from the ICMP answer to the one before). The refused datagrams are counted and
// shown with their reason, and "TS packets sent" counts only packets that left.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "mavlin_avtpsource/AvtpFrameBuilder.h"
#include "support/ShellTools.h"
#include "support/netns/NetnsTestbed.h"
#include "support/netns/ProgramInNamespace.h"
#include "support/netns/RawFrameSender.h"
#include "support/SkipUnless.h"

namespace {

using namespace std::chrono_literals;
using Program = testbed::ProgramInNamespace;

struct Progress {
    unsigned long long received = 0, tsSent = 0, udpSent = 0;
    unsigned long long notSent = 0, failed = 0, full = 0, tsDropped = 0;
    bool notSentLine = false;
};

// The counters of the last statistics line, and of the last "UDP packets not sent" line.
Progress LastProgress(const std::string& log)
{
    Progress p;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) {
            end = log.size();
        }
        const std::string line = log.substr(start, end - start);
        std::sscanf(line.c_str(), "AVTP packets received: %llu, TS packets sent: %llu, UDP packets sent: %llu",
                    &p.received, &p.tsSent, &p.udpSent);
        if (std::sscanf(line.c_str(),
                        "UDP packets not sent: %llu (send failed: %llu, socket full: %llu), TS packets dropped: %llu",
                        &p.notSent, &p.failed, &p.full, &p.tsDropped) == 4) {
            p.notSentLine = true;
        }
        start = end + 1;
    }
    return p;
}

TEST(Av2RtpListenerTest, RefusedDatagramsAreCountedAndShown)
{
    MAVLIN_SKIP_IF_MISSING(testbed::WhyProgramTestCannotRun());
    testsupport::TempDir dir("mavlin_stops");
    testbed::NetnsTestbed bed;
    ASSERT_TRUE(bed.Create()) << bed.Error();
    ASSERT_EQ(bed.Exec("ip link set lo up"), 0);
    const std::string macA = bed.MacAddress(bed.EndA());
    ASSERT_EQ(macA.size(), 6u);

    Program av2rtp;
    ASSERT_TRUE(av2rtp.Start(bed, {testsupport::MavlinExe(), "av2rtp", "127.0.0.1", "-p", "5999", "-n", bed.EndB()},
                             dir.File("av2rtp.log")));
    ASSERT_TRUE(av2rtp.WaitForLog("Receive AVTP compliant stream, press any key to stop...", 10s)) << av2rtp.Log();

    // Seven source packets per frame, a whole datagram each.
    constexpr uint32_t cFrames = 200;
    avtptest::FrameFields f;
    f.dst = avtptest::cBroadcastMac;
    for (size_t i = 0; i < f.src.size(); ++i) {
        f.src[i] = static_cast<uint8_t>(macA[i]);
    }
    f.streamMac = f.src;
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t i = 0; i < cFrames; ++i) {
        f.seq = static_cast<uint8_t>(i);
        frames.push_back(avtptest::StreamFrame(f, 56 * i, 56));
    }
    testbed::FramePacing pacing;
    pacing.burst = 1; // each datagram's refusal arrives before the next send
    pacing.pause = 2ms;
    ASSERT_EQ(testbed::SendFrames(bed, bed.EndA(), frames, pacing), frames.size());

    const auto end = std::chrono::steady_clock::now() + 10s;
    Progress p;
    while (std::chrono::steady_clock::now() < end) {
        p = LastProgress(av2rtp.Log());
        if (p.received == cFrames && p.udpSent + p.notSent == cFrames) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(av2rtp.Stop(SIGTERM, 10s), 0) << av2rtp.Log();
    const std::string log = av2rtp.Log();
    p = LastProgress(log);
    EXPECT_EQ(p.received, cFrames) << log;
    EXPECT_TRUE(p.notSentLine) << log;
    EXPECT_GT(p.failed, 0u) << log;
    EXPECT_EQ(p.udpSent + p.notSent, cFrames) << log;
    EXPECT_EQ(p.tsSent, 7 * p.udpSent) << log;
    EXPECT_EQ(p.tsSent + p.tsDropped, 7ull * cFrames) << log;
    EXPECT_NE(log.find("last st=0xe001006f(QXSTATUS_LINUX_ECONNREFUSED: Connection refused)."), std::string::npos)
        << log;
    // The sink's own report reaches standard error, though not once per datagram.
    EXPECT_NE(log.find("ERROR: QXSTATUS RtpUdpSink::SendUdpPacket(): SendData failed, st=0xe001006f"),
              std::string::npos)
        << log;
}

} // namespace
