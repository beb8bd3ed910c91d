#include "libqxos/QXOsFile.h"

#include "libqxposix/QXPosixFile.h"

namespace quarnix {

QXSTATUS QXOsGetFilePosition(FILE* stream, uint64_t& position)
{
    return QXPosixGetFilePosition(stream, position);
}

QXSTATUS QXOsSetFilePosition(FILE* stream, uint64_t position)
{
    return QXPosixSetFilePosition(stream, position);
}

QXSTATUS QXOsTruncateFile(FILE* stream, uint64_t length)
{
    return QXPosixTruncateFile(stream, length);
}

} // namespace quarnix
