// The behaviours only the Win32 layer has: Windows Sockets start-up and clean-up, the sleep
// rounded up to the timer resolution, the timed join, the status range of Windows error
// numbers, wide text, the console's stop events and the module file name.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "libqxos/QXOsThread.h"
#include "libqxos/QXOsWorkerThread.h"
#include "libqxtb/QXLogging.h"
#include "libqxwin/QXWin32ModuleFileName.h"
#include "libqxwin32/QXWin32Event.h"
#include "libqxwin32/QXWin32Socket.h"
#include "libqxwin32/QXWin32Status.h"
#include "libqxwin32/QXWin32StopSignals.h"
#include "libqxwin32/QXWin32Thread.h"
#include "libqxwin32/QXWin32TimeUtils.h"
#include "support/LogCapture.h"

using namespace quarnix;
using testsupport::LogCapture;

namespace {

// A stand-in of the Windows Sockets library: what WSAStartup answers, and what was called.
struct FakeSockets {
    // All state is static because the library is handed over as plain function pointers, which
    // cannot carry an object. It therefore outlives a test case, and Reset has to run before each
    // use.
    static inline int startupResult = 0;
    static inline uint16_t grantedVersion = 0x0202;
    static inline int cleanupResult = 0;
    static inline int lastError = 0;
    static inline int startups = 0;
    static inline int cleanups = 0;
    static inline uint16_t requested = 0;

    // Sets the scripted answers and clears what was recorded, so that call counts start from 0 in
    // each case.
    static void Reset(int startup, uint16_t granted, int cleanup, int error)
    {
        startupResult = startup;
        grantedVersion = granted;
        cleanupResult = cleanup;
        lastError = error;
        startups = 0;
        cleanups = 0;
        requested = 0;
    }
    static int Startup(uint16_t req, uint16_t& granted)
    {
        ++startups;
        requested = req;
        // The granted version is written only on success, so after a failed start-up the caller
        // sees whatever it had put there.
        if (startupResult == 0) {
            granted = grantedVersion;
        }
        return startupResult;
    }
    static int Cleanup()
    {
        ++cleanups;
        return cleanupResult;
    }
    static int LastError() { return lastError; }
    // The order of the three pointers must match the members of QXWin32SocketsLibrary, since this
    // is aggregate-style initialisation.
    static QXWin32SocketsLibrary Library() { return {&Startup, &Cleanup, &LastError}; }
};

} // namespace

