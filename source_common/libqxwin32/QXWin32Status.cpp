/*
 * Converts wide text to UTF-8 in two passes, the first measuring and the second writing.
 */
#include "libqxwin32/QXWin32Status.h"

#include <windows.h>

#include <climits>

namespace quarnix {

std::string QXConvToString(const wchar_t* text)
{
    if (text == nullptr || *text == L'\0') {
        return std::string();
    }
    // The length -1 means zero-terminated, and the count includes that zero: L"ab" needs 3 bytes,
    // and the resize below leaves 2.
    const int needed = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 1) {
        return std::string();
    }
    std::string result(static_cast<size_t>(needed), '\0');
    if (::WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), needed, nullptr, nullptr) != needed) {
        return std::string();
    }
    result.resize(static_cast<size_t>(needed - 1)); // the terminating zero
    return result;
}

std::string QXConvToString(const std::wstring& text)
{
    // Goes through the zero-terminated form, so text after an embedded zero is dropped.
    return QXConvToString(text.c_str());
}

} // namespace quarnix
