// Stopping a running command from outside: a key press on the console, or SIGINT, SIGTERM or
// SIGHUP.
//
// A stop signal ends a command exactly as a key press does: the command's wait loop sees it at
// its next poll and runs its orderly shutdown (final statistics, files closed, exit status as
// for a key press). A closed standard output (SIGPIPE) does not stop anything: the console
// only falls silent.
//
// Two safety nets keep a stop from hanging:
// - a stop that no command loop has seen within cUnobservedStopGraceMs (the command is blocked
//   before its loop, say opening a FIFO nobody writes to) ends the process with the exit code
//   of QXSTATUS_ABORTED; nothing is buffered at that point;
// - a second SIGINT while a stop is pending asks every stop path to hurry (HurryRequested):
//   no more waiting, write what is in memory and close. A process that is still not done
//   cHurryExitDelayMs later ends at once with EXIT_FAILURE.
// On every one of these exits the terminal gets back the settings it had.
#pragma once

#include "libqxrt/qxstatus_codes.h"

constexpr unsigned int cUnobservedStopGraceMs = 3000;
constexpr unsigned int cHurryExitDelayMs = 2000;

// Installs the handlers of SIGINT, SIGTERM and SIGHUP, ignores SIGPIPE and starts the watchdog
// thread; call once at the start of main, before any worker thread exists. The handlers only
// set flags and wake the watchdog (async-signal-safe). Returns an errno status when sigaction
// or the thread fails.
[[nodiscard]] QXSTATUS InstallStopSignalHandlers();

// True once a stop signal has arrived. Cheap; safe to call from any thread. Seeing true here
// counts as the command having noticed the stop.
bool StopRequested();

// True once a second SIGINT asked for a stop without any further waiting. Any thread.
bool HurryRequested();

// What a command's wait loop checks once per round: true when a stop signal has arrived, or
// when a key has been pressed, in which case the key is read (consumed). On a terminal the
// first call switches standard input to single keys without echo, so that any key stops
// without Enter; RestoreConsole (also run at exit) undoes it. Call from the main thread only.
bool StopOrKeyPressed();

// Sleeps up to milliseconds, returning early once a stop signal has arrived.
void SleepUnlessStopped(unsigned int milliseconds);

// Gives the terminal back the settings it had before StopOrKeyPressed changed them; does
// nothing when they were not changed. Async-signal-safe.
void RestoreConsole();

// Forgets a stop request (for tests that run several commands in one process).
void ResetStopRequest();
