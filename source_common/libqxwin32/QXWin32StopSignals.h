// Stop requests on Windows, handled as the POSIX layer handles its stop signals: Ctrl-C,
// Ctrl-Break and the console being closed (or the user logging off, the system shutting down)
// set a process-wide stop flag through SetConsoleCtrlHandler, a second Ctrl-C asks to hurry,
// and a watchdog thread ends a process whose stop hangs.
#pragma once

#include <cstdint>

#include "libqxrt/qxstatus_codes.h"

namespace quarnix {

// What the watchdog does with a stop that hangs; the texts must live as long as the process.
struct QXWin32StopWatchPolicy {
    unsigned int mUnobservedStopGraceMs;
    const char* mUnobservedStopMessage;
    int mUnobservedStopExitCode;
    unsigned int mHurryExitDelayMs;
    const char* mHurryExitMessage;
    int mHurryExitCode;
};

// Installs the console control handler and starts the watchdog with policy (a second call
// keeps the first policy). Returns a Windows status when either fails.
[[nodiscard]] QXSTATUS QXWin32InstallStopSignals(const QXWin32StopWatchPolicy& policy);

// The console control handler's work for one event (CTRL_C_EVENT and the others): true when the
// event was taken as a stop request. Exposed so that tests can deliver events without a console.
bool QXWin32HandleConsoleEvent(uint32_t controlType);

bool QXWin32StopRequested();
bool QXWin32HurryRequested();
void QXWin32SleepUnlessStopped(unsigned int milliseconds);

// The console already hands over single keys without echo (_getch): nothing to change.
void QXWin32UseSingleKeyInput();
void QXWin32RestoreConsole();

void QXWin32ResetStopRequest();

} // namespace quarnix
