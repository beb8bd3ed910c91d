// Bounded printf-style formatting into a caller's buffer.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "libqxrt/qxstatus_codes.h"

// Formats into buf (size characters including the terminating NUL) with the C library's
// bounded printf. Returns QXSTATUS_SUCCESS when the whole text fitted, QXSTATUS_BUFFER_TOO_SMALL
// when it was cut (buf then holds the truncated, NUL-terminated text), QXSTATUS_INVALID_PARAMETER
// when the library reports EINVAL, and the errno status for any other library error.
[[nodiscard]] QXSTATUS QXStringPrintf(char* buf, size_t size, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// As QXStringPrintf, with a va_list.
[[nodiscard]] QXSTATUS QXStringVPrintfA(char* buf, size_t size, const char* fmt, va_list args);
