/*
 * Follows a log message from the macros through a logger and its attached targets to the finished
 * prefix and text. A macro goes on only if the level passes and a target exists; each target then
 * builds its own prefix. RecordingTarget keeps the result for comparison, while FdCapture reads
 * what the console target really wrote. The registries, the module name, the metadata filler and
 * gLoggingStarted are process-wide, so tests set what they need and put back what others rely on.
 * Start-up is covered with failing targets, configured levels and the Linux entry point.
 */
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FdCapture.h"
#ifdef _WIN32
#include <windows.h>

#include "libqxwin/QXLoggingWin32.h"
#else
#include <sys/syscall.h>
#include <unistd.h>

#include "libqxlinux/QXLinuxModuleFileName.h"
#include "libqxlinux/QXLoggingLinux.h"
#endif
#include "libqxtb/QXLogTargetConsole.h"
#include "libqxtb/QXLogging.h"
#include "support/AllocationCount.h"
#include "support/DiagCapture.h"

namespace {

// The platform's own metadata filler, and the ids it must put in.
#ifdef _WIN32
const quarnix::QXLogMsgMetaDataFiller cPlatformFiller = &quarnix::QXWin32FillLogMsgMetaData;
int64_t ThisProcessId()
{
    return static_cast<int64_t>(GetCurrentProcessId());
}
int64_t ThisThreadId()
{
    return static_cast<int64_t>(GetCurrentThreadId());
}
#else
const quarnix::QXLogMsgMetaDataFiller cPlatformFiller = &quarnix::QXLinuxFillLogMsgMetaData;
int64_t ThisProcessId()
{
    return getpid();
}
int64_t ThisThreadId()
{
    return syscall(SYS_gettid);
}
#endif

using namespace quarnix;
using testsupport::DiagCapture;

// Keeps the last message it received in fixed storage (no allocation).
class RecordingTarget : public QXLogTarget {
public:
    explicit RecordingTarget(const char* name = "Recorder")
        : QXLogTarget(name)
    { }
    void OutputMessage(QXLogMessage& msg, const QXLogger& logger, const QXLogMsgMetaData& meta) override
    {
        // Builds the prefix first, because Prefix() is read from the message afterwards and
        // depends on this target's own layout. Copying into arrays of fixed size keeps the target
        // free of allocations, which the allocation test needs.
        msg.CreatePrefix(mPrefixLayout, logger, meta);
        strcpy(mPrefix, msg.Prefix());
        strcpy(mText, msg.Text());
        mMeta = meta;
        ++mCount;
    }
    // Counts the call and returns the prepared result, so a test can make a target fail by setting
    // mStartResult before logging starts.
    QXSTATUS StartTarget(QXLogConfiguration*) override
    {
        ++mStarts;
        return mStartResult;
    }

