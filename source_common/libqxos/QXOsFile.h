// Positions and lengths of standard I/O files, 64 bits wide on every platform.
//
// The QXOs names are the ones the rest of the code calls; they forward to the platform
// functions so that callers never include a platform header themselves.
#pragma once

#include <cstdint>
#include <cstdio>

#include "libqxrt/qxstatus_codes.h"

namespace quarnix {

// The stream's position in bytes, buffered bytes included. On failure (a pipe has no
// position) an errno status, and position is left unchanged.
QXSTATUS QXOsGetFilePosition(FILE* stream, uint64_t& position);

// Moves the stream to an absolute position, writing buffered output first.
QXSTATUS QXOsSetFilePosition(FILE* stream, uint64_t position);

// Makes the stream's file end after length bytes. Bytes still in the stream's buffer are not
// considered: flush or reposition the stream first.
QXSTATUS QXOsTruncateFile(FILE* stream, uint64_t length);

} // namespace quarnix
