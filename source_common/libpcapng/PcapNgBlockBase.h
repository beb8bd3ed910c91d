// Common part of the pcap-ng block classes: the block type and the option list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "libpcapng/PcapNgByteCursor.h"
#include "libpcapng/PcapNgOption.h"
#include "libqxrt/qxstatus_codes.h"
#include "libqxspec/qx_byteorder.h"
#include "libqxtb/QXBufferBlock.h"
#include "libqxtb/QXBufferReference.h"

class PcapNgBlockBase {
public:
    // blockTotalLength is a 32-bit field.
    static constexpr uint64_t MaxTotalLength = 0xFFFFFFFFu;

    explicit PcapNgBlockBase(uint32_t blockType)
        : mBlockType(blockType)
    { }
    PcapNgBlockBase(const PcapNgBlockBase&) = delete;
    PcapNgBlockBase& operator=(const PcapNgBlockBase&) = delete;

    // The block's length in bytes (header, body, options, end-of-options marker and trailer)
    // before the final rounding to a multiple of 4.
    virtual size_t BlockLength() const = 0;

    // Appends the serialised block, TotalBlockLength() bytes, to buffer. On a failure the
    // buffer may hold a partial block.
    [[nodiscard]] virtual QXSTATUS AddToBuffer(quarnix::QXBufferBlock& buffer) const = 0;

    uint32_t BlockType() const { return mBlockType; }

    // Appends an option; options are written in the order they were added.
    void AddOption(PcapNgOption&& option) { mOptions.push_back(std::move(option)); }
    void RemoveAllOptions() { mOptions.clear(); }

    // Stored size of all options plus the end-of-options marker, which every block carries.
    size_t TotalOptionsLength() const
    {
        // A block without options (every packet block but one after a loss) is asked this on
        // the capture's per-frame path.
        return mOptions.empty() ? sizeof(PCAPNG_OptionHeader) : OptionsAndMarkerLength();
    }

    // BlockLength() rounded up to 4: the bytes AddToBuffer appends.
    size_t TotalBlockLength() const { return PCAPNG_Pad4(BlockLength()); }

    // Parses an option region and appends the options found to the list. A truncated option
    // or option header ends the region with a warning and success; only an option that cannot
    // be stored fails.
    [[nodiscard]] QXSTATUS ParseOptionsData(quarnix::QXConstBufferReference optionsData);

    // The first option with this code, or null. The pointer is valid until options change.
    const PcapNgOption* LookupOptionByCode(uint16_t code) const;

protected:
    // Blocks are never destroyed through a pointer to this base.
    ~PcapNgBlockBase() = default;

    // Refuses a serialised length that does not fit the 32-bit length field.
    [[nodiscard]] static QXSTATUS CheckTotalLength(size_t totalLength)
    {
        return totalLength > MaxTotalLength ? RefuseTotalLength(totalLength) : QXSTATUS_SUCCESS;
    }

    // Makes sure buffer can take length more bytes without growing more than once.
    static void ReserveSpace(quarnix::QXBufferBlock& buffer, size_t length)
    {
        if (buffer.BufferSize() - buffer.DataLength() < length) {
            GrowBuffer(buffer, length);
        }
    }

    // Appends the options, the end-of-options marker and the trailing total length.
    [[nodiscard]] QXSTATUS AddOptionsAndTrailer(quarnix::QXBufferBlock& buffer, uint32_t totalLength) const;

    // Bytes of the end-of-options marker and the trailing total length, and their serialisation
    // at the given place.
    static constexpr size_t OptionsEndAndTrailerSize = sizeof(PCAPNG_OptionHeader) + PCAPNG_BlockTrailerSize;
    static void StoreOptionsEndAndTrailer(unsigned char* at, uint32_t totalLength)
    {
        // End-of-options marker (code 0, length 0), then the repeated total length.
        quarnix::little_endian::Store32(at, 0);
        quarnix::little_endian::Store32(at + sizeof(PCAPNG_OptionHeader), totalLength);
    }

    // Checks shared by the parsers, in this order: at least minLength bytes, the expected block
    // type, then (after any block-specific check in between) CheckBlockFraming.
    [[nodiscard]] static QXSTATUS CheckBlockStart(quarnix::QXConstBufferReference blockData, size_t minLength,
                                                  uint32_t expectedType);

    // blockTotalLength equal to the data length, a multiple of 4, and repeated in the trailer.
    [[nodiscard]] static QXSTATUS CheckBlockFraming(quarnix::QXConstBufferReference blockData);

    // The cursor a parser walks after CheckBlockFraming: from the block type up to, not
    // including, the trailer, so that the options are what remains after the fixed fields.
    static PcapNgByteCursor BodyCursor(quarnix::QXConstBufferReference blockData);

    // The parser's last step: a cursor that ran out of bytes fails the block with
    // QXSTATUS_INVALID_LENGTH; otherwise what remains is the option region, parsed.
    [[nodiscard]] QXSTATUS ParseRemainingOptions(PcapNgByteCursor& cursor);

    std::vector<PcapNgOption> mOptions;
    uint32_t mBlockType;

private:
    size_t OptionsAndMarkerLength() const;
    [[nodiscard]] static QXSTATUS RefuseTotalLength(size_t totalLength);
    static void GrowBuffer(quarnix::QXBufferBlock& buffer, size_t length);
};
