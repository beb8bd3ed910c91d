/*
 * Tests the byte-buffer classes: references that view memory, a block that owns a growing buffer,
 * and a fixed-size character array. The block tests follow two separate numbers, the buffer's
 * capacity and the length of the data in it, through allocation, appending, failure and move.
 * Comparing buffer pointers before and after a call shows whether the storage was replaced, and
 * Contents turns the current data into a string for comparison.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

#include "libqxtb/QXBufferBlock.h"
#include "libqxtb/QXBufferReference.h"
#include "libqxtb/QXCharArrayT.h"
#include "support/LogCapture.h"

using quarnix::QXBufferBlock;
using quarnix::QXBufferReference;
using quarnix::QXCharArrayCHAR;
using quarnix::QXCharArrayT;
using quarnix::QXConstBufferReference;

namespace {

using testsupport::LogCapture;

// Builds the string from pointer and byte count, so the block's data needs no terminator, and the
// copy stays valid when the block later changes.
std::string Contents(const QXBufferBlock& block)
{
    const QXConstBufferReference data = block.DataReference();
    return std::string(reinterpret_cast<const char*>(data.Ptr()), data.ByteCount());
}

} // namespace

TEST(QXBufferReference, ViewsAndConversions)
{
    // A pointer and a size of eight bytes each, which ties this check to 64-bit builds.
    static_assert(sizeof(QXBufferReference) == 16);
    static_assert(std::is_convertible_v<QXBufferReference, QXConstBufferReference>);
    // Conversion may add const but not remove it, so read-only memory can't become writable
    // through a reference. The next two checks close the same route through constructors.
    static_assert(!std::is_convertible_v<QXConstBufferReference, QXBufferReference>);
    static_assert(!std::is_constructible_v<QXBufferReference, const void*, size_t>);
    static_assert(!std::is_constructible_v<QXBufferReference, const uint32_t(&)[4]>);

    QXBufferReference empty;
    EXPECT_FALSE(empty.IsValid());
    EXPECT_EQ(0u, empty.ByteCount());

    uint32_t words[4] = {};
    QXBufferReference fromArray(words);
    EXPECT_TRUE(fromArray.IsValid());
    EXPECT_EQ(static_cast<void*>(words), fromArray.Ptr());
    // Items are bytes here, whatever the array's element type: four uint32_t values give 16, not
    // 4.
    EXPECT_EQ(16u, fromArray.ItemCount());
    EXPECT_EQ(16u, fromArray.ByteCount());

    QXConstBufferReference asConst = fromArray;
    EXPECT_EQ(fromArray.Ptr(), asConst.Ptr());
    EXPECT_EQ(16u, asConst.ByteCount());

    const char text[] = "abc";
    // The explicit count of 3 leaves out the terminator that the four-byte array also holds.
    QXConstBufferReference fromConst(text, 3);
    EXPECT_EQ('b', static_cast<char>(fromConst[1]));
}

TEST(QXBufferBlock, AppendNothingToEmptyBlockAllocatesNothing)
{
    QXBufferBlock block;
    EXPECT_EQ(QXSTATUS_SUCCESS, block.AppendData("", 0));
    EXPECT_EQ(nullptr, block.BufferPtr());
    EXPECT_EQ(0u, block.BufferSize());
    EXPECT_EQ(0u, block.DataLength());
}

TEST(QXBufferBlock, AppendGrowsToExactlyTheNeededSizeAndKeepsData)
{
    QXBufferBlock block;
    ASSERT_EQ(QXSTATUS_SUCCESS, block.AllocateBuffer(8));
    ASSERT_EQ(QXSTATUS_SUCCESS, block.AppendData("abcdef", 6));
    EXPECT_EQ(8u, block.BufferSize());
    // 6 + 4 = 10 exceeds the capacity of 8, so the buffer grows to exactly 10, with no spare room,
    // and the first six bytes are carried over.
    ASSERT_EQ(QXSTATUS_SUCCESS, block.AppendData("ghij", 4));
    EXPECT_EQ(10u, block.BufferSize());
    EXPECT_EQ(10u, block.DataLength());
    EXPECT_EQ("abcdefghij", Contents(block));
}

TEST(QXBufferBlock, AppendWithinCapacityKeepsTheBuffer)
{
    QXBufferBlock block;
    ASSERT_EQ(QXSTATUS_SUCCESS, block.AllocateBuffer(32));
    const unsigned char* buffer = block.BufferPtr();
    ASSERT_EQ(QXSTATUS_SUCCESS, block.AppendData(QXConstBufferReference("hello", 5)));
    // Two uint16_t members leave no padding, so appending the object adds its four raw bytes after
    // "hello" and the length becomes 5 + 4 = 9.
    const struct {
        uint16_t a;
        uint16_t b;
    } plain = {0x0102, 0x0304};
    ASSERT_EQ(QXSTATUS_SUCCESS, block.AppendData(plain));
    EXPECT_EQ(buffer, block.BufferPtr());
    EXPECT_EQ(32u, block.BufferSize());
    EXPECT_EQ(9u, block.DataLength());
    EXPECT_EQ(0, std::memcmp(block.BufferPtr() + 5, &plain, 4));
    // The data limit is one past the last data byte, at offset 9, not the end of the 32-byte
    // buffer.
    EXPECT_EQ(block.BufferPtr() + 9, block.DataLimitVoidPtr());
}

TEST(QXBufferBlock, AllocateBufferNeverShrinksAndDropsTheData)
{
    QXBufferBlock block;
    ASSERT_EQ(QXSTATUS_SUCCESS, block.AllocateBuffer(64));
    ASSERT_EQ(QXSTATUS_SUCCESS, block.AppendData("xyz", 3));
    const unsigned char* buffer = block.BufferPtr();
    // A request for 16 fits in the existing 64, so the same buffer stays, yet the data length
    // still returns to 0. Callers can't use this call to reserve room while keeping data.
    ASSERT_EQ(QXSTATUS_SUCCESS, block.AllocateBuffer(16));
    EXPECT_EQ(buffer, block.BufferPtr());
    EXPECT_EQ(64u, block.BufferSize());
    EXPECT_EQ(0u, block.DataLength());

    ASSERT_EQ(QXSTATUS_SUCCESS, block.AllocateBuffer(100));
    EXPECT_EQ(100u, block.BufferSize());
    EXPECT_EQ(0u, block.DataLength());
}

TEST(QXBufferBlock, SetDataLengthStaysWithinCapacity)
{
    LogCapture log;
    QXBufferBlock block;
    ASSERT_EQ(QXSTATUS_SUCCESS, block.AllocateBuffer(8));
    block.ZeroBuffer();
    // Writing through the pointer doesn't record a length; SetDataLength must follow to make the
    // bytes count as data.
    std::memcpy(block.BufferPtr(), "1234", 4);
    EXPECT_EQ(QXSTATUS_SUCCESS, block.SetDataLength(4));
    EXPECT_EQ("1234", Contents(block));
    // A refused length leaves the earlier one in place, so the block still reports 4.
    EXPECT_EQ(QXSTATUS_INVALID_LENGTH, block.SetDataLength(9));
    EXPECT_EQ(4u, block.DataLength());
    EXPECT_EQ(1u, log.Count("length 9 exceeds buffer size 8", QXERROR));
}

TEST(QXBufferBlock, AbsurdSizesFailWithNoMemoryAndKeepTheBlockUsable)
{
    LogCapture log;
    QXBufferBlock block;
    ASSERT_EQ(QXSTATUS_SUCCESS, block.AppendData("ab", 2));
    // 2 + SIZE_MAX would wrap round to 1 and seem to fit, so the sum needs an overflow check
    // before any copying.
    EXPECT_EQ(QXSTATUS_NO_MEMORY, block.AppendData("x", SIZE_MAX));
    EXPECT_EQ("ab", Contents(block));
    // This sum doesn't wrap, but no such buffer can be obtained. The old data must survive the
    // failed growth.
    EXPECT_EQ(QXSTATUS_NO_MEMORY, block.AppendData(block.BufferPtr(), SIZE_MAX / 2));
    EXPECT_EQ("ab", Contents(block));
    // Unlike a failed append, a failed AllocateBuffer leaves the block with no buffer, though
    // later appends still work.
    EXPECT_EQ(QXSTATUS_NO_MEMORY, block.AllocateBuffer(SIZE_MAX / 2));
    EXPECT_EQ(0u, block.BufferSize());
    EXPECT_EQ(QXSTATUS_SUCCESS, block.AppendData("cd", 2));
    EXPECT_EQ("cd", Contents(block));
    // One entry for each of the three refused calls, and none for the successful ones.
    EXPECT_EQ(3u, log.Entries().size());
}

TEST(QXBufferBlock, MoveLeavesTheSourceEmpty)
{
    QXBufferBlock a;
    ASSERT_EQ(QXSTATUS_SUCCESS, a.AppendData("data", 4));
    QXBufferBlock b(std::move(a));
    EXPECT_EQ(nullptr, a.BufferPtr());
    EXPECT_EQ(0u, a.BufferSize());
    EXPECT_EQ(0u, a.DataLength());
    EXPECT_EQ("data", Contents(b));

    QXBufferBlock c;
    ASSERT_EQ(QXSTATUS_SUCCESS, c.AppendData("old", 3));
    // The target already holds data, so this covers replacing "old" as well as emptying the
    // source.
    c = std::move(b);
    EXPECT_EQ("data", Contents(c));
    EXPECT_EQ(0u, b.BufferSize());

    c.FreeBuffer();
    EXPECT_EQ(nullptr, c.BufferPtr());
    EXPECT_EQ(0u, c.BufferSize());
    EXPECT_EQ(0u, c.DataLength());
}

TEST(QXCharArray, KeepsATerminatedStringOfAtMostNMinusOneCharacters)
{
    static_assert(QXCharArrayCHAR::MaxItems == 8);
    struct Case {
        const char* name;
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        {"null", nullptr, ""},           {"empty", "", ""}, {"short", "pkts", "pkts"}, {"exact", "1234567", "1234567"},
        {"cut", "123456789", "1234567"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QXCharArrayCHAR array;
        // Fills all seven usable characters first, so a missing terminator after a shorter string,
        // or a null input that left the old text, would show up.
        array.Assign("xxxxxxx");
        array.Assign(c.input);
        EXPECT_STREQ(c.expected, array.Str());
        EXPECT_EQ(static_cast<const void*>(array.Str()), static_cast<const void*>(array.LogMsgHeader()));
    }
}

TEST(QXCharArray, InitModes)
{
    QXCharArrayT<char, 16> zeroed;
    for (size_t i = 0; i < 16; i++) {
        EXPECT_EQ('\0', zeroed[i]);
    }
    // In this mode only the empty string is checked; the bytes beyond its terminator can't be
    // relied on.
    QXCharArrayT<char, 16> unfilled(quarnix::NoZeroInit);
    EXPECT_STREQ("", unfilled.Str());
}
