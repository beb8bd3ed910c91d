// The socket library's start-up and clean-up around a program's work. Windows Sockets must be
// started before the first socket call and cleaned up afterwards; BSD sockets need neither, so
// on other platforms both succeed without doing anything.
#pragma once

#include "libqxrt/qxstatus_codes.h"

namespace quarnix {

class QXLogger;

// Starts the socket library; a failure is logged on logger and returned.
[[nodiscard]] QXSTATUS QXOsStartSocketLibrary(const QXLogger& logger);

// Cleans the socket library up after a successful start; a failure is logged on logger and
// returned.
[[nodiscard]] QXSTATUS QXOsStopSocketLibrary(const QXLogger& logger);

} // namespace quarnix
