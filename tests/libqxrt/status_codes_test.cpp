/*
 * Checks the lookup from status codes to names, the conversion of errno values into status codes,
 * and the system text for errno statuses that have no name. Two lookups are compared throughout:
 * one returns null for an unnamed code, the other the word "unknown". Errno values sit in their
 * own block from 0xE0010000, with the errno in the low 16 bits. Samples pin single names, while a
 * scan over the code ranges counts them, so an added or lost entry shows up even when no sample
 * covers it.
 */
#include "libqxrt/qxstatus_codes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cerrno>

namespace {

struct NameCase {
    QXSTATUS code;
    const char* name;
};

constexpr NameCase cNamed[] = {
    {0x00000000u, "QXSTATUS_SUCCESS"},
    {0xE0000001u, "QXSTATUS_FAILED"},
    {0xE0000003u, "QXSTATUS_TIMEOUT"},
    {0xE0000004u, "QXSTATUS_REJECTED"},
    {0xE0000031u, "QXSTATUS_NOT_POSSIBLE"},
    {0xE000000Au, "QXSTATUS_WOULD_BLOCK"},
    {0xE0000013u, "QXSTATUS_UNKNOWN_OPTION"},
    {0xE0000028u, "QXSTATUS_MORE_DATA_REQUIRED"},
    {0xE000003Eu, "QXSTATUS_NOT_COMPATIBLE"},
    {0xE0000059u, "QXSTATUS_INVALID_SIZE"},
    {0xE0000074u, "QXSTATUS_BUFFER_TOO_SMALL"},
    {0xE0000095u, "QXSTATUS_PENDING_FILE_DELETION"},
    {0xE0000111u, "QXSTATUS_NOT_ALLOWED_IN_WOW64"},
    {0xE0001100u, "QXSTATUS_RESPONSE_STATUS_BASE"},
    {0xE0002002u, "QXSTATUS_APP_ERROR2"},
    {0xE0010001u, "QXSTATUS_LINUX_EPERM"},
    {0xE0010022u, "QXSTATUS_LINUX_ERANGE"},
};

TEST(StatusCodes, NamedCodesHaveTheirNames)
{
    for (const auto& c : cNamed) {
        SCOPED_TRACE(c.name);
        // Stops the test on null, before the string comparison that follows.
        ASSERT_NE(QXStatusStringImplA(c.code), nullptr);
        EXPECT_STREQ(QXStatusStringImplA(c.code), c.name);
        EXPECT_STREQ(QXStringForStatusCode(c.code), c.name);
    }
}

TEST(StatusCodes, CodesBetweenBlocksHaveNoName)
{
    // Includes both edges of the named errno range: 0xE0010000 is errno 0 and 0xE0010023 is errno
    // 35, one past the last named. 0x00000001 lies outside the failure codes altogether.
    for (QXSTATUS code :
         {0xE000000Bu, 0xE0000029u, 0xE0001000u, 0xE0002000u, 0xE0010000u, 0xE0010023u, 0xE001006Fu, 0x00000001u}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(QXStatusStringImplA(code), nullptr);
        EXPECT_STREQ(QXStringForStatusCode(code), "unknown");
    }
}

TEST(StatusCodes, EveryLinuxErrnoUpTo34IsNamedAfterItsErrno)
{
    for (int e = 1; e <= 34; ++e) {
        const char* name = QXStatusStringImplA(QXStatusFromErrno(e));
        ASSERT_NE(name, nullptr) << e;
        // The prefix is exactly 16 characters long, so the comparison covers all of it and ignores
        // the rest of the name.
        EXPECT_EQ(std::strncmp(name, "QXSTATUS_LINUX_E", 16), 0) << name;
    }
    EXPECT_STREQ(QXStringForStatusCode(QXStatusFromErrno(2)), "QXSTATUS_LINUX_ENOENT");
    EXPECT_STREQ(QXStringForStatusCode(QXStatusFromErrno(28)), "QXSTATUS_LINUX_ENOSPC");
}

TEST(StatusCodes, ErrnoConversionKeepsLow16Bits)
{
    EXPECT_EQ(QXStatusFromErrno(111), 0xE001006Fu);
    // Only 0x2345 survives from 0x12345, giving 0xE0012345. Likewise 0x10005 is cut to 5, the
    // number of EIO.
    EXPECT_EQ(QXStatusFromErrno(0x12345), 0xE0012345u & 0xE001FFFFu);
    EXPECT_EQ(QXStatusFromErrno(0x10005), QXSTATUS_LINUX_EIO);
}

TEST(StatusCodes, TheTableHoldsExactlyTheNamedCodes)
{
    int named = 0;
    // Success is 0 and lies below this range, so it is not counted. A new named code here requires
    // the expected number to be raised.
    for (uint32_t v = 0xE0000000u; v < 0xE0003000u; ++v) {
        named += QXStatusStringImplA(v) != nullptr ? 1 : 0;
    }
    EXPECT_EQ(named, 102); // every failure code outside the errno block
    int namedErrno = 0;
    for (uint32_t v = 0xE0010000u; v <= 0xE001FFFFu; ++v) {
        namedErrno += QXStatusStringImplA(v) != nullptr ? 1 : 0;
    }
    EXPECT_EQ(namedErrno, 34);
}

} // namespace

namespace {

// An error number without a name in the table still gets the system's symbol and text; every
// other status gets nothing.
TEST(StatusCodes, UnnamedErrnoStatusesHaveTheSystemsText)
{
    struct Case {
        QXSTATUS status;
        bool hasText;
        const char* symbol;
        const char* description;
    };
    // Symbols and descriptions come from the system's C library, so the expected wording is that
    // of Linux. The errno values with text all lie above 34, where the table has no names.
    const Case cases[] = {
        {QXStatusFromErrno(ENETUNREACH), true, "ENETUNREACH", "Network is unreachable"},
        {QXStatusFromErrno(ENAMETOOLONG), true, "ENAMETOOLONG", "File name too long"},
        {QXStatusFromErrno(ENETDOWN), true, "ENETDOWN", "Network is down"},
        {QXStatusFromErrno(ECONNREFUSED), true, "ECONNREFUSED", "Connection refused"},
        {QXSTATUS_LINUX_ENOENT, false, nullptr, nullptr}, // named: the name says it
        {QXStatusFromErrno(0), false, nullptr, nullptr}, // errno 0 is no error
        {0xE001FFFFu, false, nullptr, nullptr}, // unknown to the system
        {QXSTATUS_TIMEOUT, false, nullptr, nullptr},
        {0xE0000029u, false, nullptr, nullptr},
        {QXSTATUS_SUCCESS, false, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // When the function returns false it must leave both pointers as they were, which these
        // markers reveal.
        const char* symbol = "untouched";
        const char* description = "untouched";
        EXPECT_EQ(QXErrnoStatusText(c.status, symbol, description), c.hasText);
        EXPECT_STREQ(symbol, c.hasText ? c.symbol : "untouched");
        EXPECT_STREQ(description, c.hasText ? c.description : "untouched");
    }
    // The plain name lookup is unchanged.
    EXPECT_STREQ(QXStringForStatusCode(QXStatusFromErrno(ENETUNREACH)), "unknown");
}

} // namespace
