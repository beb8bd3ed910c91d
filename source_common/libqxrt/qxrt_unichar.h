// The text types of code shared with the Windows build: T_UNICHAR is the character type of
// file names and other text handed to the libraries, QXUnicodeString the string that holds
// such text. Both are narrow on Linux.
#pragma once

#include <string>

typedef char T_UNICHAR;

namespace quarnix {
typedef std::string QXUnicodeString;
}
