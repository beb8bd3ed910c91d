/*
 * Builds a pcap-ng option directly in its serialised form, so that writing it later is a plain
 * append. The string and numeric creators both end in CreateOption, which lays out header, value
 * and padding. The accessors decode from those same bytes and first check that a header is
 * present, which makes an option that was never created read as code 0 with an empty value.
 */
#include "libpcapng/PcapNgOption.h"

#include <cstring>

#include "libqxspec/qx_byteorder.h"

using namespace quarnix;

namespace {
constexpr size_t cHeaderSize = sizeof(PCAPNG_OptionHeader);
constexpr size_t cLengthOffset = offsetof(PCAPNG_OptionHeader, optionLength);
} // namespace

QXSTATUS PcapNgOption::CreateOption(uint16_t code, QXConstBufferReference value)
{
    const size_t valueLength = value.ByteCount();
    if (valueLength > MaxValueLength) {
        QXLOG_FN(logger::Global, QXERROR, "data length {} exceeds max. {}", valueLength, MaxValueLength);
        return QXSTATUS_INVALID_PARAMETER;
    }
    if (valueLength != 0 && value.Ptr() == nullptr) {
        QXLOG_FN(logger::Global, QXERROR, "no value data for length {}", valueLength);
        return QXSTATUS_INVALID_PARAMETER;
    }

    // Reuses a large enough buffer; zero-filling it first makes the padding bytes 0.
    const size_t storedSize = cHeaderSize + PCAPNG_Pad4(valueLength);
    const QXSTATUS st = mData.AllocateBuffer(storedSize);
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(logger::Global, QXERROR, "AllocateBuffer failed, st={}", qxfmt::AsStatus(st));
        return st;
    }
    // Clears the buffer before the value is copied, so value must not refer to this option's own
    // bytes.
    mData.ZeroBuffer();
    unsigned char* p = mData.BufferPtr();
    little_endian::Store16(p, code);
    // Stores the length without padding: a 5-byte value occupies 4 + 8 = 12 bytes, yet the header
    // says 5. The cast loses nothing because longer values were refused above.
    little_endian::Store16(p + cLengthOffset, static_cast<uint16_t>(valueLength));
    if (valueLength != 0) {
        std::memcpy(p + cHeaderSize, value.Ptr(), valueLength);
    }
    (void)mData.SetDataLength(storedSize); // the size just allocated
    return QXSTATUS_SUCCESS;
}

QXSTATUS PcapNgOption::CreateStringOption(uint16_t code, const T_UNICHAR* text)
{
    // Null text becomes a null pointer with length 0, a pair that CreateOption accepts.
    const size_t length = (text != nullptr) ? std::strlen(text) : 0;
    return CreateOption(code, QXConstBufferReference(text, length));
}

const PCAPNG_OptionHeader* PcapNgOption::OptionHeader() const
{
    if (mData.DataLength() < cHeaderSize) {
        return nullptr;
    }
    return reinterpret_cast<const PCAPNG_OptionHeader*>(mData.BufferPtr());
}

uint16_t PcapNgOption::OptionCode() const
{
    return (mData.DataLength() < cHeaderSize) ? 0 : little_endian::Load16(mData.BufferPtr());
}

uint16_t PcapNgOption::ValueLength() const
{
    return (mData.DataLength() < cHeaderSize) ? 0 : little_endian::Load16(mData.BufferPtr() + cLengthOffset);
}

const unsigned char* PcapNgOption::ValuePtr() const
{
    return (mData.DataLength() < cHeaderSize) ? nullptr : mData.BufferPtr() + cHeaderSize;
}

QXConstBufferReference PcapNgOption::OptionValue() const
{
    return QXConstBufferReference(ValuePtr(), ValueLength());
}

QXSTATUS PcapNgOption::AddToBuffer(QXBufferBlock& buffer) const
{
    return buffer.AppendData(mData.DataReference());
}
