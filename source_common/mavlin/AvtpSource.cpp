#include "mavlin/AvtpSource.h"

#include <atomic>
#include <cstring>

#include "inc/TelluraDevice.h"
#include "libqxos/QXOsUtilities.h"
#include "libqxspec/avb/qavb_iec61883.h"
#include "libqxspec/avb/qavb_ieee1722.h"
#include "libqxspec/qx_byte_cursor.h"
#include "libqxspec/qx_byteorder.h"
#include "libqxtb/QXLogging.h"
#include "mavlin/DeviceMacAddress.h"

using namespace quarnix;

namespace {

constexpr int32_t cWaitWithoutLimit = -1;
constexpr const char* cProcessEthernetFrameHeader = "void AvtpSource::ProcessEthernetFrame(const uint8_t*, uint32_t)";
// Frames fetched per device call: one lock and one look-up of the device for this many.
constexpr uint32_t cReceiveBatch = 16;
// Reception that reports itself disabled while no stop was asked for (it should not happen: only
// StopSource disables it) is asked again after this pause instead of in a tight loop.
constexpr unsigned int cDisabledRetryPauseMs = 10;

constexpr uint32_t cEthernetHeaderSize = QNET_EthernetHeader::HeaderSize; // 14
constexpr uint32_t cVlanEthernetHeaderSize = QNET_EthernetHeader802_1q::HeaderSize; // 18
constexpr uint32_t cAvtpHeaderSize = AVTP_IEC61883StreamHeader::HeaderSize; // 24
constexpr uint32_t cCipHeaderSize = IEC61883_CIP_Header::HeaderSize; // 8
constexpr uint32_t cDataBlockSize = IEC61883_SourcePacket::DataBlockSize; // 24
constexpr uint32_t cSourcePacketHeaderSize = IEC61883_SourcePacket::HeaderSize; // 4
constexpr uint8_t cDataBlocksPerSourcePacket = IEC61883_SourcePacket::DataBlocksPerSourcePacket; // 8

// A source packet is 8 data blocks: the first carries the 4-byte source packet header and 20
// bytes of the TS packet, the other 7 carry 24 bytes each.
constexpr uint32_t cSourcePacketSize = cDataBlockSize * cDataBlocksPerSourcePacket; // 192

static_assert(cDataBlockSize - cSourcePacketHeaderSize + (cDataBlocksPerSourcePacket - 1) * cDataBlockSize ==
              TSPacket::cPacketSize);

bool IsFirstBlockOfSourcePacket(uint8_t dataBlockCount)
{
    return dataBlockCount % cDataBlocksPerSourcePacket == 0;
}

} // namespace

AvtpSource::AvtpSource()
    : mCurTsPacketData(mTsPacket.PacketData())
{ }

AvtpSource::~AvtpSource()
{
    // Both sources stop only a worker that exists: a source that is not running must not touch
    // what it borrowed (here the device, which its owner may have closed already).
    if (mThread.IsThreadCreated()) {
        StopSource();
    }
}

QXSTATUS AvtpSource::CreateAvtpSource(TelluraDevice& device, SinkBase& sink,
                                      const QNET_EthernetMacAddress& sourceAddress, uint16_t uniqueId,
                                      bool filterByUniqueId)
{
    QNET_EthernetMacAddress macAddress{};
    const QXSTATUS st = ReadDeviceMacAddress(device, macAddress);
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(logger::Global, QXERROR, "ReadDeviceMacAddress failed, st={}", qxfmt::AsStatus(st));
        return st;
    }

    mDevice = &device;
    mMacAddress = macAddress;
    mSourceAddress = sourceAddress;
    mSink = &sink;
    mUniqueID = uniqueId;
    mFilterByUniqueId = filterByUniqueId;
    return QXSTATUS_SUCCESS;
}

