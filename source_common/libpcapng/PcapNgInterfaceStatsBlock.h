// Interface Statistics Block: what an interface received and dropped since the capture began,
// taken at one moment. A capture writer closes each file with one, so that losses after the
// last packet of the file still reach it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libpcapng/PcapNgBlockBase.h"

class PcapNgInterfaceStatsBlock : public PcapNgBlockBase {
public:
    // Fixed layout and trailer: the smallest block that can be parsed.
    static constexpr size_t MinLength = sizeof(PCAPNG_InterfaceStatisticsLayout) + PCAPNG_BlockTrailerSize;

    PcapNgInterfaceStatsBlock()
        : PcapNgBlockBase(PCAPNG_BlockType_InterfaceStatistics)
    { }
    ~PcapNgInterfaceStatsBlock() = default;

    // Sets the interface and the moment of the counts (in the interface's resolution) and
    // removes all options.
    void InitInterfaceStatsBlock(uint32_t interfaceID, uint64_t timestamp);

    // Appends a u64 counter option (isb_ifrecv, isb_ifdrop, isb_usrdeliv, ...).
    [[nodiscard]] QXSTATUS AddCounterOption(uint16_t code, uint64_t count);

    // Appends a time option (isb_starttime, isb_endtime): high 32 bits, then low 32 bits.
    [[nodiscard]] QXSTATUS AddTimeOption(uint16_t code, uint64_t timestamp);

    // Parses a whole block (header to trailer); the options are replaced by the block's own.
    [[nodiscard]] QXSTATUS InitInterfaceStatsBlock(quarnix::QXConstBufferReference blockData);

    // The value of the first counter or time option with this code: QXSTATUS_NOT_FOUND when the
    // block has none, QXSTATUS_INVALID_LENGTH when its value is not 8 bytes. value is left
    // unchanged on failure.
    [[nodiscard]] QXSTATUS GetCounter(uint16_t code, uint64_t& count) const;
    [[nodiscard]] QXSTATUS GetTime(uint16_t code, uint64_t& timestamp) const;

    uint32_t InterfaceID() const { return mInterfaceID; }
    uint64_t Timestamp() const { return mTimestamp; }

    size_t BlockLength() const override { return MinLength + TotalOptionsLength(); }
    [[nodiscard]] QXSTATUS AddToBuffer(quarnix::QXBufferBlock& buffer) const override;

private:
    // The 8 value bytes of the first option with this code.
    [[nodiscard]] QXSTATUS EightValueBytes(uint16_t code, const unsigned char*& value) const;

    uint64_t mTimestamp = 0;
    uint32_t mInterfaceID = 0;
};
