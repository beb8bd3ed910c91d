// ts2av end to end: the program sends a real transport stream through our device library on one
// end of a veth pair inside a private network namespace; the other end is captured and the
// capture checked with an independent dissector (tshark) field by field, and packet by packet
// against the file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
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

std::vector<std::string> Split(const std::string& s, char sep)
{
    std::vector<std::string> parts;
    std::string cur;
    std::istringstream in(s);
    while (std::getline(in, cur, sep)) {
        parts.push_back(cur);
    }
    if (!s.empty() && s.back() == sep) {
        parts.push_back("");
    }
    return parts;
}

uint64_t Num(const std::string& s)
{
    return std::stoull(s, nullptr, 0);
}

struct Variant {
    const char* name;
    const char* codec;
    std::string options; // extra ts2av options
    uint16_t vlanTci; // 0: untagged
    uint16_t uniqueId;
    std::string destination; // as tshark prints it
};

class Ts2AvNetnsTest : public ::testing::TestWithParam<Variant> { };

TEST_P(Ts2AvNetnsTest, CapturedStreamMatchesTheFileAndItsClock)
{
    const Variant& v = GetParam();
    MAVLIN_SKIP_IF_MISSING(testbed::WhyProgramTestCannotRun({"ffmpeg", "ffprobe", "tcpdump", "tshark"}));
    const std::string mavlin = testsupport::MavlinExe();

    const testsupport::TempDir tempDir("mavlin_e2e");
    ASSERT_FALSE(tempDir.Path().empty());
    const std::string& dir = tempDir.Path();

    const std::string tsFile = dir + "/in.ts";
    ASSERT_TRUE(testsupport::MakeMediaFile(tsFile, v.codec, 2.0));
    const auto filePackets = tstest::ReadPackets(tsFile);
    const auto expected = tstest::ExpectedDelivered(filePackets);
    const auto offsets = tstest::ExpectedDeliverOffsets(filePackets);
    ASSERT_GT(expected.size(), 50u);

    testbed::NetnsTestbed bed;
    ASSERT_TRUE(bed.Create()) << bed.Error();
    const std::string mac = bed.MacAddress(bed.EndA());
    ASSERT_EQ(mac.size(), 6u);

    // Capture the far end of the pair.
    const std::string capture = dir + "/cap.pcap";
    testbed::Tcpdump tcpdump;
    ASSERT_TRUE(tcpdump.Start(bed, bed.EndB(), capture, dir + "/tcpdump.log", "--immediate-mode -j adapter_unsynced"))
        << "tcpdump did not start";
    const auto stopCapture = [&] {
        // Let the last frames through the capture before it is stopped.
        std::this_thread::sleep_for(500ms);
        tcpdump.Stop();
    };

    std::string programOutput;
    const int rc = bed.Exec("timeout 60 " + mavlin + " ts2av " + tsFile + " -n " + bed.EndA() + " " + v.options +
                                " </dev/null 2>&1",
                            &programOutput);
    stopCapture();
    ASSERT_EQ(rc, 0) << programOutput;
    EXPECT_NE(programOutput.find("Start AVTP sink on device " + bed.EndA() + "("), std::string::npos) << programOutput;
    EXPECT_NE(programOutput.find("Successfully sent content of TS file..."), std::string::npos) << programOutput;

    // Field by field, as an independent dissector reads them.
    std::string fields;
    ASSERT_EQ(
        testsupport::RunShell(
            "tshark -r " + capture +
                " -Y ieee1722 -T fields -E separator='|' -e eth.dst -e eth.src -e vlan.id -e vlan.priority"
                " -e ieee1722.subtype -e ieee1722.svfield -e ieee1722.verfield -e iec61883.seqnum -e iec61883.stream_id"
                " -e iec61883.stream_data_len -e iec61883.tag -e iec61883.channel -e iec61883.tcode -e iec61883.sid"
                " -e iec61883.dbs -e iec61883.fn -e iec61883.qpc -e iec61883.sph -e iec61883.dbc -e iec61883.fmt"
                " -e iec61883.fdf_no_syt -e iec61883.spht 2>/dev/null",
            &fields),
        0);
    const auto lines = Split(fields, '\n');
    std::vector<avtpcap::CapturedFrame> frames;
    ASSERT_TRUE(avtpcap::ReadCapture(capture, frames));
    ASSERT_FALSE(frames.empty());
    ASSERT_EQ(lines.size(), frames.size() + 1); // the output ends with a newline

    char macText[18];
    std::snprintf(macText, sizeof(macText), "%02x:%02x:%02x:%02x:%02x:%02x", uint8_t(mac[0]), uint8_t(mac[1]),
                  uint8_t(mac[2]), uint8_t(mac[3]), uint8_t(mac[4]), uint8_t(mac[5]));
    uint64_t streamId = v.uniqueId;
    for (int i = 0; i < 6; ++i) {
        streamId |= uint64_t(uint8_t(mac[i])) << (56 - 8 * i);
    }
    uint8_t dbc = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        SCOPED_TRACE("frame " + std::to_string(k) + ": " + lines[k]);
        const auto f = Split(lines[k], '|');
        ASSERT_EQ(f.size(), 22u);
        EXPECT_EQ(f[0], v.destination);
        EXPECT_EQ(f[1], macText);
        if (v.vlanTci != 0) {
            EXPECT_EQ(Num(f[2]), v.vlanTci & 0x0FFFu);
            EXPECT_EQ(Num(f[3]), v.vlanTci >> 13);
        } else {
            EXPECT_EQ(f[2], "");
        }
        EXPECT_EQ(Num(f[4]), 0x00u); // subtype IEC 61883/IIDC
        EXPECT_EQ(Num(f[5]), 1u); // sv
        EXPECT_EQ(Num(f[6]), 0u); // version
        EXPECT_EQ(Num(f[7]), k % 256); // sequence number
        EXPECT_EQ(Num(f[8]), streamId);
        const size_t n = frames[k].packets.size();
        ASSERT_GE(n, 1u);
        ASSERT_LE(n, 7u);
        EXPECT_EQ(Num(f[9]), 8 + 192 * n); // stream data length
        EXPECT_EQ(Num(f[10]), 1u); // tag: CIP header
        EXPECT_EQ(Num(f[11]), 31u); // channel
        EXPECT_EQ(Num(f[12]), 0xAu); // tcode
        EXPECT_EQ(Num(f[13]), 63u); // SID
        EXPECT_EQ(Num(f[14]), 6u); // DBS
        EXPECT_EQ(Num(f[15]), 3u); // FN: 8 data blocks
        EXPECT_EQ(Num(f[16]), 0u); // QPC
        EXPECT_EQ(Num(f[17]), 1u); // SPH
        EXPECT_EQ(Num(f[18]), dbc); // DBC
        EXPECT_EQ(Num(f[19]), 0x20u); // FMT: MPEG2-TS
        EXPECT_EQ(Num(f[20]), 0u); // FDF
        const auto sph = Split(f[21], ',');
        ASSERT_EQ(sph.size(), n);
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(Num(sph[i]), frames[k].sph[i]);
        }
        dbc = static_cast<uint8_t>(dbc + 8 * n);
    }

    // The TS packets, in order, are the file's from its first PCR packet up to its last (which
    // stays behind); the source packet headers carry the PCR schedule.
    std::vector<tstest::Packet> carried;
    std::vector<uint32_t> sph;
    for (const avtpcap::CapturedFrame& f : frames) {
        carried.insert(carried.end(), f.packets.begin(), f.packets.end());
        sph.insert(sph.end(), f.sph.begin(), f.sph.end());
    }
    ASSERT_EQ(carried.size(), expected.size()) << programOutput;
    ASSERT_EQ(carried.size(), filePackets.size()) << "every packet of the file, its head and tail included";
    for (size_t i = 0; i < carried.size(); ++i) {
        ASSERT_EQ(carried[i], expected[i]) << "packet " << i;
        ASSERT_EQ(static_cast<uint32_t>(sph[i] - sph[0]), static_cast<uint32_t>(offsets[i])) << "packet " << i;
    }

    // An independent decoder gets every frame from what went over the wire: 2 s at 25 frames/s.
    const std::string wire = dir + "/wire.ts";
    ASSERT_TRUE(avtpcap::WriteTs(wire, carried));
    EXPECT_EQ(avtpcap::DecodedVideoFrames(tsFile), 50);
    EXPECT_EQ(avtpcap::DecodedVideoFrames(wire), 50);

    // Pacing: a frame leaves in the first pass after its last packet is due, so its capture
    // time follows the schedule up to the length of a pass (10 ms plus the pass itself). The
    // bound allows for a busy machine; sending ahead of the clock or all at once is far off it.
    constexpr int64_t cTolerance = 100'000'000;
    size_t last = 0;
    int64_t base = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        last += frames[k].packets.size();
        const int64_t due = offsets[last - 1];
        const int64_t seen = frames[k].timeNs - frames[0].timeNs;
        if (k == 0) {
            base = due;
        }
        EXPECT_LE(std::llabs((seen - (due - base))), cTolerance) << "frame " << k;
    }
    EXPECT_GE(frames.back().timeNs - frames.front().timeNs, offsets.back() - base - cTolerance);
}

INSTANTIATE_TEST_SUITE_P(Variants, Ts2AvNetnsTest,
                         ::testing::Values(Variant{"h264_untagged_broadcast", "libx264", "", 0, 0, "ff:ff:ff:ff:ff:ff"},
                                           Variant{"h265_tagged_unicast", "libx265",
                                                   "-vtci 8197 -u 4660 -m 91E0F0000e80", 0x2005, 0x1234,
                                                   "91:e0:f0:00:0e:80"}),
                         [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

} // namespace