QXSTATUS AvtpSource::StartSource()
{
    if (mThread.IsThreadCreated()) {
        // The worker owns the assembler while it runs: let the worker layer refuse the second
        // start before anything is touched.
        const QXSTATUS st = mThread.CreateThread<AvtpSource, &AvtpSource::ThreadRoutine>(this);
        QXLOG_FN(logger::Global, QXERROR, "CreateThread failed, st={}", qxfmt::AsStatus(st));
        return st;
    }
    if (mDevice == nullptr || mSink == nullptr) {
        QXLOG_FN(logger::Global, QXERROR, "source not created");
        return QXSTATUS_NOT_INITIALIZED;
    }

    ResetReceiveState();
    mWorkerStatus.store(QXSTATUS_SUCCESS, std::memory_order_release);

    QXSTATUS st = mDevice->EnableRawRx();
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(logger::Global, QXERROR, "EnableRawRx failed, st={}", qxfmt::AsStatus(st));
        return st;
    }

    // Reception stays enabled if this fails; StopSource (or closing the device) disables it.
    st = mThread.CreateThread<AvtpSource, &AvtpSource::ThreadRoutine>(this);
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(logger::Global, QXERROR, "CreateThread failed, st={}", qxfmt::AsStatus(st));
        return st;
    }
    return QXSTATUS_SUCCESS;
}

void AvtpSource::StopSource()
{
    mThread.RequestTermination();
    if (mDevice != nullptr) {
        // Wakes the worker from its unlimited wait.
        const QXSTATUS st = mDevice->DisableRawRx();
        if (st != QXSTATUS_SUCCESS) {
            QXLOG_FN(logger::Global, QXERROR, "DisableRawRx failed, st={}", qxfmt::AsStatus(st));
        }
    }
    (void)mThread.WaitForTerminationAndDestroy(QXTimeoutInfinite); // a failed join is logged; a stop goes on
}

void AvtpSource::QuerryStatistics(Statistics& stats) const
{
    stats = mStats;
}

void AvtpSource::ResetStatistics()
{
    mStats = Statistics{};
}

void AvtpSource::ResetReceiveState()
{
    mSequenceNumber = 0;
    mDataBlockCount = 0;
    mSequenceNumberValid = false;
    ResetTsPacketAssembler();
    ResetStatistics();
}

void AvtpSource::ResetTsPacketAssembler()
{
    mCurTsPacketData = mTsPacket.PacketData();
    mTsPacketState = TSPacketAssemblerState::Synchronizing;
}

void AvtpSource::ThreadRoutine()
{
    mThread.SetState(QXOsWorkerThreadState::Running, QXSTATUS_SUCCESS);
    QXSTATUS endStatus = QXSTATUS_SUCCESS; // the failure that ended the worker, for WorkerStatus()

    while (!mThread.IsTerminationRequested()) {
        QXSTATUS st = mDevice->WaitForRawFrame(cWaitWithoutLimit);
        if (st == QXSTATUS_NOT_ENABLED) {
            if (!mThread.IsTerminationRequested()) {
                (void)QXOsSleep(cDisabledRetryPauseMs); // a shorter pause only means an earlier look
            }
            continue;
        }
        if (st != QXSTATUS_SUCCESS) {
            QXLOG_FN(logger::Global, QXERROR, "WaitForRawFrame failed, st={}, stop thread", qxfmt::AsStatus(st));
            endStatus = st;
            break;
        }
        st = ProcessData();
        if (st != QXSTATUS_SUCCESS) {
            QXLOG_FN(logger::Global, QXERROR, "ProcessData failed, st={}, stop thread", qxfmt::AsStatus(st));
            endStatus = st;
            break;
        }
    }

    mWorkerStatus.store(endStatus, std::memory_order_release);
    mThread.SetState(QXOsWorkerThreadState::Stopping, endStatus);
}

QXSTATUS AvtpSource::ProcessData()
{
    // The burst's datagrams leave together once it has been taken in, not one per frame.
    mSink->HoldSends();
    const QXSTATUS st = ProcessReadyFrames();
    const QXSTATUS sendSt = mSink->ReleaseHeldSends();
    if (sendSt != QXSTATUS_SUCCESS) {
        // Reported as the per-frame send reports it: the frames' datagrams are what failed.
        QXOutputLogMessage(logger::Global, QXERROR, QXLogMsgHeaderFromText(cProcessEthernetFrameHeader),
                           "SendDeliveredPackets failed, st={}", qxfmt::AsStatus(sendSt));
    }
    return st;
}

