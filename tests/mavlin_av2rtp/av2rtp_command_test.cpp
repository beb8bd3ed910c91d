// The av2rtp command over the scripted stand-in device, forwarding to UDP sockets on loopback
// (the option and device refusals shared by every command are tested with device selection):
// the failure chain, the filters of the command line, the datagrams, a stop by signal, and a
// receiver that is absent or never reads.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "mavlin/CmdLine.h"
#include "mavlin/Commands.h"
#include "mavlin/StopRequest.h"
#include "mavlin/logging.h"
#include "mavlin_avtpsource/AvtpFrameBuilder.h"
#include "support/ConsLog.h"
#include "support/StopSignal.h"
#include "support/fake_tellura/FakeTellura.h"
#include "support/netns/NetnsTestbed.h"
#include "support/SkipUnless.h"

using namespace std::chrono_literals;
using namespace avtptest;
using fake_tellura::FakeDevice;
using fake_tellura::FakeTellura;

namespace {

using testsupport::ConsLog;

// A UDP socket on 127.0.0.1 that collects what is sent to it.
class UdpReceiver {
public:
    // port 0 picks a free port.
    bool Open(uint16_t port = 0, int receiveBuffer = 0)
    {
        mFd = socket(AF_INET, SOCK_DGRAM, 0);
        if (mFd < 0) {
            return false;
        }
        if (receiveBuffer != 0) {
            setsockopt(mFd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (bind(mFd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
            getsockname(mFd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            return false;
        }
        mPort = ntohs(a.sin_port);
        return true;
    }
    void Close()
    {
        if (mFd >= 0) {
            close(mFd);
            mFd = -1;
        }
    }
    ~UdpReceiver() { Close(); }

    // Everything that is waiting, without blocking.
    std::vector<Bytes> Drain()
    {
        std::vector<Bytes> out;
        Bytes buf(2048);
        for (;;) {
            const ssize_t n = recv(mFd, buf.data(), buf.size(), MSG_DONTWAIT);
            if (n < 0) {
                break;
            }
            out.emplace_back(buf.begin(), buf.begin() + n);
        }
        return out;
    }

    uint16_t Port() const { return mPort; }

private:
    int mFd = -1;
    uint16_t mPort = 0;
};

// Splits datagrams into their RTP sequence numbers and TS packets; checks the fixed header.
void ParseDatagrams(const std::vector<Bytes>& datagrams, std::vector<uint16_t>& seqs,
                    std::vector<tstest::Packet>& packets)
{
    for (const Bytes& d : datagrams) {
        ASSERT_GE(d.size(), 12u);
        ASSERT_EQ((d.size() - 12) % 188, 0u);
        EXPECT_EQ(d[0], 0x80);
        EXPECT_EQ(d[1], 0x21);
        EXPECT_EQ(Bytes(d.begin() + 4, d.begin() + 12), Bytes(8, 0)); // timestamp and SSRC 0
        seqs.push_back(static_cast<uint16_t>((d[2] << 8) | d[3]));
        for (size_t off = 12; off < d.size(); off += 188) {
            tstest::Packet p;
            std::copy(d.begin() + static_cast<long>(off), d.begin() + static_cast<long>(off + 188), p.begin());
            packets.push_back(p);
        }
    }
}

class Av2RtpCommandTest : public ::testing::Test {
protected:
    void SetUp() override { NewCase(); }
    void TearDown() override { EndCase(); }

    // Ends the case before, if any, and begins a fresh one: one device "lab" and the default
    // command line. Table tests call it for each case.
    void NewCase()
    {
        EndCase();
        FakeDevice dev;
        dev.mFriendlyName = "lab";
        FakeTellura::AddDevice(dev);
        gCmdLine = CmdLine();
        gCmdLine.mCommand = "av2rtp";
        gCmdLine.mArgs = {"127.0.0.1"};
        ConsLog().Clear();
        ResetStopRequest();
    }
    void EndCase()
    {
        gCmdLine = CmdLine();
        FakeTellura::Reset();
        ResetStopRequest();
    }

    // Runs the command until every queued frame has been fetched and one more statistics line
    // has been printed, then stops it with SIGTERM.
    static QXSTATUS RunUntilDrained()
    {
        EXPECT_EQ(InstallStopSignalHandlers(), QXSTATUS_SUCCESS);
        std::thread stopper([commandThread = pthread_self()] {
            EXPECT_TRUE(FakeTellura::WaitUntilRxDrained(20s));
            std::this_thread::sleep_for(1300ms);
            testsupport::SendStopSignal(commandThread, SIGTERM);
        });
        const QXSTATUS st = CmdAv2Rtp();
        stopper.join();
        return st;
    }
};

TEST_F(Av2RtpCommandTest, FailuresOfTheStepsEndTheCommandWithTheirStatus)
{
    struct Case {
        const char* name;
        std::function<void()> prepare;
        QXSTATUS expected;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"MAC address unreadable",
         [] {
             FakeTellura::Reset();
             FakeDevice d;
             d.mMacAddressStatus = QXSTATUS_NOT_SUPPORTED;
             FakeTellura::AddDevice(d);
         },
         QXSTATUS_NOT_SUPPORTED,
         {"Create RTP sink, host name='127.0.0.1', port=5000...", "Host name '127.0.0.1' resolved to address 127.0.0.1",
          "Create AVTP source...", "CreateAvtpSource failed, st="}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(NewCase());
        c.prepare();
        EXPECT_EQ(CmdAv2Rtp(), c.expected);
        for (const std::string& m : c.messages) {
            EXPECT_EQ(ConsLog().Count(m), 1u) << m;
        }
        EXPECT_EQ(ConsLog().Count("Start RTP sink..."), 0u);
        EXPECT_EQ(FakeTellura::Calls().mEnableRx, 0u);
        EXPECT_EQ(FakeTellura::OpenHandleCount(), 0u);
    }
}

// Name resolution runs in a private namespace, so that no query leaves the machine.
TEST_F(Av2RtpCommandTest, UnresolvableHostEndsTheCommandAfterTheDeviceWasOpened)
{
    MAVLIN_SKIP_UNLESS(testbed::NetnsTestbed::CanCreate(), "needs root for a network namespace");
    testbed::NetnsTestbed bed;
    ASSERT_TRUE(bed.Create()) << bed.Error();
    gCmdLine.mArgs = {"no-such-host.invalid"};
    QXSTATUS st = QXSTATUS_SUCCESS;
    ASSERT_TRUE(bed.Run([&] { st = CmdAv2Rtp(); }));
    EXPECT_EQ(st, QXSTATUS_NO_ADDRESS);
    EXPECT_EQ(ConsLog().Count("Create RTP sink, host name='no-such-host.invalid', port=5000..."), 1u);
    EXPECT_EQ(ConsLog().Count("CreateRtpUdpSink failed, st="), 1u);
    EXPECT_EQ(FakeTellura::Calls().mOpen, 1u);
    EXPECT_EQ(FakeTellura::OpenHandleCount(), 0u);
}

TEST_F(Av2RtpCommandTest, ForwardsTheStreamAsRtpUntilStopped)
{
    UdpReceiver receiver;
    ASSERT_TRUE(receiver.Open());
    gCmdLine.mPortNumber = receiver.Port();
    gCmdLine.mFriendlyName = "lab";
    // Three frames of 7 source packets, then one with 3.
    for (uint8_t i = 0; i < 4; ++i) {
        FrameFields f;
        f.seq = i;
        FakeTellura::QueueDataFrame(StreamFrame(f, 56u * i, i < 3 ? 56u : 24u));
    }
    EXPECT_EQ(RunUntilDrained(), QXSTATUS_SUCCESS);

    const std::vector<std::string> steps = {
        "Enumerate available devices...",
        "Create RTP sink, host name='127.0.0.1', port=" + std::to_string(receiver.Port()) + "...",
        "Host name '127.0.0.1' resolved to address 127.0.0.1",
        "Create AVTP source...",
        "Start RTP sink...",
        "Start AVTP source on device lab(0)...",
        "Receive AVTP compliant stream, press any key to stop...",
        "AVTP packets received: 4, TS packets sent: 24, UDP packets sent: 4",
        "Stop AVTP source...",
        "Stop RTP sink..."};
    const auto lines = ConsLog().Lines();
    size_t at = 0;
    for (const std::string& step : steps) {
        while (at < lines.size() && lines[at].find(step) == std::string::npos) {
            ++at;
        }
        EXPECT_LT(at, lines.size()) << "missing or out of order: " << step;
    }
    EXPECT_FALSE(FakeTellura::IsRxEnabled());
    EXPECT_EQ(FakeTellura::OpenHandleCount(), 0u);
    // The name lookup opens for control first; the device stays open for raw reception.
    ASSERT_FALSE(FakeTellura::Opens().empty());
    EXPECT_EQ(FakeTellura::Opens().back().mKind, 'r');
    EXPECT_EQ(FakeTellura::Opens().back().mHeaderType, ZMTRawHeaderType_None);

    const auto datagrams = receiver.Drain();
    ASSERT_EQ(datagrams.size(), 4u);
    EXPECT_EQ(datagrams[0].size(), 12u + 7 * 188);
    EXPECT_EQ(datagrams[3].size(), 12u + 3 * 188);
    std::vector<uint16_t> seqs;
    std::vector<tstest::Packet> packets;
    ParseDatagrams(datagrams, seqs, packets);
    EXPECT_EQ(seqs, (std::vector<uint16_t>{0, 1, 2, 3}));
    ASSERT_EQ(packets.size(), 24u);
    for (uint32_t i = 0; i < 24; ++i) {
        EXPECT_EQ(packets[i], PacketOfSourcePacket(i)) << i;
    }
}

TEST_F(Av2RtpCommandTest, WithoutPortTheDatagramsGoToPort5000)
{
    UdpReceiver receiver;
    MAVLIN_SKIP_UNLESS(receiver.Open(5000), "port 5000 is in use");
    FrameFields f;
    FakeTellura::QueueDataFrame(StreamFrame(f, 0, 16));
    EXPECT_EQ(RunUntilDrained(), QXSTATUS_SUCCESS);
    EXPECT_EQ(ConsLog().Count("port=5000..."), 1u);
    const auto datagrams = receiver.Drain();
    ASSERT_EQ(datagrams.size(), 1u);
    EXPECT_EQ(datagrams[0].size(), 12u + 2 * 188);
}

// Streams from two senders with two unique IDs each; the command line picks what is forwarded.
TEST_F(Av2RtpCommandTest, SenderAndUniqueIdFiltersOfTheCommandLine)
{
    const Mac otherSender = {0x02, 0x99, 0x99, 0x99, 0x99, 0x99};
    struct Case {
        const char* name;
        std::function<void(CmdLine&)> set;
        std::vector<int> forwarded; // indexes of the frames below
    };
    const Case cases[] = {
        {"no filter", [](CmdLine&) {}, {0, 1, 2, 3}},
        {"-u 0", [](CmdLine& c) { c.mUniqueId = 0, c.mUniqueIdPresent = true; }, {0, 2}},
        {"-u 7", [](CmdLine& c) { c.mUniqueId = 7, c.mUniqueIdPresent = true; }, {1, 3}},
        {"-m sender", [](CmdLine& c) { c.mMacAddress = "021122334455"; }, {0, 1}},
        {"-m other sender and -u 7",
         [](CmdLine& c) { c.mMacAddress = "029999999999", c.mUniqueId = 7, c.mUniqueIdPresent = true; },
         {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(NewCase());
        UdpReceiver receiver;
        ASSERT_TRUE(receiver.Open());
        gCmdLine.mPortNumber = receiver.Port();
        c.set(gCmdLine);
        // Each frame is one whole source packet, so every accepted frame yields one packet
        // whatever was filtered before it (source packet i carries tag i + 1).
        for (int i = 0; i < 4; ++i) {
            FrameFields f;
            f.src = i < 2 ? cSenderMac : otherSender;
            f.uniqueId = (i % 2 == 0) ? 0 : 7;
            f.seq = static_cast<uint8_t>(i);
            FakeTellura::QueueDataFrame(StreamFrame(f, 8u * static_cast<uint32_t>(i), 8));
        }
        EXPECT_EQ(RunUntilDrained(), QXSTATUS_SUCCESS);
        std::vector<uint16_t> seqs;
        std::vector<tstest::Packet> packets;
        ParseDatagrams(receiver.Drain(), seqs, packets);
        ASSERT_EQ(packets.size(), c.forwarded.size());
        for (size_t k = 0; k < packets.size(); ++k) {
            EXPECT_EQ(packets[k], PacketOfSourcePacket(static_cast<uint32_t>(c.forwarded[k]))) << k;
        }
    }
}

// Nothing listens, or the listener never reads: the receive thread takes every frame all the
// same, and the command ends normally.
TEST_F(Av2RtpCommandTest, AbsentOrStalledReceiverDoesNotHoldUpReception)
{
    constexpr uint32_t cFrames = 3000;
    struct Case {
        const char* name;
        bool listening;
    };
    for (const Case& c : {Case{"nobody listens", false}, Case{"listener never reads", true}}) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(NewCase());
        UdpReceiver receiver;
        ASSERT_TRUE(receiver.Open(0, 4096));
        gCmdLine.mPortNumber = receiver.Port();
        if (!c.listening) {
            receiver.Close(); // the port is free now: each send draws a refusal
        }
        for (uint32_t i = 0; i < cFrames; ++i) {
            FrameFields f;
            f.seq = static_cast<uint8_t>(i);
            FakeTellura::QueueDataFrame(StreamFrame(f, 56 * i, 56));
        }
        EXPECT_EQ(RunUntilDrained(), QXSTATUS_SUCCESS);
        // Every packet is accounted for once: sent in a datagram, or dropped with one that the
        // socket refused; "TS packets sent" counts only the former.
        unsigned long long received = 0, tsSent = 0, udpSent = 0;
        unsigned long long notSent = 0, failed = 0, full = 0, tsDropped = 0;
        for (const std::string& line : ConsLog().Lines()) {
            std::sscanf(line.c_str(), "AVTP packets received: %llu, TS packets sent: %llu, UDP packets sent: %llu",
                        &received, &tsSent, &udpSent);
            std::sscanf(line.c_str(),
                        "UDP packets not sent: %llu (send failed: %llu, socket full: %llu), TS packets dropped: %llu",
                        &notSent, &failed, &full, &tsDropped);
        }
        EXPECT_EQ(received, cFrames);
        EXPECT_EQ(tsSent + tsDropped, 7ull * cFrames);
        EXPECT_EQ(tsSent, 7 * udpSent);
        EXPECT_EQ(notSent, failed + full);
        EXPECT_EQ(udpSent + notSent, cFrames);
        if (!c.listening) {
            // Linux reports every second datagram to a closed port as refused (the ICMP answer
            // of the one before); they must not pass as sent.
            EXPECT_GT(failed, 0u);
            EXPECT_LT(tsSent, 7ull * cFrames);
            EXPECT_GE(ConsLog().Count("last st=0xe001006f(QXSTATUS_LINUX_ECONNREFUSED: Connection refused)."), 1u);
        }
        if (c.listening) {
            // Far fewer datagrams fit the small buffer than were sent.
            EXPECT_LT(receiver.Drain().size(), static_cast<size_t>(cFrames));
        }
    }
}

} // namespace

namespace {

// A source whose worker ends with a failure (the interface was deleted) receives nothing more:
// the command says so and ends by itself with that failure instead of printing frozen counters
// until a key is pressed.
TEST_F(Av2RtpCommandTest, AFailedReceiveThreadEndsTheCommandWithItsStatus)
{
    UdpReceiver receiver;
    ASSERT_TRUE(receiver.Open());
    gCmdLine.mPortNumber = receiver.Port();
    FakeTellura::ScriptWaitForRawFrame({QXSTATUS_DEVICE_REMOVED});
    EXPECT_EQ(InstallStopSignalHandlers(), QXSTATUS_SUCCESS);
    std::atomic<bool> done{false};
    // Only a safety net: a command that does not notice runs until this stop.
    std::thread safety([&done, commandThread = pthread_self()] {
        const auto end = std::chrono::steady_clock::now() + 15s;
        while (!done.load() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(20ms);
        }
        if (!done.load()) {
            testsupport::SendStopSignal(commandThread, SIGTERM);
        }
    });
    const QXSTATUS st = CmdAv2Rtp();
    done.store(true);
    safety.join();
    EXPECT_EQ(st, QXSTATUS_DEVICE_REMOVED);
    EXPECT_FALSE(StopRequested()); // it ended by itself
    EXPECT_EQ(ConsLog().Count("AVTP source stopped receiving, st=0xe0000071(QXSTATUS_DEVICE_REMOVED)."), 1u);
    EXPECT_EQ(ConsLog().Count("Stop RTP sink..."), 1u);
}

} // namespace
