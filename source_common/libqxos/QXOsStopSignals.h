// Stopping the process from outside: the platform's stop signals (Ctrl-C and its kind), a
// watchdog for stops that hang, and a console that hands over single keys.
//
// The QXOs names are the ones the rest of the code calls; they forward to the platform
// functions so that callers never include a platform header themselves.
#pragma once

#include "libqxrt/qxstatus_codes.h"

namespace quarnix {

// What the watchdog does with a stop that hangs. The texts are written to standard error as
// they are (no line break is added); they must live as long as the process.
struct QXOsStopWatchPolicy {
    // A stop that nobody has seen (QXOsStopRequested) this long ends the process.
    unsigned int mUnobservedStopGraceMs;
    const char* mUnobservedStopMessage;
    int mUnobservedStopExitCode;
    // A process still running this long after a second interrupt ends.
    unsigned int mHurryExitDelayMs;
    const char* mHurryExitMessage;
    int mHurryExitCode;
};

// Installs the stop signal handlers (the handlers only set flags and wake the watchdog), lets a
// closed output pipe go unpunished and starts the watchdog with policy (a second call keeps the
// first policy). Call before any other thread exists. Returns an errno status on failure.
QXSTATUS QXOsInstallStopSignals(const QXOsStopWatchPolicy& policy);

// True once a stop signal has arrived; seeing true counts as the stop having been observed.
// Any thread.
bool QXOsStopRequested();

// True once a second interrupt asked for a stop without any further waiting. Any thread.
bool QXOsHurryRequested();

// Sleeps up to milliseconds, returning early once a stop signal has arrived.
void QXOsSleepUnlessStopped(unsigned int milliseconds);

// Switches an interactive console to single keys without echo (once; the old settings come
// back at exit). Main thread only.
void QXOsUseSingleKeyInput();

// Gives the console back the settings it had; nothing when they were not changed.
// Async-signal-safe.
void QXOsRestoreConsole();

// Forgets a stop request (for tests that run several commands in one process).
void QXOsResetStopRequest();

} // namespace quarnix
