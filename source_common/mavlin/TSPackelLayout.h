// A read-only view of the header fields of a transport stream packet that the pipeline needs:
// the sync byte and the program clock reference.
#pragma once

#include "mavlin/TSPacket.h"

#include <cstdint>

// Points at 188 packet bytes that it does not own. Looks only at the bits named by each call:
// not at the transport error indicator, the PID, scrambling or the continuity counter.
//
//   byte 0      sync byte, 0x47
//   byte 3      bit 5: adaptation field present (adaptation_field_control 10 or 11)
//   byte 4      adaptation_field_length
//   byte 5      bit 4: PCR_flag
//   bytes 6-10  program_clock_reference_base (33 bits: bytes 6-9, then bit 7 of byte 10),
//               6 reserved bits, 9-bit extension
class TSPacketLayout {
public:
    static constexpr uint8_t cSyncByte = 0x47;

    explicit TSPacketLayout(const uint8_t* data)
        : mData(data)
    { }
    explicit TSPacketLayout(const TSPacket& packet)
        : mData(packet.PacketData())
    { }

    bool IsSyncByteValid() const { return mData[0] == cSyncByte; }
    bool HasAdaptionField() const { return (mData[3] & 0x20) != 0; }
    uint8_t AdaptionFieldLength() const { return mData[4]; }
    // An adaptation field of at least one byte whose PCR_flag is set.
    bool HasPCR() const { return HasAdaptionField() && AdaptionFieldLength() != 0 && (mData[5] & 0x10) != 0; }
    // The 33-bit PCR base in 90 kHz ticks; the 27 MHz extension is ignored. Meaningful only
    // when HasPCR().
    PCRTimePoint PCR() const;

private:
    const uint8_t* mData;
};
