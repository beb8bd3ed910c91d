// Keyboard access on POSIX: a non-blocking key check and a character read on standard input.
#pragma once

#include <cstddef>
#include <string>

namespace quarnix {

// Non-zero when at least one byte can be read from standard input (descriptor 0) without
// blocking. Standard input at end of file (redirected from /dev/null, a finished pipe, an
// empty file) or closed is reported as no key, so that a command run from a script or in
// the background is not ended at once. The terminal mode is not changed: in the usual
// line-buffered mode a key counts only once a line has been entered.
int QXPosixKbHit();

// The target of /proc/self/exe; false (path unchanged) when it cannot be read.
bool QXPosixGetExecutablePath(std::string& path);

// madvise(MADV_HUGEPAGE) on the whole pages of the range; a refusal (no transparent huge
// pages in this kernel) is ignored, as the advice changes no behaviour.
void QXPosixAdviseLargePages(void* address, size_t byteCount);

// The next character of standard input, blocking until one is available; EOF at end of input.
int QXPosixGetCh();

} // namespace quarnix
