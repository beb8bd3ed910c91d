/*
 * Wraps the C runtime's 64-bit tell, seek and resize calls and turns each failure into an
 * errno-based status.
 */
#include "libqxwin32/QXWin32File.h"

#include <io.h>

#include <cerrno>
#include <cstdint>

namespace quarnix {

namespace {

bool FitsOffset(uint64_t value)
{
    // The runtime takes signed 64-bit offsets, so a value above INT64_MAX would turn negative in
    // the casts below.
    return value <= static_cast<uint64_t>(INT64_MAX);
}

} // namespace

QXSTATUS QXWin32GetFilePosition(FILE* stream, uint64_t& position)
{
    const int64_t current = ::_ftelli64(stream);
    if (current < 0) {
        return QXStatusFromErrno(errno);
    }
    position = static_cast<uint64_t>(current);
    return QXSTATUS_SUCCESS;
}

QXSTATUS QXWin32SetFilePosition(FILE* stream, uint64_t position)
{
    if (!FitsOffset(position)) {
        return QXStatusFromErrno(EOVERFLOW);
    }
    if (::_fseeki64(stream, static_cast<int64_t>(position), SEEK_SET) != 0) {
        return QXStatusFromErrno(errno);
    }
    return QXSTATUS_SUCCESS;
}

QXSTATUS QXWin32TruncateFile(FILE* stream, uint64_t length)
{
    if (!FitsOffset(length)) {
        return QXStatusFromErrno(EOVERFLOW);
    }
    // _chsize_s returns its error number directly, so that value is converted instead of errno. A
    // longer length extends the file with zeros.
    const errno_t err = ::_chsize_s(::_fileno(stream), static_cast<int64_t>(length));
    if (err != 0) {
        return QXStatusFromErrno(err);
    }
    return QXSTATUS_SUCCESS;
}

} // namespace quarnix
