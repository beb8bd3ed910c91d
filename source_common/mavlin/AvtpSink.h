// The sink of the ts2av command: packs transport stream packets as IEC 61883-4 source packets
// into IEEE 1722 (AVTP) frames and submits them to a Tellura device for raw transmission.
#pragma once

#include <cstdint>

#include "inc/tellura_defs.h"
#include "libqxrt/qxstatus_codes.h"
#include "libqxspec/avb/qavb_iec61883.h"
#include "libqxspec/avb/qavb_ieee1722.h"
#include "libqxspec/net/qnet_ethernet.h"
#include "libqxtb/QXCounter.h"
#include "mavlin/SinkBase.h"
#include "mavlin/TSPacket.h"

class TelluraDevice;

// One frame carries up to seven source packets. Frames are built in one reused buffer: each
// packet costs a 188-byte copy behind a 4-byte source packet header, each frame one submit.
// When the device runs out of transmit resources, or its link is down, frames are dropped and
// counted instead of queued, so the caller's pacing is never blocked by the device. Frames the
// device took but then had to drop (link down, refused as too long, left when the stop ran out
// of time) move from the sent to the discarded count, so the counts say what reached the wire.
//
// All calls come from one thread at a time (the command's thread before the source starts, the
// source's worker afterwards); only the statistics may be read from another thread.
class AvtpSink final : public SinkBase {
public:
    // Largest number of source packet bytes behind the CIP header of one frame: a 1500-byte
    // Ethernet payload less the AVTP and CIP headers.
    static constexpr uint32_t MaxStreamDataPayloadLength = 1468;
    static constexpr uint32_t SourcePacketSize = IEC61883_SourcePacket::Size; // 192
    static constexpr uint32_t MaxSourcePacketCount = MaxStreamDataPayloadLength / SourcePacketSize; // 7
    static constexpr uint32_t cDefaultSourcePacketCount = MaxSourcePacketCount;
    static constexpr uint32_t MaxEthernetFrameSize = QNET_MaxEthernetFrameSize;
    // How early a frame may leave its launch time on a device that keeps launch times. A listener
    // needs each frame within about 100 us of its time (a tenth of the 1-ms spread of arrival
    // minus PCR it can buffer); a frame every 100 us or closer (from about 100 Mbit/s on) then
    // joins the one before it, so the device wakes at most about 10,000 times a second instead
    // of once per frame, and a 20 Mbit/s stream (a frame every 500 us) still leaves one frame
    // at a time, at its own time.
    static constexpr uint32_t LaunchWindowNs = 100000;

    // Counted by the sending thread, read by any thread.
    struct Statistics {
        quarnix::QXCounter infAvtpPacketsSent{}; // frames handed to the device and not dropped by it
        quarnix::QXCounter errNoResourcesToSent{}; // frames dropped: no transmit resources, link down,
            // or dropped by the device after it took them

        uint64_t PacketsDiscarded() const { return errNoResourcesToSent; }
    };

    AvtpSink();
    ~AvtpSink() override;
    AvtpSink(const AvtpSink&) = delete;
    AvtpSink& operator=(const AvtpSink&) = delete;

    // Reads the device's MAC address and prepares stream ID and header form. The device is
    // lent, not owned: it must stay open until the sink is destroyed. A vlanTCI of 0 sends
    // untagged frames. maxSourcePacketCount 0 selects the default (7); more than 7 does not fit
    // one frame and is refused with QXSTATUS_INVALID_PARAMETER.
    [[nodiscard]] QXSTATUS CreateAvtpSink(TelluraDevice& device, const QNET_EthernetMacAddress& destinationAddress,
                                          uint16_t uniqueId, uint16_t vlanTCI, uint32_t maxSourcePacketCount);

    // SinkBase. DeliverTSPacket before StartSink is refused with QXSTATUS_NOT_INITIALIZED.
    // StopSink gives the frames still queued in the device a bounded time to leave and counts
    // those that could not as discarded; a partly filled frame that was not flushed is dropped.
    [[nodiscard]] QXSTATUS StartSink() override;
    void StopSink() override;
    [[nodiscard]] QXSTATUS DeliverTSPacket(const TSPacket& packet) override;
    [[nodiscard]] QXSTATUS SendDeliveredPackets() override;
    // True on a device opened with launch times: each frame then leaves at the deliver time of
    // its last source packet.
    bool KeepsDeliverTimes() const override;

    void QuerryStatistics(Statistics& stats) const;
    void ResetStatistics();

    // Size in bytes of the frame under construction (Ethernet header up to the last source
    // packet written so far).
    uint32_t CurrentEthernetFrameSize() const
    {
        return mEthernetHeaderSize + AVTP_IEC61883StreamHeader::HeaderSize + mStreamDataLength;
    }

private:
    uint8_t NextSequenceNumber() { return mSequenceNumber++; }
    void CompleteEthernetFrame();
    [[nodiscard]] QXSTATUS SubmitEthernetFrame();
    void EmptyEthernetFrame();
    // Moves the frames the device has dropped since the last look from the sent to the
    // discarded count.
    void AccountDeviceDrops();
    // Counts the frame under construction as discarded and empties it.
    void DiscardFrame();
    // A send answer that ends nothing: the frames it could not send are the device's drops.
    static bool IsSurvivableSendStatus(QXSTATUS st);

    uint8_t mEthernetFrame[MaxEthernetFrameSize];
    // The frame behind its launch header, as a device with launch times takes it.
    uint8_t mLaunchFrame[sizeof(ZMTRawAppHeaderType_2) + MaxEthernetFrameSize] = {};
    TSPacketTimePoint mFrameLaunchTime{}; // deliver time of the last source packet written
    TelluraDevice* mDevice = nullptr;
    EthernetHeaderType mEthernetHeaderType = EthernetHeaderType::Undefined;
    uint32_t mEthernetHeaderSize = 0;
    uint8_t* mAvtpHeader = nullptr;
    uint8_t* mCipHeader = nullptr;
    uint8_t* mSourcePacketStart = nullptr;
    uint8_t* mCurSourcePacket = nullptr; // null until StartSink
    QNET_EthernetMacAddress mSourceAddress{};
    QNET_EthernetMacAddress mDestinationAddress{};
    AVTP_StreamID mStreamId{};
    uint32_t mMaxSourcePacketCount = 0;
    uint32_t mSourcePacketCount = 0;
    Statistics mStats;
    uint16_t mStreamDataLength = 0;
    uint16_t mVlanTCI = 0;
    uint8_t mDataBlockCount = 0;
    uint8_t mSequenceNumber = 0;
    bool mWaitForResources = false;
    bool mFramesAwaitingSend = false; // submitted since the device's last SendRawFrames
    bool mStarted = false;
    uint64_t mDeviceDroppedSeen = 0; // the device's drop count already accounted for
};
