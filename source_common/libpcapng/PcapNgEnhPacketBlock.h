// Enhanced Packet Block: one captured packet with its timestamp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libpcapng/PcapNgBlockBase.h"

class PcapNgEnhPacketBlock final : public PcapNgBlockBase {
public:
    // Fixed layout and trailer: the smallest block that can be parsed (no packet bytes).
    static constexpr size_t MinLength = sizeof(PCAPNG_EnhancedPacketLayout) + PCAPNG_BlockTrailerSize;
    // The captured length is a 32-bit field.
    static constexpr uint64_t MaxPacketLength = 0xFFFFFFFFu;

    PcapNgEnhPacketBlock()
        : PcapNgBlockBase(PCAPNG_BlockType_EnhancedPacket)
    { }
    ~PcapNgEnhPacketBlock() = default;

    // Sets up a block around packetData, which the block only views: the caller keeps the bytes
    // alive until the block is serialised or dropped. The timestamp is in the interface's
    // resolution. Options of a previous packet are removed. Packet data longer than
    // MaxPacketLength is refused with QXSTATUS_INVALID_PARAMETER.
    [[nodiscard]] QXSTATUS InitEnhPacketBlock(quarnix::QXConstBufferReference packetData, uint64_t timestamp,
                                              uint32_t interfaceID, uint32_t originalLength);

    // The same with the original length equal to the captured length.
    [[nodiscard]] QXSTATUS InitEnhPacketBlock(quarnix::QXConstBufferReference packetData, uint64_t timestamp,
                                              uint32_t interfaceID)
    {
        // A length that does not fit is refused by the call itself, so the narrowing is harmless.
        return InitEnhPacketBlock(packetData, timestamp, interfaceID, static_cast<uint32_t>(packetData.ByteCount()));
    }

    // Parses a whole block (header to trailer). PacketData() then points into blockData, which
    // must outlive this object. The options are replaced by the block's own. A captured length
    // that does not fit in the block is refused with QXSTATUS_INVALID_LENGTH.
    [[nodiscard]] QXSTATUS InitEnhPacketBlock(quarnix::QXConstBufferReference blockData);

    // True when fewer bytes were captured than the packet had on the wire.
    bool IsPacketDataTruncated() const { return mPacketData.ByteCount() < mOriginalLength; }

    quarnix::QXConstBufferReference PacketData() const { return mPacketData; }
    uint64_t Timestamp() const { return mTimestamp; }
    uint32_t InterfaceID() const { return mInterfaceID; }
    uint32_t OriginalLength() const { return mOriginalLength; }

    // Not rounded: the packet bytes are padded to 32 bits when written.
    size_t BlockLength() const override { return MinLength + mPacketData.ByteCount() + TotalOptionsLength(); }
    [[nodiscard]] QXSTATUS AddToBuffer(quarnix::QXBufferBlock& buffer) const override;

private:
    uint64_t mTimestamp = 0;
    uint32_t mInterfaceID = 0;
    uint32_t mOriginalLength = 0;
    quarnix::QXConstBufferReference mPacketData;
};
