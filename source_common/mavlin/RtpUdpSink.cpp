/*
 * Packs transport stream packets into UDP datagrams inside one flat buffer and sends them at once
 * or in batches. DeliverTSPacket appends at mCurPayloadData; the seventh packet, or
 * SendDeliveredPackets, ends the datagram through SendUdpPacket. Normally that sends it and
 * StartDatagram reuses the front of the buffer. While sends are held, the finished datagram stays
 * where it lies and the next begins behind it, until SendHeldDatagrams passes the whole run to
 * mBatch. CreateRtpUdpSink has to come before StartSink, because StartSink already writes the
 * first RTP header if one is wanted.
 */
#include "mavlin/RtpUdpSink.h"

#include <climits>
#include <cstring>

#include "libqxos/Socket/QXOsSocketAddressInfo.h"
#include "libqxtb/QXLogging.h"

using quarnix::logger::Global;

namespace {

// Held datagrams meet their fate in a later call; their messages still name the step the user
// knows them by.
constexpr const char* cSendUdpPacketHeader = "QXSTATUS RtpUdpSink::SendUdpPacket()";

} // namespace

RtpUdpSink::RtpUdpSink()
    : mCurDatagram(mUdpPackets)
    , mCurPayloadData(mUdpPackets)
{
    std::memset(mUdpPackets, 0, sizeof(mUdpPackets));
}

QXSTATUS RtpUdpSink::CreateRtpUdpSink(const char* hostName, uint16_t portNumber, uint32_t sendBufferSize,
                                      bool rtpHeaderContained)
{
    QXSTATUS st = ConfigureSocket(hostName, portNumber, sendBufferSize);
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(Global, QXERROR, "ConfigureSocket failed, st={}", qxfmt::AsStatus(st));
        return st;
    }
    mRtpHeaderContained = rtpHeaderContained;
    return QXSTATUS_SUCCESS;
}

QXSTATUS RtpUdpSink::ConfigureSocket(const char* hostName, uint16_t portNumber, uint32_t sendBufferSize)
{
    // The list is released when this function returns, on every path.
    quarnix::QXOsSocketAddressInfo addressInfo;
    QXSTATUS st = addressInfo.GetDatagramAddressInfo(hostName, portNumber);
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(Global, QXERROR, "GetAddressInfo failed, st={}", qxfmt::AsStatus(st));
        return st;
    }

    // Only the first address is tried.
    const addrinfo* ai = addressInfo.AddressInfo();
    // The text is stored before the socket exists, so it stays set even when a later step here
    // fails.
    st = quarnix::QXOsGetSocketHostName(ai->ai_addr, ai->ai_addrlen, mSocketAddrStr,
                                        quarnix::QXOsNumericDatagramHostName);
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(Global, QXERROR, "QXOsGetSocketHostName failed, st={}", qxfmt::AsStatus(st));
        return st;
    }

    st = mSocket.CreateSocket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(Global, QXERROR, "CreateSocket failed, st={}", qxfmt::AsStatus(st));
        return st;
    }

    // Connecting fixes the destination, which is why the later sends pass no address.
    st = mSocket.Connect(ai->ai_addr, ai->ai_addrlen);
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(Global, QXERROR, "Connect failed, st={}", qxfmt::AsStatus(st));
        return st;
    }

    st = mSocket.EnableNonBlockingMode(true);
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(Global, QXERROR, "EnableNonBlockingMode failed, st={}", qxfmt::AsStatus(st));
        return st;
    }

    if (sendBufferSize != 0) {
        // The socket option is a signed int; larger requests ask for the most there is.
        const int size = sendBufferSize > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(sendBufferSize);
        st = mSocket.SetSendBufferSize(size);
        if (st != QXSTATUS_SUCCESS) {
            QXLOG_FN(Global, QXERROR, "SetSendBufferSize failed, st={}", qxfmt::AsStatus(st));
            return st;
        }
    }
    return QXSTATUS_SUCCESS;
}