    char mPrefix[QXLogMessage::PrefixSize] = {};
    char mText[QXLogMessage::TextSize] = {};
    QXLogMsgMetaData mMeta;
    int mCount = 0;
    int mStarts = 0;
    QXSTATUS mStartResult = QXSTATUS_SUCCESS;
};

// Puts the built-in metadata filler back when a test ends.
struct BuiltInFillerAtEnd {
    // Null selects the built-in filler. Without this, ids from the platform's filler would leak
    // into later tests, such as the Linux start-up test, which expects a process id of 0 before it
    // begins.
    ~BuiltInFillerAtEnd() { QXSetLogMsgMetaDataFiller(nullptr); }
};

void FillFixedMetaData(QXLogMsgMetaData& meta)
{
    // Leaves mMsgLevel alone; messages are still expected to carry their level with this filler
    // installed. The timestamp stands for 4000 seconds and 123 microseconds.
    meta.mTimestamp = 4000000123;
    meta.mProcessID = 77;
    meta.mThreadID = 88;
}

int64_t SteadyMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int gEvaluations = 0;
int Evaluated(int v)
{
    ++gEvaluations;
    return v;
}

TEST(Logger, LevelsAndNames)
{
    struct Case {
        QXLogLevel level;
        uint32_t value;
    };
    const Case cases[] = {{QXOFF, 0},  {QXALWAYS, 0},  {QXFATAL, 1}, {QXERROR, 2}, {QXWARN, 3},
                          {QXINFO, 4}, {QXVERBOSE, 5}, {QXTRACE, 6}, {QXDUMP, 7},  {QXMAXLEVEL, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(static_cast<uint32_t>(c.level), c.value);
    }
    EXPECT_STREQ(logger::Global.Name(), "Global");
    EXPECT_EQ(logger::Global.Level(), QXINFO);
    EXPECT_FALSE(logger::Global.HasTargets());
    QXLogger unnamed(nullptr, QXWARN);
    EXPECT_STREQ(unnamed.Name(), "");
    EXPECT_EQ(unnamed.Level(), QXWARN);
}

// A message passes when its number is not above the logger's level. At QXMAXLEVEL 1000 passes and
// 1001 does not. QXALWAYS and QXOFF are both 0, which is why an always-message passes even a
// logger that is off.
TEST(Logger, LetPass)
{
    QXLogger info("info", QXINFO);
    EXPECT_TRUE(info.LetPass(QXFATAL));
    EXPECT_TRUE(info.LetPass(QXINFO));
    EXPECT_FALSE(info.LetPass(QXVERBOSE));
    QXLogger max("max", QXMAXLEVEL);
    EXPECT_TRUE(max.LetPass(QXDUMP));
    EXPECT_TRUE(max.LetPass(static_cast<QXLogLevel>(1000)));
    EXPECT_FALSE(max.LetPass(static_cast<QXLogLevel>(1001)));
    QXLogger off("off", QXOFF);
    EXPECT_TRUE(off.LetPass(QXALWAYS));
    EXPECT_FALSE(off.LetPass(QXFATAL));
}

TEST(Logger, LevelGatesArgumentsAndOutput)
{
    QXLogger lg("gate", QXINFO);
    RecordingTarget rec;
    ASSERT_EQ(QXAttachLogTargetToLogger(rec, lg), QXSTATUS_SUCCESS);
    gEvaluations = 0;
    // Verbose is 5 and dump is 7, both above info at 4, so the macros have to skip the call before
    // its arguments are evaluated.
    QXLOG(lg, QXVERBOSE, "{}", Evaluated(1));
    QXLOG_FN(lg, QXDUMP, "{}", Evaluated(2));
    EXPECT_EQ(gEvaluations, 0);
    EXPECT_EQ(rec.mCount, 0);
    QXLOG(lg, QXINFO, "v={}", Evaluated(3));
    EXPECT_EQ(gEvaluations, 1);
    EXPECT_EQ(rec.mCount, 1);
    EXPECT_STREQ(rec.mText, "v=3");
    EXPECT_EQ(rec.mMeta.mMsgLevel, QXINFO);
    lg.SetLevel(QXMAXLEVEL);
    QXLOG(lg, QXDUMP, "dump");
    EXPECT_EQ(rec.mCount, 2);
    EXPECT_EQ(rec.mMeta.mMsgLevel, QXDUMP);
}

// Without a target there is nowhere to send a message, so even a fatal one must not evaluate its
// arguments. LetPass compares levels alone, whereas Shows also needs a target; that is why the two
// answers differ at the end.
TEST(Logger, NoTargetSkipsTheWholeMessage)
{
    QXLogger lonely("lonely", QXMAXLEVEL);
    gEvaluations = 0;
    QXLOG(lonely, QXFATAL, "{}", Evaluated(1));
    QXLOG_FN(lonely, QXFATAL, "{}", Evaluated(2));
    QXLOG(logger::Global, QXFATAL, "{}", Evaluated(3));
    EXPECT_EQ(gEvaluations, 0);
    EXPECT_TRUE(lonely.LetPass(QXFATAL));
    EXPECT_FALSE(lonely.Shows(QXFATAL));
}

// A logger has three target slots, filled in order of attachment. A fourth target is refused with
// QXSTATUS_NO_RESOURCES, but attaching a known one again succeeds even when the slots are full, so
// a full logger must still look for an existing entry before it refuses. Target(3) lies behind the
// last slot and gives null.
TEST(Logger, AttachSemantics)
{
    QXLogger lg("attach", QXINFO);
    RecordingTarget a("a"), b("b"), c("c"), d("d");
    EXPECT_EQ(QXAttachLogTargetToLogger(a, lg), QXSTATUS_SUCCESS);
    EXPECT_EQ(QXAttachLogTargetToLogger(a, lg), QXSTATUS_SUCCESS); // already attached: one entry
    EXPECT_EQ(lg.Target(1), nullptr);
    EXPECT_EQ(QXAttachLogTargetToLogger(b, lg), QXSTATUS_SUCCESS);
    EXPECT_EQ(QXAttachLogTargetToLogger(c, lg), QXSTATUS_SUCCESS);
    EXPECT_EQ(QXAttachLogTargetToLogger(d, lg), QXSTATUS_NO_RESOURCES);
    EXPECT_EQ(QXAttachLogTargetToLogger(b, lg), QXSTATUS_SUCCESS); // a full logger still accepts a known one
    EXPECT_EQ(lg.Target(0), &a);
    EXPECT_EQ(lg.Target(1), &b);
    EXPECT_EQ(lg.Target(2), &c);
    EXPECT_EQ(lg.Target(3), nullptr);
    QXLOG(lg, QXINFO, "to all");
    EXPECT_EQ(a.mCount, 1);
    EXPECT_EQ(b.mCount, 1);
    EXPECT_EQ(c.mCount, 1);
    EXPECT_EQ(d.mCount, 0);
}

TEST(Logger, RegistriesAndSetLevelForAll)
{
    QXLogger one("one", QXINFO);
    QXLogger two("two", QXERROR);
    EXPECT_EQ(QXLogger::First(), &two); // pushed at the front
    EXPECT_EQ(two.Next(), &one);
    QXSetLevelForAllLoggers(QXTRACE);
    EXPECT_EQ(one.Level(), QXTRACE);
    EXPECT_EQ(two.Level(), QXTRACE);
    EXPECT_EQ(logger::Global.Level(), QXTRACE);
    // Puts Global back to its start level, which the test of levels and names expects to find.
    QXSetLevelForAllLoggers(QXINFO);

    // Created with new so that it can end before t2; as a local declared first it would be
    // destroyed last.
    RecordingTarget* t1 = new RecordingTarget("t1");
    RecordingTarget t2("t2");
    EXPECT_EQ(QXLogTarget::First(), &t2);
    EXPECT_EQ(t2.Next(), t1);
    EXPECT_EQ(t1->PrefixLayout().mOptions, 0u);
    ASSERT_EQ(QXAttachLogTargetToLogger(*t1, one), QXSTATUS_SUCCESS);
    ASSERT_EQ(QXAttachLogTargetToLogger(t2, one), QXSTATUS_SUCCESS);
    delete t1; // any target's end dissolves the target registry
    EXPECT_EQ(QXLogTarget::First(), nullptr);
    // The link to t1 must be cleared along with the list head, or t2 would point to a deleted
    // object. In the logger, t2 moves up from slot 1 to slot 0.
    EXPECT_EQ(t2.Next(), nullptr);
    EXPECT_EQ(one.Target(0), &t2); // and no logger keeps the target that is gone
    EXPECT_EQ(one.Target(1), nullptr);
}

TEST(Logger, HeadersAndText)
{
    QXLogger lg("hdr", QXINFO);
    RecordingTarget rec;
    ASSERT_EQ(QXSTATUS_SUCCESS, QXAttachLogTargetToLogger(rec, lg));
    const std::string fn = __PRETTY_FUNCTION__;

    QXLOG_FN(lg, QXERROR, "Open failed, st={}", qxfmt::AsStatus(QXSTATUS_NOT_FOUND));
    EXPECT_EQ(std::string(rec.mText), fn + ": Open failed, st=0xe0000039(QXSTATUS_NOT_FOUND)");

    QXLOG_FN2(lg, QXERROR, "pool7", "outstanding {}/{}", 1, 2);
    EXPECT_EQ(std::string(rec.mText), fn + ":pool7: outstanding 1/2");

    // An empty label is not the same as no label: its separators remain, so the function name is
    // followed by ":" and then ": ".
    QXLOG_FN2(lg, QXERROR, QXLogMsgHeaderFromText(""), "empty label");
    EXPECT_EQ(std::string(rec.mText), fn + ":: empty label");

    QXLOG(lg, QXINFO, "plain {{text}}");
    EXPECT_STREQ(rec.mText, "plain {text}");

    QXOutputLogMessage(lg, QXINFO, QXLogMsgHeaderFromText("H"), "{}", 5);
    EXPECT_STREQ(rec.mText, "H: 5");

    QXOutputLogMessage(lg, QXINFO, "direct {}", 6);
    EXPECT_STREQ(rec.mText, "direct 6");

    // Fills the parameter struct by hand: the null third member adds nothing to the text, "L"
    // gains ": " as a header, and "pre " goes in unchanged before the formatted part.
    QXOutputLogMessageImpl(QXLogFunctionParams{lg, QXINFO, nullptr, QXLogMsgHeaderFromText("L"), "pre "}, "x");
    EXPECT_STREQ(rec.mText, "L: pre x");
}

// At most 511 characters are kept: 600 are cut, and exactly 511 pass whole, which pins the limit
// from both sides. The header counts towards the same limit, so one of 700 characters leaves no
// room for the text after it.
TEST(Logger, TextIsCutAt511Characters)
{
    QXLogger lg("cut", QXINFO);
    RecordingTarget rec;
    ASSERT_EQ(QXSTATUS_SUCCESS, QXAttachLogTargetToLogger(rec, lg));
    QXLOG(lg, QXINFO, "{}", std::string(600, 'a'));
    EXPECT_EQ(std::string(rec.mText), std::string(511, 'a'));
    QXLOG(lg, QXINFO, "{}", std::string(511, 'b'));
    EXPECT_EQ(std::string(rec.mText), std::string(511, 'b'));

    const std::string longHeader(700, 'h');
    QXOutputLogMessage(lg, QXINFO, QXLogMsgHeaderFromText(longHeader.c_str()), "tail");
    EXPECT_EQ(std::string(rec.mText), std::string(511, 'h'));
}

TEST(Logger, PassingCallAllocatesNothing)
{
    QXLogger lg("alloc", QXINFO);
    RecordingTarget rec;
    ASSERT_EQ(QXSTATUS_SUCCESS, QXAttachLogTargetToLogger(rec, lg));
    rec.SetPrefixOptions(QXLogMsgPrefixLayout::TIMESTAMP | QXLogMsgPrefixLayout::LEVEL);
    const std::string s = "text";
    // Read after the setup, so that allocations made by it are not counted. The counter covers the
    // whole process, so no other thread may allocate between the two readings.
    const uint64_t before = AllocationCount();
    QXLOG_FN(lg, QXERROR, "{} {} {} {}", 42, qxfmt::AsStr("c"), s, qxfmt::AsStatus(QXSTATUS_TIMEOUT));
    EXPECT_EQ(AllocationCount(), before);
    EXPECT_EQ(rec.mCount, 1);
}

struct PrefixCase {
    const char* name;
    uint32_t options;
    const char* text;
    QXLogLevel level;
    std::string want;
};

TEST(Logger, PrefixParts)
{
    BuiltInFillerAtEnd restore;
    // The built-in filler reports 0 for both ids, so the platform's must be installed for the
    // expected ids to match.
    QXSetLogMsgMetaDataFiller(cPlatformFiller);
    QXSetLogModuleName("prefmod");
    QXLogger lg("PLog", QXMAXLEVEL);
    RecordingTarget rec;
    ASSERT_EQ(QXSTATUS_SUCCESS, QXAttachLogTargetToLogger(rec, lg));
    const std::string pid = std::to_string(ThisProcessId());
    const std::string tid = std::to_string(ThisThreadId());
    using L = QXLogMsgPrefixLayout;
    // The parts come in the order process, thread, module, logger, level, each with its own
    // separator, so single parts can be left out. With an empty text the logger name and the level
    // are dropped but the module stays.
    const PrefixCase cases[] = {
        {"none", 0, "t", QXINFO, ""},
        {"wall clock adds nothing", L::WALLCLOCK_DATE | L::WALLCLOCK_TIME, "t", QXINFO, ""},
        {"process", L::PROCESSID, "t", QXINFO, "[" + pid + "] "},
        {"thread", L::THREADID, "t", QXINFO, "(" + tid + ") "},
        {"module", L::MODULE, "t", QXINFO, "prefmod: "},
        {"logger", L::LOGGER, "t", QXINFO, "PLog: "},
        {"level", L::LEVEL, "t", QXWARN, "WARN: "},
        {"all in order", L::PROCESSID | L::THREADID | L::MODULE | L::LOGGER | L::LEVEL, "t", QXERROR,
         "[" + pid + "] (" + tid + ") prefmod: PLog: ERROR: "},
        {"empty text drops logger and level", L::MODULE | L::LOGGER | L::LEVEL, "", QXERROR, "prefmod: "},
    };
    for (const PrefixCase& c : cases) {
        SCOPED_TRACE(c.name);
        rec.SetPrefixOptions(c.options);
        QXLOG(lg, c.level, "{}", qxfmt::AsStr(c.text));
        EXPECT_EQ(std::string(rec.mPrefix), c.want);
        EXPECT_STREQ(rec.mText, c.text);
    }

    rec.SetPrefixOptions(L::TIMESTAMP);
    QXLOG(lg, QXINFO, "t");
    char want[40];
    // The expected text comes from the metadata recorded with this very message, so no second
    // clock reading is involved. Microseconds are padded to six digits; 5 would be written as
    // 000005.
    snprintf(want, sizeof(want), "%u.%06u ", rec.mMeta.TimestampSeconds(), rec.mMeta.TimestampMicroseconds());
    EXPECT_STREQ(rec.mPrefix, want);
    const char* dot = strchr(rec.mPrefix, '.');
    ASSERT_NE(dot, nullptr);
    EXPECT_EQ(strlen(dot), 8u) << rec.mPrefix; // six digits of microseconds and a space
}

TEST(Logger, LevelNamesInPrefix)
{
    QXLogger lg("names", QXMAXLEVEL);
    RecordingTarget rec;
    ASSERT_EQ(QXSTATUS_SUCCESS, QXAttachLogTargetToLogger(rec, lg));
    rec.SetPrefixOptions(QXLogMsgPrefixLayout::LEVEL);
    struct Case {
        QXLogLevel level;
        const char* want;
    };
    // Only levels 1 to 3 have names of their own; the others listed, from 0 up to 1000, appear as
    // INFO.
    const Case cases[] = {{QXALWAYS, "INFO: "}, {QXFATAL, "FATAL: "}, {QXERROR, "ERROR: "},
                          {QXWARN, "WARN: "},   {QXINFO, "INFO: "},   {QXVERBOSE, "INFO: "},
                          {QXTRACE, "INFO: "},  {QXDUMP, "INFO: "},   {QXMAXLEVEL, "INFO: "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.level));
        QXLOG(lg, c.level, "m");
        EXPECT_STREQ(rec.mPrefix, c.want);
    }
}

TEST(Logger, LongPrefixIsCutAndReported)
{
    QXSetLogModuleName("0123456789012345678901234567890123456789");
    EXPECT_STREQ(QXGetLogModuleName(), "0123456789012345678901234567890"); // 31 kept
    const std::string name(60, 'n');
    QXLogger lg(name.c_str(), QXINFO);
    RecordingTarget rec;
    ASSERT_EQ(QXSTATUS_SUCCESS, QXAttachLogTargetToLogger(rec, lg));
    rec.SetPrefixOptions(QXLogMsgPrefixLayout::MODULE | QXLogMsgPrefixLayout::LOGGER);
    DiagCapture diag;
    QXLOG(lg, QXINFO, "m");
    // Length of the uncut prefix: 31 for the module, 60 for the logger and twice 2 for the
    // separators, 95 in all. The recorded prefix stops at 79, while the diagnostic names both
    // numbers.
    const std::string full = std::string("0123456789012345678901234567890: ") + name + ": ";
    EXPECT_EQ(std::string(rec.mPrefix), full.substr(0, 79));
    EXPECT_STREQ(rec.mText, "m");
    ASSERT_EQ(diag.Lines().size(), 1u);
    const std::string& l = diag.Lines()[0];
    EXPECT_EQ(l.rfind("0123456789012345678901234567890: ERROR: ", 0), 0u) << l;
    EXPECT_NE(l.find("CreatePrefix"), std::string::npos) << l;
    EXPECT_NE(l.find(": prefix length " + std::to_string(full.size()) + " exceeds 79\n"), std::string::npos) << l;
    QXSetLogModuleName("logtest");
}

TEST(Logger, MetaData)
{
    BuiltInFillerAtEnd restore;
    QXSetLogMsgMetaDataFiller(cPlatformFiller);
    QXLogMsgMetaData a, b;
    QXInitLogMsgMetaData(a);
    QXInitLogMsgMetaData(b);
    EXPECT_EQ(a.mProcessID, ThisProcessId());
    EXPECT_EQ(a.mThreadID, ThisThreadId());
    EXPECT_GT(a.mTimestamp, 0);
    // Not strictly greater, since two readings can fall in the same microsecond.
    EXPECT_GE(b.mTimestamp, a.mTimestamp);
    QXLogMsgMetaData m;
    m.mTimestamp = 12345678901;
    EXPECT_EQ(m.TimestampSeconds(), 12345u);
    EXPECT_EQ(m.TimestampMicroseconds(), 678901u);
    int64_t other = 0;
    // The join must come before other is read: it makes sure that the thread has finished writing
    // to the captured variable.
    std::thread([&other] {
        QXLogMsgMetaData t;
        QXInitLogMsgMetaData(t);
        other = t.mThreadID;
    }).join();
    EXPECT_NE(other, a.mThreadID);
}

TEST(Logger, MessagesCarryTheInstalledFillersMetaData)
{
    BuiltInFillerAtEnd restore;
    QXLogger lg("meta", QXINFO);
    RecordingTarget rec;
    ASSERT_EQ(QXAttachLogTargetToLogger(rec, lg), QXSTATUS_SUCCESS);
    rec.SetPrefixOptions(QXLogMsgPrefixLayout::PROCESSID | QXLogMsgPrefixLayout::THREADID);
    const int64_t pid = ThisProcessId();
    const int64_t tid = ThisThreadId();
    struct Case {
        const char* name;
        QXLogMsgMetaDataFiller filler;
        bool clockNow; // else the fixed filler's timestamp
        int64_t processId;
        int64_t threadId;
        const char* prefix;
    };
    char platformPrefix[64];
    snprintf(platformPrefix, sizeof(platformPrefix), "[%lld] (%lld) ", static_cast<long long>(pid),
             static_cast<long long>(tid));
    // The row order matters: the last row follows the custom filler, so it shows that null
    // replaces an installed function and does not merely leave the present one.
    const Case cases[] = {
        {"built-in before any registration", nullptr, true, 0, 0, "[0] (0) "},
        {"the platform's", cPlatformFiller, true, pid, tid, platformPrefix},
        {"a filler of its own", &FillFixedMetaData, false, 77, 88, "[77] (88) "},
        {"null puts the built-in one back", nullptr, true, 0, 0, "[0] (0) "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QXSetLogMsgMetaDataFiller(c.filler);
        // Readings on both sides of the call enclose the timestamp when the filler uses the clock.
        // The fixed filler's value has no relation to them, hence the choice below.
        const int64_t before = SteadyMicroseconds();
        QXLOG(lg, QXWARN, "x");
        const int64_t after = SteadyMicroseconds();
        EXPECT_EQ(rec.mMeta.mProcessID, c.processId);
        EXPECT_EQ(rec.mMeta.mThreadID, c.threadId);
        EXPECT_EQ(rec.mMeta.mMsgLevel, QXWARN);
        EXPECT_STREQ(rec.mPrefix, c.prefix);
        if (c.clockNow) {
            // Both fillers read the monotonic clock the standard library's steady clock uses.
            EXPECT_GE(rec.mMeta.mTimestamp, before);
            EXPECT_LE(rec.mMeta.mTimestamp, after);
        } else {
            EXPECT_EQ(rec.mMeta.mTimestamp, 4000000123);
        }
    }
}

TEST(ConsoleTarget, StdoutStderrSplit)
{
    QXLogger lg("con", QXMAXLEVEL);
    QXLogTargetConsole console("Console");
    EXPECT_EQ(console.StdErrLimit(), QXWARN);
    EXPECT_STREQ(console.Name(), "Console");
    ASSERT_EQ(QXSTATUS_SUCCESS, QXAttachLogTargetToLogger(console, lg));
    FdCapture out(1), err(2);
    QXLOG(lg, QXFATAL, "fatal {}", 1);
    QXLOG(lg, QXERROR, "error {}", 2);
    QXLOG(lg, QXWARN, "warn {}", 3);
    QXLOG(lg, QXINFO, "info {}", 4);
    QXLOG(lg, QXVERBOSE, "verbose {}", 5);
    // The limit names the last level that goes to standard error. At QXWARN, levels 1 to 3 go
    // there; at QXERROR, a warning with its 3 is above 2 and moves to standard output. The change
    // applies to a target that is already attached.
    console.SetStdErrLimit(QXERROR);
    QXLOG(lg, QXWARN, "warn now out");
    QXLOG(lg, QXERROR, "error still err");
    // Both captures end before the comparisons run, so gtest's report of a mismatch reaches the
    // real streams and not the temporary files.
    const std::string o = out.Take();
    const std::string e = err.Take();
    EXPECT_EQ(o, "info 4\nverbose 5\nwarn now out\n");
    EXPECT_EQ(e, "fatal 1\nerror 2\nwarn 3\nerror still err\n");
}

TEST(ConsoleTarget, LineIsPrefixTextNewlineAndCutAt511)
{
    QXSetLogModuleName("logtest");
    QXLogger lg("con", QXINFO);
    QXLogTargetConsole console("Console");
    ASSERT_EQ(QXSTATUS_SUCCESS, QXAttachLogTargetToLogger(console, lg));
    console.SetPrefixOptions(QXLogMsgPrefixLayout::MODULE | QXLogMsgPrefixLayout::LEVEL);
    FdCapture out(1);
    // The limit of 511 applies to the text alone: the line has 15 characters of prefix, 511 of
    // text and a newline.
    QXLOG(lg, QXINFO, "{}", std::string(600, 'x'));
    // An empty text still gives a line, but without the level, so only the module remains in front
    // of the newline.
    QXLOG(lg, QXINFO, "");
    EXPECT_EQ(out.Take(), "logtest: INFO: " + std::string(511, 'x') + "\nlogtest: \n");
}

TEST(ConsoleTarget, LinesFromManyThreadsStayWhole)
{
    QXLogger lg("mt", QXINFO);
    QXLogTargetConsole console("Console");
    ASSERT_EQ(QXSTATUS_SUCCESS, QXAttachLogTargetToLogger(console, lg));
    FdCapture out(1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it; lg may be a reference,
        // since the threads are joined before the logger ends.
        threads.emplace_back([&lg, t] {
            for (int i = 0; i < 200; ++i) {
                QXLOG(lg, QXINFO, "thread {} line {:03} {}", t, i, qxfmt::AsStr("abcdefghijklmnopqrstuvwxyz"));
            }
        });
    }
    for (std::thread& th : threads) {
        th.join();
    }
    const std::string text = out.Take();
    // Every line must be one whole message: "thread <t> line <iii> abc...z".
    auto wholeLine = [](const std::string& l) {
        // sscanf must fill three fields. %n is not counted among them but gives the characters
        // consumed, and comparing that with the line length refuses anything after the alphabet.
        // %31s leaves one of the 32 bytes in tail for the NUL.
        int t = -1;
        int i = -1;
        char tail[32] = {};
        int used = 0;
        return sscanf(l.c_str(), "thread %d line %3d %31s%n", &t, &i, tail, &used) == 3 && t >= 0 && t < 4 && i >= 0 &&
               i < 200 && strcmp(tail, "abcdefghijklmnopqrstuvwxyz") == 0 && static_cast<size_t>(used) == l.size();
    };
    std::vector<int> perThread(4, 0);
    size_t count = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t nl = text.find('\n', pos);
        ASSERT_NE(nl, std::string::npos);
        const std::string l = text.substr(pos, nl - pos);
        EXPECT_TRUE(wholeLine(l)) << l;
        // Tested before indexing: only a whole line is sure to have its thread digit, 0 to 3,
        // right after the seven characters of "thread ".
        if (wholeLine(l)) {
            ++perThread[l[7] - '0'];
        }
        ++count;
        pos = nl + 1;
    }
    EXPECT_EQ(count, 800u);
    // The total alone could hide a lost line balanced by a doubled one from another thread.
    EXPECT_EQ(perThread, std::vector<int>(4, 200));
}

class LevelConfig : public QXLogConfiguration {
public:
    QXSTATUS ReadLogLevel(const char* loggerName, QXLogLevel& level) override
    {
        if (strcmp(loggerName, "configured") == 0) {
            level = QXDUMP;
            return QXSTATUS_SUCCESS;
        }
        // Leaves level untouched, and the logger then keeps the one it was constructed with.
        return QXSTATUS_NOT_AVAILABLE;
    }
};

TEST(StartLogging, StartsTargetsOnceAndReadsLevels)
{
    QXSetLogModuleName("logtest");
    // The flag outlives single tests, and QXStartLogging does its work only while it is false.
    gLoggingStarted = false;
    QXLogger configured("configured", QXINFO);
    QXLogger other("other", QXWARN);
    RecordingTarget good("good");
    RecordingTarget bad("bad");
    RecordingTarget unnamed(nullptr);
    bad.mStartResult = QXSTATUS_TIMEOUT;
    unnamed.mStartResult = QXSTATUS_NO_MEMORY;
    LevelConfig config;
    DiagCapture diag;
    // Targets start in registry order (latest first): unnamed, bad, good. The first failure wins.
    EXPECT_EQ(QXStartLogging(&config), QXSTATUS_NO_MEMORY);
    EXPECT_EQ(good.mStarts, 1);
    EXPECT_EQ(bad.mStarts, 1);
    EXPECT_TRUE(gLoggingStarted);
    EXPECT_EQ(configured.Level(), QXDUMP);
    EXPECT_EQ(other.Level(), QXWARN);
    // One line per failed target and none for good, which is started although the two before it
    // failed. The target with the null name appears as an empty name between the quotes.
    ASSERT_EQ(diag.Lines().size(), 2u);
    EXPECT_EQ(diag.Lines()[0].rfind("logtest: ERROR: ", 0), 0u);
    EXPECT_NE(diag.Lines()[0].find("QXStartLogging"), std::string::npos);
    EXPECT_NE(diag.Lines()[0].find(": StartTarget '' failed, st=0xe0000020\n"), std::string::npos) << diag.Lines()[0];
    EXPECT_NE(diag.Lines()[1].find(": StartTarget 'bad' failed, st=0xe0000003\n"), std::string::npos);

    EXPECT_EQ(QXStartLogging(nullptr), QXSTATUS_SUCCESS); // second time: nothing
    EXPECT_EQ(good.mStarts, 1);
    gLoggingStarted = false;
}

TEST(StartLogging, WarnsWhenNoTargetsRegistered)
{
    QXSetLogModuleName("logtest");
    {
        // Ending any target empties the whole registry, so creating one and letting it go is
        // enough to reach the state needed here.
        RecordingTarget t("gone");
    } // dissolves the registry
    ASSERT_EQ(QXLogTarget::First(), nullptr);
    gLoggingStarted = false;
    DiagCapture diag;
    EXPECT_EQ(QXStartLogging(nullptr), QXSTATUS_SUCCESS);
    ASSERT_EQ(diag.Lines().size(), 1u); // Global is always registered
    EXPECT_EQ(diag.Lines()[0].rfind("logtest: WARNING: ", 0), 0u);
    EXPECT_NE(diag.Lines()[0].find(": No log targets registered\n"), std::string::npos);
    gLoggingStarted = false;
}

// The base class answers the queries with QXSTATUS_NOT_AVAILABLE and leaves the output arguments
// as they were, so a caller's default value survives the call.
TEST(BaseConfiguration, AnswersNothing)
{
    QXLogConfiguration config;
    QXLogLevel level = QXINFO;
    int value = 5;
    QXStringBufferCHAR text;
    EXPECT_EQ(config.ReadLogLevel("Global", level), QXSTATUS_NOT_AVAILABLE);
    EXPECT_EQ(config.ReadLogTargetParameter("Console", "x", value), QXSTATUS_NOT_AVAILABLE);
    EXPECT_EQ(config.ReadLogTargetParameter("Console", "x", text), QXSTATUS_NOT_AVAILABLE);
    EXPECT_EQ(config.GetLogTargetContextInfo(), nullptr);
    EXPECT_EQ(level, QXINFO);
    EXPECT_EQ(value, 5);
    EXPECT_TRUE(text.IsEmpty());
}

#ifndef _WIN32
TEST(LinuxStartUp, ModuleFileName)
{
    QXLinuxModuleFileName m;
    ASSERT_EQ(m.InitWithProcessId(getpid()), QXSTATUS_SUCCESS);
    // Depends on the name of the test executable; renaming it breaks this check and the one on the
    // module name in the next test.
    EXPECT_EQ(m.BaseName(), "test_libqxtb_log");
    EXPECT_EQ(m.ModuleName(), m.Directory() + "/" + m.BaseName());
    EXPECT_EQ(m.ModuleName().front(), '/');

    DiagCapture diag;
    // No process has a negative id, so the lookup ends with ENOENT, which is 2 on Linux and
    // appears as err=2. The object was filled before, so the empty names show that a failed call
    // clears old results.
    EXPECT_EQ(m.InitWithProcessId(-7), QXStatusFromErrno(ENOENT));
    EXPECT_TRUE(m.ModuleName().empty());
    EXPECT_TRUE(m.BaseName().empty());
    ASSERT_EQ(diag.Lines().size(), 1u);
    EXPECT_EQ(diag.Lines()[0].rfind("ERROR: ", 0), 0u);
    EXPECT_NE(diag.Lines()[0].find("InitWithProcessId"), std::string::npos) << diag.Lines()[0];
    EXPECT_NE(diag.Lines()[0].find(": readlink failed, err=2\n"), std::string::npos) << diag.Lines()[0];
}

TEST(LinuxStartUp, InitLoggingFacility)
{
    BuiltInFillerAtEnd restore;
    RecordingTarget rec("rec");
    gLoggingStarted = false;
    QXLogMsgMetaData meta;
    QXInitLogMsgMetaData(meta);
    EXPECT_EQ(meta.mProcessID, 0);
    // With no name given, the module name is taken from the executable. Start-up also starts the
    // registered targets, so rec must exist by now.
    EXPECT_EQ(QXLinuxInitLoggingFacility(nullptr, nullptr), QXSTATUS_SUCCESS);
    // Start-up installs the Linux filler.
    QXInitLogMsgMetaData(meta);
    EXPECT_EQ(meta.mProcessID, getpid());
    EXPECT_EQ(meta.mThreadID, syscall(SYS_gettid));
    EXPECT_STREQ(QXGetLogModuleName(), "test_libqxtb_log");
    EXPECT_TRUE(gLoggingStarted);
    EXPECT_EQ(rec.mStarts, 1);
    gLoggingStarted = false;
    EXPECT_EQ(QXLinuxInitLoggingFacility("ignored.ini", "given"), QXSTATUS_SUCCESS);
    EXPECT_STREQ(QXGetLogModuleName(), "given");
    gLoggingStarted = false;
    QXSetLogModuleName("logtest");
}

#endif

} // namespace
