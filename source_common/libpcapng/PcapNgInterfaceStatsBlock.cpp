/*
 * Holds interface counters and times as options behind a fixed part with interface number and
 * timestamp, and converts the whole to and from bytes. Two 8-byte value encodings are in use:
 * counters are one little-endian u64, times are two little-endian u32 halves with the high half
 * first. Both getters share one lookup that checks the size and differ only in how they decode the
 * bytes.
 */
#include "libpcapng/PcapNgInterfaceStatsBlock.h"

#include "libpcapng/PcapNgByteCursor.h"
#include "libqxspec/qx_byteorder.h"
#include "libqxtb/QXLogging.h"

using namespace quarnix;

using Layout = PCAPNG_InterfaceStatisticsLayout;

namespace {
constexpr size_t cEightBytes = 8;
} // namespace

void PcapNgInterfaceStatsBlock::InitInterfaceStatsBlock(uint32_t interfaceID, uint64_t timestamp)
{
    mInterfaceID = interfaceID;
    mTimestamp = timestamp;
    RemoveAllOptions();
}

QXSTATUS PcapNgInterfaceStatsBlock::AddCounterOption(uint16_t code, uint64_t count)
{
    PcapNgOption option;
    const QXSTATUS st = option.CreateNumericOption(code, count);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    // Reached only once the option is complete, so a failed creation leaves the block's option
    // list as it was.
    AddOption(std::move(option));
    return QXSTATUS_SUCCESS;
}

QXSTATUS PcapNgInterfaceStatsBlock::AddTimeOption(uint16_t code, uint64_t timestamp)
{
    // The order of the packet block's timestamp, not one little-endian u64.
    unsigned char value[cEightBytes];
    // For 0x0000000100000002 the bytes are 01 00 00 00 02 00 00 00; a single little-endian u64
    // would give 02 00 00 00 01 00 00 00.
    little_endian::Store32(value, static_cast<uint32_t>(timestamp >> 32));
    little_endian::Store32(value + 4, static_cast<uint32_t>(timestamp));
    PcapNgOption option;
    const QXSTATUS st = option.CreateOption(code, QXConstBufferReference(value, sizeof(value)));
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    AddOption(std::move(option));
    return QXSTATUS_SUCCESS;
}

QXSTATUS PcapNgInterfaceStatsBlock::EightValueBytes(uint16_t code, const unsigned char*& value) const
{
    const PcapNgOption* option = LookupOptionByCode(code);
    if (option == nullptr) {
        return QXSTATUS_NOT_FOUND;
    }
    const QXConstBufferReference bytes = option->OptionValue();
    if (bytes.ByteCount() != cEightBytes) {
        QXLOG_FN(logger::Global, QXERROR, "invalid optionLength {}, exp. {}", bytes.ByteCount(), cEightBytes);
        return QXSTATUS_INVALID_LENGTH;
    }
    // Points into the option's own buffer rather than to a copy, so it must be used before the
    // options are removed or replaced. Both getters decode it at once.
    value = bytes.Ptr();
    return QXSTATUS_SUCCESS;
}

QXSTATUS PcapNgInterfaceStatsBlock::GetCounter(uint16_t code, uint64_t& count) const
{
    const unsigned char* value = nullptr;
    const QXSTATUS st = EightValueBytes(code, value);
    if (st == QXSTATUS_SUCCESS) {
        // The size check cannot tell a counter from a time. A time of 0x0000000100000002 read here
        // would come out as 0x0000000200000001, so the caller has to pick the getter that fits the
        // code.
        count = little_endian::Load64(value);
    }
    return st;
}

QXSTATUS PcapNgInterfaceStatsBlock::GetTime(uint16_t code, uint64_t& timestamp) const
{
    const unsigned char* value = nullptr;
    const QXSTATUS st = EightValueBytes(code, value);
    if (st == QXSTATUS_SUCCESS) {
        timestamp = (static_cast<uint64_t>(little_endian::Load32(value)) << 32) | little_endian::Load32(value + 4);
    }
    return st;
}

QXSTATUS PcapNgInterfaceStatsBlock::InitInterfaceStatsBlock(QXConstBufferReference blockData)
{
    RemoveAllOptions();
    QXSTATUS st = CheckBlockStart(blockData, MinLength, PCAPNG_BlockType_InterfaceStatistics);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    st = CheckBlockFraming(blockData);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }

    PcapNgByteCursor cursor = BodyCursor(blockData);
    mBlockType = cursor.ReadU32();
    cursor.Skip(sizeof(Layout::blockTotalLength)); // checked by the framing
    mInterfaceID = cursor.ReadU32();
    // Read in a statement of its own because the cursor advances with each read and the high half
    // comes first. The 64-bit type matters too: shifting a 32-bit value by 32 is undefined.
    const uint64_t timestampHigh = cursor.ReadU32();
    mTimestamp = (timestampHigh << 32) | cursor.ReadU32();
    return ParseRemainingOptions(cursor);
}

QXSTATUS PcapNgInterfaceStatsBlock::AddToBuffer(QXBufferBlock& buffer) const
{
    // Computed once and used for both the header and the trailer, which must carry the same length
    // for a reader to accept the framing.
    const size_t totalLength = TotalBlockLength();
    QXSTATUS st = CheckTotalLength(totalLength);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    ReserveSpace(buffer, totalLength);

    unsigned char fixed[sizeof(Layout)];
    little_endian::Store32(fixed + offsetof(Layout, blockType), mBlockType);
    little_endian::Store32(fixed + offsetof(Layout, blockTotalLength), static_cast<uint32_t>(totalLength));
    little_endian::Store32(fixed + offsetof(Layout, interfaceID), mInterfaceID);
    little_endian::Store32(fixed + offsetof(Layout, timestampHigh), static_cast<uint32_t>(mTimestamp >> 32));
    little_endian::Store32(fixed + offsetof(Layout, timestampLow), static_cast<uint32_t>(mTimestamp));
    st = buffer.AppendData(fixed, sizeof(fixed));
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    return AddOptionsAndTrailer(buffer, static_cast<uint32_t>(totalLength));
}
