// av2rtp end to end, inside a private network namespace with a veth pair: the program receives
// through our device library on one end and forwards to a UDP socket on the namespace's loopback.
// Frames written by the test onto the other end exercise the frame checks on a real wire; a
// stream sent by `mavlin ts2av` must come out byte for byte and decode.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mavlin_avtpsource/AvtpFrameBuilder.h"
#include "mavlin_tsfilesource/TsStreamBuilder.h"
#include "support/ShellTools.h"
#include "support/netns/NetnsTestbed.h"
#include "support/netns/ProgramInNamespace.h"
#include "support/netns/RawFrameSender.h"
#include "support/SkipUnless.h"

using namespace std::chrono_literals;
using namespace avtptest;

namespace {

// Collects the datagrams arriving at a UDP socket on the namespace's loopback.
class UdpCollector {
public:
    ~UdpCollector()
    {
        Stop();
        if (mFd >= 0) {
            close(mFd);
        }
    }
    // Call inside the namespace.
    bool Open()
    {
        mFd = socket(AF_INET, SOCK_DGRAM, 0);
        int size = 8 << 20;
        setsockopt(mFd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (mFd < 0 || bind(mFd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
            getsockname(mFd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            return false;
        }
        mPort = ntohs(a.sin_port);
        mThread = std::thread([this] {
            Bytes buf(2048);
            while (!mStop.load()) {
                pollfd p{mFd, POLLIN, 0};
                if (poll(&p, 1, 20) <= 0) {
                    continue;
                }
                const ssize_t n = recv(mFd, buf.data(), buf.size(), 0);
                if (n >= 0) {
                    std::lock_guard<std::mutex> lock(mMutex);
                    mDatagrams.emplace_back(buf.begin(), buf.begin() + n);
                }
            }
        });
        return true;
    }
    void Stop()
    {
        mStop = true;
        if (mThread.joinable()) {
            mThread.join();
        }
    }
    std::vector<Bytes> Datagrams()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mDatagrams;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mDatagrams.size();
    }
    // Waits until no datagram has come for quiet, at most limit in all.
    void WaitQuiet(std::chrono::milliseconds quiet, std::chrono::seconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        size_t last = Count();
        auto lastChange = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(20ms);
            const size_t n = Count();
            if (n != last) {
                last = n;
                lastChange = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - lastChange >= quiet) {
                return;
            }
        }
    }
    uint16_t Port() const { return mPort; }

private:
    int mFd = -1;
    uint16_t mPort = 0;
    std::thread mThread;
    std::atomic<bool> mStop{false};
    std::mutex mMutex;
    std::vector<Bytes> mDatagrams;
};

// `mavlin av2rtp` running in the namespace, forwarding to port of the namespace's loopback,
// until Stop().
class Av2RtpProcess {
public:
    // Starts it on ifName with the extra options and waits until it receives; false when it does
    // not. Its log is <dir>/av2rtp.log.
    bool Start(const testbed::NetnsTestbed& bed, const std::string& dir, uint16_t port, const std::string& ifName,
               const std::vector<std::string>& options = {})
    {
        std::vector<std::string> args = {testsupport::MavlinExe(), "av2rtp", "127.0.0.1", "-p",
                                         std::to_string(port),     "-n",     ifName};
        args.insert(args.end(), options.begin(), options.end());
        return mProgram.Start(bed, args, dir + "/av2rtp.log") &&
               mProgram.WaitForLog("Receive AVTP compliant stream, press any key to stop...", 10s);
    }
    // Stops the program as a key press would and returns its exit code, or one of
    // ProgramInNamespace's codes for a program that was signalled or did not end.
    int Stop() { return mProgram.Stop(SIGTERM, 30s); }
    std::string Log() const { return mProgram.Log(); }

    // The last statistics line.
    std::string LastStatistics() const
    {
        const std::string log = Log();
        const size_t at = log.rfind("AVTP packets received: ");
        return at == std::string::npos ? "" : log.substr(at, log.find('\n', at) - at);
    }

private:
    testbed::ProgramInNamespace mProgram;
};

// Splits datagrams into RTP sequence numbers and TS packets, checking the fixed header.
void ParseDatagrams(const std::vector<Bytes>& datagrams, std::vector<uint16_t>& seqs,
                    std::vector<tstest::Packet>& packets)
{
    for (const Bytes& d : datagrams) {
        ASSERT_GE(d.size(), 12u + 188u);
        ASSERT_EQ((d.size() - 12) % 188, 0u);
        ASSERT_EQ(d[0], 0x80);
        ASSERT_EQ(d[1], 0x21);
        ASSERT_EQ(Bytes(d.begin() + 4, d.begin() + 12), Bytes(8, 0));
        seqs.push_back(static_cast<uint16_t>((d[2] << 8) | d[3]));
        for (size_t off = 12; off < d.size(); off += 188) {
            tstest::Packet p;
            std::copy(d.begin() + static_cast<long>(off), d.begin() + static_cast<long>(off + 188), p.begin());
            packets.push_back(p);
        }
    }
}

class Av2RtpNetnsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MAVLIN_SKIP_IF_MISSING(testbed::WhyProgramTestCannotRun());
        ASSERT_FALSE(mDir.Path().empty());
        ASSERT_TRUE(mBed.Create()) << mBed.Error();
        ASSERT_EQ(mBed.Exec("ip link set lo up"), 0);
        const std::string mac = mBed.MacAddress(mBed.EndB());
        ASSERT_EQ(mac.size(), 6u);
        for (size_t i = 0; i < mDeviceMac.size(); ++i) {
            mDeviceMac[i] = static_cast<uint8_t>(mac[i]);
        }
    }

