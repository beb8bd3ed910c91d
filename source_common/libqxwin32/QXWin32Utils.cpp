/*
 * Checks for and reads keys, from the console or from redirected standard input, and finds the
 * executable's path.
 */
#include "libqxwin32/QXWin32Utils.h"

#include <conio.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <vector>

#include "libqxwin32/QXWin32Status.h"

namespace quarnix {

namespace {

bool StdinIsConsole()
{
    DWORD mode = 0;
    // GetConsoleMode succeeds only for a console handle, so its result serves as the test and the
    // mode is ignored.
    return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

} // namespace

int QXWin32KbHit()
{
    if (StdinIsConsole()) {
        return ::_kbhit() != 0 ? 1 : 0;
    }
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) {
        return 0;
    }
    // A pipe tells how many bytes wait; a file or the null device never delivers a key.
    DWORD available = 0;
    // The peek leaves the bytes in the pipe. It fails once the writer has closed and the pipe is
    // empty, which falls through to "no key".
    if (::GetFileType(input) == FILE_TYPE_PIPE && ::PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr)) {
        return available > 0 ? 1 : 0;
    }
    return 0;
}

bool QXWin32GetExecutablePath(std::string& path)
{
    std::vector<wchar_t> buffer(32768, L'\0');
    // One element is held back from the call, so the zero-filled buffer stays terminated even if
    // the name is cut off.
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size() - 1));
    if (n == 0) {
        return false;
    }
    path = QXConvToString(buffer.data());
    return !path.empty();
}

int QXWin32GetCh()
{
    if (StdinIsConsole()) {
        return ::_getch();
    }
    return std::getchar();
}

} // namespace quarnix