QXSTATUS AvtpSource::ProcessReadyFrames()
{
    // Every frame that is ready is taken before the next wait, a batch per device call. A stop
    // ends the drain too: the disabled device answers NOT_ENABLED.
    uint8_t frames[cReceiveBatch][MaxEthernetFrameSize];
    ZMTRawFrameSlot slots[cReceiveBatch];
    for (uint32_t i = 0; i < cReceiveBatch; ++i) {
        slots[i] = ZMTRawFrameSlot{};
        slots[i].Buffer = frames[i];
        slots[i].BufferSize = sizeof(frames[i]);
    }
    for (;;) {
        uint32_t filled = 0;
        const QXSTATUS st = mDevice->GetReceivedRawFrames(slots, cReceiveBatch, filled);
        if (st == QXSTATUS_NO_DATA || st == QXSTATUS_NOT_ENABLED) {
            return QXSTATUS_SUCCESS;
        }
        if (st != QXSTATUS_SUCCESS) {
            QXLOG_FN(logger::Global, QXERROR, "GetReceivedRawFrame failed, st={}", qxfmt::AsStatus(st));
            return st;
        }
        for (uint32_t i = 0; i < filled; ++i) {
            // A frame longer than any AVTP frame has been taken off by the device; nothing to forward.
            if (slots[i].Status == QXSTATUS_SUCCESS) {
                ProcessEthernetFrame(frames[i], slots[i].FrameLength);
            }
        }
        if (filled < cReceiveBatch) {
            return QXSTATUS_SUCCESS; // the device had no more
        }
    }
}

void AvtpSource::ProcessEthernetFrame(const uint8_t* frame, uint32_t length)
{
    if (mSink == nullptr) {
        return; // not created: there is nowhere to deliver to
    }
    if (length > MaxEthernetFrameSize) {
        // The device promises whole frames within the buffer; a larger length cannot be trusted
        // to describe the bytes that are there.
        QXLOG_FN(logger::Global, QXERROR, "frame length {} exceeds max. {}", length, MaxEthernetFrameSize);
        ResetTsPacketAssembler();
        return;
    }

    // Each check takes its header off the front; what is left behind the CIP header are the
    // data blocks.
    QXByteCursor cursor(frame, length);
    if (!CheckEthernetHeader(cursor) || !CheckAvtpHeader(cursor) || !CheckCipHeader(cursor)) {
        return;
    }
    const size_t byteCount = cursor.Remaining();
    if (byteCount % cDataBlockSize != 0) {
        QXLOG_FN(logger::Global, QXWARN, "unexpected byte count {} not multiple of data block size ({} bytes)",
                 byteCount, cDataBlockSize);
        ResetTsPacketAssembler();
        return;
    }
    while (cursor.Remaining() != 0) {
        // A whole source packet at a packet boundary is one copy rather than eight.
        if (IsFirstBlockOfSourcePacket(mDataBlockCount) && mCurTsPacketData == mTsPacket.PacketData() &&
            cursor.Remaining() >= cSourcePacketSize) {
            const uint8_t* sourcePacket = cursor.Take(cSourcePacketSize);
            std::memcpy(mTsPacket.PacketData(), sourcePacket + cSourcePacketHeaderSize, TSPacket::cPacketSize);
            mTsPacketState = TSPacketAssemblerState::ReceivingDataBlocks;
            mDataBlockCount = static_cast<uint8_t>(mDataBlockCount + cDataBlocksPerSourcePacket);
            DeliverTsPacket();
            continue;
        }
        ProcessDataBlock(cursor.Take(cDataBlockSize));
    }

    const QXSTATUS st = mSink->SendDeliveredPackets();
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(logger::Global, QXERROR, "SendDeliveredPackets failed, st={}", qxfmt::AsStatus(st));
    }
}