TEST(Win32Sockets, StartUpOutcomes)
{
    struct Case {
        const char* name;
        int startupResult;
        uint16_t granted;
        QXSTATUS expected;
        const char* message; // the one error line, or null for none
        int cleanups; // clean-ups the start-up itself does
    };
    // The version word holds the major number in its low byte and the minor in its high byte, so
    // 0x0102 is version 2.1 and 0x0101 is 1.1. Only an exact 2.2 is accepted, and the messages
    // print the raw word.
    const Case cases[] = {
        {"granted 2.2", 0, 0x0202, QXSTATUS_SUCCESS, nullptr, 0},
        {"start-up fails", WSASYSNOTREADY, 0, QXSTATUS_WIN32_ERROR_BASE | WSASYSNOTREADY,
         "WSAStartup failed, st=10091.", 0},
        {"version not supported", WSAVERNOTSUPPORTED, 0, QXSTATUS_WIN32_ERROR_BASE | WSAVERNOTSUPPORTED,
         "WSAStartup failed, st=10092.", 0},
        {"granted 1.1", 0, 0x0101, QXSTATUS_VERSION_MISMATCH, "WSAStartup version mismatch, req. 0202, avail. 0101", 1},
        {"granted 2.1", 0, 0x0102, QXSTATUS_VERSION_MISMATCH, "WSAStartup version mismatch, req. 0202, avail. 0102", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The logger and its capture are new for each case, so the lines compared below come from
        // this case alone.
        QXLogger logger("sockets", QXINFO);
        LogCapture log(logger);
        FakeSockets::Reset(c.startupResult, c.granted, 0, 0);
        EXPECT_EQ(c.expected, QXWin32StartSockets(logger, FakeSockets::Library()));
        EXPECT_EQ(1, FakeSockets::startups);
        EXPECT_EQ(0x0202, FakeSockets::requested);
        // A start-up that succeeded with the wrong version must be balanced by one clean-up before
        // the error is returned. A start-up that failed must not be cleaned up.
        EXPECT_EQ(c.cleanups, FakeSockets::cleanups);
        if (c.message == nullptr) {
            EXPECT_TRUE(log.Lines().empty());
        } else {
            EXPECT_EQ(std::vector<std::string>{c.message}, log.Lines());
            // The checked access throws if nothing was logged, because the failed comparison above
            // does not end the test.
            EXPECT_EQ(QXERROR, log.Entries().at(0).level);
        }
    }
}

// WSACleanup returns only SOCKET_ERROR, so the actual number has to come from the library's last
// error. WSAStartup differs in returning its error directly.
TEST(Win32Sockets, CleanUpFailureIsLoggedAndReturned)
{
    struct Case {
        int cleanupResult;
        int lastError;
        QXSTATUS expected;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {0, 0, QXSTATUS_SUCCESS, {}},
        {SOCKET_ERROR,
         WSANOTINITIALISED,
         QXSTATUS_WIN32_ERROR_BASE | WSANOTINITIALISED,
         {"WSACleanup failed, st=10093."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cleanupResult);
        QXLogger logger("sockets", QXINFO);
        LogCapture log(logger);
        FakeSockets::Reset(0, 0x0202, c.cleanupResult, c.lastError);
        EXPECT_EQ(c.expected, QXWin32StopSockets(logger, FakeSockets::Library()));
        EXPECT_EQ(1, FakeSockets::cleanups);
        EXPECT_EQ(c.lines, log.Lines());
    }
}

TEST(Win32Sockets, TheRealLibraryStartsAndStops)
{
    QXLogger logger("sockets", QXINFO);
    LogCapture log(logger);
    // An assertion, because stopping a library that did not start would only add a misleading
    // second failure.
    ASSERT_EQ(QXSTATUS_SUCCESS, QXWin32StartSockets(logger, QXWin32SystemSocketsLibrary()));
    EXPECT_EQ(QXSTATUS_SUCCESS, QXWin32StopSockets(logger, QXWin32SystemSocketsLibrary()));
    EXPECT_TRUE(log.Lines().empty());
}

// Would-block has a portable status of its own, so callers can treat it as a normal condition.
// Other socket errors keep their number inside the Windows error range.
TEST(Win32Sockets, SocketErrorsMapToStatuses)
{
    EXPECT_EQ(QXSTATUS_SUCCESS, QXWin32StatusFromSocketError(0));
    EXPECT_EQ(QXSTATUS_WOULD_BLOCK, QXWin32StatusFromSocketError(WSAEWOULDBLOCK));
    EXPECT_EQ(QXSTATUS_WIN32_ERROR_BASE | WSAECONNREFUSED, QXWin32StatusFromSocketError(WSAECONNREFUSED));
    EXPECT_TRUE(QXWin32IsWouldBlock(WSAEWOULDBLOCK));
    EXPECT_FALSE(QXWin32IsWouldBlock(WSAEINTR));
}

// The resolution is in units of 100 ns, so 156250 is 15.625 ms. For 1001 ms, 64 ticks cover just
// 1000 ms, so 65 are needed: 1015.625 ms, rounded up to 1016. The largest request would round to
// 4294967297 ms, which does not fit 32 bits, so it comes back unchanged.
TEST(Win32Time, SleepIsRoundedUpToTheTimerResolution)
{
    struct Case {
        uint32_t milliseconds;
        uint32_t resolution100ns;
        uint32_t expected;
    };
    const Case cases[] = {
        {0, 156250, 0}, // no sleep stays no sleep
        {1, 156250, 16}, // one tick of 15.625 ms, rounded up to whole milliseconds
        {10, 156250, 16},
        {16, 156250, 32}, // 16 ms is just over one tick
        {1000, 156250, 1000}, // 64 ticks exactly
        {999, 156250, 1000},
        {1001, 156250, 1016},
        {7, 10000, 7}, // a 1 ms clock changes nothing
        {3, 5000, 3}, // nor a finer one
        {5, 0, 5}, // an unknown resolution changes nothing
        {0xFFFFFFFFu, 156250, 0xFFFFFFFFu}, // no overflow
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.milliseconds) + " ms at " + std::to_string(c.resolution100ns));
        EXPECT_EQ(c.expected, QXWin32RoundUpToTimerResolution(c.milliseconds, c.resolution100ns));
    }
}