    testsupport::TempDir mDir{"mavlin_av2rtp"};
    testbed::NetnsTestbed mBed;
    Mac mDeviceMac{};
};

// Frames written onto one end of the pair; the program receives them on the other.
TEST_F(Av2RtpNetnsTest, FrameChecksOnTheWire)
{
    const Mac other = {0x02, 0x11, 0x22, 0x33, 0x44, 0x66};
    struct Frame {
        uint32_t firstBlock;
        uint32_t blocks;
        uint8_t seq;
        void (*change)(FrameFields&, const Mac& other);
    };
    const auto none = [](FrameFields&, const Mac&) {};
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::vector<Frame> frames;
        std::vector<uint32_t> expected; // source packets forwarded
        uint32_t received; // frames that passed the Ethernet and AVTP checks
    };
    // A lead frame (packets 0-5 and half of 6), the frame of the case, and a frame with the
    // other half of packet 6, which is forwarded only if the case frame did not reset.
    const Case cases[] = {
        {"wrong EtherType",
         {},
         {{0, 52, 0, none}, {52, 8, 1, [](FrameFields& f, const Mac&) { f.etherType = 0x88B5; }}, {52, 8, 1, none}},
         {0, 1, 2, 3, 4, 5, 6},
         2},
        {"multicast destination",
         {},
         {{0, 52, 0, none},
          {52, 8, 1, [](FrameFields& f, const Mac&) { f.dst = {0x91, 0xE0, 0xF0, 0, 0x0E, 0x80}; }},
          {52, 8, 1, none}},
         {0, 1, 2, 3, 4, 5, 6},
         2},
        {"broadcast destination, tagged",
         {},
         {{0, 52, 0, [](FrameFields& f, const Mac&) { f.dst = cBroadcastMac, f.tagged = true; }}, {52, 8, 1, none}},
         {0, 1, 2, 3, 4, 5, 6},
         2},
        {"other source with -m",
         {"-m", "021122334455"},
         {{0, 52, 0, none}, {52, 8, 1, [](FrameFields& f, const Mac& o) { f.src = o; }}, {52, 8, 1, none}},
         {0, 1, 2, 3, 4, 5, 6},
         2},
        {"unique ID 9 without -u",
         {},
         {{0, 8, 0, [](FrameFields& f, const Mac&) { f.uniqueId = 9, f.sv = false; }}},
         {0},
         1},
        {"unique ID filter -u 9",
         {"-u", "9"},
         {{0, 52, 0, [](FrameFields& f, const Mac&) { f.uniqueId = 9; }},
          {52, 8, 1, none},
          {52, 8, 1, [](FrameFields& f, const Mac&) { f.uniqueId = 9; }}},
         {0, 1, 2, 3, 4, 5, 6},
         2},
        {"sv 0 with -u 0",
         {"-u", "0"},
         {{0, 52, 0, none}, {52, 8, 1, [](FrameFields& f, const Mac&) { f.sv = false; }}, {52, 8, 1, none}},
         {0, 1, 2, 3, 4, 5, 6},
         2},
        {"bad stream data length",
         {},
         {{0, 52, 0, none}, {52, 8, 1, [](FrameFields& f, const Mac&) { f.sdlDelta = 24; }}, {52, 16, 2, none}},
         {0, 1, 2, 3, 4, 5, 7},
         2},
        {"FN 2",
         {},
         {{0, 52, 0, none}, {52, 8, 1, [](FrameFields& f, const Mac&) { f.fn = 2; }}, {52, 16, 2, none}},
         {0, 1, 2, 3, 4, 5, 7},
         3},
        {"lost frame inside a packet",
         {},
         {{0, 50, 0, none}, {100, 50, 2, none}, {150, 50, 3, none}},
         {0, 1, 2, 3, 4, 5, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24},
         3},
        {"first frame with DBC 4",
         {},
         {{4, 56, 0, none}, {60, 56, 1, none}},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13},
         2},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UdpCollector collector;
        bool opened = false;
        ASSERT_TRUE(mBed.Run([&] { opened = collector.Open(); }));
        ASSERT_TRUE(opened);
        Av2RtpProcess program;
        ASSERT_TRUE(program.Start(mBed, mDir.Path(), collector.Port(), mBed.EndB(), c.options)) << program.Log();

        std::vector<Bytes> frames;
        for (const Frame& f : c.frames) {
            FrameFields fields;
            fields.dst = mDeviceMac;
            fields.seq = f.seq;
            f.change(fields, other);
            frames.push_back(StreamFrame(fields, f.firstBlock, f.blocks));
        }
        ASSERT_EQ(testbed::SendFrames(mBed, mBed.EndA(), frames, {.burst = 1, .pause = 5ms}), frames.size());
        collector.WaitQuiet(300ms, 5s);
        // Let one more statistics line be printed before the stop.
        std::this_thread::sleep_for(1200ms);
        EXPECT_EQ(program.Stop(), 0) << program.Log();
        collector.Stop();

        std::vector<uint16_t> seqs;
        std::vector<tstest::Packet> packets;
        ParseDatagrams(collector.Datagrams(), seqs, packets);
        ASSERT_EQ(packets.size(), c.expected.size());
        for (size_t i = 0; i < packets.size(); ++i) {
            EXPECT_EQ(packets[i], PacketOfSourcePacket(c.expected[i])) << "packet " << i;
        }
        EXPECT_EQ(program.LastStatistics(), "AVTP packets received: " + std::to_string(c.received) +
                                                ", TS packets sent: " + std::to_string(c.expected.size()) +
                                                ", UDP packets sent: " + std::to_string(seqs.size()))
            << program.Log();
        EXPECT_NE(program.Log().find("Stop RTP sink..."), std::string::npos);
    }
}

