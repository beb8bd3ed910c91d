/*
 * Converts between the unsigned 64-bit positions of callers and the signed off_t of the system
 * calls. Both functions that take a value check its range before touching the file, and failures
 * come back as errno statuses.
 */
#include "libqxposix/QXPosixFile.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace quarnix {

namespace {

// off_t is signed: a position beyond its range is an overflow, not a negative offset.
bool FitsOffset(uint64_t value)
{
    return value <= static_cast<uint64_t>(std::numeric_limits<off_t>::max());
}

} // namespace

QXSTATUS QXPosixGetFilePosition(FILE* stream, uint64_t& position)
{
    // ftello reports failure as -1; tested before the conversion to unsigned, which would turn it
    // into a huge position.
    const off_t current = ::ftello(stream);
    if (current < 0) {
        return QXStatusFromErrno(errno);
    }
    position = static_cast<uint64_t>(current);
    return QXSTATUS_SUCCESS;
}

QXSTATUS QXPosixSetFilePosition(FILE* stream, uint64_t position)
{
    if (!FitsOffset(position)) {
        return QXStatusFromErrno(EOVERFLOW);
    }
    if (::fseeko(stream, static_cast<off_t>(position), SEEK_SET) != 0) {
        return QXStatusFromErrno(errno);
    }
    return QXSTATUS_SUCCESS;
}

QXSTATUS QXPosixTruncateFile(FILE* stream, uint64_t length)
{
    if (!FitsOffset(length)) {
        return QXStatusFromErrno(EOVERFLOW);
    }
    // The stream's position does not move: a later write beyond the new end leaves a gap that
    // reads as zeros.
    if (::ftruncate(::fileno(stream), static_cast<off_t>(length)) != 0) {
        return QXStatusFromErrno(errno);
    }
    return QXSTATUS_SUCCESS;
}

} // namespace quarnix