QXSTATUS RtpUdpSink::StartSink()
{
    mMaxTsPacketCount = cMaxTsPacketCount;
    mRtpSequenceNumber = 0;
    mHolding = false;
    mHeldCount = 0;
    mHeldBytes = 0;
    ResetStatistics();
    // Has to come last: it places the datagram by mHeldBytes and, with RTP on, takes the first
    // sequence number, so both must be reset by now.
    StartDatagram();
    return QXSTATUS_SUCCESS;
}

void RtpUdpSink::StopSink()
{
    // Packets of a datagram that was not flushed are dropped.
}

// The status belongs to the datagram this packet completes or, while sends are held, to the batch
// that goes out when the last free slot fills. With six packets or fewer in the datagram nothing
// is sent and the answer is success.
QXSTATUS RtpUdpSink::DeliverTSPacket(const TSPacket& packet)
{
    std::memcpy(mCurPayloadData, packet.PacketData(), TSPacket::cPacketSize);
    mCurPayloadData += TSPacket::cPacketSize;
    mTsPacketCount++;

    // Every send, successful or not, starts a new datagram, so the count never passes the
    // maximum and the buffer cannot overrun.
    if (mTsPacketCount >= mMaxTsPacketCount) {
        QXSTATUS st = SendUdpPacket();
        if (st != QXSTATUS_SUCCESS) {
            QXLOG_FN(Global, QXERROR, "SendUdpPacket failed, st={}", qxfmt::AsStatus(st));
            return st;
        }
    }
    return QXSTATUS_SUCCESS;
}

QXSTATUS RtpUdpSink::SendDeliveredPackets()
{
    // Without packets there may still be an RTP header in the buffer. It stays for the next
    // packet, so an empty flush neither sends a bare header nor uses up a sequence number.
    if (mTsPacketCount == 0) {
        return QXSTATUS_SUCCESS;
    }
    QXSTATUS st = SendUdpPacket();
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(Global, QXERROR, "SendUdpPacket failed, st={}", qxfmt::AsStatus(st));
        return st;
    }
    return QXSTATUS_SUCCESS;
}

void RtpUdpSink::HoldSends()
{
    mHolding = true;
}

QXSTATUS RtpUdpSink::ReleaseHeldSends()
{
    mHolding = false;
    const size_t building = static_cast<size_t>(mCurPayloadData - mCurDatagram);
    const QXSTATUS st = SendHeldDatagrams();
    // Packets delivered after the last datagram was ended stay, in front of the buffer now.
    if (mCurDatagram != mUdpPackets) {
        // The regions can overlap, hence memmove: with one held datagram of 200 bytes (header and
        // one packet) and 576 bytes being built (header and three), bytes 200 to 775 move to 0 to
        // 575. The RTP header moves along with its number, and mTsPacketCount stays valid.
        std::memmove(mUdpPackets, mCurDatagram, building);
        mCurDatagram = mUdpPackets;
        mCurPayloadData = mUdpPackets + building;
    }
    return st;
}

void RtpUdpSink::InitRtpHeader()
{
    QNET_RtpHeader header;
    header.V_P_X_CC = QNET_RTP_V_P_X_CC_Value(QNET_RtpVersion2, false, false, 0);
    header.M_PT = QNET_RTP_M_PT_Value(false, QNET_RtpPayloadTypeMP2T);
    // The number is taken when the datagram is started, not when it is sent, and wraps from 65535
    // to 0.
    header.sequenceNumber = NextRtpSequenceNumber();
    header.timestamp = 0;
    header.SSRC = 0;
    mCurPayloadData = QNET_RtpHeader::InitHeader(mCurPayloadData, header);
}

void RtpUdpSink::StartDatagram()
{
    // Nothing held means offset 0. After three held datagrams of 1328 bytes (12 + 7 * 188) the
    // next one starts at 3984.
    mCurDatagram = mUdpPackets + mHeldBytes;
    mCurPayloadData = mCurDatagram;
    mTsPacketCount = 0;
    if (mRtpHeaderContained) {
        InitRtpHeader();
    }
}

