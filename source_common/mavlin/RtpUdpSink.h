// The sink of the av2rtp command: collects transport stream packets, up to seven per datagram,
// optionally behind an RTP fixed header, and sends each datagram over a connected, non-blocking
// UDP socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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
// CreateRtpUdpSink and StartSink run on the command's thread; DeliverTSPacket and
// SendDeliveredPackets on one sending thread afterwards; the statistics may be read from any
// thread at any time.
class RtpUdpSink final : public SinkBase {
public:
    static constexpr size_t MaxUdpPayloadSize = 1400;
    static constexpr uint32_t cMaxTsPacketCount = 7;
    static constexpr size_t RtpHeaderSize = QNET_RtpHeader::HeaderSize;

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
    QXSTATUS CreateRtpUdpSink(const char* hostName, uint16_t portNumber, uint32_t sendBufferSize,
                              bool rtpHeaderContained);

    // The destination address as numeric text ("127.0.0.1", "::1"); empty before creation.
    const std::string& SocketAddressString() const { return mSocketAddrStr; }

    // SinkBase
    QXSTATUS StartSink() override;
    void StopSink() override;
    QXSTATUS DeliverTSPacket(const TSPacket& packet) override;
    QXSTATUS SendDeliveredPackets() override;

    void QuerryStatistics(Statistics& stats) const;
    void ResetStatistics();

    // The connected socket, for inspection; still owned by the sink.
    const quarnix::QXOsSocket& Socket() const { return mSocket; }

private:
    QXSTATUS ConfigureSocket(const char* hostName, uint16_t portNumber, uint32_t sendBufferSize);
    uint16_t NextRtpSequenceNumber() { return mRtpSequenceNumber++; }
    void InitRtpHeader();
    void StartDatagram();
    QXSTATUS SendUdpPacket();
    void CountDropped(quarnix::QXCounter& reason, QXSTATUS st);

    quarnix::QXOsSocket mSocket;
    uint8_t mUdpPacket[MaxUdpPayloadSize];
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
