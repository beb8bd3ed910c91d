/*
 * Forwards file position and truncation calls to the Windows or POSIX function chosen at compile
 * time.
 */
#include "libqxos/QXOsFile.h"

#ifdef _WIN32
#include "libqxwin32/QXWin32File.h"
#define QX_OS_FILE(name) QXWin32##name
#else
#include "libqxposix/QXPosixFile.h"
// Pastes the prefix onto the name: GetFilePosition becomes QXPosixGetFilePosition.
#define QX_OS_FILE(name) QXPosix##name
#endif

namespace quarnix {

QXSTATUS QXOsGetFilePosition(FILE* stream, uint64_t& position)
{
    return QX_OS_FILE(GetFilePosition)(stream, position);
}

QXSTATUS QXOsSetFilePosition(FILE* stream, uint64_t position)
{
    return QX_OS_FILE(SetFilePosition)(stream, position);
}

QXSTATUS QXOsTruncateFile(FILE* stream, uint64_t length)
{
    return QX_OS_FILE(TruncateFile)(stream, length);
}

} // namespace quarnix
