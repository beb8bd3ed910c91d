// The receiving end of the streaming pipeline: takes transport stream packets one at a time and
// packs them into its own transmission units (AVTP frames, UDP datagrams).
#pragma once

#include "libqxrt/qxstatus_codes.h"

class TSPacket;

// Call order: StartSink, then from one thread at a time any number of DeliverTSPacket calls,
// each batch followed by one SendDeliveredPackets, then StopSink. A concrete sink sends nothing
// in StopSink: whatever has not been flushed by then is dropped.
class SinkBase {
public:
    // Makes the sink ready to take packets.
    [[nodiscard]] virtual QXSTATUS StartSink() = 0;
    // Ends the sink's active life; nothing is sent.
    virtual void StopSink() = 0;

    // Takes one packet, in stream order. The packet belongs to the caller and is valid only for
    // the length of the call: the sink copies what it needs before it returns. A failure is the
    // sink's report of a failed send; what follows is up to the source.
    [[nodiscard]] virtual QXSTATUS DeliverTSPacket(const TSPacket& packet);
    // Ends a batch of deliveries: sends a partly filled unit and flushes the transmitter.
    [[nodiscard]] virtual QXSTATUS SendDeliveredPackets();

    // Declared after the operations so that they keep the first four slots of the table.
    virtual ~SinkBase() = default;

    // True when the sink sends every packet at its own deliver time (its device keeps launch
    // times): a source may then hand packets over up to a pass ahead of that time.
    virtual bool KeepsDeliverTimes() const { return false; }

    // A source that ends many batches in a row (a burst of received frames) may open the burst
    // with HoldSends: the sink may then keep the units each SendDeliveredPackets completes and
    // hand them to its transmitter together, in order, at the latest when ReleaseHeldSends ends
    // the burst. Unit boundaries and contents are the same as without holding. A sink that sends
    // at once ignores both; ReleaseHeldSends answers like SendDeliveredPackets for what it sends.
    virtual void HoldSends() { }
    [[nodiscard]] virtual QXSTATUS ReleaseHeldSends() { return QXSTATUS_SUCCESS; }

    SinkBase(const SinkBase&) = delete;
    SinkBase& operator=(const SinkBase&) = delete;

protected:
    SinkBase() = default;
};

// A sink that takes no packets answers both calls with QXSTATUS_NOT_SUPPORTED.
inline QXSTATUS SinkBase::DeliverTSPacket(const TSPacket&)
{
    return QXSTATUS_NOT_SUPPORTED;
}
inline QXSTATUS SinkBase::SendDeliveredPackets()
{
    return QXSTATUS_NOT_SUPPORTED;
}
