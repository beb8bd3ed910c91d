#include "libqxos/QXOsUtilities.h"

#ifdef _WIN32
#include "libqxwin32/QXWin32TimeUtils.h"
#include "libqxwin32/QXWin32Utils.h"
#else
#include "libqxposix/QXPosixTimeUtils.h"
#include "libqxposix/QXPosixUtils.h"
#endif

namespace quarnix {

#ifdef _WIN32

int QXOsKbHit()
{
    return QXWin32KbHit();
}

int QXOsGetCh()
{
    return QXWin32GetCh();
}

uint32_t QXOsGetTickCount()
{
    return QXWin32GetTickCount();
}

bool QXOsGetExecutablePath(std::string& path)
{
    return QXWin32GetExecutablePath(path);
}

// Large pages need a privilege on Windows that a capture should not ask for; the pool keeps
// normal pages there.
void QXOsAdviseLargePages(void* /*address*/, size_t /*byteCount*/)
{ }

// Rounded up to the system timer resolution: see QXWin32Sleep.
QXSTATUS QXOsSleep(unsigned int milliseconds)
{
    return QXWin32Sleep(milliseconds);
}

#else

int QXOsKbHit()
{
    return QXPosixKbHit();
}

int QXOsGetCh()
{
    return QXPosixGetCh();
}

uint32_t QXOsGetTickCount()
{
    return QXPosixGetTickCount();
}

bool QXOsGetExecutablePath(std::string& path)
{
    return QXPosixGetExecutablePath(path);
}

void QXOsAdviseLargePages(void* address, size_t byteCount)
{
    QXPosixAdviseLargePages(address, byteCount);
}

QXSTATUS QXOsSleep(unsigned int milliseconds)
{
    return QXPosixSleep(milliseconds);
}

#endif

} // namespace quarnix
