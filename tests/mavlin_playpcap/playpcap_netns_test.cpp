// playpcap end to end: the program replays pcap-ng files written by other tools (a hex dump
// turned into a capture, converted, retimed to nanoseconds, rewritten by a packet capture tool)
// through our device library on one end of a veth pair inside a private network namespace.
// The far end receives with a raw socket: exactly the file's Ethernet frames, in order, with
// the recorded gaps.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mavlin_playpcap/FarEnd.h"
#include "support/ShellTools.h"
#include "support/netns/NetnsTestbed.h"
#include "support/SkipUnless.h"

namespace {

using Bytes = std::vector<uint8_t>;

using testsupport::HaveTool;
using testsupport::RunShell;

// The recording: frames of assorted sizes and the gaps between them (ms from the first).
struct Recorded {
    Bytes frame;
    int64_t atUs;
};

std::vector<Recorded> Recording()
{
    const size_t sizes[] = {60, 98, 1514, 60, 333, 1000, 60, 512};
    const int64_t atMs[] = {0, 40, 60, 260, 460, 470, 770, 820};
    std::vector<Recorded> r;
    for (size_t i = 0; i < std::size(sizes); ++i) {
        Bytes f = {0x02, 0x10, 0x20, 0x30, 0x40, 0x50, 0x02, 0x60, 0x70, 0x80, 0x90, 0xA0, 0x88, 0xB5};
        for (size_t k = f.size(); k < sizes[i]; ++k) {
            f.push_back(uint8_t(i * 31 + k));
        }
        r.push_back({f, atMs[i] * 1000 + int64_t(i) * 7}); // odd microseconds too
    }
    return r;
}

// The recording as a hex dump with epoch timestamps, as the dump-to-capture tool reads it.
std::string HexDump(const std::vector<Recorded>& rec)
{
    std::string text;
    char line[128];
    for (const Recorded& r : rec) {
        const int64_t us = 1'700'000'000'000'000 + r.atUs;
        std::snprintf(line, sizeof(line), "%lld.%06lld\n", static_cast<long long>(us / 1'000'000),
                      static_cast<long long>(us % 1'000'000));
        text += line;
        for (size_t off = 0; off < r.frame.size(); off += 16) {
            std::snprintf(line, sizeof(line), "%06zx ", off);
            text += line;
            for (size_t k = off; k < off + 16 && k < r.frame.size(); ++k) {
                std::snprintf(line, sizeof(line), " %02x", r.frame[k]);
                text += line;
            }
            text += "\n";
        }
        text += "\n";
    }
    return text;
}

using farend::Arrival;
using farend::FarEnd;

struct Variant {
    const char* name;
    // Shell commands that turn rec.pcap (microseconds, from the hex dump) into the file(s) to
    // replay, run in the test's folder.
    std::string make;
    std::string argument; // playpcap's file argument, relative to the folder
    std::string options;
    bool replaceSource;
};

class PlayPcapNetnsTest : public ::testing::TestWithParam<Variant> { };

TEST_P(PlayPcapNetnsTest, FarEndReceivesTheFramesWithTheRecordedGaps)
{
    const Variant& v = GetParam();
    const std::string mavlin = testsupport::MavlinExe();
    MAVLIN_SKIP_UNLESS(!mavlin.empty(), "the program is not part of this build");
    MAVLIN_SKIP_UNLESS(testbed::NetnsTestbed::CanCreate(), "needs root for a network namespace");
    for (const char* tool : {"text2pcap", "tshark", "editcap", "tcpdump"}) {
        MAVLIN_SKIP_UNLESS(HaveTool(tool), std::string(tool) + " is not installed");
    }

    const testsupport::TempDir tempDir("mavlin_playpcap_e2e");
    ASSERT_FALSE(tempDir.Path().empty());
    const std::string& dir = tempDir.Path();

    const std::vector<Recorded> rec = Recording();
    {
        std::ofstream(dir + "/rec.txt") << HexDump(rec);
    }
    std::string out;
    ASSERT_EQ(
        RunShell("cd " + dir + " && text2pcap -q -F pcap -t '%s.%f' rec.txt rec.pcap 2>&1 && (" + v.make + ") 2>&1",
                 &out),
        0)
        << out;

    testbed::NetnsTestbed bed;
    ASSERT_TRUE(bed.Create()) << bed.Error();
    // The pair's own IPv6 chatter would mix with the replay.
    bed.Exec("sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf." + bed.EndA() +
             ".disable_ipv6=1 net.ipv6.conf." + bed.EndB() + ".disable_ipv6=1");
    const std::string mac = bed.MacAddress(bed.EndA());
    ASSERT_EQ(mac.size(), 6u);
    FarEnd farEnd;
    ASSERT_TRUE(farEnd.Open(bed, 8 << 20));
    farEnd.Drain();

    std::string programOutput;
    const int rc = bed.Exec("timeout 60 " + mavlin + " playpcap " + dir + "/" + v.argument + " -n " + bed.EndA() + " " +
                                v.options + " </dev/null 2>&1",
                            &programOutput);
    ASSERT_EQ(rc, 0) << programOutput;
    EXPECT_NE(programOutput.find("Successfully sent frames within PCAPNG file(s)..."), std::string::npos)
        << programOutput;
    EXPECT_NE(programOutput.find(std::to_string(rec.size()) + " frames successfully sent, 0 errors occured"),
              std::string::npos)
        << programOutput;

    const std::vector<Arrival> got = farEnd.Drain();
    ASSERT_EQ(got.size(), rec.size()) << programOutput;
    for (size_t i = 0; i < rec.size(); ++i) {
        Bytes expected = rec[i].frame;
        if (v.replaceSource) {
            std::copy(mac.begin(), mac.end(), expected.begin() + 6);
        }
        EXPECT_EQ(got[i].frame, expected) << "frame " << i;
    }

    // Each gap is kept to about one pass of the reader (10 ms) on an idle machine. The bounds
    // leave room for a loaded one (a frame 90 ms late has been seen at a load of 10 on two
    // cores), while a burst, a wrong time unit or a lost gap of 200 ms or more is outside them.
    constexpr int64_t cGapToleranceNs = 120'000'000;
    constexpr int64_t cTotalToleranceNs = 150'000'000;
    int64_t worst = 0;
    for (size_t i = 1; i < rec.size(); ++i) {
        const int64_t recorded = (rec[i].atUs - rec[i - 1].atUs) * 1000;
        const int64_t measured = got[i].ns - got[i - 1].ns;
        worst = std::max<int64_t>(worst, std::llabs(measured - recorded));
        EXPECT_LE(std::llabs(measured - recorded), cGapToleranceNs)
            << "gap before frame " << i << ": recorded " << recorded << " ns, measured " << measured << " ns";
    }
    const int64_t recordedTotal = (rec.back().atUs - rec.front().atUs) * 1000;
    const int64_t measuredTotal = got.back().ns - got.front().ns;
    EXPECT_LE(std::llabs(measuredTotal - recordedTotal), cTotalToleranceNs)
        << "recorded " << recordedTotal << " ns, measured " << measuredTotal << " ns";
    std::printf("largest gap deviation %.2f ms, total %.2f ms (recorded %.2f ms)\n", double(worst) / 1e6,
                double(measuredTotal) / 1e6, double(recordedTotal) / 1e6);
}

INSTANTIATE_TEST_SUITE_P(
    Files, PlayPcapNetnsTest,
    ::testing::Values(
        Variant{"dump_converted", "tshark -F pcapng -r rec.pcap -w v.pcapng", "v.pcapng", "", false},
        Variant{"dump_pcapng_direct", "text2pcap -q -t '%s.%f' rec.txt v.pcapng", "v.pcapng", "", false},
        Variant{"nanoseconds", "editcap -F nsecpcap rec.pcap ns.pcap && tshark -F pcapng -r ns.pcap -w v.pcapng", "v",
                "", false},
        Variant{"tcpdump_rewritten", "tcpdump -r rec.pcap -w t.pcap && tshark -F pcapng -r t.pcap -w v.pcapng",
                "v.pcapng", "", false},
        Variant{"file_set_from_index_2",
                "tshark -F pcapng -r rec.pcap -w v.pcapng && editcap -r v.pcapng set_00002.pcapng 1-3 && "
                "editcap -r v.pcapng set_00003.pcapng 4-8 && editcap -r v.pcapng set_00001.pcapng 8",
                "set", "-i 2", false},
        Variant{"replace_source_address", "tshark -F pcapng -r rec.pcap -w v.pcapng", "v.pcapng", "-flsm", true}),
    [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

} // namespace
