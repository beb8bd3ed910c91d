// The sink of the av2rtp command: collects transport stream packets, up to seven per datagram,
// optionally behind an RTP fixed header, and sends each datagram over a connected, non-blocking
// UDP socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "libqxos/Socket/QXOsDatagramBatch.h"
#include "libqxos/Socket/QXOsSocket.h"
#include "libqxrt/qxstatus_codes.h"
#include "libqxspec/net/qnet_rtp.h"
#include "libqxtb/QXCounter.h"
#include "mavlin/SinkBase.h"
#include "mavlin/TSPacket.h"

// A datagram that the socket cannot take at once is dropped, never waited for: the sink runs on
// the receive thread and must not hold it up. A dropped datagram has used up its RTP sequence
// number, so the receiver sees the gap.
//
// Between HoldSends and ReleaseHeldSends completed datagrams wait in the sink (at most
// cHeldDatagramCount, then they go out) and leave together: one system call, and where the route
// allows UDP segmentation offload one trip through the network stack, for the lot. Their bytes,
// order and RTP sequence numbers are those of datagrams sent one by one; each one's fate is
// counted as before.
//
// CreateRtpUdpSink and StartSink run on the command's thread; DeliverTSPacket and
// SendDeliveredPackets on one sending thread afterwards; the statistics may be read from any
// thread at any time.
class RtpUdpSink final : public SinkBase {
public:
    static constexpr size_t MaxUdpPayloadSize = 1400;
    static constexpr uint32_t cMaxTsPacketCount = 7;
    static constexpr size_t RtpHeaderSize = QNET_RtpHeader::HeaderSize;
    // Datagrams held back at most: a burst of a few hundred microseconds at the highest rates.
    static constexpr uint32_t cHeldDatagramCount = 32;

    // Counted by the sending thread, read by any thread.
    struct Statistics {
        quarnix::QXCounter infUdpPacketsSent{}; // datagrams sent
        quarnix::QXCounter infTsPacketsSent{}; // packets in the datagrams sent
        quarnix::QXCounter errUdpSendFailed{}; // datagrams refused by the socket with an error (e.g. no listener)
        quarnix::QXCounter errUdpSendTimedOut{}; // datagrams dropped because the socket was full
        quarnix::QXCounter errTsPacketsDropped{}; // packets in the datagrams not sent
        quarnix::QXCounter errLastSendStatus{}; // status of the last failed send (0: none)

        uint64_t UdpPacketsNotSent() const { return errUdpSendFailed + errUdpSendTimedOut; }
    };

    RtpUdpSink();
    ~RtpUdpSink() override = default;
    RtpUdpSink(const RtpUdpSink&) = delete;
    RtpUdpSink& operator=(const RtpUdpSink&) = delete;

    // Resolves hostName (numeric or a name) and portNumber, connects a non-blocking UDP socket
    // to the first address found and, unless sendBufferSize is 0, sets the socket's send
    // buffer size. rtpHeaderContained puts a 12-byte RTP header before the packets of each
    // datagram.
    [[nodiscard]] QXSTATUS CreateRtpUdpSink(const char* hostName, uint16_t portNumber, uint32_t sendBufferSize,
                                            bool rtpHeaderContained);

    // The destination address as numeric text ("127.0.0.1", "::1"); empty before creation.
    const std::string& SocketAddressString() const { return mSocketAddrStr; }

    // SinkBase
    [[nodiscard]] QXSTATUS StartSink() override;
    void StopSink() override;
    [[nodiscard]] QXSTATUS DeliverTSPacket(const TSPacket& packet) override;
    [[nodiscard]] QXSTATUS SendDeliveredPackets() override;
    void HoldSends() override;
    [[nodiscard]] QXSTATUS ReleaseHeldSends() override;

    void QuerryStatistics(Statistics& stats) const;
    void ResetStatistics();

    // The connected socket, for inspection; still owned by the sink.
    const quarnix::QXOsSocket& Socket() const { return mSocket; }
    // The batch sender of held datagrams: whether segmentation offload is in use, or to switch
    // it off (then held datagrams go out through one multi-datagram call).
    quarnix::QXOsDatagramBatch& DatagramBatch() { return mBatch; }

private:
    [[nodiscard]] QXSTATUS ConfigureSocket(const char* hostName, uint16_t portNumber, uint32_t sendBufferSize);
    uint16_t NextRtpSequenceNumber() { return mRtpSequenceNumber++; }
    void InitRtpHeader();
    void StartDatagram();
    // Ends the datagram being built: sends it, or holds it while sends are held.
    [[nodiscard]] QXSTATUS SendUdpPacket();
    // Sends every held datagram; the datagram being built moves to the front of the buffer.
    // The status of the last one refused with an error (not for lack of room), else success.
    [[nodiscard]] QXSTATUS SendHeldDatagrams();
    void CountSent(uint32_t tsPacketCount);
    void CountDropped(quarnix::QXCounter& reason, QXSTATUS st, uint32_t tsPacketCount);

    quarnix::QXOsSocket mSocket;
    quarnix::QXOsDatagramBatch mBatch;
    // Held datagrams back to back, then the one being built (at mCurDatagram).
    uint8_t mUdpPackets[cHeldDatagramCount * MaxUdpPayloadSize];
    uint16_t mHeldLengths[cHeldDatagramCount] = {};
    uint8_t mHeldTsPacketCounts[cHeldDatagramCount] = {};
    QXSTATUS mHeldResults[cHeldDatagramCount] = {};
    uint32_t mHeldCount = 0;
    size_t mHeldBytes = 0;
    bool mHolding = false;
    uint8_t* mCurDatagram;
    uint8_t* mCurPayloadData;
    std::string mSocketAddrStr;
    uint32_t mMaxTsPacketCount = cMaxTsPacketCount;
    uint32_t mTsPacketCount = 0;
    Statistics mStats;
    uint16_t mRtpSequenceNumber = 0;
    bool mRtpHeaderContained = false;
};

static_assert(RtpUdpSink::RtpHeaderSize + RtpUdpSink::cMaxTsPacketCount * TSPacket::cPacketSize <=
                  RtpUdpSink::MaxUdpPayloadSize,
              "a full datagram must fit the buffer");
static_assert(RtpUdpSink::cHeldDatagramCount <= quarnix::QXOsDatagramBatch::cMaxDatagrams);
static_assert(RtpUdpSink::MaxUdpPayloadSize <= UINT16_MAX);
