// playpcap keeps every recorded gap, not only their sum: files of dense and sparse traffic are
// replayed through our device library on one end of a veth pair inside a private network
// namespace, and the far end's kernel receive times are compared with the recording, gap by
// gap and frame by frame. The bounds are loose for a busy two-core machine yet far tighter than
// frames handed over in 10-ms passes, which leave up to a pass late and in bursts.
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
#include <fstream>
#include <string>
#include <vector>

#include "mavlin_playpcap/FarEnd.h"
#include "support/ShellTools.h"
#include "support/netns/NetnsTestbed.h"

namespace {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool cInstrumentedBuild = true;
#else
constexpr bool cInstrumentedBuild = false;
#endif

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void Put32(Bytes& b, uint32_t v)
{
    Put16(b, uint16_t(v));
    Put16(b, uint16_t(v >> 16));
}

// A pcap-ng file of one Ethernet interface with nanosecond time stamps.
class PcapNgFile {
public:
    PcapNgFile()
    {
        Block(0x0A0D0D0A, {0x4D, 0x3C, 0x2B, 0x1A, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
        // Link type 1, snap length 0, if_tsresol 9, end of options.
        Block(1, {1, 0, 0, 0, 0, 0, 0, 0, 9, 0, 1, 0, 9, 0, 0, 0, 0, 0, 0, 0});
    }
    void Packet(uint64_t ns, const Bytes& frame)
    {
        Bytes body;
        Put32(body, 0);
        Put32(body, uint32_t(ns >> 32));
        Put32(body, uint32_t(ns));
        Put32(body, uint32_t(frame.size()));
        Put32(body, uint32_t(frame.size()));
        body.insert(body.end(), frame.begin(), frame.end());
        while (body.size() % 4 != 0) {
            body.push_back(0);
        }
        Block(6, body);
    }
    bool Write(const std::string& path) const
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(mBytes.data()), std::streamsize(mBytes.size()));
        return bool(out);
    }

private:
    void Block(uint32_t type, const Bytes& body)
    {
        const uint32_t length = uint32_t(body.size() + 12);
        Put32(mBytes, type);
        Put32(mBytes, length);
        mBytes.insert(mBytes.end(), body.begin(), body.end());
        Put32(mBytes, length);
    }
    Bytes mBytes;
};

// Frame n: a locally administered unicast to a test address, its number in the payload.
Bytes NumberedFrame(uint32_t n, size_t size)
{
    Bytes f = {0x02, 0x10, 0x20, 0x30, 0x40, 0x50, 0x02, 0x60, 0x70, 0x80, 0x90, 0xA0, 0x88, 0xB5};
    for (int shift = 24; shift >= 0; shift -= 8) {
        f.push_back(uint8_t(n >> shift));
    }
    while (f.size() < size) {
        f.push_back(uint8_t(f.size() + n));
    }
    return f;
}

uint32_t NumberOf(const Bytes& f)
{
    return f.size() < 18 ? UINT32_MAX : (uint32_t(f[14]) << 24) | (uint32_t(f[15]) << 16) | (f[16] << 8) | f[17];
}

// (frame number, receive time in ns) of the test frames the far end has received so far.
std::vector<std::pair<uint32_t, int64_t>> DrainTestFrames(farend::FarEnd& farEnd)
{
    std::vector<std::pair<uint32_t, int64_t>> frames;
    for (const farend::Arrival& a : farEnd.Drain()) {
        const Bytes& f = a.frame;
        if (f.size() >= 18 && f[12] == 0x88 && f[13] == 0xB5) {
            frames.emplace_back(NumberOf(f), a.ns);
        }
    }
    return frames;
}

int64_t Percentile(std::vector<int64_t> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p / 100.0 * double(v.size())))];
}

struct GapCase {
    const char* name;
    std::vector<int64_t> gapsNs; // repeated
    uint32_t frames;
};

