#include "libqxtb/CmdLine/QXStringConversion.h"

#include <cstdlib>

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
  const unsigned long converted = std::strtoul(p, &end, base);
  if (end == p) {
    return QXSTATUS_INVALID_FORMAT;
  }
  value = static_cast<unsigned int>(converted);
  return QXSTATUS_SUCCESS;
}

} // namespace quarnix
