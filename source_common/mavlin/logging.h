// The program's loggers and log targets.
//
// Everything the user sees is logged through quarnix::logger::Cons, which the entry point
// connects to the console target; the library logger quarnix::logger::Global has no target
// in this program.
#pragma once

#include "libqxtb/QXLogTargetConsole.h"
#include "libqxtb/QXLogging.h"

namespace quarnix {
namespace logger {

// "Cons", level QXINFO: the program's user-facing messages.
extern QXLogger Cons;

} // namespace logger
} // namespace quarnix

// The program's log targets.
struct LogTargetObjects {
  LogTargetObjects();
  LogTargetObjects(const LogTargetObjects&) = delete;
  LogTargetObjects& operator=(const LogTargetObjects&) = delete;

  // "Console": warnings and errors to standard error, the rest to standard output, no prefix.
  quarnix::QXLogTargetConsole Console;
};

extern LogTargetObjects gLogTargets;
