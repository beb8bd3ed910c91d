// Stop signals and the console's single-key mode on POSIX: SIGINT, SIGTERM and SIGHUP set a
// process-wide stop flag, a second SIGINT asks to hurry, and a watchdog thread ends a process
// whose stop hangs. The terminal gets its settings back on every way out (exit, SIGQUIT, the
// watchdog, Ctrl-Z while suspended).
#pragma once

#include "libqxrt/qxstatus_codes.h"

namespace quarnix {

// What the watchdog does with a stop that hangs. The texts are written to standard error as
// they are (no line break is added); they must live as long as the process.
struct QXPosixStopWatchPolicy {
    // A stop that nobody has seen (QXPosixStopRequested) this long ends the process.
    unsigned int mUnobservedStopGraceMs;
    const char* mUnobservedStopMessage;
    int mUnobservedStopExitCode;
    // A process still running this long after a second SIGINT ends.
    unsigned int mHurryExitDelayMs;
    const char* mHurryExitMessage;
    int mHurryExitCode;
};

// Installs the handlers of SIGINT, SIGTERM, SIGHUP and SIGQUIT, ignores SIGPIPE and starts the
// watchdog thread with policy (a second call keeps the first policy). Call before any other
// thread exists. Returns an errno status when sigaction or the thread fails.
QXSTATUS QXPosixInstallStopSignals(const QXPosixStopWatchPolicy& policy);

// True once a stop signal has arrived; seeing true counts as the stop having been observed.
// Any thread.
bool QXPosixStopRequested();

// True once a second SIGINT asked for a stop without any further waiting. Any thread.
bool QXPosixHurryRequested();

// Sleeps up to milliseconds in short naps, returning early once a stop signal has arrived.
void QXPosixSleepUnlessStopped(unsigned int milliseconds);

// On a terminal in the foreground (checked once): no line editing and no echo, so that a
// single key can be read at once; Ctrl-C and the other signal keys keep working. The old
// settings come back at exit. Main thread only.
void QXPosixUseSingleKeyInput();

// Gives the terminal back the settings QXPosixUseSingleKeyInput changed; nothing when they
// were not changed. Async-signal-safe.
void QXPosixRestoreConsole();

// Forgets a stop request (for tests that run several commands in one process).
void QXPosixResetStopRequest();

} // namespace quarnix
