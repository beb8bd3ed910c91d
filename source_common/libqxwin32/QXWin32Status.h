// Status codes of Windows error numbers, and the conversion of wide Windows text.
//
// A Windows error number (GetLastError, WSAGetLastError) keeps its value in a range of its own,
// next to the errno range: 0xE0020000 | (error & 0xFFFF). System and Winsock error numbers are
// all below 0x10000, so each one can be read back from its status unchanged.
#pragma once

#include <cstdint>
#include <string>

#include "libqxrt/qxstatus_codes.h"

namespace quarnix {

constexpr QXSTATUS QXSTATUS_WIN32_ERROR_BASE = 0xE0020000u;

// 0 (ERROR_SUCCESS) is success; any other number becomes a code of the Windows range.
[[nodiscard]] constexpr QXSTATUS QXStatusFromWin32Error(uint32_t error)
{
    return error == 0 ? QXSTATUS_SUCCESS : (QXSTATUS_WIN32_ERROR_BASE | (error & 0xFFFFu));
}

// True for a code of the Windows range.
constexpr bool QXIsWin32ErrorStatus(QXSTATUS st)
{
    return (st & 0xFFFF0000u) == QXSTATUS_WIN32_ERROR_BASE && (st & 0xFFFFu) != 0;
}

// The Windows error number a code of the Windows range carries; 0 for any other code.
constexpr uint32_t QXWin32ErrorOfStatus(QXSTATUS st)
{
    return QXIsWin32ErrorStatus(st) ? (st & 0xFFFFu) : 0u;
}

// Wide (UTF-16) text of the Windows API as the narrow UTF-8 text the rest of the code uses.
// Text that cannot be converted gives an empty string.
std::string QXConvToString(const wchar_t* text);
std::string QXConvToString(const std::wstring& text);

} // namespace quarnix
