// The target that puts the library logger's messages on standard error: its level limit, its
// one line per message with the level in front, and its limit on repeated lines.
#include <gtest/gtest.h>

#include <string>

#include "libqxtb/QXLogging.h"
#include "libqxtb_log/FdCapture.h"
#include "mavlin/logging.h"

namespace {

using quarnix::QXLogger;

size_t CountOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// Loggers register for good, so the test keeps one for the whole process.
QXLogger& TestLogger()
{
    static QXLogger logger("DiagTest", QXMAXLEVEL);
    return logger;
}

TEST(DiagnosticsLogTarget, ShowsUpToItsLimitOnStandardErrorWithTheLevel)
{
    DiagnosticsLogTarget target("DiagTarget");
    ASSERT_EQ(quarnix::QXAttachLogTargetToLogger(target, TestLogger()), QXSTATUS_SUCCESS);
    FdCapture out(1);
    FdCapture err(2);
    QXLOG(TestLogger(), QXERROR, "broken {}", 1);
    QXLOG(TestLogger(), QXWARN, "odd {}", 2);
    QXLOG(TestLogger(), QXINFO, "note {}", 3);
    target.SetLimit(QXMAXLEVEL);
    QXLOG(TestLogger(), QXVERBOSE, "detail {}", 4);
    const std::string errText = err.Take();
    EXPECT_EQ(out.Take(), "");
    EXPECT_EQ(errText, "ERROR: broken 1\nWARN: odd 2\nINFO: detail 4\n");
}

TEST(DiagnosticsLogTarget, ARepeatedFaultDoesNotBuryTheConsole)
{
    FdCapture err(2);
    {
        DiagnosticsLogTarget target("DiagTarget");
        ASSERT_EQ(quarnix::QXAttachLogTargetToLogger(target, TestLogger()), QXSTATUS_SUCCESS);
        for (int i = 0; i < 1000; ++i) {
            QXLOG(TestLogger(), QXERROR, "send failed {}", i);
        }
        // The count of the lines left out is written when the target goes, at the latest.
    }
    const std::string text = err.Take();
    const size_t shown = CountOf(text, "ERROR: send failed ");
    EXPECT_GE(shown, DiagnosticsLogTarget::cMaxLinesPerSecond);
    EXPECT_LT(shown, 100u); // a thousand lines within far less than ten seconds
    EXPECT_NE(text.find("ERROR: send failed 0\n"), std::string::npos);
    // Every message is either shown or counted.
    uint64_t leftOut = 0;
    for (size_t at = text.find("\n("); at != std::string::npos; at = text.find("\n(", at + 1)) {
        leftOut += std::stoull(text.substr(at + 2));
    }
    EXPECT_EQ(shown + leftOut, 1000u) << text;
}

} // namespace