// Only the lower bound is checked, since a busy machine may wake the thread arbitrarily late.
TEST(Win32Time, SleepLastsAtLeastTheRequest)
{
    const ULONGLONG before = ::GetTickCount64();
    EXPECT_EQ(QXSTATUS_SUCCESS, QXWin32Sleep(30));
    // GetTickCount64 itself moves in timer ticks: allow one tick of slack below.
    EXPECT_GE(::GetTickCount64() - before + 16, 30u);
    EXPECT_GT(QXWin32TimerResolution100ns(), 0u);
}

namespace {

// The event is manual-reset, so once set it stays set and the thread gets through whether it
// arrives before or after. CreateEventObj must have succeeded before a thread is started on the
// gate.
struct Gate {
    QXWin32Event open{true};
    std::atomic<int> ran{0};
};

// Blocks until the gate opens, then counts the pass and returns its argument, which lets a test
// check that the join delivers the thread's result.
void* WaitAtGate(void* arg)
{
    Gate* gate = static_cast<Gate*>(arg);
    (void)gate->open.WaitForEvent(QXTimeoutInfinite);
    gate->ran.fetch_add(1);
    return arg;
}

} // namespace

// Joins a thread that is held at the gate, first with limits that must expire and then, with the
// gate open, without a limit. A timed-out join has to leave both the thread and the result pointer
// as they were.
TEST(Win32Thread, JoinHonoursItsTimeLimit)
{
    LogCapture log;
    Gate gate;
    ASSERT_EQ(QXSTATUS_SUCCESS, gate.open.CreateEventObj());
    QXWin32Thread thread;
    ASSERT_EQ(QXSTATUS_SUCCESS, thread.CreateThread(&WaitAtGate, &gate, nullptr));
    // A second start on a live thread is refused. The count of 1 at the end confirms that no other
    // thread ran.
    EXPECT_EQ(QXSTATUS_ALREADY_DONE, thread.CreateThread(&WaitAtGate, &gate, nullptr));

    const ULONGLONG before = ::GetTickCount64();
    void* result = nullptr;
    EXPECT_EQ(QXSTATUS_TIMEOUT, thread.JoinAndDestroy(50, &result));
    EXPECT_GE(::GetTickCount64() - before + 16, 50u);
    EXPECT_TRUE(thread.IsCreated()); // still there, may be joined again
    EXPECT_EQ(nullptr, result);
    // The thread has not passed the gate, so the timeout came from a real wait and not from a late
    // join.
    EXPECT_EQ(0, gate.ran.load());
    // A limit of 0 merely polls and returns at once.
    EXPECT_EQ(QXSTATUS_TIMEOUT, thread.JoinAndDestroy(0, &result));

    ASSERT_EQ(QXSTATUS_SUCCESS, gate.open.SetEvent());
    EXPECT_EQ(QXSTATUS_SUCCESS, thread.JoinAndDestroy(QXTimeoutInfinite, &result));
    EXPECT_FALSE(thread.IsCreated());
    EXPECT_EQ(&gate, result);
    EXPECT_EQ(1, gate.ran.load());
    EXPECT_EQ(QXSTATUS_SUCCESS, thread.JoinAndDestroy(10, nullptr)); // nothing left to join
}

namespace {

// A worker that stays in Run until it is released, so a join can be made to time out at will. Run
// itself reports only Running and Stopping, never Terminated.
struct SlowWorker {
    QXOsWorkerThread worker;
    QXWin32Event release{true};
    void Run()
    {
        worker.SetState(QXOsWorkerThreadState::Running, QXSTATUS_SUCCESS);
        (void)release.WaitForEvent(QXTimeoutInfinite);
        worker.SetState(QXOsWorkerThreadState::Stopping, QXSTATUS_SUCCESS);
    }
};

} // namespace

