#include "mavlin/AvtpSink.h"

#include <algorithm>
#include <cstring>

#include "inc/TelluraDevice.h"
#include "libqxspec/qx_byteorder.h"
#include "libqxtb/QXLogging.h"
#include "mavlin/DeviceMacAddress.h"

using namespace quarnix;

namespace {

// WaitForTxResources: ask about the transmit resources, and return at once.
constexpr uint32_t cWaitForTxResourcesFlags = ZMT_WAIT_TX_RESOURCES;
constexpr int32_t cWaitForTxResourcesNoWait = 0;
// Checks of one frame that may answer "no space" (each followed by a send) before the
// answer counts as a device failure.
constexpr uint32_t cMaxCheckSubmitAttempts = 64;
// How long stopping lets the frames still queued in the device leave.
constexpr int32_t cStopFlushMs = 1000;

static_assert(AvtpSink::MaxSourcePacketCount == 7);
static_assert(QNET_EthernetHeader802_1q::HeaderSize + AVTP_IEC61883StreamHeader::HeaderSize +
                  IEC61883_CIP_Header::HeaderSize + AvtpSink::MaxSourcePacketCount * AvtpSink::SourcePacketSize <=
              AvtpSink::MaxEthernetFrameSize);

} // namespace

AvtpSink::AvtpSink()
{
    std::memset(mEthernetFrame, 0, sizeof(mEthernetFrame));
}

AvtpSink::~AvtpSink() = default;

QXSTATUS AvtpSink::CreateAvtpSink(TelluraDevice& device, const QNET_EthernetMacAddress& destinationAddress,
                                  uint16_t uniqueId, uint16_t vlanTCI, uint32_t maxSourcePacketCount)
{
    if (maxSourcePacketCount > MaxSourcePacketCount) {
        // More source packets would run past the largest Ethernet payload and the frame buffer.
        QXLOG_FN(logger::Global, QXERROR, "maxSourcePacketCount {} exceeds max. {}", maxSourcePacketCount,
                 MaxSourcePacketCount);
        return QXSTATUS_INVALID_PARAMETER;
    }

    QNET_EthernetMacAddress macAddress{};
    QXSTATUS st = ReadDeviceMacAddress(device, macAddress);
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(logger::Global, QXERROR, "ReadDeviceMacAddress failed, st={}", qxfmt::AsStatus(st));
        return st;
    }

    mSourceAddress = macAddress;
    mMaxSourcePacketCount = (maxSourcePacketCount == 0) ? cDefaultSourcePacketCount : maxSourcePacketCount;
    mDestinationAddress = destinationAddress;
    mDevice = &device;

    if (vlanTCI != 0) {
        mEthernetHeaderType = EthernetHeaderType::IEEE_802_1q;
        mEthernetHeaderSize = QNET_EthernetHeader802_1q::HeaderSize;
    } else {
        mEthernetHeaderType = EthernetHeaderType::IEEE_802_3;
        mEthernetHeaderSize = QNET_EthernetHeader::HeaderSize;
    }

    mStreamId.InitStreamID(mSourceAddress, uniqueId);
    mVlanTCI = vlanTCI;
    if (KeepsDeliverTimes()) {
        st = device.SetRawTxLaunchWindow(LaunchWindowNs);
        if (st != QXSTATUS_SUCCESS) {
            QXLOG_FN(logger::Global, QXERROR, "SetRawTxLaunchWindow failed, st={}", qxfmt::AsStatus(st));
            return st;
        }
    }
    return QXSTATUS_SUCCESS;
}

