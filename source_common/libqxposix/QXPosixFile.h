// Positions and lengths of standard I/O files beyond 2 GiB on POSIX (64-bit offsets).
#pragma once

#include <cstdint>
#include <cstdio>

#include "libqxrt/qxstatus_codes.h"

namespace quarnix {

// ftello: the stream's position, buffered bytes included. errno status on failure (a pipe
// has no position), position then unchanged. Nothing is logged: the callers decide.
QXSTATUS QXPosixGetFilePosition(FILE* stream, uint64_t& position);

// fseeko to an absolute position (buffered output is written first). errno status on failure.
QXSTATUS QXPosixSetFilePosition(FILE* stream, uint64_t position);

// ftruncate of the stream's descriptor: the file ends after length bytes. Bytes still in the
// stream's buffer are not considered; flush or reposition first. errno status on failure.
QXSTATUS QXPosixTruncateFile(FILE* stream, uint64_t length);

} // namespace quarnix
