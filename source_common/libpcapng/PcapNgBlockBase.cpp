/*
 * Serialises and parses the parts that the block classes share: the option list, the
 * end-of-options marker, the framing and the trailing length. A parser calls CheckBlockStart,
 * CheckBlockFraming, BodyCursor and ParseRemainingOptions in that order, because each step reads
 * at places the earlier ones have shown to exist. A writer settles the total length first, since
 * it stands in the header as well as in the trailer that AddOptionsAndTrailer appends. Parsed
 * options are appended to mOptions, so a block object that is reused must clear the list
 * beforehand.
 */
#include "libpcapng/PcapNgBlockBase.h"

#include "libpcapng/PcapNgByteCursor.h"
#include "libqxspec/qx_byteorder.h"
#include "libqxtb/QXLogging.h"

using namespace quarnix;

size_t PcapNgBlockBase::OptionsAndMarkerLength() const
{
    size_t length = sizeof(PCAPNG_OptionHeader); // end-of-options marker
    for (const PcapNgOption& option : mOptions) {
        length += option.OptionLength();
    }
    return length;
}

QXSTATUS PcapNgBlockBase::ParseOptionsData(QXConstBufferReference optionsData)
{
    PcapNgByteCursor cursor(optionsData);
    while (cursor.Remaining() != 0) {
        // Both reads come before the single check, because a failed cursor stays failed. A pass
        // that succeeds consumes at least the option header, so the loop ends on any input.
        const uint16_t code = cursor.ReadU16();
        const uint16_t valueLength = cursor.ReadU16();
        if (cursor.Failed()) {
            QXLOG_FN(logger::Global, QXWARN, "ignore incomplete option header");
            return QXSTATUS_SUCCESS;
        }
        // size_t arithmetic: a length of 65535 pads to 65536 without wrapping.
        const size_t paddedLength = PCAPNG_Pad4(valueLength);
        const QXConstBufferReference value = cursor.TakeView(valueLength);
        // A 5-byte value takes 5 bytes and skips 3 more. An option that lacks only its padding is
        // dropped as incomplete, too.
        cursor.Skip(paddedLength - valueLength);
        if (cursor.Failed()) {
            QXLOG_FN(logger::Global, QXWARN, "ignore incomplete option");
            return QXSTATUS_SUCCESS;
        }
        // Bytes behind the marker are ignored, whatever they hold.
        if (code == PCAPNG_OptionCode_EndOfOptions) {
            return QXSTATUS_SUCCESS;
        }

        PcapNgOption option;
        const QXSTATUS st = option.CreateOption(code, value);
        // Options stored before the failing one stay in the list.
        if (st != QXSTATUS_SUCCESS) {
            QXLOG_FN(logger::Global, QXERROR, "CreateOption failed, st={}", qxfmt::AsStatus(st));
            return st;
        }
        mOptions.push_back(std::move(option));
    }
    return QXSTATUS_SUCCESS;
}

const PcapNgOption* PcapNgBlockBase::LookupOptionByCode(uint16_t code) const
{
    for (const PcapNgOption& option : mOptions) {
        if (option.OptionCode() == code) {
            return &option;
        }
    }
    return nullptr;
}

QXSTATUS PcapNgBlockBase::RefuseTotalLength(size_t totalLength)
{
    QXLOG_FN(logger::Global, QXERROR, "total lnegth {} exceeds max. {}", totalLength, MaxTotalLength);
    return QXSTATUS_NOT_POSSIBLE;
}

void PcapNgBlockBase::GrowBuffer(QXBufferBlock& buffer, size_t length)
{
    // Appending piece by piece would reallocate and copy once per piece.
    if (buffer.DataLength() == 0) {
        (void)buffer.AllocateBuffer(length);
        // A failed allocation is not reported from here; PcapNgEnhPacketBlock::AddToBuffer
        // measures the room again before it writes.
        return;
    }
    // The old content is copied into a second buffer that then takes the place of the first, so a
    // failed allocation leaves the data untouched. With 100 bytes held and 60 wanted, 160 are
    // requested. Pointers into the old buffer must not be used afterwards.
    QXBufferBlock grown;
    if (grown.AllocateBuffer(buffer.DataLength() + length) != QXSTATUS_SUCCESS) {
        return; // the appends grow the buffer themselves
    }
    (void)grown.AppendData(buffer.DataReference());
    buffer = std::move(grown);
}

