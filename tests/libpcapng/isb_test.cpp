// Interface Statistics Block: the bytes written, the round trip, and the refusals of the parser.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "libpcapng/PcapNgInterfaceStatsBlock.h"
#include "libqxtb/QXBufferBlock.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks PcapNgInterfaceStatsBlock in both directions: a block is filled through its Add methods,
// serialised into a buffer and compared with bytes written out by hand, or parsed into a second
// object whose getters must return the original values. The helper here copies the buffer into a
// vector, so the bytes outlive it and can be damaged for the refusal cases.
Bytes Serialise(const PcapNgInterfaceStatsBlock& block)
{
    quarnix::QXBufferBlock buffer;
    EXPECT_EQ(block.AddToBuffer(buffer), QXSTATUS_SUCCESS);
    return Bytes(buffer.BufferPtr(), buffer.BufferPtr() + buffer.DataLength());
}

TEST(PcapNgInterfaceStatsBlock, WrittenBytesFollowTheFormat)
{
    PcapNgInterfaceStatsBlock block;
    block.InitInterfaceStatsBlock(0, 0x0000000123456789ull);
    // Time options store the high 32-bit word first, each word little-endian: 0x11223344 gives 44
    // 33 22 11, then 0x55667788 gives 88 77 66 55. Counters are a plain little-endian u64, so 362
    // = 0x16A starts with 6A 01.
    ASSERT_EQ(block.AddTimeOption(PCAPNG_OptionCode_IsbStartTime, 0x1122334455667788ull), QXSTATUS_SUCCESS);
    ASSERT_EQ(block.AddCounterOption(PCAPNG_OptionCode_IsbIfDrop, 362), QXSTATUS_SUCCESS);
    const Bytes expected = {
        0x05, 0x00, 0x00, 0x00, // type 5
        0x34, 0x00, 0x00, 0x00, // total length 52
        0x00, 0x00, 0x00, 0x00, // interface 0
        0x01, 0x00, 0x00, 0x00, // timestamp high
        0x89, 0x67, 0x45, 0x23, // timestamp low
        0x02, 0x00, 0x08, 0x00, // isb_starttime, 8 bytes: high word, then low word
        0x44, 0x33, 0x22, 0x11, 0x88, 0x77,
        0x66, 0x55, 0x05, 0x00, 0x08, 0x00, // isb_ifdrop, 8 bytes, little-endian u64
        0x6A, 0x01, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // end of options
        0x34, 0x00, 0x00, 0x00, // total length again
    };
    // The 52 bytes are 20 of fixed fields, two options of 12, 4 for the end of options and 4 for
    // the trailer.
    EXPECT_EQ(block.TotalBlockLength(), expected.size());
    EXPECT_EQ(Serialise(block), expected);
}

TEST(PcapNgInterfaceStatsBlock, RoundTripOfEveryOption)
{
    PcapNgInterfaceStatsBlock written;
    written.InitInterfaceStatsBlock(3, 1'700'000'000'123'456'789ull);
    struct Counter {
        uint16_t code;
        uint64_t value;
    };
    // Code 7 is passed as a bare number, and its value has all 64 bits set, so a counter cut to 32
    // bits would be noticed.
    const Counter counters[] = {{PCAPNG_OptionCode_IsbIfRecv, 5'400'362},
                                {PCAPNG_OptionCode_IsbIfDrop, 362},
                                {PCAPNG_OptionCode_IsbUsrDeliv, 5'400'000},
                                {7, 0xFFFFFFFFFFFFFFFFull}};
    // The final 1 of this value would be lost in a double, which holds whole numbers exactly only
    // up to 2^53.
    ASSERT_EQ(written.AddTimeOption(PCAPNG_OptionCode_IsbStartTime, 1'699'999'999'000'000'001ull), QXSTATUS_SUCCESS);
    ASSERT_EQ(written.AddTimeOption(PCAPNG_OptionCode_IsbEndTime, 1'700'000'000'123'456'789ull), QXSTATUS_SUCCESS);
    for (const Counter& c : counters) {
        ASSERT_EQ(written.AddCounterOption(c.code, c.value), QXSTATUS_SUCCESS);
    }
    const Bytes bytes = Serialise(written);

    PcapNgInterfaceStatsBlock read;
    ASSERT_EQ(read.InitInterfaceStatsBlock(quarnix::QXConstBufferReference(bytes.data(), bytes.size())),
              QXSTATUS_SUCCESS);
    EXPECT_EQ(read.InterfaceID(), 3u);
    EXPECT_EQ(read.Timestamp(), 1'700'000'000'123'456'789ull);
    uint64_t value = 0;
    ASSERT_EQ(read.GetTime(PCAPNG_OptionCode_IsbStartTime, value), QXSTATUS_SUCCESS);
    EXPECT_EQ(value, 1'699'999'999'000'000'001ull);
    ASSERT_EQ(read.GetTime(PCAPNG_OptionCode_IsbEndTime, value), QXSTATUS_SUCCESS);
    EXPECT_EQ(value, 1'700'000'000'123'456'789ull);
    for (const Counter& c : counters) {
        SCOPED_TRACE(c.code);
        ASSERT_EQ(read.GetCounter(c.code, value), QXSTATUS_SUCCESS);
        EXPECT_EQ(value, c.value);
    }
    // Writing the parsed block again must give the same bytes, so the options also keep their
    // order.
    EXPECT_EQ(Serialise(read), bytes);
}

TEST(PcapNgInterfaceStatsBlock, MissingOrMisshapenValuesAndBlocksAreRefused)
{
    PcapNgInterfaceStatsBlock block;
    block.InitInterfaceStatsBlock(0, 0);
    PcapNgOption shortOption;
    // Stored with 4 bytes where a counter needs 8: the option is found, but its length is refused.
    ASSERT_EQ(shortOption.CreateNumericOption(PCAPNG_OptionCode_IsbIfDrop, uint32_t{5}), QXSTATUS_SUCCESS);
    block.AddOption(std::move(shortOption));
    uint64_t value = 77;
    EXPECT_EQ(block.GetCounter(PCAPNG_OptionCode_IsbIfRecv, value), QXSTATUS_NOT_FOUND);
    EXPECT_EQ(block.GetCounter(PCAPNG_OptionCode_IsbIfDrop, value), QXSTATUS_INVALID_LENGTH);
    // Neither refusal may touch the output; 77 would be overwritten by a zero or by the short
    // value 5.
    EXPECT_EQ(value, 77u);

    const Bytes good = Serialise(block);
    struct Case {
        const char* name;
        Bytes bytes;
    };
    Bytes wrongType = good;
    wrongType[0] = 6;
    Bytes badTrailer = good;
    // The last byte is the highest of the little-endian trailer, which turns 36 into 0x7F000024.
    badTrailer.back() = 0x7F;
    const Case cases[] = {
        {"shorter than the fixed part", Bytes(good.begin(), good.begin() + 20)},
        {"another block type", wrongType},
        {"trailer differs", badTrailer},
        {"length field beyond the data", Bytes(good.begin(), good.end() - 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PcapNgInterfaceStatsBlock read;
        // Any status but success passes; which one a case gets is left open.
        EXPECT_NE(read.InitInterfaceStatsBlock(quarnix::QXConstBufferReference(c.bytes.data(), c.bytes.size())),
                  QXSTATUS_SUCCESS);
    }
}

} // namespace
