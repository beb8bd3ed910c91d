// Log levels. A message passes a logger when its level is less than or equal to the
// logger's level. The names are global so that code outside the runtime's namespace can use
// them directly (QXLOG(logger, QXERROR, ...)).
#pragma once

#include <cstdint>

enum QXLogLevel : uint32_t {
    QXOFF = 0,
    QXALWAYS = 0,
    QXFATAL = 1,
    QXERROR = 2,
    QXWARN = 3,
    QXINFO = 4,
    QXVERBOSE = 5,
    QXTRACE = 6,
    QXDUMP = 7,
    QXMAXLEVEL = 1000,
};

namespace quarnix {
using ::QXLogLevel;
}
