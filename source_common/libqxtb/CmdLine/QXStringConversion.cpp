#include "libqxtb/CmdLine/QXStringConversion.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace quarnix {

namespace {

bool IsDecimalDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

QXSTATUS QXConvertStringToNumeric(unsigned int& value, const char* text, int base)
{
    if (text == nullptr) {
        return QXSTATUS_INVALID_FORMAT;
    }
    // Users write zero-padded decimal numbers ("007"); strtoul would read them as octal.
    // Never skip the last character, so "00" still converts to 0.
    const char* p = text;
    if (p[0] != '\0' && p[1] != '\0') {
        while (p[0] == '0' && IsDecimalDigit(p[1])) {
            ++p;
        }
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long converted = std::strtoul(p, &end, base);
    if (end == p || errno == ERANGE) {
        return QXSTATUS_INVALID_FORMAT;
    }
    // A number that does not fit 32 bits is refused rather than cut to its low bits: 4294967296
    // would silently become 0. A minus sign still wraps as before (-1 is 4294967295), but only
    // for a magnitude that fits.
    const char* sign = p;
    while (std::isspace(static_cast<unsigned char>(*sign)) != 0) {
        ++sign;
    }
    const unsigned long magnitude = *sign == '-' ? 0ul - converted : converted;
    if (magnitude > std::numeric_limits<uint32_t>::max()) {
        return QXSTATUS_INVALID_FORMAT;
    }
    value = static_cast<unsigned int>(converted);
    return QXSTATUS_SUCCESS;
}

} // namespace quarnix