// totalLength must already count the options, the marker and the padding written before this call;
// it is stored as given.
QXSTATUS PcapNgBlockBase::AddOptionsAndTrailer(QXBufferBlock& buffer, uint32_t totalLength) const
{
    for (const PcapNgOption& option : mOptions) {
        const QXSTATUS st = option.AddToBuffer(buffer);
        if (st != QXSTATUS_SUCCESS) {
            QXLOG_FN(logger::Global, QXERROR, "AddToBuffer failed, st={}", qxfmt::AsStatus(st));
            return st;
        }
    }
    unsigned char tail[OptionsEndAndTrailerSize];
    StoreOptionsEndAndTrailer(tail, totalLength);
    return buffer.AppendData(tail, sizeof(tail));
}

// minLength has to cover at least the block header, since the type is loaded right after the
// length check.
QXSTATUS PcapNgBlockBase::CheckBlockStart(QXConstBufferReference blockData, size_t minLength, uint32_t expectedType)
{
    const size_t length = blockData.ByteCount();
    if (length < minLength || blockData.Ptr() == nullptr) {
        QXLOG_FN(logger::Global, QXERROR, "invalid length {}, min. {}", length, minLength);
        return QXSTATUS_INVALID_LENGTH;
    }
    const uint32_t blockType = little_endian::Load32(blockData.Ptr() + offsetof(PCAPNG_BlockHeader, blockType));
    if (blockType != expectedType) {
        QXLOG_FN(logger::Global, QXERROR, "invalid block type {}", blockType);
        return QXSTATUS_INVALID_TYPE;
    }
    return QXSTATUS_SUCCESS;
}

PcapNgByteCursor PcapNgBlockBase::BodyCursor(QXConstBufferReference blockData)
{
    // The framing check has made sure that the trailer is there.
    return PcapNgByteCursor(blockData.Ptr(), blockData.ByteCount() - PCAPNG_BlockTrailerSize);
}

QXSTATUS PcapNgBlockBase::ParseRemainingOptions(PcapNgByteCursor& cursor)
{
    // Taking exactly what remains cannot overrun by itself. The check below therefore catches a
    // failure left by the fixed fields the caller read before.
    const QXConstBufferReference optionsData = cursor.TakeView(cursor.Remaining());
    if (cursor.Failed()) {
        QXLOG_FN(logger::Global, QXERROR, "invalid length, block fields overrun the block");
        return QXSTATUS_INVALID_LENGTH;
    }
    const QXSTATUS st = ParseOptionsData(optionsData);
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(logger::Global, QXERROR, "ParseOptionsData failed, st={}", qxfmt::AsStatus(st));
        return st;
    }
    return QXSTATUS_SUCCESS;
}

QXSTATUS PcapNgBlockBase::CheckBlockFraming(QXConstBufferReference blockData)
{
    // Only called after CheckBlockStart, so the header is there.
    const size_t length = blockData.ByteCount();
    const uint32_t totalLength =
        little_endian::Load32(blockData.Ptr() + offsetof(PCAPNG_BlockHeader, blockTotalLength));
    // Equality comes first: from here on the stated length and the real one are interchangeable,
    // so the alignment test holds for both and the trailer is found from the end of the data. A
    // 60-byte block must state 60 in its header and again at offset 56.
    if (totalLength != length) {
        QXLOG_FN(logger::Global, QXERROR, "length mismatch got {}, exp. {}", length, totalLength);
        return QXSTATUS_LENGTH_MISMATCH;
    }
    if (totalLength % PCAPNG_Alignment != 0) {
        QXLOG_FN(logger::Global, QXERROR, "invalid length {}, not a multiple of {}", totalLength, PCAPNG_Alignment);
        return QXSTATUS_INVALID_LENGTH;
    }
    const uint32_t trailerLength = little_endian::Load32(blockData.Ptr() + length - PCAPNG_BlockTrailerSize);
    if (trailerLength != totalLength) {
        QXLOG_FN(logger::Global, QXERROR, "trailer length mismatch got {}, exp. {}", trailerLength, totalLength);
        return QXSTATUS_LENGTH_MISMATCH;
    }
    return QXSTATUS_SUCCESS;
}
