/*
 * Forwards start-up and clean-up to the Windows Sockets wrappers in the Windows build. Elsewhere
 * both functions ignore the logger and report success, so callers need no platform check.
 */
#include "libqxos/Socket/QXOsSocketLibrary.h"

#ifdef _WIN32
#include "libqxwin32/QXWin32Socket.h"
#endif

namespace quarnix {

#ifdef _WIN32

QXSTATUS QXOsStartSocketLibrary(const QXLogger& logger)
{
    return QXWin32StartSockets(logger, QXWin32SystemSocketsLibrary());
}

QXSTATUS QXOsStopSocketLibrary(const QXLogger& logger)
{
    return QXWin32StopSockets(logger, QXWin32SystemSocketsLibrary());
}

#else

QXSTATUS QXOsStartSocketLibrary(const QXLogger& /*logger*/)
{
    return QXSTATUS_SUCCESS;
}

QXSTATUS QXOsStopSocketLibrary(const QXLogger& /*logger*/)
{
    return QXSTATUS_SUCCESS;
}

#endif

} // namespace quarnix