bool AvtpSource::CheckEthernetHeader(QXByteCursor& cursor)
{
    const size_t length = cursor.Remaining();
    const uint8_t* bytes = cursor.Take(cEthernetHeaderSize);
    if (bytes == nullptr) {
        QXLOG_FN(logger::Global, QXERROR, "frame length {} too small, min. {}", length, cEthernetHeaderSize);
        ResetTsPacketAssembler();
        return false;
    }

    QNET_EthernetHeader header;
    QNET_EthernetHeader::ExtractHeaderFields(bytes, header);

    if (header.destMac.IsGroupAddress()) {
        if (!header.destMac.IsBroadcastAddress()) {
            QXLOG_FN(logger::Global, QXINFO, "ignore frame with multicast MAC address");
            return false;
        }
    } else if (header.destMac != mMacAddress) {
        QXLOG_FN(logger::Global, QXINFO, "destination MAC address mismatch");
        return false;
    }

    if (!mSourceAddress.IsBroadcastAddress() && header.srcMac != mSourceAddress) {
        QXLOG_FN(logger::Global, QXINFO, "source MAC address mismatch");
        return false;
    }

    uint16_t etherType = header.etherType;
    if (etherType == QNET_EtherTypeVlanTag) {
        // Only one tag is looked at: a second one shows up as an unsupported EtherType. The
        // tag's TPID was read as the EtherType; its TCI and the payload's EtherType follow.
        cursor.Skip(QNET_EthernetHeader802_1q::EtherTypeOffset - QNET_EthernetHeader802_1q::TciOffset);
        etherType = cursor.ReadBE16();
        if (cursor.Failed()) {
            QXLOG_FN(logger::Global, QXERROR, "VLAN frame length {} too small, min. {}", length,
                     cVlanEthernetHeaderSize);
            ResetTsPacketAssembler();
            return false;
        }
    }
    if (etherType != QNET_EtherTypeAvtp) {
        QXLOG_FN(logger::Global, QXINFO, "ignore frame with unsupported EtherType {:#X}", etherType);
        return false;
    }
    return true;
}

bool AvtpSource::CheckAvtpHeader(QXByteCursor& cursor)
{
    const size_t length = cursor.Remaining();
    const uint8_t* bytes = cursor.Take(cAvtpHeaderSize);
    if (bytes == nullptr) {
        QXLOG_FN(logger::Global, QXERROR, "AVTP packet length {} too small, min. {}", length, cAvtpHeaderSize);
        ResetTsPacketAssembler();
        return false;
    }

    AVTP_IEC61883StreamHeader::HeaderFields header;
    AVTP_IEC61883StreamHeader::ExtractHeaderFields(bytes, header);
    if (header.subtype != AVTP_IEC61883StreamHeader::SubtypeIEC61883) {
        QXLOG_FN(logger::Global, QXINFO, "ignore unsupported subtype {:#X}", header.subtype);
        return false;
    }
    if (header.version != 0) {
        QXLOG_FN(logger::Global, QXINFO, "ignore unsupported version {}", header.version);
        return false;
    }

    if (mFilterByUniqueId) {
        if (!header.stream_id_valid) {
            QXLOG_FN(logger::Global, QXWARN, "ignore packet with invalid StreamID");
            return false;
        }
        const uint16_t uniqueId = header.streamID.UniqueID();
        if (uniqueId != mUniqueID) {
            QXLOG_FN(logger::Global, QXINFO, "unique ID mismatch, got {}, exp. {}", uniqueId, mUniqueID);
            return false;
        }
    }

    // A gap means lost frames: the packet in progress cannot be completed, but this frame's
    // whole source packets still can.
    if (mSequenceNumberValid) {
        if (header.sequence_num != mSequenceNumber) {
            QXLOG_FN(logger::Global, QXWARN, "sequence number mismatch, got {}, exp. {}", header.sequence_num,
                     mSequenceNumber);
            ResetTsPacketAssembler();
        }
    } else {
        mSequenceNumberValid = true;
    }
    mSequenceNumber = static_cast<uint8_t>(header.sequence_num + 1);

    const size_t streamDataLength = cursor.Remaining();
    if (header.stream_data_length != streamDataLength) {
        QXLOG_FN(logger::Global, QXWARN, "stream data length mismatch, got {}, exp. {}", header.stream_data_length,
                 streamDataLength);
        ResetTsPacketAssembler();
        return false;
    }

    mStats.infAvtpPacketsReceived.Add();
    return true;
}