QXSTATUS RtpUdpSink::SendUdpPacket()
{
    const size_t length = static_cast<size_t>(mCurPayloadData - mCurDatagram);
    if (mHolding) {
        mHeldLengths[mHeldCount] = static_cast<uint16_t>(length);
        mHeldTsPacketCounts[mHeldCount] = static_cast<uint8_t>(mTsPacketCount);
        ++mHeldCount;
        mHeldBytes += length;
        QXSTATUS st = QXSTATUS_SUCCESS;
        // Sending as soon as the last slot is taken keeps mHeldCount a valid index for the next
        // call and resets mHeldBytes, so that StartDatagram returns to the front of the buffer.
        if (mHeldCount == cHeldDatagramCount) {
            st = SendHeldDatagrams();
        }
        StartDatagram();
        return st;
    }
    size_t sent = 0;
    QXSTATUS st = mSocket.SendData(mCurDatagram, length, sent, 0, 0);
    // A full socket is reported as success, so the source carries on; only the log and the
    // counters show the loss.
    if (st == QXSTATUS_TIMEOUT) {
        QXLOG_FN(Global, QXWARN, "SendData timed out, packet is dropped");
        CountDropped(mStats.errUdpSendTimedOut, st, mTsPacketCount);
        StartDatagram();
        return QXSTATUS_SUCCESS;
    }
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(Global, QXERROR, "SendData failed, st={}", qxfmt::AsStatus(st));
        // Dropped as on a time-out: keeping it would let the packets that follow run past the
        // end of the buffer, and the receiver copes with a gap better than with a stall.
        CountDropped(mStats.errUdpSendFailed, st, mTsPacketCount);
        StartDatagram();
        return st;
    }
    // A short send is only logged; the datagram still counts as sent.
    if (sent < length) {
        QXLOG_FN(Global, QXWARN, "unexpected length {}, exp. {}", sent, length);
    }
    CountSent(mTsPacketCount);
    StartDatagram();
    return QXSTATUS_SUCCESS;
}

// Leaves mCurDatagram alone, so the caller must reposition it afterwards: SendUdpPacket by
// starting a new datagram, ReleaseHeldSends by moving the unfinished one.
QXSTATUS RtpUdpSink::SendHeldDatagrams()
{
    if (mHeldCount == 0) {
        return QXSTATUS_SUCCESS;
    }
    (void)mBatch.Send(mSocket, mUdpPackets, mHeldLengths, mHeldCount, mHeldResults);
    QXSTATUS failure = QXSTATUS_SUCCESS;
    for (uint32_t i = 0; i < mHeldCount; ++i) {
        const QXSTATUS st = mHeldResults[i];
        if (st == QXSTATUS_SUCCESS) {
            CountSent(mHeldTsPacketCounts[i]);
        } else if (st == QXSTATUS_TIMEOUT) {
            quarnix::QXOutputLogMessage(Global, QXWARN, quarnix::QXLogMsgHeaderFromText(cSendUdpPacketHeader),
                                        "SendData timed out, packet is dropped");
            CountDropped(mStats.errUdpSendTimedOut, st, mHeldTsPacketCounts[i]);
        } else {
            quarnix::QXOutputLogMessage(Global, QXERROR, quarnix::QXLogMsgHeaderFromText(cSendUdpPacketHeader),
                                        "SendData failed, st={}", qxfmt::AsStatus(st));
            CountDropped(mStats.errUdpSendFailed, st, mHeldTsPacketCounts[i]);
            // A later error replaces an earlier one, and a success after it does not clear it.
            // Results of time-out, error, success return the error; time-outs alone return
            // success.
            failure = st;
        }
    }
    mHeldCount = 0;
    mHeldBytes = 0;
    return failure;
}

void RtpUdpSink::CountSent(uint32_t tsPacketCount)
{
    mStats.infTsPacketsSent.Add(tsPacketCount);
    mStats.infUdpPacketsSent.Add();
}

void RtpUdpSink::CountDropped(quarnix::QXCounter& reason, QXSTATUS st, uint32_t tsPacketCount)
{
    reason.Add();
    mStats.errTsPacketsDropped.Add(tsPacketCount);
    // Later successful sends leave this status in place; ResetStatistics clears it.
    mStats.errLastSendStatus.Set(st);
}

void RtpUdpSink::QuerryStatistics(Statistics& stats) const
{
    stats = mStats;
}

void RtpUdpSink::ResetStatistics()
{
    mStats = Statistics{};
}
