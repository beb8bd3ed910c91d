// Section Header Block: starts every section of a pcap-ng file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libpcapng/PcapNgBlockBase.h"

class PcapNgSectionHeaderBlock : public PcapNgBlockBase {
public:
    // Fixed layout and trailer: the smallest block that can be parsed.
    static constexpr size_t MinLength = sizeof(PCAPNG_SectioHeaderLayout) + PCAPNG_BlockTrailerSize;

    PcapNgSectionHeaderBlock()
        : PcapNgBlockBase(PCAPNG_BlockType_SectionHeader)
    { }
    ~PcapNgSectionHeaderBlock() = default;

    // The form this program writes: version 1.0, unspecified section length, no options.
    void InitSectionHeaderBlock();

    // Parses a whole block (header to trailer) as read from a file; the options are replaced
    // by the block's own. A little-endian byte-order magic is required.
    [[nodiscard]] QXSTATUS InitSectionHeaderBlock(quarnix::QXConstBufferReference blockData);

    uint16_t MajorVersion() const { return mMajorVersion; }
    uint16_t MinorVersion() const { return mMinorVersion; }
    uint64_t SectionLength() const { return mSectionLength; }

    size_t BlockLength() const override { return MinLength + TotalOptionsLength(); }
    [[nodiscard]] QXSTATUS AddToBuffer(quarnix::QXBufferBlock& buffer) const override;

private:
    uint16_t mMajorVersion = 0;
    uint16_t mMinorVersion = 0;
    uint64_t mSectionLength = 0;
};