// ts2av on one end, av2rtp on the other: what arrives over UDP is what was sent.
TEST_F(Av2RtpNetnsTest, ChainFromTs2AvToRtpCarriesTheStreamUnchanged)
{
    for (const char* tool : {"ffmpeg", "ffprobe"}) {
        MAVLIN_SKIP_UNLESS(testsupport::HaveTool(tool), std::string(tool) + " is not installed");
    }
    const std::string tsFile = mDir.Path() + "/x.ts";
    ASSERT_TRUE(testsupport::MakeMediaFile(tsFile, "libx264", 2, 320, 240));
    const auto filePackets = tstest::ReadPackets(tsFile);
    const auto expected = tstest::ExpectedDelivered(filePackets);
    ASSERT_GT(expected.size(), 100u);

    UdpCollector collector;
    bool opened = false;
    ASSERT_TRUE(mBed.Run([&] { opened = collector.Open(); }));
    ASSERT_TRUE(opened);
    Av2RtpProcess program;
    ASSERT_TRUE(program.Start(mBed, mDir.Path(), collector.Port(), mBed.EndB())) << program.Log();

    std::string ts2avOutput;
    const int rc = mBed.Exec("timeout 60 " + testsupport::MavlinExe() + " ts2av " + tsFile + " -n " + mBed.EndA() +
                                 " </dev/null 2>&1",
                             &ts2avOutput);
    ASSERT_EQ(rc, 0) << ts2avOutput;
    collector.WaitQuiet(500ms, 10s);
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(program.Stop(), 0) << program.Log();
    collector.Stop();

    std::vector<uint16_t> seqs;
    std::vector<tstest::Packet> packets;
    const auto datagrams = collector.Datagrams();
    ParseDatagrams(datagrams, seqs, packets);
    ASSERT_FALSE(seqs.empty());
    for (size_t i = 0; i < seqs.size(); ++i) {
        ASSERT_EQ(seqs[i], static_cast<uint16_t>(i)) << "datagram " << i;
    }
    ASSERT_EQ(packets.size(), expected.size());
    for (size_t i = 0; i < packets.size(); ++i) {
        ASSERT_EQ(packets[i], expected[i]) << "packet " << i;
    }
    // The sender flushes a partly filled frame at the end of each pass: one datagram per frame.
    EXPECT_GE(seqs.size(), (expected.size() + 6) / 7);
    EXPECT_EQ(program.LastStatistics(), "AVTP packets received: " + std::to_string(seqs.size()) +
                                            ", TS packets sent: " + std::to_string(expected.size()) +
                                            ", UDP packets sent: " + std::to_string(seqs.size()));

    // The forwarded stream decodes.
    const std::string outFile = mDir.Path() + "/out.ts";
    {
        std::ofstream out(outFile, std::ios::binary);
        for (const auto& p : packets) {
            out.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
        }
    }
    std::string result;
    ASSERT_EQ(testsupport::RunShell("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                    "stream=codec_name,width,height,nb_read_frames"
                                    " -of csv=p=0 '" +
                                        outFile + "' 2>&1",
                                    &result),
              0)
        << result;
    unsigned width = 0, height = 0, count = 0;
    char codec[32] = {};
    ASSERT_EQ(std::sscanf(result.c_str(), "%31[^,],%u,%u,%u", codec, &width, &height, &count), 4) << result;
    EXPECT_STREQ(codec, "h264");
    EXPECT_EQ(width, 320u);
    EXPECT_EQ(height, 240u);
    // 50 pictures in the file; those whose data comes after the last PCR stay behind.
    EXPECT_GE(count, 40u) << result;
}

} // namespace
