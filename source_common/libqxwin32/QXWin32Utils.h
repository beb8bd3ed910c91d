// Keyboard access on Windows: the console's key check and single-key read.
#pragma once

#include <string>

namespace quarnix {

// Non-zero when a key press is waiting in the console (_kbhit). Without a console (standard
// input redirected) a waiting byte of standard input counts instead, as on POSIX; end of
// input is no key.
int QXWin32KbHit();

// The executable's module file name (GetModuleFileNameW) as UTF-8; false (path unchanged)
// when it cannot be read.
bool QXWin32GetExecutablePath(std::string& path);

// The next key of the console (_getch), or of redirected standard input; EOF at end of input.
int QXWin32GetCh();

} // namespace quarnix