TEST(Win32Thread, WorkerThreadJoinTimesOutAndKeepsItsState)
{
    LogCapture log;
    SlowWorker w;
    ASSERT_EQ(QXSTATUS_SUCCESS, w.release.CreateEventObj());
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument.
    ASSERT_EQ(QXSTATUS_SUCCESS, (w.worker.CreateThread<SlowWorker, &SlowWorker::Run>(&w)));
    EXPECT_EQ(QXSTATUS_TIMEOUT, w.worker.WaitForTerminationAndDestroy(30));
    EXPECT_TRUE(w.worker.IsThreadCreated());
    // Compared against Terminated and not for equality with Running, because the new thread may
    // not have got as far as setting its state within 30 ms.
    EXPECT_NE(QXOsWorkerThreadState::Terminated, w.worker.ThreadState());
    ASSERT_EQ(QXSTATUS_SUCCESS, w.release.SetEvent());
    // A finite limit turns a worker that never ends into a failed check instead of an endless
    // wait.
    EXPECT_EQ(QXSTATUS_SUCCESS, w.worker.WaitForTerminationAndDestroy(5000));
    // Run left the state at Stopping, so the step to Terminated comes from the worker thread
    // class.
    EXPECT_EQ(QXOsWorkerThreadState::Terminated, w.worker.ThreadState());
}

// Both kinds go through the same steps and differ in one: after a single set, the second wait
// succeeds for a manual-reset event but times out for an auto-reset one, since the first wait
// consumed the signal.
TEST(Win32Event, AutoAndManualReset)
{
    for (const bool manual : {true, false}) {
        SCOPED_TRACE(manual ? "manual" : "auto");
        LogCapture log;
        QXWin32Event event(manual);
        // Setting the event before its object exists must fail with a status.
        EXPECT_EQ(QXSTATUS_NOT_INITIALIZED, event.SetEvent());
        ASSERT_EQ(QXSTATUS_SUCCESS, event.CreateEventObj());
        EXPECT_EQ(QXSTATUS_TIMEOUT, event.WaitForEvent(0));
        ASSERT_EQ(QXSTATUS_SUCCESS, event.SetEvent());
        EXPECT_EQ(QXSTATUS_SUCCESS, event.WaitForEvent(0));
        EXPECT_EQ(manual ? QXSTATUS_SUCCESS : QXSTATUS_TIMEOUT, event.WaitForEvent(0));
        // For the auto-reset event the signal is already gone here, and resetting it must succeed
        // all the same.
        ASSERT_EQ(QXSTATUS_SUCCESS, event.ResetEvent());
        EXPECT_EQ(QXSTATUS_TIMEOUT, event.WaitForEvent(10));
    }
}

