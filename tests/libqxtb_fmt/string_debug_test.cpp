/*
 * Checks bounded printing into a caller's buffer and the replaceable hook for debug output. The
 * table-driven test looks at the status, the terminated text and the byte just past the given size
 * together. The hook tests depend on a live DiagCapture, because it installs the hook on creation
 * and restores the previous one at its end.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "libqxrt/qxrt_string.h"
#include "support/DiagCapture.h"

namespace {

using testsupport::DiagCapture;

TEST(QXStringPrintf, FitsOrIsCut)
{
    struct Case {
        const char* name;
        size_t size;
        QXSTATUS want;
        const char* text;
    };
    // "value=42" is 8 characters: it fits from a buffer of 9 on.
    const Case cases[] = {
        {"roomy", 32, QXSTATUS_SUCCESS, "value=42"},
        {"exact", 9, QXSTATUS_SUCCESS, "value=42"},
        {"one short", 8, QXSTATUS_BUFFER_TOO_SMALL, "value=4"},
        {"tiny", 2, QXSTATUS_BUFFER_TOO_SMALL, "v"},
        {"only NUL", 1, QXSTATUS_BUFFER_TOO_SMALL, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Bigger than the largest size, 32, so buf[c.size] is still a byte of the array and can
        // act as a guard.
        char buf[40];
        memset(buf, 'Z', sizeof(buf));
        EXPECT_EQ(QXStringPrintf(buf, c.size, "value=%d", 42), c.want);
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(buf[c.size], 'Z');
    }
}

TEST(QXStringPrintf, EmptyOutputAndZeroSize)
{
    char buf[4] = "ZZZ";
    EXPECT_EQ(QXStringPrintf(buf, sizeof(buf), "%s", ""), QXSTATUS_SUCCESS);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(QXStringPrintf(nullptr, 0, "x"), QXSTATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(QXStringPrintf(nullptr, 0, "%s", ""), QXSTATUS_BUFFER_TOO_SMALL); // no room even for the NUL
    // A null buffer with a nonzero size is a wrong argument, not a lack of room.
    EXPECT_EQ(QXStringPrintf(nullptr, 4, "x"), QXSTATUS_INVALID_PARAMETER);
}

TEST(QXOutputDebugString, GoesToTheHookWhenInstalled)
{
    DiagCapture diag;
    QXOutputDebugString("%s: ERROR: %u\n", "mod", 7u);
    ASSERT_EQ(diag.Lines().size(), 1u);
    EXPECT_EQ(diag.Lines()[0], "mod: ERROR: 7\n");
}

TEST(QXOutputDebugString, HookCanBeRemoved)
{
    DiagCapture diag;
    const QXDebugOutputHook mine = QXSetDebugOutputHook(nullptr);
    EXPECT_NE(mine, nullptr);
    QXOutputDebugString("fmtlog test line %d\n", 1); // to the system log, not to the hook
    // Puts the hook back; the null return shows that none was installed meanwhile.
    EXPECT_EQ(QXSetDebugOutputHook(mine), nullptr);
    EXPECT_TRUE(diag.Lines().empty());
}

} // namespace
