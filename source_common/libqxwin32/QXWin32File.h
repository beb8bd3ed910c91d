// Positions and lengths of standard I/O files beyond 2 GiB on Windows (64-bit offsets of the
// C runtime).
#pragma once

#include <cstdint>
#include <cstdio>

#include "libqxrt/qxstatus_codes.h"

namespace quarnix {

// _ftelli64: the stream's position; errno status on failure, position then unchanged.
[[nodiscard]] QXSTATUS QXWin32GetFilePosition(FILE* stream, uint64_t& position);

// _fseeki64 to an absolute position; errno status on failure.
[[nodiscard]] QXSTATUS QXWin32SetFilePosition(FILE* stream, uint64_t position);

// _chsize_s of the stream's descriptor; errno status on failure.
[[nodiscard]] QXSTATUS QXWin32TruncateFile(FILE* stream, uint64_t length);

} // namespace quarnix
