// ts2av end to end on transport streams as users have them rather than as a multiplexer writes
// them: 192-byte packets, junk inside and before the stream, two streams joined (the PCR steps
// back), a PCR that jumps an hour ahead and one that wraps around its 33 bits. The real program
// sends through our device library inside a private network namespace; tcpdump captures the far
// end. Every packet must arrive, in order, paced: neither all at once nor after hours.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "mavlin_ts2av/AvtpCapture.h"
#include "mavlin_tsfilesource/TsStreamBuilder.h"
#include "support/ShellTools.h"
#include "support/netns/NetnsTestbed.h"
#include "support/netns/ProgramInNamespace.h"
#include "support/netns/Tcpdump.h"
#include "support/SkipUnless.h"

using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<uint8_t>;
using tstest::Packet;

constexpr uint64_t cPcrModulus = uint64_t{1} << 33;

Bytes Join(const std::vector<Packet>& packets)
{
    Bytes out;
    for (const Packet& p : packets) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// The PCR packets' indexes.
std::vector<size_t> PcrIndexes(const std::vector<Packet>& packets)
{
    std::vector<size_t> idx;
    for (size_t i = 0; i < packets.size(); ++i) {
        if (tstest::HasPcr(packets[i])) {
            idx.push_back(i);
        }
    }
    return idx;
}

struct InputCase {
    const char* name;
    // From the clip's packets: the file's bytes and the packets expected on the wire, in order.
    std::function<void(const std::vector<Packet>& clip, Bytes& file, std::vector<Packet>& wire)> make;
    double contentSeconds; // playing time of the content
};

void PrintTo(const InputCase& c, std::ostream* os)
{
    *os << c.name;
}

class Ts2AvInputNetnsTest : public ::testing::TestWithParam<InputCase> { };

TEST_P(Ts2AvInputNetnsTest, EveryPacketArrivesInOrderAndPaced)
{
    const InputCase& c = GetParam();
    MAVLIN_SKIP_IF_MISSING(testbed::WhyProgramTestCannotRun({"ffmpeg", "tcpdump"}));
    const testsupport::TempDir tempDir("mavlin_ts2av_input");
    ASSERT_FALSE(tempDir.Path().empty());
    const std::string& dir = tempDir.Path();
    const std::string clipFile = dir + "/clip.ts";
    ASSERT_TRUE(testsupport::MakeMediaFile(clipFile, "libx264", 2.0));
    const auto clip = tstest::ReadPackets(clipFile);
    ASSERT_GE(PcrIndexes(clip).size(), 10u);

    Bytes content;
    std::vector<Packet> expected;
    c.make(clip, content, expected);
    const std::string input = dir + "/input.ts";
    {
        std::ofstream out(input, std::ios::binary);
        out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    }

    testbed::NetnsTestbed bed;
    ASSERT_TRUE(bed.Create()) << bed.Error();
    const std::string capture = dir + "/cap.pcap";
    testbed::Tcpdump tcpdump;
    ASSERT_TRUE(tcpdump.Start(bed, bed.EndB(), capture, dir + "/tcpdump.log", "--immediate-mode -j adapter_unsynced"));

    std::string output;
    const auto started = std::chrono::steady_clock::now();
    const int rc = bed.Exec("timeout 30 " + testsupport::MavlinExe() + " ts2av " + input + " -n " + bed.EndA() +
                                " </dev/null 2>&1",
                            &output);
    const auto took = std::chrono::steady_clock::now() - started;
    std::this_thread::sleep_for(500ms);
    tcpdump.Stop();

    // Done by itself, within a few seconds of the content's playing time (not after an hour's
    // PCR jump, not hanging on a fake PCR).
    ASSERT_EQ(rc, 0) << output;
    EXPECT_NE(output.find("Successfully sent content of TS file..."), std::string::npos) << output;
    EXPECT_LT(took, std::chrono::duration<double>(c.contentSeconds + 8.0)) << output;

    std::vector<avtpcap::CapturedFrame> frames;
    ASSERT_TRUE(avtpcap::ReadCapture(capture, frames));
    ASSERT_FALSE(frames.empty());
    const auto carried = avtpcap::CarriedPackets(frames);
    ASSERT_EQ(carried.size(), expected.size()) << output;
    for (size_t i = 0; i < carried.size(); ++i) {
        ASSERT_EQ(carried[i], expected[i]) << "packet " << i;
    }

    // Paced over the content's playing time, not sent in a burst: the frames span most of it.
    const double span = static_cast<double>(frames.back().timeNs - frames.front().timeNs) / 1e9;
    EXPECT_GT(span, 0.75 * c.contentSeconds) << output;
    EXPECT_LT(span, c.contentSeconds + 2.0) << output;
}

const InputCase cCases[] = {
    {"prefixed_192_byte_packets",
     [](const std::vector<Packet>& clip, Bytes& file, std::vector<Packet>& wire) {
         // The 4-byte prefix is an arrival time stamp whose first byte stays 0x47 for a while.
         for (size_t i = 0; i < clip.size(); ++i) {
             const uint8_t prefix[4] = {0x47, 0x10, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
             file.insert(file.end(), prefix, prefix + 4);
             file.insert(file.end(), clip[i].begin(), clip[i].end());
         }
         wire = clip;
     },
     2.0},
    {"junk_before_and_inside",
     [](const std::vector<Packet>& clip, Bytes& file, std::vector<Packet>& wire) {
         file.assign(50, 0x47);
         const std::vector<Packet> first(clip.begin(), clip.begin() + 100);
         const std::vector<Packet> rest(clip.begin() + 100, clip.end());
         const Bytes a = Join(first);
         const Bytes b = Join(rest);
         file.insert(file.end(), a.begin(), a.end());
         for (int i = 0; i < 17; ++i) {
             file.push_back(static_cast<uint8_t>(i % 3 == 0 ? 0x47 : 0x5A));
         }
         file.insert(file.end(), b.begin(), b.end());
         wire = clip;
     },
     2.0},
    {"two_streams_joined",
     [](const std::vector<Packet>& clip, Bytes& file, std::vector<Packet>& wire) {
         wire = clip;
         wire.insert(wire.end(), clip.begin(), clip.end());
         file = Join(wire);
     },
     4.0},
    {"pcr_one_hour_ahead",
     [](const std::vector<Packet>& clip, Bytes& file, std::vector<Packet>& wire) {
         wire = clip;
         const auto pcrs = PcrIndexes(wire);
         for (size_t k = pcrs.size() / 2; k < pcrs.size(); ++k) {
             Packet& p = wire[pcrs[k]];
             tstest::SetPcrBase(p, (tstest::PcrBase(p) + 3600 * tstest::cTicksPerSecond) % cPcrModulus);
         }
         file = Join(wire);
     },
     2.0},
    {"pcr_wraps_around",
     [](const std::vector<Packet>& clip, Bytes& file, std::vector<Packet>& wire) {
         wire = clip;
         const auto pcrs = PcrIndexes(wire);
         // The middle PCR lands 1000 ticks before the wrap.
         const uint64_t middle = tstest::PcrBase(wire[pcrs[pcrs.size() / 2]]);
         for (const size_t i : pcrs) {
             tstest::SetPcrBase(wire[i], (tstest::PcrBase(wire[i]) + cPcrModulus - 1000 - middle) % cPcrModulus);
         }
         file = Join(wire);
     },
     2.0},
};

INSTANTIATE_TEST_SUITE_P(Inputs, Ts2AvInputNetnsTest, ::testing::ValuesIn(cCases),
                         [](const ::testing::TestParamInfo<InputCase>& info) { return std::string(info.param.name); });

} // namespace
