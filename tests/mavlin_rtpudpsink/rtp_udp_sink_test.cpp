// The sink sends only on loopback here (127.0.0.1 / ::1), to a receiver of the test; the one
// name lookup runs inside a private network namespace so that it cannot reach a real resolver.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "mavlin/RtpUdpSink.h"
#include "mavlin/TSPacket.h"
#include "support/netns/NetnsTestbed.h"
#include "support/SkipUnless.h"

namespace {

using testsupport::LogCapture;

// A UDP receiver bound to an ephemeral loopback port, with a bounded receive wait.
class Receiver {
public:
    explicit Receiver(int family = AF_INET)
        : mFd(::socket(family, SOCK_DGRAM, 0))
    {
        if (mFd < 0) {
            return;
        }
        timeval limit{2, 0};
        ::setsockopt(mFd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        int big = 4 * 1024 * 1024;
        ::setsockopt(mFd, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
        sockaddr_storage ss{};
        socklen_t len;
        if (family == AF_INET) {
            auto* a = reinterpret_cast<sockaddr_in*>(&ss);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof(sockaddr_in);
        } else {
            auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            len = sizeof(sockaddr_in6);
        }
        if (::bind(mFd, reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
            ::getsockname(mFd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
            return;
        }
        mPort = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                        : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    }
    ~Receiver()
    {
        if (mFd >= 0) {
            ::close(mFd);
        }
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    uint16_t Port() const { return mPort; }

    // The next datagram; empty when none arrives within the limit.
    std::vector<uint8_t> Next()
    {
        std::vector<uint8_t> buf(2048);
        ssize_t n = ::recv(mFd, buf.data(), buf.size(), 0);
        buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return buf;
    }

    // True when a datagram is waiting right now.
    bool Pending() const
    {
        uint8_t b;
        return ::recv(mFd, &b, 1, MSG_PEEK | MSG_DONTWAIT) >= 0;
    }

private:
    int mFd;
    uint16_t mPort = 0;
};

// The bytes of a packet that say which packet it is.
void FillPacketBytes(uint8_t* d, uint8_t index)
{
    d[0] = 0x47;
    for (size_t i = 1; i < TSPacket::cPacketSize; ++i) {
        d[i] = static_cast<uint8_t>(index + i);
    }
}

QXSTATUS Deliver(RtpUdpSink& sink, uint8_t index)
{
    TSPacket p;
    FillPacketBytes(p.PacketData(), index);
    return sink.DeliverTSPacket(p);
}

std::vector<uint8_t> RtpHeader(uint16_t seq)
{
    return {0x80, 0x21, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0, 0, 0, 0, 0, 0, 0, 0};
}

// The datagram expected for packets first..first+count-1, behind a header if seq >= 0.
std::vector<uint8_t> Expected(int seq, uint8_t first, int count)
{
    std::vector<uint8_t> d;
    if (seq >= 0) {
        d = RtpHeader(static_cast<uint16_t>(seq));
    }
    for (int i = 0; i < count; ++i) {
        uint8_t bytes[TSPacket::cPacketSize];
        FillPacketBytes(bytes, static_cast<uint8_t>(first + i));
        d.insert(d.end(), bytes, bytes + TSPacket::cPacketSize);
    }
    return d;
}

uint64_t Sent(const RtpUdpSink& sink)
{
    RtpUdpSink::Statistics stats;
    sink.QuerryStatistics(stats);
    return stats.infUdpPacketsSent;
}

// A started sink on 127.0.0.1 that sends to a fresh receiver of the test.
class RtpUdpSinkTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(mRx.Port(), 0); }

    // rtpHeader false sends the bare packets.
    void Start(bool rtpHeader = true)
    {
        ASSERT_EQ(mSink.CreateRtpUdpSink("127.0.0.1", mRx.Port(), 0, rtpHeader), QXSTATUS_SUCCESS);
        ASSERT_EQ(mSink.StartSink(), QXSTATUS_SUCCESS);
    }

    Receiver mRx;
    RtpUdpSink mSink;
};

TEST_F(RtpUdpSinkTest, SevenPacketsMakeOneDatagramWithRtpHeader)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_EQ(mSink.SocketAddressString(), "127.0.0.1");
    EXPECT_TRUE(mSink.Socket().IsNonBlocking());

    for (uint8_t i = 0; i < 14; ++i) {
        ASSERT_EQ(Deliver(mSink, i), QXSTATUS_SUCCESS);
    }
    // Full datagrams leave at once; the flush after them has nothing left to send.
    ASSERT_EQ(mSink.SendDeliveredPackets(), QXSTATUS_SUCCESS);

    std::vector<uint8_t> first = mRx.Next();
    ASSERT_EQ(first.size(), 1328u);
    EXPECT_EQ(first, Expected(0, 0, 7));
    std::vector<uint8_t> second = mRx.Next();
    ASSERT_EQ(second.size(), 1328u);
    EXPECT_EQ(second, Expected(1, 7, 7));
    EXPECT_EQ(Sent(mSink), 2u);
    EXPECT_FALSE(mRx.Pending());
    mSink.StopSink();
}

TEST_F(RtpUdpSinkTest, FlushSendsAPartialDatagramAndNothingWhenEmpty)
{
    ASSERT_NO_FATAL_FAILURE(Start());

    for (uint8_t i = 0; i < 3; ++i) {
        ASSERT_EQ(Deliver(mSink, i), QXSTATUS_SUCCESS);
    }
    ASSERT_EQ(mSink.SendDeliveredPackets(), QXSTATUS_SUCCESS);
    ASSERT_EQ(mSink.SendDeliveredPackets(), QXSTATUS_SUCCESS); // nothing pending
    ASSERT_EQ(Deliver(mSink, 50), QXSTATUS_SUCCESS);
    ASSERT_EQ(mSink.SendDeliveredPackets(), QXSTATUS_SUCCESS);

    std::vector<uint8_t> first = mRx.Next();
    ASSERT_EQ(first.size(), 576u);
    EXPECT_EQ(first, Expected(0, 0, 3));
    // Had the empty flush sent anything, it would arrive here with sequence number 1.
    EXPECT_EQ(mRx.Next(), Expected(1, 50, 1));
    EXPECT_EQ(Sent(mSink), 2u);
}

TEST_F(RtpUdpSinkTest, WithoutRtpHeaderOnlyPacketsAreSent)
{
    ASSERT_NO_FATAL_FAILURE(Start(false));
    for (uint8_t i = 0; i < 9; ++i) {
        ASSERT_EQ(Deliver(mSink, i), QXSTATUS_SUCCESS);
    }
    ASSERT_EQ(mSink.SendDeliveredPackets(), QXSTATUS_SUCCESS);
    std::vector<uint8_t> full = mRx.Next();
    ASSERT_EQ(full.size(), 1316u);
    EXPECT_EQ(full, Expected(-1, 0, 7));
    EXPECT_EQ(mRx.Next(), Expected(-1, 7, 2));
}

TEST_F(RtpUdpSinkTest, RestartBeginsAgainAtSequenceZeroWithZeroedStatistics)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_EQ(Deliver(mSink, 1), QXSTATUS_SUCCESS);
    ASSERT_EQ(mSink.SendDeliveredPackets(), QXSTATUS_SUCCESS);
    // A packet left in an unflushed datagram is dropped by the stop.
    ASSERT_EQ(Deliver(mSink, 2), QXSTATUS_SUCCESS);
    mSink.StopSink();
    EXPECT_EQ(Sent(mSink), 1u);

    ASSERT_EQ(mSink.StartSink(), QXSTATUS_SUCCESS);
    EXPECT_EQ(Sent(mSink), 0u);
    ASSERT_EQ(Deliver(mSink, 3), QXSTATUS_SUCCESS);
    ASSERT_EQ(mSink.SendDeliveredPackets(), QXSTATUS_SUCCESS);
    EXPECT_EQ(mRx.Next(), Expected(0, 1, 1));
    EXPECT_EQ(mRx.Next(), Expected(0, 3, 1));
    EXPECT_FALSE(mRx.Pending());
}

TEST_F(RtpUdpSinkTest, SequenceNumberWrapsAfter65536Datagrams)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    TSPacket packet;
    FillPacketBytes(packet.PacketData(), 9);
    // Each datagram is read before the next is sent, so none is lost to a full receive queue.
    for (uint32_t n = 0; n <= 65536; ++n) {
        ASSERT_EQ(mSink.DeliverTSPacket(packet), QXSTATUS_SUCCESS);
        ASSERT_EQ(mSink.SendDeliveredPackets(), QXSTATUS_SUCCESS);
        std::vector<uint8_t> d = mRx.Next();
        ASSERT_EQ(d.size(), 200u) << "datagram " << n;
        uint16_t seq = static_cast<uint16_t>((d[2] << 8) | d[3]);
        ASSERT_EQ(seq, static_cast<uint16_t>(n)) << "datagram " << n;
    }
    EXPECT_EQ(Sent(mSink), 65537u);
}

// The command's thread reads the counter while the receive thread sends.
TEST_F(RtpUdpSinkTest, StatisticsAreReadWhileSending)
{
    ASSERT_NO_FATAL_FAILURE(Start());

    std::atomic<bool> done{false};
    bool monotonic = true;
    std::thread reader([&] {
        uint64_t last = 0;
        while (!done.load()) {
            uint64_t now = Sent(mSink);
            monotonic = monotonic && now >= last;
            last = now;
        }
    });
    std::thread sender([&] {
        for (uint8_t i = 0; i < 200; ++i) {
            if (Deliver(mSink, i) != QXSTATUS_SUCCESS || mSink.SendDeliveredPackets() != QXSTATUS_SUCCESS ||
                mRx.Next().size() != 200u) {
                break;
            }
        }
    });
    sender.join();
    done.store(true);
    reader.join();
    EXPECT_TRUE(monotonic);
    EXPECT_EQ(Sent(mSink), 200u);
}

TEST(RtpUdpSink, Ipv6Loopback)
{
    Receiver rx(AF_INET6);
    MAVLIN_SKIP_UNLESS(rx.Port() != 0, "no IPv6 loopback here");
    RtpUdpSink sink;
    ASSERT_EQ(sink.CreateRtpUdpSink("::1", rx.Port(), 0, true), QXSTATUS_SUCCESS);
    EXPECT_EQ(sink.SocketAddressString(), "::1");
    ASSERT_EQ(sink.StartSink(), QXSTATUS_SUCCESS);
    ASSERT_EQ(Deliver(sink, 4), QXSTATUS_SUCCESS);
    ASSERT_EQ(sink.SendDeliveredPackets(), QXSTATUS_SUCCESS);
    EXPECT_EQ(rx.Next(), Expected(0, 4, 1));
}

int SendBufferSize(const RtpUdpSink& sink)
{
    int value = 0;
    socklen_t len = sizeof(value);
    if (::getsockopt(sink.Socket().SocketHandle(), SOL_SOCKET, SO_SNDBUF, &value, &len) != 0) {
        return -1;
    }
    return value;
}

TEST(RtpUdpSink, SendBufferSizeZeroKeepsTheDefault)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    int defaultSize = 0;
    socklen_t len = sizeof(defaultSize);
    ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &defaultSize, &len), 0);
    ::close(fd);

    RtpUdpSink keep;
    ASSERT_EQ(keep.CreateRtpUdpSink("127.0.0.1", 5004, 0, true), QXSTATUS_SUCCESS);
    EXPECT_EQ(SendBufferSize(keep), defaultSize);

    // A size other than the default shows it is really set.
    const int wanted = (defaultSize > 64 * 1024) ? 16 * 1024 : 256 * 1024;
    RtpUdpSink set;
    ASSERT_EQ(set.CreateRtpUdpSink("127.0.0.1", 5004, static_cast<uint32_t>(wanted), true), QXSTATUS_SUCCESS);
    EXPECT_NE(SendBufferSize(set), defaultSize);
    EXPECT_GE(SendBufferSize(set), wanted);
}

