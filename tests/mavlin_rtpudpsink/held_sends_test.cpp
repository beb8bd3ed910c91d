// Datagrams held back between HoldSends and ReleaseHeldSends leave as one batch (segmented by the
// kernel where the route allows it, through one multi-datagram call otherwise) and must arrive
// exactly as the datagrams of unheld sends would: the same bytes, order, RTP sequence numbers and
// counts. Only loopback is used.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libqxos/Socket/QXOsDatagramBatch.h"
#include "mavlin/RtpUdpSink.h"
#include "mavlin/TSPacket.h"
#include "support/AllocationCount.h"
#include "support/LogCapture.h"

namespace {

class LoopbackReceiver {
public:
    LoopbackReceiver()
        : mFd(::socket(AF_INET, SOCK_DGRAM, 0))
    {
        timeval limit{2, 0};
        ::setsockopt(mFd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        int big = 8 * 1024 * 1024;
        ::setsockopt(mFd, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (::bind(mFd, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
            ::getsockname(mFd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
            mPort = ntohs(a.sin_port);
        }
    }
    ~LoopbackReceiver() { ::close(mFd); }
    LoopbackReceiver(const LoopbackReceiver&) = delete;
    LoopbackReceiver& operator=(const LoopbackReceiver&) = delete;

    uint16_t Port() const { return mPort; }
    std::vector<uint8_t> Next()
    {
        std::vector<uint8_t> buf(65536);
        const ssize_t n = ::recv(mFd, buf.data(), buf.size(), 0);
        buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return buf;
    }
    bool Pending() const
    {
        uint8_t b;
        return ::recv(mFd, &b, 1, MSG_PEEK | MSG_DONTWAIT) >= 0;
    }

private:
    int mFd;
    uint16_t mPort = 0;
};

// Packet n carries its number in every byte after the sync byte, so a misplaced packet shows.
void FillPacket(uint8_t* d, uint32_t n)
{
    d[0] = 0x47;
    for (size_t i = 1; i < TSPacket::cPacketSize; ++i) {
        d[i] = static_cast<uint8_t>(n * 7 + i);
    }
}

QXSTATUS DeliverNumber(RtpUdpSink& sink, uint32_t n)
{
    TSPacket p;
    FillPacket(p.PacketData(), n);
    return sink.DeliverTSPacket(p);
}

// The datagram of RTP sequence seq with the packets first.. first+count-1.
std::vector<uint8_t> Datagram(uint16_t seq, uint32_t first, uint32_t count)
{
    std::vector<uint8_t> d = {0x80, 0x21, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0, 0, 0, 0, 0, 0,
                              0,    0};
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t p[TSPacket::cPacketSize];
        FillPacket(p, first + i);
        d.insert(d.end(), p, p + TSPacket::cPacketSize);
    }
    return d;
}

struct Burst {
    const char* name;
    std::vector<uint32_t> packetsPerFrame; // each frame ends with SendDeliveredPackets
    bool segmentation;
};

// Frames of a burst as a source hands them over: packets, then the end of the frame.
void DeliverBurst(RtpUdpSink& sink, const std::vector<uint32_t>& frames, uint32_t& packet)
{
    for (const uint32_t count : frames) {
        for (uint32_t i = 0; i < count; ++i) {
            ASSERT_EQ(DeliverNumber(sink, packet++), QXSTATUS_SUCCESS);
        }
        ASSERT_EQ(sink.SendDeliveredPackets(), QXSTATUS_SUCCESS);
    }
}

TEST(RtpUdpSinkHeldSends, ABurstArrivesAsUnheldDatagramsWouldWithOrWithoutSegmentation)
{
    const std::vector<uint32_t> full40(40, 7); // more than one batch: the first 32 leave when it fills
    std::vector<uint32_t> mixed = {7, 7, 7, 3, 7, 7, 1, 7, 7, 7, 7, 2}; // shorter ones inside and at the end
    const Burst bursts[] = {
        {"full frames, segmented", full40, true},
        {"full frames, one call per batch", full40, false},
        {"mixed frames, segmented", mixed, true},
        {"mixed frames, one call per batch", mixed, false},
    };
    for (const Burst& burst : bursts) {
        SCOPED_TRACE(burst.name);
        LoopbackReceiver rx;
        ASSERT_NE(rx.Port(), 0);
        RtpUdpSink sink;
        ASSERT_EQ(sink.CreateRtpUdpSink("127.0.0.1", rx.Port(), 4 * 1024 * 1024, true), QXSTATUS_SUCCESS);
        ASSERT_EQ(sink.StartSink(), QXSTATUS_SUCCESS);
        sink.DatagramBatch().AllowSegmentation(burst.segmentation);

        uint32_t packet = 0;
        sink.HoldSends();
        DeliverBurst(sink, burst.packetsPerFrame, packet);
        if (burst.packetsPerFrame.size() < RtpUdpSink::cHeldDatagramCount) {
            EXPECT_FALSE(rx.Pending()) << "held datagrams left before the release";
        }
        ASSERT_EQ(sink.ReleaseHeldSends(), QXSTATUS_SUCCESS);
        EXPECT_EQ(sink.DatagramBatch().SegmentationInUse(), burst.segmentation);

        uint32_t first = 0;
        uint16_t seq = 0;
        for (const uint32_t count : burst.packetsPerFrame) {
            SCOPED_TRACE("datagram " + std::to_string(seq));
            ASSERT_EQ(rx.Next(), Datagram(seq, first, count));
            first += count;
            ++seq;
        }
        EXPECT_FALSE(rx.Pending());
        RtpUdpSink::Statistics stats;
        sink.QuerryStatistics(stats);
        EXPECT_EQ(stats.infUdpPacketsSent, burst.packetsPerFrame.size());
        EXPECT_EQ(stats.infTsPacketsSent, first);
        EXPECT_EQ(stats.UdpPacketsNotSent(), 0u);
    }
}

// Packets delivered after the last end of a frame belong to the next datagram; the release
// sends what was complete and keeps them, and unheld sends go on from there.
TEST(RtpUdpSinkHeldSends, ADatagramInProgressSurvivesTheReleaseAndSendsGoOnUnheld)
{
    LoopbackReceiver rx;
    ASSERT_NE(rx.Port(), 0);
    RtpUdpSink sink;
    ASSERT_EQ(sink.CreateRtpUdpSink("127.0.0.1", rx.Port(), 0, true), QXSTATUS_SUCCESS);
    ASSERT_EQ(sink.StartSink(), QXSTATUS_SUCCESS);

    uint32_t packet = 0;
    sink.HoldSends();
    DeliverBurst(sink, {7, 7}, packet);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(DeliverNumber(sink, packet++), QXSTATUS_SUCCESS);
    }
    ASSERT_EQ(sink.ReleaseHeldSends(), QXSTATUS_SUCCESS);
    EXPECT_EQ(rx.Next(), Datagram(0, 0, 7));
    EXPECT_EQ(rx.Next(), Datagram(1, 7, 7));
    EXPECT_FALSE(rx.Pending());

    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(DeliverNumber(sink, packet++), QXSTATUS_SUCCESS);
    }
    ASSERT_EQ(sink.SendDeliveredPackets(), QXSTATUS_SUCCESS); // unheld: out at once
    EXPECT_EQ(rx.Next(), Datagram(2, 14, 5));
}

// Nobody listens: every held datagram is either sent or counted as not sent, never both or
// neither, and its packets with it.
TEST(RtpUdpSinkHeldSends, RefusedDatagramsAreCountedExactly)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), len), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    ::close(fd);

    for (const bool segmentation : {true, false}) {
        SCOPED_TRACE(segmentation ? "segmented" : "one call per batch");
        RtpUdpSink sink;
        ASSERT_EQ(sink.CreateRtpUdpSink("127.0.0.1", ntohs(a.sin_port), 0, true), QXSTATUS_SUCCESS);
        ASSERT_EQ(sink.StartSink(), QXSTATUS_SUCCESS);
        sink.DatagramBatch().AllowSegmentation(segmentation);
        testsupport::LogCapture log;
        uint32_t packet = 0;
        QXSTATUS refused = QXSTATUS_SUCCESS;
        for (int burst = 0; burst < 5; ++burst) {
            sink.HoldSends();
            DeliverBurst(sink, std::vector<uint32_t>(10, 7), packet);
            const QXSTATUS st = sink.ReleaseHeldSends();
            if (st != QXSTATUS_SUCCESS) {
                refused = st;
            }
        }
        EXPECT_EQ(refused, QXStatusFromErrno(ECONNREFUSED));
        RtpUdpSink::Statistics stats;
        sink.QuerryStatistics(stats);
        EXPECT_GT(stats.errUdpSendFailed, 0u);
        EXPECT_EQ(stats.infUdpPacketsSent + stats.UdpPacketsNotSent(), 50u);
        EXPECT_EQ(stats.infTsPacketsSent + stats.errTsPacketsDropped, 350u);
        EXPECT_EQ(stats.errLastSendStatus, QXStatusFromErrno(ECONNREFUSED));
    }
}

} // namespace