QXSTATUS AvtpSink::StartSink()
{
    mAvtpHeader = mEthernetFrame + mEthernetHeaderSize;
    mCipHeader = mAvtpHeader + AVTP_IEC61883StreamHeader::HeaderSize;
    mSourcePacketStart = mCipHeader + IEC61883_CIP_Header::HeaderSize;
    mCurSourcePacket = mSourcePacketStart;
    mSourcePacketCount = 0;
    mStreamDataLength = IEC61883_CIP_Header::HeaderSize;
    mDataBlockCount = 0;
    mSequenceNumber = 0;
    mWaitForResources = false;
    mFramesAwaitingSend = false;
    mStarted = true;
    ZMTRawTxCounters counters{};
    mDeviceDroppedSeen =
        (mDevice != nullptr && mDevice->GetRawTxCounters(counters) == QXSTATUS_SUCCESS) ? counters.FramesDropped : 0;

    // The Ethernet header is the same for every frame of the stream: written once here.
    switch (mEthernetHeaderType) {
    case EthernetHeaderType::IEEE_802_3: {
        QNET_EthernetHeader header;
        header.destMac = mDestinationAddress;
        header.srcMac = mSourceAddress;
        header.etherType = QNET_EtherTypeAvtp;
        QNET_EthernetHeader::InitHeader(mEthernetFrame, header);
        break;
    }
    case EthernetHeaderType::IEEE_802_1q: {
        QNET_EthernetHeader802_1q header;
        header.destMac = mDestinationAddress;
        header.srcMac = mSourceAddress;
        header.tpid = QNET_EtherTypeVlanTag;
        header.tci = mVlanTCI;
        header.etherType = QNET_EtherTypeAvtp;
        QNET_EthernetHeader802_1q::InitHeader(mEthernetFrame, header);
        break;
    }
    default:
        QXLOG_FN(logger::Global, QXFATAL, "unsupported Ethernet header type {}", static_cast<int>(mEthernetHeaderType));
        break;
    }
    return QXSTATUS_SUCCESS;
}

void AvtpSink::StopSink()
{
    // A frame that was neither filled nor flushed is dropped. Frames already handed to the
    // device get a bounded time to leave a slow link; those that cannot are counted.
    if (!mStarted || mDevice == nullptr) {
        return;
    }
    mStarted = false;
    const QXSTATUS st = mDevice->FlushRawFrames(cStopFlushMs);
    if (st != QXSTATUS_SUCCESS && st != QXSTATUS_TIMEOUT && !IsSurvivableSendStatus(st)) {
        QXLOG_FN(logger::Global, QXERROR, "FlushRawFrames failed, st={}", qxfmt::AsStatus(st));
    }
    mFramesAwaitingSend = false;
    AccountDeviceDrops();
}

QXSTATUS AvtpSink::DeliverTSPacket(const TSPacket& packet)
{
    if (mCurSourcePacket == nullptr || mSourcePacketCount >= mMaxSourcePacketCount) {
        // Not started (or not created): there is no frame to write into.
        return QXSTATUS_NOT_INITIALIZED;
    }

    const AVTPTimePoint avtpTime = ConvertTSPacketTimePointToAVTPTimePoint(packet.DeliverTime());
    uint8_t* tsData =
        IEC61883_SourcePacket::InitHeader(mCurSourcePacket, static_cast<uint32_t>(avtpTime.time_since_epoch().count()));
    std::memcpy(tsData, packet.PacketData(), IEC61883_SourcePacket::TSPacketSize);

    mFrameLaunchTime = packet.DeliverTime();
    mCurSourcePacket += SourcePacketSize;
    mSourcePacketCount += 1;
    mStreamDataLength = static_cast<uint16_t>(mStreamDataLength + SourcePacketSize);

    if (mSourcePacketCount == mMaxSourcePacketCount) {
        CompleteEthernetFrame();
        const QXSTATUS st = SubmitEthernetFrame();
        if (st != QXSTATUS_SUCCESS) {
            QXLOG_FN(logger::Global, QXERROR, "SubmitEthernetFrame failed, st={}", qxfmt::AsStatus(st));
            return st;
        }
    }
    return QXSTATUS_SUCCESS;
}