// Nobody listens at the port: loopback answers the first datagram with "port unreachable",
// and a later send reports it. The failing datagram is dropped and the sink carries on.
TEST(RtpUdpSink, SendErrorIsReportedAndTheSinkCarriesOn)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), len), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    ::close(fd); // the port is now closed
    const uint16_t port = ntohs(a.sin_port);

    RtpUdpSink sink;
    ASSERT_EQ(sink.CreateRtpUdpSink("127.0.0.1", port, 0, true), QXSTATUS_SUCCESS);
    ASSERT_EQ(sink.StartSink(), QXSTATUS_SUCCESS);
    LogCapture log;
    QXSTATUS failure = QXSTATUS_SUCCESS;
    int deliveries = 0;
    for (; deliveries < 7 * 50 && failure == QXSTATUS_SUCCESS; ++deliveries) {
        failure = Deliver(sink, static_cast<uint8_t>(deliveries));
    }
    ASSERT_EQ(failure, QXStatusFromErrno(ECONNREFUSED));
    EXPECT_EQ(deliveries % 7, 0);
    EXPECT_EQ(Sent(sink), static_cast<uint64_t>(deliveries / 7 - 1));

    ASSERT_EQ(log.Entries().size(), 3u);
    EXPECT_NE(log.Entries()[0].text.find("send(1) failed, err=" + std::to_string(ECONNREFUSED)), std::string::npos);
    EXPECT_EQ(log.Entries()[1].level, QXERROR);
    EXPECT_NE(log.Entries()[1].text.find("RtpUdpSink::SendUdpPacket()"), std::string::npos) << log.Entries()[1].text;
    EXPECT_NE(log.Entries()[1].text.find(": SendData failed, st=0xe001006f"), std::string::npos)
        << log.Entries()[1].text;
    EXPECT_NE(log.Entries()[2].text.find(": SendUdpPacket failed, st=0xe001006f"), std::string::npos)
        << log.Entries()[2].text;

    // Seven more packets fit: the failed datagram did not stay in the buffer.
    for (int i = 0; i < 6; ++i) {
        QXSTATUS st = Deliver(sink, 1);
        ASSERT_EQ(st, QXSTATUS_SUCCESS);
    }
}

