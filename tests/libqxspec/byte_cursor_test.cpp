#include "libqxspec/qx_byte_cursor.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

using quarnix::QXByteCursor;

constexpr std::array<uint8_t, 16> cBytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                            0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};

enum class Op { LE16, LE32, LE64, BE16, Take3, Skip5 };

size_t Width(Op op)
{
    switch (op) {
    case Op::LE16:
    case Op::BE16:
        return 2;
    case Op::LE32:
        return 4;
    case Op::LE64:
        return 8;
    case Op::Take3:
        return 3;
    case Op::Skip5:
        return 5;
    }
    return 0;
}

// The value a read yields: the field's bytes as an integer, or for Take the address offset + 1
// (0 for null), for Skip 1.
uint64_t Apply(QXByteCursor& cursor, Op op)
{
    switch (op) {
    case Op::LE16:
        return cursor.ReadLE16();
    case Op::LE32:
        return cursor.ReadLE32();
    case Op::LE64:
        return cursor.ReadLE64();
    case Op::BE16:
        return cursor.ReadBE16();
    case Op::Take3: {
        const uint8_t* p = cursor.Take(3);
        return p == nullptr ? 0 : static_cast<uint64_t>(p - cBytes.data()) + 1;
    }
    case Op::Skip5:
        cursor.Skip(5);
        return 1;
    }
    return 0;
}

// What the read yields at offset at when its bytes are there.
uint64_t Expected(Op op, size_t at)
{
    uint64_t le = 0;
    for (size_t i = 0; i < Width(op) && i < 8; ++i) {
        le |= static_cast<uint64_t>(cBytes[at + i]) << (8 * i);
    }
    switch (op) {
    case Op::BE16:
        return (static_cast<uint64_t>(cBytes[at]) << 8) | cBytes[at + 1];
    case Op::Take3:
        return at + 1;
    case Op::Skip5:
        return 1;
    default:
        return le;
    }
}

struct Case {
    const char* name;
    std::vector<Op> ops;
};

} // namespace

// Every sequence of reads over every length of data: reads succeed exactly while their bytes are
// there; the first that is short yields zero, consumes nothing and fails the cursor, and every
// later read fails too, even one that would fit.
TEST(QXByteCursor, ReadsSucceedExactlyWhileTheirBytesAreThereAndFailureSticks)
{
    const Case cases[] = {
        {"header of u32 u32 u16 u16", {Op::LE32, Op::LE32, Op::LE16, Op::LE16}},
        {"u64 then u16 then u32", {Op::LE64, Op::LE16, Op::LE32}},
        {"take, skip, big-endian", {Op::Take3, Op::Skip5, Op::BE16, Op::LE32}},
        {"large read then small ones", {Op::LE64, Op::LE64, Op::BE16}},
        {"skip then takes", {Op::Skip5, Op::Take3, Op::Take3, Op::LE16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t length = 0; length <= cBytes.size(); ++length) {
            SCOPED_TRACE(length);
            QXByteCursor cursor(cBytes.data(), length);
            size_t at = 0;
            bool failed = false;
            for (Op op : c.ops) {
                const uint64_t got = Apply(cursor, op);
                failed = failed || at + Width(op) > length;
                if (failed) {
                    if (op != Op::Skip5) {
                        EXPECT_EQ(got, 0u);
                    }
                } else {
                    EXPECT_EQ(got, Expected(op, at));
                    at += Width(op);
                }
                EXPECT_EQ(cursor.Failed(), failed);
                EXPECT_EQ(cursor.Remaining(), length - at);
            }
        }
    }
}

TEST(QXByteCursor, NullDataHasNoBytesAndEmptyTakesSucceedUntilAFailure)
{
    QXByteCursor none(nullptr, 100);
    EXPECT_EQ(none.Remaining(), 0u);
    EXPECT_EQ(none.Take(0), nullptr);
    EXPECT_FALSE(none.Failed());
    EXPECT_EQ(none.ReadLE16(), 0u);
    EXPECT_TRUE(none.Failed());

    QXByteCursor some(cBytes.data(), 4);
    EXPECT_EQ(some.Take(0), cBytes.data());
    EXPECT_EQ(some.Take(4), cBytes.data());
    EXPECT_EQ(some.Take(0), cBytes.data() + 4);
    EXPECT_FALSE(some.Failed());
    some.Skip(1);
    EXPECT_TRUE(some.Failed());
    EXPECT_EQ(some.Take(0), nullptr);

    QXByteCursor huge(cBytes.data(), cBytes.size());
    EXPECT_EQ(huge.Take(SIZE_MAX), nullptr);
    EXPECT_EQ(huge.Remaining(), cBytes.size());
    EXPECT_TRUE(huge.Failed());
}