namespace {

// The steady state of forwarding allocates nothing, by either way of sending a batch.
TEST(RtpUdpSinkHeldSends, BurstsAllocateNothing)
{
    for (const bool segmentation : {true, false}) {
        SCOPED_TRACE(segmentation ? "segmented" : "one call per batch");
        LoopbackReceiver rx;
        ASSERT_NE(rx.Port(), 0);
        RtpUdpSink sink;
        ASSERT_EQ(sink.CreateRtpUdpSink("127.0.0.1", rx.Port(), 4 * 1024 * 1024, true), QXSTATUS_SUCCESS);
        ASSERT_EQ(sink.StartSink(), QXSTATUS_SUCCESS);
        sink.DatagramBatch().AllowSegmentation(segmentation);
        TSPacket packet;
        packet.PacketData()[0] = 0x47;
        uint64_t before = 0;
        for (int burst = 0; burst < 20; ++burst) {
            if (burst == 1) {
                before = AllocationCount(); // after the first burst: nothing is set up lazily later
            }
            sink.HoldSends();
            for (int frame = 0; frame < 40; ++frame) {
                for (int i = 0; i < 7; ++i) {
                    ASSERT_EQ(sink.DeliverTSPacket(packet), QXSTATUS_SUCCESS);
                }
                ASSERT_EQ(sink.SendDeliveredPackets(), QXSTATUS_SUCCESS);
            }
            ASSERT_EQ(sink.ReleaseHeldSends(), QXSTATUS_SUCCESS);
        }
        EXPECT_EQ(AllocationCount(), before);
        RtpUdpSink::Statistics stats;
        sink.QuerryStatistics(stats);
        EXPECT_EQ(stats.infUdpPacketsSent, 20u * 40u);
    }
}

} // namespace