TEST(RtpUdpSink, UnresolvableHostFailsCreationWithNoAddress)
{
    MAVLIN_SKIP_UNLESS(testbed::NetnsTestbed::CanCreate(), "needs root to create a network namespace");
    testbed::NetnsTestbed ns;
    ASSERT_TRUE(ns.Create()) << ns.Error();

    LogCapture log;
    RtpUdpSink sink;
    QXSTATUS st = QXSTATUS_SUCCESS;
    ASSERT_TRUE(ns.Run([&] { st = sink.CreateRtpUdpSink("no-such-host.invalid", 5004, 0, true); }));
    EXPECT_EQ(st, QXSTATUS_NO_ADDRESS);
    EXPECT_FALSE(sink.Socket().IsValid());
    EXPECT_TRUE(sink.SocketAddressString().empty());

    // Innermost first: the resolver's code, then each layer with the status.
    ASSERT_EQ(log.Entries().size(), 3u);
    EXPECT_NE(log.Entries()[0].text.find(": getaddrinfo failed, ret="), std::string::npos) << log.Entries()[0].text;
    EXPECT_NE(log.Entries()[1].text.find(": GetAddressInfo failed, st=0xe0000025(QXSTATUS_NO_ADDRESS)"),
              std::string::npos)
        << log.Entries()[1].text;
    EXPECT_NE(log.Entries()[2].text.find(": ConfigureSocket failed, st=0xe0000025(QXSTATUS_NO_ADDRESS)"),
              std::string::npos)
        << log.Entries()[2].text;
    for (const testsupport::LogLine& m : log.Entries()) {
        EXPECT_EQ(m.level, QXERROR);
    }
}

} // namespace