TEST(PlayPcapGapsNetnsTest, EveryRecordedGapIsKeptNotOnlyTheirSum)
{
    const std::string mavlin = testsupport::MavlinExe();
    if (mavlin.empty()) {
        GTEST_SKIP() << "the program is not part of this build";
    }
    if (!testbed::NetnsTestbed::CanCreate()) {
        GTEST_SKIP() << "needs root for a network namespace";
    }
    const GapCase cases[] = {
        {"10us", {10'000}, 1000},
        {"250us", {250'000}, 400},
        {"1ms", {1'000'000}, 200},
        // Bursts, pauses and everything between, as a capture of real traffic has them.
        {"mixed", {12'000, 30'000, 250'000, 8'000, 1'200'000, 90'000, 4'000'000, 15'000, 600'000, 45'000}, 600},
    };
    const testsupport::TempDir tempDir("mavlin_playpcap_gaps");
    ASSERT_FALSE(tempDir.Path().empty());
    testbed::NetnsTestbed bed;
    ASSERT_TRUE(bed.Create()) << bed.Error();
    bed.Exec("sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf." + bed.EndA() +
             ".disable_ipv6=1 net.ipv6.conf." + bed.EndB() + ".disable_ipv6=1");

    for (const GapCase& c : cases) {
        SCOPED_TRACE(c.name);
        PcapNgFile file;
        std::vector<int64_t> recorded;
        int64_t at = 1'700'000'000'000'000'000;
        for (uint32_t i = 0; i < c.frames; ++i) {
            recorded.push_back(at);
            file.Packet(uint64_t(at), NumberedFrame(i, 60 + (i * 37) % 400));
            at += c.gapsNs[i % c.gapsNs.size()];
        }
        const std::string path = tempDir.Path() + "/" + c.name + ".pcapng";
        ASSERT_TRUE(file.Write(path));

        farend::FarEnd farEnd;
        ASSERT_TRUE(farEnd.Open(bed, 64 << 20));
        (void)farEnd.Drain();
        std::string output;
        const int rc =
            bed.Exec("timeout 60 " + mavlin + " playpcap " + path + " -n " + bed.EndA() + " </dev/null 2>&1", &output);
        ASSERT_EQ(rc, 0) << output;
        const auto got = DrainTestFrames(farEnd);
        ASSERT_EQ(got.size(), c.frames) << output;

        std::vector<int64_t> gapErrors;
        std::vector<int64_t> offsets; // receive time minus recorded time, per frame
        for (uint32_t i = 0; i < c.frames; ++i) {
            ASSERT_EQ(got[i].first, i);
            offsets.push_back((got[i].second - got[0].second) - (recorded[i] - recorded[0]));
            if (i > 0) {
                const int64_t gap = got[i].second - got[i - 1].second;
                gapErrors.push_back(std::llabs(gap - (recorded[i] - recorded[i - 1])));
            }
        }
        // Each frame against the schedule: how far it is off the typical offset.
        const int64_t median = Percentile(offsets, 50);
        std::vector<int64_t> scheduleErrors;
        for (int64_t o : offsets) {
            scheduleErrors.push_back(std::llabs(o - median));
        }
        const int64_t gapP90 = Percentile(gapErrors, 90);
        const int64_t scheduleP90 = Percentile(scheduleErrors, 90);
        std::printf("%s: gap error p50 %.1f us p90 %.1f us p99 %.1f us; schedule error p90 %.1f us\n", c.name,
                    double(Percentile(gapErrors, 50)) / 1e3, double(gapP90) / 1e3,
                    double(Percentile(gapErrors, 99)) / 1e3, double(scheduleP90) / 1e3);
        EXPECT_LT(gapP90, 1'000'000);
        // A sanitizer-instrumented program cannot read and send 100k frames/s; there the dense
        // case keeps its gaps but falls behind its schedule, which says nothing of the pacing.
        const bool beyondInstrumentedSpeed =
            cInstrumentedBuild && (recorded.back() - recorded.front()) / int64_t(c.frames - 1) < 100'000;
        if (!beyondInstrumentedSpeed) {
            EXPECT_LT(scheduleP90, 1'000'000);
        }
    }
}

} // namespace
