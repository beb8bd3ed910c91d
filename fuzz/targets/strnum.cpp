// Number conversion of option values, checked against the documented rules: leading zeros
// before a decimal digit dropped, strtoul in the given base, a magnitude beyond 32 bits refused
// (a minus sign wraps a magnitude that fits), the target untouched when nothing converts.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "libqxtb/CmdLine/QXStringConversion.h"
#include "targets/FuzzSupport.h"
#include "targets/FuzzTargets.h"

namespace mavlin_fuzz {

bool Run_strnum(const uint8_t* data, size_t size)
{
    if (size == 0) {
        FUZZ_CHECK(true);
        unsigned int v = 7;
        FUZZ_CHECK(quarnix::QXConvertStringToNumeric(v, nullptr, 0) == QXSTATUS_INVALID_FORMAT && v == 7);
        return true;
    }
    // Bases 0 and 2..36 as the C library knows them, plus a few it refuses.
    const int base = data[0] % 40;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1); // up to the first NUL counts

    constexpr unsigned int cSentinel = 0xA5A5A5A5u;
    unsigned int value = cSentinel;
    const QXSTATUS st = quarnix::QXConvertStringToNumeric(value, text.c_str(), base);

    const char* p = text.c_str();
    if (p[0] != '\0' && p[1] != '\0') {
        while (p[0] == '0' && p[1] >= '0' && p[1] <= '9') {
            ++p;
        }
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long expected = std::strtoul(p, &end, base);
    const bool outOfRange = errno == ERANGE;
    const char* sign = p;
    while (std::isspace(static_cast<unsigned char>(*sign)) != 0) {
        ++sign;
    }
    const bool negative = *sign == '-';
    const unsigned long magnitude = negative ? 0ul - expected : expected;
    if (end == p || outOfRange || magnitude > UINT32_MAX) {
        FUZZ_CHECK(st == QXSTATUS_INVALID_FORMAT);
        FUZZ_CHECK(value == cSentinel);
    } else {
        FUZZ_CHECK(st == QXSTATUS_SUCCESS);
        FUZZ_CHECK(value == static_cast<unsigned int>(expected));
    }
    return true;
}

} // namespace mavlin_fuzz
