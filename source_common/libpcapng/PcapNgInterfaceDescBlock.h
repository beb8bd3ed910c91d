// Interface Description Block: describes the interface the packets of a section come from.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libpcapng/PcapNgBlockBase.h"

class PcapNgInterfaceDescBlock : public PcapNgBlockBase {
public:
    // Fixed layout and trailer: the smallest block that can be parsed.
    static constexpr size_t MinLength = sizeof(PCAPNG_InterfaceDescriptionLayout) + PCAPNG_BlockTrailerSize;

    PcapNgInterfaceDescBlock()
        : PcapNgBlockBase(PCAPNG_BlockType_InterfaceDescription)
    { }
    ~PcapNgInterfaceDescBlock() = default;

    // Sets link type and snap length and removes all options.
    void InitInterfaceDescBlock(uint16_t linkType, uint32_t snapLen);

    // Parses a whole block (header to trailer); the options are replaced by the block's own.
    // The reserved field is ignored.
    [[nodiscard]] QXSTATUS InitInterfaceDescBlock(quarnix::QXConstBufferReference blockData);

    uint16_t LinkType() const { return mLinkType; }
    uint32_t SnapLen() const { return mSnapLen; }

    size_t BlockLength() const override { return MinLength + TotalOptionsLength(); }
    [[nodiscard]] QXSTATUS AddToBuffer(quarnix::QXBufferBlock& buffer) const override;

private:
    uint32_t mSnapLen = 0;
    uint16_t mLinkType = 0;
};