QXSTATUS AvtpSink::SendDeliveredPackets()
{
    if (mSourcePacketCount != 0) {
        CompleteEthernetFrame();
        const QXSTATUS st = SubmitEthernetFrame();
        if (st != QXSTATUS_SUCCESS) {
            QXLOG_FN(logger::Global, QXERROR, "SubmitEthernetFrame failed, st={}", qxfmt::AsStatus(st));
            return st;
        }
    } else if (!mFramesAwaitingSend) {
        return QXSTATUS_SUCCESS;
    }

    // Frames that were submitted full during the batch go out now as well: a batch that happens
    // to end on a frame boundary would otherwise wait for the next batch (a whole pass late)
    // and, at the end of a stream, never leave.
    mFramesAwaitingSend = false;
    const QXSTATUS st = mDevice->SendRawFrames();
    AccountDeviceDrops();
    if (st != QXSTATUS_SUCCESS && st != QXSTATUS_NO_DATA && !IsSurvivableSendStatus(st)) {
        // NO_DATA: the frame was dropped for lack of resources, so nothing was queued.
        QXLOG_FN(logger::Global, QXERROR, "SendRawFrames failed, st={}", qxfmt::AsStatus(st));
        return st;
    }
    return QXSTATUS_SUCCESS;
}

void AvtpSink::QuerryStatistics(Statistics& stats) const
{
    stats = mStats;
}

void AvtpSink::ResetStatistics()
{
    mStats = Statistics{};
}

bool AvtpSink::IsSurvivableSendStatus(QXSTATUS st)
{
    // NOT_AVAILABLE: the link is down and the device dropped what was queued; INVALID_LENGTH:
    // the link refused frames as too long and the device dropped them. Both are counted through
    // the device's drop count; the stream goes on and resumes when the link can take it.
    return st == QXSTATUS_NOT_AVAILABLE || st == QXSTATUS_INVALID_LENGTH;
}

void AvtpSink::AccountDeviceDrops()
{
    ZMTRawTxCounters counters{};
    if (mDevice == nullptr || mDevice->GetRawTxCounters(counters) != QXSTATUS_SUCCESS ||
        counters.FramesDropped <= mDeviceDroppedSeen) {
        return;
    }
    const uint64_t dropped = counters.FramesDropped - mDeviceDroppedSeen;
    mDeviceDroppedSeen = counters.FramesDropped;
    const uint64_t wasSent = mStats.infAvtpPacketsSent.Value();
    mStats.infAvtpPacketsSent.Set(wasSent - std::min(wasSent, dropped));
    mStats.errNoResourcesToSent.Add(dropped);
}

void AvtpSink::DiscardFrame()
{
    mStats.errNoResourcesToSent.Add();
    EmptyEthernetFrame();
}

void AvtpSink::CompleteEthernetFrame()
{
    // The sequence number is taken before the submit: a frame dropped afterwards leaves a gap
    // that a receiver can see, matching the gap in the data block counter.
    AVTP_IEC61883StreamHeader::HeaderFields avtp;
    avtp.streamID = mStreamId;
    avtp.avtp_timestamp = 0;
    avtp.gateway_info = 0;
    avtp.stream_data_length = mStreamDataLength;
    avtp.subtype = AVTP_IEC61883StreamHeader::SubtypeIEC61883;
    avtp.version = 0;
    avtp.sequence_num = NextSequenceNumber();
    avtp.channel = AVTP_IEC61883StreamHeader::AvtpNetworkChannel;
    avtp.stream_id_valid = true;
    avtp.media_clock_restart = false;
    avtp.gateway_info_valid = false;
    avtp.avtp_timestamp_valid = false;
    avtp.timestamp_uncertain = false;
    AVTP_IEC61883StreamHeader::InitHeader(mAvtpHeader, avtp);

    IEC61883_CIP_Header::HeaderFields cip;
    cip.FMT = IEC61883_CIP_Header::FMT_MPEG2_TS;
    cip.FDF = 0;
    cip.SID = IEC61883_CIP_Header::SID_AvtpNetwork;
    cip.DBS = IEC61883_SourcePacket::DBS_MPEG2_TS;
    cip.FN = IEC61883_CIP_Header::FN_EightDataBlocks;
    cip.QPC = 0;
    cip.DBC = mDataBlockCount;
    cip.hasSPH = true;
    IEC61883_CIP_Header::InitHeader(mCipHeader, cip);
}

bool AvtpSink::KeepsDeliverTimes() const
{
    return mDevice != nullptr && mDevice->TxHeaderType() == ZMTRawHeaderType_2;
}

