// Text-to-number conversion used for command-line option values.
#pragma once

#include "libqxrt/qxstatus_codes.h"

namespace quarnix {

// Converts text to an unsigned 32-bit number with the C library's strtoul in the given base
// (0: decimal, or hexadecimal after "0x"/"0X").
// Leading zeros in front of a decimal digit are dropped first, so "010" is ten and not octal
// eight, while "0x1F" keeps the zero that introduces the hexadecimal prefix.
// Characters after the number are ignored ("12abc" gives 12); a minus sign wraps ("-1" gives
// 0xFFFFFFFF).
// Returns QXSTATUS_INVALID_FORMAT and leaves value unchanged when no character could be
// converted (empty text, a letter, a null pointer) or when the number does not fit 32 bits
// ("4294967296", "-4294967296").
[[nodiscard]] QXSTATUS QXConvertStringToNumeric(unsigned int& value, const char* text, int base);

} // namespace quarnix
