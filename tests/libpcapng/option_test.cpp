/*
 * Checks PcapNgOption byte by byte: an option is created from raw bytes, a string or a number,
 * then serialised through the local Stored helper and compared with hand-written bytes. The
 * expected layout throughout is a 16-bit code, a 16-bit value length, the value, and zeros up to
 * the next multiple of four. Reading back goes the other way, through OptionValue and
 * GetNumericValue, and refusals are matched by status as well as by the logged text. One test
 * moves options into an interface description block and follows the block's total option length as
 * the list grows and is cleared.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "libpcapng/PcapNgInterfaceDescBlock.h"
#include "libpcapng/PcapNgOption.h"
#include "pcapng_test_util.h"

using namespace pcapng_test;
using quarnix::QXBufferBlock;
using quarnix::QXConstBufferReference;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Goes through AddToBuffer rather than the option's own storage, so the tests see the bytes a
// block would contain. EXPECT lets a failed call continue, and the comparison in the caller then
// runs on whatever was written.
Bytes Stored(const PcapNgOption& option)
{
    QXBufferBlock buffer;
    EXPECT_EQ(option.AddToBuffer(buffer), QXSTATUS_SUCCESS);
    return ToBytes(buffer.DataReference());
}

// Starts at 0xA0 so that short values hold no zero byte and can be told from padding. The cast
// wraps: index 96 gives 0x100, stored as 0x00, which matters only for the 65535-byte case.
Bytes Pattern(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        b[i] = static_cast<uint8_t>(0xA0 + i);
    }
    return b;
}

} // namespace

TEST(PcapNgOption, StoredSizeIsHeaderPlusValuePaddedToFour)
{
    struct Case {
        size_t valueLength;
        size_t storedSize;
    };
    // Stored size is 4 plus the length rounded up to a multiple of four: length 5 becomes 4 + 8 =
    // 12, length 4 stays 4 + 4 = 8. The last row is the largest length a 16-bit field can hold, 4
    // + 65536 = 65540, so the stored size itself no longer fits in 16 bits.
    const Case cases[] = {{0, 4}, {1, 8}, {2, 8}, {3, 8}, {4, 8}, {5, 12}, {6, 12}, {8, 12}, {9, 16}, {65535, 65540}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.valueLength);
        const Bytes value = Pattern(c.valueLength);
        PcapNgOption option;
        ASSERT_EQ(option.CreateOption(0x1234, View(value)), QXSTATUS_SUCCESS);
        EXPECT_EQ(option.OptionLength(), c.storedSize);
        EXPECT_EQ(option.OptionCode(), 0x1234);
        EXPECT_EQ(option.ValueLength(), c.valueLength);

        const Bytes stored = Stored(option);
        // Must be an ASSERT, because the iterator arithmetic below would run past the end of a
        // shorter buffer.
        ASSERT_EQ(stored.size(), c.storedSize);
        const Bytes header = ByteBuilder().U16(0x1234).U16(static_cast<uint16_t>(c.valueLength)).Get();
        EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 4), header);
        EXPECT_EQ(Bytes(stored.begin() + 4, stored.begin() + 4 + c.valueLength), value);
        // The remainder is the padding: for length 5 that is 12 - 4 - 5 = 3 zero bytes, for
        // lengths 0, 4 and 8 an empty range.
        EXPECT_EQ(Bytes(stored.begin() + 4 + c.valueLength, stored.end()), Bytes(c.storedSize - 4 - c.valueLength, 0));
        EXPECT_EQ(ToBytes(option.OptionValue()), value);
    }
}

TEST(PcapNgOption, OneByteValueIsHeaderByteAndThreeZeros)
{
    const uint8_t value[] = {0x09};
    PcapNgOption option;
    ASSERT_EQ(option.CreateOption(9, QXConstBufferReference(value)), QXSTATUS_SUCCESS);
    EXPECT_EQ(Stored(option), (Bytes{0x09, 0x00, 0x01, 0x00, 0x09, 0x00, 0x00, 0x00}));
    ASSERT_NE(option.OptionHeader(), nullptr);
}

// 65536 is the first length that does not fit the 16-bit field; cut to 16 bits it would read as 0.
// The refusal has to come before the option is touched, since code 2 with its three bytes must
// still serialise unchanged.
TEST(PcapNgOption, ValueAboveMaximumIsRefusedAndOptionKept)
{
    LogCapture log;
    const Bytes before = {1, 2, 3};
    PcapNgOption option;
    ASSERT_EQ(option.CreateOption(2, View(before)), QXSTATUS_SUCCESS);

    const Bytes tooLong(65536, 0x55);
    EXPECT_EQ(option.CreateOption(3, View(tooLong)), QXSTATUS_INVALID_PARAMETER);
    EXPECT_THAT(log.Errors(), ElementsAre("data length 65536 exceeds max. 65535"));
    EXPECT_EQ(Stored(option), (Bytes{2, 0, 3, 0, 1, 2, 3, 0}));
}

// The first value fills the storage with 0xFF, the second needs just one byte of it. Padding must
// be written afresh on each create, or the three bytes after 0x42 would still show 0xFF from the
// earlier value.
TEST(PcapNgOption, ReusedBufferHasZeroPadding)
{
    PcapNgOption option;
    const Bytes dirty(11, 0xFF);
    ASSERT_EQ(option.CreateOption(7, View(dirty)), QXSTATUS_SUCCESS);
    const uint8_t one[] = {0x42};
    ASSERT_EQ(option.CreateOption(7, QXConstBufferReference(one)), QXSTATUS_SUCCESS);
    EXPECT_EQ(Stored(option), (Bytes{7, 0, 1, 0, 0x42, 0, 0, 0}));
}

TEST(PcapNgOption, StringOptionHasNoTerminator)
{
    PcapNgOption option;
    ASSERT_EQ(option.CreateStringOption(2, "peer0"), QXSTATUS_SUCCESS);
    EXPECT_EQ(Stored(option), ByteBuilder().U16(2).U16(5).Text("peer0").Zeros(3).Get());

    // An empty string is a valid value: the header alone, with length 0 and no padding. The same
    // option object is refilled here, so nothing of "peer0" may remain.
    ASSERT_EQ(option.CreateStringOption(3, ""), QXSTATUS_SUCCESS);
    EXPECT_EQ(Stored(option), (Bytes{3, 0, 0, 0}));
}

TEST(PcapNgOption, NumericOptionsAreLittleEndian)
{
    PcapNgOption resolution;
    ASSERT_EQ(resolution.CreateNumericOption<uint8_t>(9, 9), QXSTATUS_SUCCESS);
    EXPECT_EQ(Stored(resolution), (Bytes{9, 0, 1, 0, 9, 0, 0, 0}));

    PcapNgOption drops;
    // Eight distinct bytes make any swap visible. The value already ends on a multiple of four, so
    // the option is 4 + 8 = 12 bytes without padding.
    ASSERT_EQ(drops.CreateNumericOption<uint64_t>(4, 0x0102030405060708ull), QXSTATUS_SUCCESS);
    EXPECT_EQ(Stored(drops), (Bytes{4, 0, 8, 0, 8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST(PcapNgOption, NumericRoundTripForEveryByteValue)
{
    for (unsigned v = 0; v < 256; ++v) {
        PcapNgOption option;
        ASSERT_EQ(option.CreateNumericOption<uint8_t>(9, static_cast<uint8_t>(v)), QXSTATUS_SUCCESS);
        // Starts as the complement of the expected value, so a call that reports success without
        // writing the output cannot pass.
        uint8_t out = static_cast<uint8_t>(~v);
        ASSERT_EQ(option.GetNumericValue(out), QXSTATUS_SUCCESS);
        ASSERT_EQ(out, v);
    }
    // Covers both ends of the range and a value with just the top and bottom bits set, which would
    // expose a lost upper or lower half. The starting value 12345 is none of the four.
    for (uint64_t v : {uint64_t{0}, uint64_t{1}, uint64_t{0x8000000000000001ull}, ~uint64_t{0}}) {
        PcapNgOption option;
        ASSERT_EQ(option.CreateNumericOption(4, v), QXSTATUS_SUCCESS);
        uint64_t out = 12345;
        ASSERT_EQ(option.GetNumericValue(out), QXSTATUS_SUCCESS);
        EXPECT_EQ(out, v);
    }
}

// Two checks run in a fixed order: stored size first, then the exact length. Lengths 2 and 4 pad
// to the same 8 bytes as length 1, so the size check passes and the length check has to catch
// them; lengths 5 and 0 already fail on size. A refused read must leave the output at 77 and not
// store the 9 held in the value.
TEST(PcapNgOption, NumericValueWithWrongSizeOrLengthIsRefused)
{
    struct Case {
        const char* name;
        uint16_t optionLength;
        QXSTATUS status;
        const char* message;
    };
    // Read as an 8-bit value, which needs a stored size of 8 and a length of 1.
    const Case cases[] = {
        {"length 2 fits the stored size", 2, QXSTATUS_INVALID_LENGTH, "invalid optionLength 2, exp. 1"},
        {"length 4 fits the stored size", 4, QXSTATUS_INVALID_LENGTH, "invalid optionLength 4, exp. 1"},
        {"length 5 needs 12 bytes", 5, QXSTATUS_INVALID_SIZE, "size mismatch, requiredSize=8, DataLength=12"},
        {"length 0 needs 4 bytes", 0, QXSTATUS_INVALID_SIZE, "size mismatch, requiredSize=8, DataLength=4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const Bytes value(c.optionLength, 9);
        PcapNgOption option;
        ASSERT_EQ(option.CreateOption(9, View(value)), QXSTATUS_SUCCESS);
        uint8_t out = 77;
        EXPECT_EQ(option.GetNumericValue(out), c.status);
        EXPECT_EQ(out, 77);
        EXPECT_THAT(log.Errors(), ElementsAre(c.message));
    }
}

TEST(PcapNgOption, MovedIntoBlockInInsertionOrder)
{
    PcapNgInterfaceDescBlock block;
    // A block without options still counts 4 bytes, the size of the end marker.
    EXPECT_EQ(block.TotalOptionsLength(), 4u);
    for (uint16_t code : {2, 3, 2}) {
        PcapNgOption option;
        ASSERT_EQ(option.CreateStringOption(code, code == 2 ? "first" : "desc"), QXSTATUS_SUCCESS);
        block.AddOption(std::move(option));
    }
    // The end marker's 4 bytes, then "first" at 4 + 8 = 12, "desc" at 4 + 4 = 8 and "first" again
    // at 12, 36 in total. A repeated code is kept as a further option and does not replace the
    // earlier one.
    EXPECT_EQ(block.TotalOptionsLength(), 4u + 12 + 8 + 12);

    const PcapNgOption* name = block.LookupOptionByCode(2);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(ToBytes(name->OptionValue()), ByteBuilder().Text("first").Get());
    EXPECT_EQ(block.LookupOptionByCode(6), nullptr);

    block.RemoveAllOptions();
    EXPECT_EQ(block.LookupOptionByCode(2), nullptr);
    EXPECT_EQ(block.TotalOptionsLength(), 4u);
}

// An option that was never created differs from one with an empty value: it has no header and
// takes 0 bytes rather than 4. Serialising it succeeds and adds nothing, while a numeric read
// fails on the size check.
TEST(PcapNgOption, NeverCreatedOptionIsEmpty)
{
    LogCapture log;
    PcapNgOption option;
    EXPECT_EQ(option.OptionHeader(), nullptr);
    EXPECT_EQ(option.OptionCode(), 0);
    EXPECT_EQ(option.OptionLength(), 0u);
    EXPECT_EQ(Stored(option), Bytes());
    uint8_t out = 1;
    EXPECT_EQ(option.GetNumericValue(out), QXSTATUS_INVALID_SIZE);
    EXPECT_THAT(log.Errors(), ElementsAre("size mismatch, requiredSize=8, DataLength=0"));
}