QXSTATUS AvtpSink::SubmitEthernetFrame()
{
    uint32_t frameSize = CurrentEthernetFrameSize();
    const uint8_t* frameData = mEthernetFrame;
    if (KeepsDeliverTimes()) {
        PutLaunchHeader(mLaunchFrame, mFrameLaunchTime.time_since_epoch().count());
        std::memcpy(mLaunchFrame + sizeof(ZMTRawAppHeaderType_2), mEthernetFrame, frameSize);
        frameData = mLaunchFrame;
        frameSize += sizeof(ZMTRawAppHeaderType_2);
    }
    QXSTATUS st = QXSTATUS_SUCCESS;

    if (mWaitForResources) {
        st = mDevice->WaitForTxResources(cWaitForTxResourcesFlags, cWaitForTxResourcesNoWait);
        if (st == QXSTATUS_TIMEOUT) {
            DiscardFrame();
            return QXSTATUS_SUCCESS;
        }
        if (st == QXSTATUS_NOT_AVAILABLE) {
            // The link went down meanwhile: nothing to wait for until it is back.
            mWaitForResources = false;
            AccountDeviceDrops();
            DiscardFrame();
            return QXSTATUS_SUCCESS;
        }
        if (st != QXSTATUS_SUCCESS) {
            QXLOG_FN(logger::Global, QXERROR, "WaitForTxResources failed, st={}", qxfmt::AsStatus(st));
            // Dropped, so that a caller that keeps delivering never writes past the buffer.
            EmptyEthernetFrame();
            return st;
        }
        mWaitForResources = false;
    }

    for (uint32_t attempt = 0;; ++attempt) {
        st = mDevice->CheckSubmitRawFrame(frameSize);
        if (st == QXSTATUS_SUCCESS) {
            break;
        }
        if (st == QXSTATUS_NO_RESOURCES) {
            mWaitForResources = true;
            DiscardFrame();
            return QXSTATUS_SUCCESS;
        }
        if (st == QXSTATUS_NOT_AVAILABLE) {
            // Link down: the frame is dropped like one without resources, and so are those the
            // device had queued; the device says when the link is back.
            AccountDeviceDrops();
            DiscardFrame();
            return QXSTATUS_SUCCESS;
        }
        if (st == QXSTATUS_NO_SPACE && attempt < cMaxCheckSubmitAttempts) {
            // The submit queue is full until what it holds is sent; then ask again. A device
            // that still has no space after many sends is treated as failing, not looped on.
            // NO_DATA (nothing was queued after all) is no reason to give up the frame.
            st = mDevice->SendRawFrames();
            mFramesAwaitingSend = false;
            AccountDeviceDrops();
            if (st != QXSTATUS_SUCCESS && st != QXSTATUS_NO_DATA && !IsSurvivableSendStatus(st)) {
                QXLOG_FN(logger::Global, QXERROR, "SendRawFrames failed, st={}", qxfmt::AsStatus(st));
                EmptyEthernetFrame();
                return st;
            }
            continue;
        }
        QXLOG_FN(logger::Global, QXERROR, "CheckSubmitRawFrame failed, st={}", qxfmt::AsStatus(st));
        EmptyEthernetFrame();
        return st;
    }

    st = mDevice->SubmitRawFrame(frameData, frameSize, nullptr);
    if (st == QXSTATUS_NOT_AVAILABLE) {
        // The link went down between check and submit.
        AccountDeviceDrops();
        DiscardFrame();
        return QXSTATUS_SUCCESS;
    }
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(logger::Global, QXERROR, "SubmitRawFrame failed, st={}", qxfmt::AsStatus(st));
        EmptyEthernetFrame();
        return st;
    }

    mStats.infAvtpPacketsSent.Add();
    mFramesAwaitingSend = true;
    EmptyEthernetFrame();
    return QXSTATUS_SUCCESS;
}

void AvtpSink::EmptyEthernetFrame()
{
    // The data block counter advances for dropped frames too, so that a receiver sees a gap
    // that matches the one in the sequence numbers.
    mDataBlockCount =
        static_cast<uint8_t>(mDataBlockCount + IEC61883_SourcePacket::DataBlocksPerSourcePacket * mSourcePacketCount);
    mStreamDataLength = IEC61883_CIP_Header::HeaderSize;
    mCurSourcePacket = mSourcePacketStart;
    mSourcePacketCount = 0;
}
