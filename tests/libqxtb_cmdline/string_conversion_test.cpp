/*
 * Runs one text-to-number conversion over a table of texts and checks both the returned status and
 * what is left in the target. Each table row starts from a sentinel value, so a failing row also
 * shows that the target was not written. Two further tests cover a null text and explicit bases,
 * where the table passes base 0 throughout.
 */
#include <gtest/gtest.h>

#include "libqxtb/CmdLine/QXStringConversion.h"

namespace {

using quarnix::QXConvertStringToNumeric;

struct ConversionCase {
    const char* name;
    const char* text;
    QXSTATUS status;
    unsigned int value; // expected target afterwards (the sentinel when the conversion fails)
};

// No successful row expects this pattern, so a target that still holds it was left alone.
constexpr unsigned int kSentinel = 0xA5A5A5A5u;

// With base 0 a 0x or 0X prefix selects hex and other texts are read as decimal: "010" gives 10,
// where strtoul with base 0 would give 8. The magnitude must fit 32 bits before a minus sign wraps
// it: 4294967296 - 4294967295 = 1, but "-4294967296" is refused instead of becoming 0.
constexpr ConversionCase kCases[] = {
    {"decimal", "1522", QXSTATUS_SUCCESS, 1522},
    {"zero", "0", QXSTATUS_SUCCESS, 0},
    {"double zero", "00", QXSTATUS_SUCCESS, 0},
    {"leading zeros are not octal", "010", QXSTATUS_SUCCESS, 10},
    {"many leading zeros", "007", QXSTATUS_SUCCESS, 7},
    {"zero before a non-octal digit", "09", QXSTATUS_SUCCESS, 9},
    {"hex lower prefix", "0x10", QXSTATUS_SUCCESS, 16},
    {"hex upper prefix and digits", "0X1F", QXSTATUS_SUCCESS, 31},
    {"hex with zero-padded digits", "0x0010", QXSTATUS_SUCCESS, 16},
    {"hex 0x100", "0x100", QXSTATUS_SUCCESS, 256},
    {"max 32-bit", "4294967295", QXSTATUS_SUCCESS, 0xFFFFFFFFu},
    {"2^32 does not fit", "4294967296", QXSTATUS_INVALID_FORMAT, kSentinel},
    {"2^32+0xFFFF does not fit", "4295032831", QXSTATUS_INVALID_FORMAT, kSentinel},
    {"hex beyond 32 bits", "0x100000000", QXSTATUS_INVALID_FORMAT, kSentinel},
    {"beyond 64 bits", "99999999999999999999999", QXSTATUS_INVALID_FORMAT, kSentinel},
    {"minus one wraps", "-1", QXSTATUS_SUCCESS, 0xFFFFFFFFu},
    {"largest negative magnitude wraps", "-4294967295", QXSTATUS_SUCCESS, 1},
    {"negative beyond 32 bits", "-4294967296", QXSTATUS_INVALID_FORMAT, kSentinel},
    {"trailing garbage ignored", "12abc", QXSTATUS_SUCCESS, 12},
    {"bare prefix converts its zero", "0x", QXSTATUS_SUCCESS, 0},
    {"empty", "", QXSTATUS_INVALID_FORMAT, kSentinel},
    {"letters", "abc", QXSTATUS_INVALID_FORMAT, kSentinel},
    {"an option text", "-v", QXSTATUS_INVALID_FORMAT, kSentinel},
    {"only a sign", "-", QXSTATUS_INVALID_FORMAT, kSentinel},
};

TEST(QXConvertStringToNumeric, TableOfTexts)
{
    for (const ConversionCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // Set anew for each row, so a result of the row before cannot pass for one of this row.
        unsigned int value = kSentinel;
        EXPECT_EQ(QXConvertStringToNumeric(value, c.text, 0), c.status);
        EXPECT_EQ(value, c.value);
    }
}

TEST(QXConvertStringToNumeric, NullTextIsAnErrorAndLeavesTheTarget)
{
    unsigned int value = kSentinel;
    EXPECT_EQ(QXConvertStringToNumeric(value, nullptr, 0), QXSTATUS_INVALID_FORMAT);
    EXPECT_EQ(value, kSentinel);
}

TEST(QXConvertStringToNumeric, ExplicitBaseIsPassedOn)
{
    unsigned int value = 0;
    EXPECT_EQ(QXConvertStringToNumeric(value, "ff", 16), QXSTATUS_SUCCESS);
    EXPECT_EQ(value, 255u);
    // Octal, so 1 * 8 + 7 = 15; read as decimal it would be 17.
    EXPECT_EQ(QXConvertStringToNumeric(value, "0017", 8), QXSTATUS_SUCCESS);
    EXPECT_EQ(value, 15u);
    // 9 is no octal digit, so nothing converts and the 15 of the call before must survive.
    EXPECT_EQ(QXConvertStringToNumeric(value, "9", 8), QXSTATUS_INVALID_FORMAT);
    EXPECT_EQ(value, 15u);
}

} // namespace