// The error number sits in the low bits under a fixed prefix: WSAECONNRESET is 10054, or 0x2746,
// and becomes 0xE0022746. Zero is the exception and stays plain success, outside the range.
TEST(Win32Status, WindowsErrorNumbersHaveTheirOwnRange)
{
    struct Case {
        uint32_t error;
        QXSTATUS expected;
    };
    const Case cases[] = {
        {ERROR_SUCCESS, QXSTATUS_SUCCESS}, {ERROR_FILE_NOT_FOUND, 0xE0020002u}, {ERROR_ACCESS_DENIED, 0xE0020005u},
        {WSAECONNRESET, 0xE0022746u},      {ERROR_NOT_FOUND, 0xE0020490u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const QXSTATUS st = QXStatusFromWin32Error(c.error);
        EXPECT_EQ(c.expected, st);
        EXPECT_EQ(c.error != 0, QXIsWin32ErrorStatus(st));
        EXPECT_EQ(c.error, QXWin32ErrorOfStatus(st)); // passed through unchanged
        if (c.error != 0) {
            EXPECT_EQ(0xE0000000u, st & 0xE0000000u); // a failure code
            // The same number read as an errno value must give a different status, or a log could
            // not tell the two kinds apart.
            EXPECT_NE(st, QXStatusFromErrno(static_cast<int>(c.error))); // not the errno range
        }
    }
    EXPECT_FALSE(QXIsWin32ErrorStatus(QXStatusFromErrno(2)));
    // A status from outside the range yields 0, the same answer as for success, so callers that
    // need the difference have to ask QXIsWin32ErrorStatus.
    EXPECT_EQ(0u, QXWin32ErrorOfStatus(QXSTATUS_TIMEOUT));
}

// The cases cover one, two and three byte sequences: U+00FC becomes C3 BC and U+20AC becomes E2 82
// AC. The pointer and the string overload must agree, and a null pointer gives empty text.
TEST(Win32Text, WideTextBecomesUtf8)
{
    struct Case {
        const wchar_t* wide;
        std::string narrow;
    };
    const Case cases[] = {
        {L"", ""},
        {L"Ethernet 2", "Ethernet 2"},
        {L"Verbindung \u00fc\u00e4", "Verbindung \xc3\xbc\xc3\xa4"},
        {L"\u20ac", "\xe2\x82\xac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.narrow);
        EXPECT_EQ(c.narrow, QXConvToString(c.wide));
        EXPECT_EQ(c.narrow, QXConvToString(std::wstring(c.wide)));
    }
    EXPECT_EQ("", QXConvToString(static_cast<const wchar_t*>(nullptr)));
}

// The first Ctrl-C or Ctrl-Break asks for a stop and a second one asks to hurry, in either
// combination. Closing the console requests a stop but does not count as that second press. An
// unknown event is not taken and sets neither flag.
TEST(Win32StopSignals, ConsoleEventsStopAsSignalsDo)
{
    struct Case {
        const char* name;
        std::vector<DWORD> events;
        bool taken; // the last event
        bool stop;
        bool hurry;
    };
    const Case cases[] = {
        {"Ctrl-C", {CTRL_C_EVENT}, true, true, false},
        {"Ctrl-C twice hurries", {CTRL_C_EVENT, CTRL_C_EVENT}, true, true, true},
        {"Ctrl-Break", {CTRL_BREAK_EVENT}, true, true, false},
        {"Ctrl-Break then Ctrl-C hurries", {CTRL_BREAK_EVENT, CTRL_C_EVENT}, true, true, true},
        {"console closed", {CTRL_CLOSE_EVENT}, true, true, false},
        {"Ctrl-C then console closed", {CTRL_C_EVENT, CTRL_CLOSE_EVENT}, true, true, false},
        {"unknown event", {99}, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The flags belong to the whole process, so without this a stop from the case before would
        // turn the first Ctrl-C into a second one.
        QXWin32ResetStopRequest();
        bool taken = false;
        for (DWORD e : c.events) {
            taken = QXWin32HandleConsoleEvent(e);
        }
        EXPECT_EQ(c.taken, taken);
        EXPECT_EQ(c.stop, QXWin32StopRequested());
        EXPECT_EQ(c.hurry, QXWin32HurryRequested());
    }
    QXWin32ResetStopRequest();
    EXPECT_FALSE(QXWin32StopRequested());
}

// The stop is requested before the sleep begins, so this covers a request that is already pending,
// not one that arrives midway. The limit of 2 s leaves room for a slow machine yet stays well
// below the 5 s asked for.
TEST(Win32StopSignals, SleepEndsEarlyOnAStop)
{
    QXWin32ResetStopRequest();
    ASSERT_TRUE(QXWin32HandleConsoleEvent(CTRL_C_EVENT));
    const ULONGLONG before = ::GetTickCount64();
    QXWin32SleepUnlessStopped(5000);
    EXPECT_LT(::GetTickCount64() - before, 2000u);
    // Left set, the request would cut short the sleeps of later tests in this process.
    QXWin32ResetStopRequest();
}

// Both kinds of slash count as separators. The one at the split belongs to neither part, and a
// bare file name has an empty directory.
TEST(Win32ModuleFileName, PathIsSplitAtItsLastSeparator)
{
    struct Case {
        std::string path;
        std::string directory;
        std::string base;
    };
    const Case cases[] = {
        {"C:\\Program Files\\mavlin\\mavlin.exe", "C:\\Program Files\\mavlin", "mavlin.exe"},
        {"Z:/build/mavlin.exe", "Z:/build", "mavlin.exe"},
        {"mavlin.exe", "", "mavlin.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        QXWin32ModuleFileName name;
        name.InitFromPath(c.path);
        EXPECT_EQ(c.path, name.ModuleName());
        EXPECT_EQ(c.directory, name.Directory());
        EXPECT_EQ(c.base, name.BaseName());
    }
    QXWin32ModuleFileName self;
    ASSERT_EQ(QXSTATUS_SUCCESS, self.InitForThisProcess());
    // Ties the test to the name of its own executable, so renaming the build target means changing
    // this line too.
    EXPECT_EQ("test_libqxwin32.exe", self.BaseName());
}
