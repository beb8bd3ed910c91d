/*
 * Wraps vsnprintf so that truncation and library failures come back as a QXSTATUS; the variadic
 * form only forwards its arguments.
 */
#include "libqxrt/qxrt_string.h"

#include <cerrno>
#include <cstdio>

QXSTATUS QXStringVPrintfA(char* buf, size_t size, const char* fmt, va_list args)
{
    // A null buf with size 0 passes, as vsnprintf allows it, and then ends as
    // QXSTATUS_BUFFER_TOO_SMALL.
    if (fmt == nullptr || (buf == nullptr && size != 0)) {
        return QXSTATUS_INVALID_PARAMETER;
    }
    // Keeps an older errno from being taken for this call's failure.
    errno = 0;
    const int len = vsnprintf(buf, size, fmt, args);
    if (len < 0) {
        const int err = errno;
        if (err == EINVAL) {
            return QXSTATUS_INVALID_PARAMETER;
        }
        // A library that fails without setting errno still must not report success.
        return err != 0 ? QXStatusFromErrno(err) : QXSTATUS_FAILED;
    }
    // len excludes the NUL: with size 8, 7 characters fit and 8 are cut.
    return static_cast<size_t>(len) < size ? QXSTATUS_SUCCESS : QXSTATUS_BUFFER_TOO_SMALL;
}

QXSTATUS QXStringPrintf(char* buf, size_t size, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const QXSTATUS st = QXStringVPrintfA(buf, size, fmt, args);
    va_end(args);
    return st;
}
