// Stopping a running command from outside: a key press on the console, or SIGINT/SIGTERM.
//
// A stop signal ends a command exactly as a key press does: the command's wait loop sees
// it at its next poll and runs its orderly shutdown (final statistics, files closed, exit
// status as for a key press). A second SIGINT while a stop is pending ends the process at
// once with a failure exit code, for when the orderly shutdown hangs.
#pragma once

#include "libqxrt/qxstatus_codes.h"

// Installs the SIGINT and SIGTERM handlers; call once at the start of main, before any
// worker thread exists. The handlers only set a flag (async-signal-safe). Returns an errno
// status when sigaction fails.
QXSTATUS InstallStopSignalHandlers();

// True once SIGINT or SIGTERM has arrived. Cheap; safe to call from any thread.
bool StopRequested();

// What a command's wait loop checks once per round: true when a stop signal has arrived,
// or when a key has been pressed, in which case the key is read (consumed).
// Call from the command's main thread only.
bool StopOrKeyPressed();

// Forgets a stop request (for tests that run several commands in one process).
void ResetStopRequest();
