// Value handlers of the command-line parser: how the text of an argument or option value
// is stored into the caller's variable. A handler returns a status; a failure makes the
// parser report the value as invalid.
#pragma once

#include <string>
#include <vector>

#include "libqxrt/qxstatus_codes.h"
#include "libqxtb/CmdLine/QXStringConversion.h"

namespace quarnix {

typedef std::vector<std::string> QXStringVectorCHAR;
typedef std::vector<std::wstring> QXStringVectorWCHAR;

// Switch options: being present is the whole information, the value text is ignored.
template <typename StringT>
[[nodiscard]] QXSTATUS ProcessSwitchOption(bool& target, const StringT& /*value*/)
{
    target = true;
    return QXSTATUS_SUCCESS;
}

// Converts the text of a value (StringT) into a target of type T.
// Only the specialisations below exist; any other target type fails to compile.
template <typename StringT, typename T>
struct QXCmdLineArgHandler;

// A string target takes a copy of the text.
template <typename StringT>
struct QXCmdLineArgHandler<StringT, StringT> {
    [[nodiscard]] static QXSTATUS ProcessValue(StringT& target, const StringT& value)
    {
        target = value;
        return QXSTATUS_SUCCESS;
    }
};

// A number target: decimal, or hexadecimal after "0x"; see QXConvertStringToNumeric.
template <>
struct QXCmdLineArgHandler<std::string, unsigned int> {
    [[nodiscard]] static QXSTATUS ProcessValue(unsigned int& target, const std::string& value)
    {
        return QXConvertStringToNumeric(target, value.c_str(), 0);
    }
};

// The wide form converts through a narrow copy; a non-ASCII character ends the number.
template <>
struct QXCmdLineArgHandler<std::wstring, unsigned int> {
    [[nodiscard]] static QXSTATUS ProcessValue(unsigned int& target, const std::wstring& value)
    {
        std::string narrow;
        narrow.reserve(value.size());
        for (wchar_t c : value) {
            narrow.push_back(static_cast<unsigned long>(c) < 0x80 ? static_cast<char>(c) : '?');
        }
        return QXConvertStringToNumeric(target, narrow.c_str(), 0);
    }
};

} // namespace quarnix
