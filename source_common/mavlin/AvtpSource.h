// The source of the av2rtp command: receives IEEE 1722 (AVTP) frames through a Tellura device,
// checks their Ethernet, AVTP and CIP headers, reassembles the 188-byte transport stream packets
// from the IEC 61883-4 data blocks and hands each complete packet to its sink.
#pragma once

#include <atomic>
#include <cstdint>

#include "libqxos/QXOsWorkerThread.h"
#include "libqxrt/qxstatus_codes.h"
#include "libqxspec/qx_byte_cursor.h"
#include "libqxspec/net/qnet_ethernet.h"
#include "libqxtb/QXCounter.h"
#include "mavlin/SinkBase.h"
#include "mavlin/SourceBase.h"
#include "mavlin/TSPacket.h"

class TelluraDevice;

// Frames are fetched, checked and taken apart on one worker thread, which also makes every call
// on the sink. A frame that does not fit is dropped with a message on the library logger; a frame
// lost on the way (a gap in the AVTP sequence number or the CIP data block counter) drops the
// packet in progress, and reassembly starts over at the next source packet.
//
// Steady state: one receive buffer (on the worker's stack) and one packet are reused; nothing is
// allocated per frame.
class AvtpSource final : public SourceBase {
public:
    // Largest frame the device hands over (no frame check sequence).
    static constexpr uint32_t MaxEthernetFrameSize = QNET_MaxEthernetFrameSize;

    enum class TSPacketAssemblerState : uint32_t {
        Synchronizing = 0, // waiting for the first data block of a source packet
        ReceivingDataBlocks = 1, // inside a source packet
    };

    // Counted by the worker, read by any thread.
    struct Statistics {
        quarnix::QXCounter infAvtpPacketsReceived{}; // frames that passed the Ethernet and AVTP checks
        quarnix::QXCounter infTsPacketsDelivered{}; // packets handed to the sink, whatever it answered
    };

    AvtpSource();
    // Stops a worker that still runs (through StopSource, and only then: a source that is not
    // running leaves the device alone, which may be closed by now).
    ~AvtpSource() override;
    AvtpSource(const AvtpSource&) = delete;
    AvtpSource& operator=(const AvtpSource&) = delete;

    // Reads the device's MAC address (frames must be addressed to it or to broadcast) and keeps
    // the filters. Device and sink are lent, not owned: both must outlive the running source.
    // sourceAddress FF:FF:FF:FF:FF:FF accepts every sender; with filterByUniqueId only streams
    // whose stream ID carries uniqueId (and is marked valid) are accepted.
    [[nodiscard]] QXSTATUS CreateAvtpSource(TelluraDevice& device, SinkBase& sink,
                                            const QNET_EthernetMacAddress& sourceAddress, uint16_t uniqueId,
                                            bool filterByUniqueId);

    // SourceBase. StartSource resets sequence tracking, reassembly and statistics, enables raw
    // reception and starts the worker; a second start while the worker runs is refused with
    // QXSTATUS_ALREADY_DONE and changes nothing. StopSource disables reception, which wakes the
    // worker, and returns once the worker has ended.
    [[nodiscard]] QXSTATUS StartSource() override;
    void StopSource() override;

    // QXSTATUS_SUCCESS while the worker runs (or has not run, or was stopped); the failure
    // that ended it otherwise (QXSTATUS_DEVICE_REMOVED when the interface is gone), so that
    // the command can end instead of showing counters that no longer move.
    [[nodiscard]] QXSTATUS WorkerStatus() const { return mWorkerStatus.load(std::memory_order_acquire); }

    void QuerryStatistics(Statistics& stats) const;
    void ResetStatistics();

    // Checks one received frame (length bytes at frame, no frame check sequence) and passes its
    // packets to the sink. This is the worker's step for every frame; it may be called directly
    // only while the worker is not running (tests, measurements).
    void ProcessEthernetFrame(const uint8_t* frame, uint32_t length);

    TSPacketAssemblerState AssemblerState() const { return mTsPacketState; }

private:
    void ThreadRoutine();
    [[nodiscard]] QXSTATUS ProcessData();
    // Drains the device; the sink holds its sends meanwhile.
    [[nodiscard]] QXSTATUS ProcessReadyFrames();
    // Each takes its header off the front of the cursor; false drops the frame.
    bool CheckEthernetHeader(quarnix::QXByteCursor& cursor);
    bool CheckAvtpHeader(quarnix::QXByteCursor& cursor);
    bool CheckCipHeader(quarnix::QXByteCursor& cursor);
    void ProcessDataBlock(const uint8_t* block);
    void DeliverTsPacket();
    void ResetTsPacketAssembler();
    void ResetReceiveState();

    TelluraDevice* mDevice = nullptr;
    quarnix::QXOsWorkerThread mThread;
    QNET_EthernetMacAddress mMacAddress{};
    QNET_EthernetMacAddress mSourceAddress = QNET_BroadcastMacAddress;
    TSPacket mTsPacket;
    uint8_t* mCurTsPacketData; // within mTsPacket's data: where the next bytes go
    TSPacketAssemblerState mTsPacketState = TSPacketAssemblerState::Synchronizing;
    SinkBase* mSink = nullptr;
    Statistics mStats;
    uint16_t mUniqueID = 0;
    uint8_t mSequenceNumber = 0; // expected next
    uint8_t mDataBlockCount = 0; // DBC of the next data block expected
    bool mSequenceNumberValid = false;
    bool mFilterByUniqueId = false;
    std::atomic<QXSTATUS> mWorkerStatus{QXSTATUS_SUCCESS}; // written by the worker as it ends
};