bool AvtpSource::CheckCipHeader(QXByteCursor& cursor)
{
    const size_t length = cursor.Remaining();
    const uint8_t* bytes = cursor.Take(cCipHeaderSize);
    if (bytes == nullptr) {
        QXLOG_FN(logger::Global, QXERROR, "CIP length {} too small, min. {}", length, cCipHeaderSize);
        ResetTsPacketAssembler();
        return false;
    }

    IEC61883_CIP_Header::HeaderFields header;
    IEC61883_CIP_Header::ExtractHeaderFields(bytes, header);
    if (header.DBS != IEC61883_SourcePacket::DBS_MPEG2_TS) {
        QXLOG_FN(logger::Global, QXINFO, "ignore unsupported DBS {}", header.DBS);
        ResetTsPacketAssembler();
        return false;
    }
    if (header.FN != IEC61883_CIP_Header::FN_EightDataBlocks) {
        QXLOG_FN(logger::Global, QXINFO, "ignore unsupported FN {}", header.FN);
        ResetTsPacketAssembler();
        return false;
    }
    if (!header.hasSPH) {
        QXLOG_FN(logger::Global, QXINFO, "ignore data without source packet header");
        ResetTsPacketAssembler();
        return false;
    }
    if (header.FMT != IEC61883_CIP_Header::FMT_MPEG2_TS) {
        QXLOG_FN(logger::Global, QXINFO, "ignore unsupported FMT {}", header.FMT);
        ResetTsPacketAssembler();
        return false;
    }

    if (mTsPacketState == TSPacketAssemblerState::ReceivingDataBlocks && header.DBC != mDataBlockCount) {
        QXLOG_FN(logger::Global, QXWARN, "DBC mismatch, got {}, exp. {}", header.DBC, mDataBlockCount);
        ResetTsPacketAssembler();
    }
    mDataBlockCount = header.DBC;
    return true;
}

void AvtpSource::ProcessDataBlock(const uint8_t* block)
{
    const uint8_t* data = block;
    uint32_t size = cDataBlockSize;

    if (IsFirstBlockOfSourcePacket(mDataBlockCount)) {
        mTsPacketState = TSPacketAssemblerState::ReceivingDataBlocks;
        data += cSourcePacketHeaderSize;
        size -= cSourcePacketHeaderSize;
    } else if (mTsPacketState == TSPacketAssemblerState::Synchronizing) {
        // In the middle of a source packet whose start was not seen.
        mDataBlockCount = static_cast<uint8_t>(mDataBlockCount + 1);
        return;
    }

    uint8_t* const packetEnd = mTsPacket.PacketData() + TSPacket::cPacketSize;
    if (size > static_cast<size_t>(packetEnd - mCurTsPacketData)) {
        // Cannot happen while the counters above hold; never write past the packet regardless.
        QXLOG_FN(logger::Global, QXFATAL, "TS packet overrun, {} bytes left, need {}",
                 static_cast<uint32_t>(packetEnd - mCurTsPacketData), size);
        ResetTsPacketAssembler();
        return;
    }
    std::memcpy(mCurTsPacketData, data, size);
    mCurTsPacketData += size;
    mDataBlockCount = static_cast<uint8_t>(mDataBlockCount + 1);

    if (IsFirstBlockOfSourcePacket(mDataBlockCount)) {
        DeliverTsPacket();
    }
}

void AvtpSource::DeliverTsPacket()
{
    const QXSTATUS st = mSink->DeliverTSPacket(mTsPacket);
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(logger::Global, QXERROR, "DeliverTSPacket failed, st={}", qxfmt::AsStatus(st));
    }
    mCurTsPacketData = mTsPacket.PacketData();
    mStats.infTsPacketsDelivered.Add();
}
