// The capture of the program's user-facing logger Cons, for suites that run the command
// procedures in-process. One per process, with Cons at its highest level; tests Clear() it
// in their set-up.
#pragma once

#include "mavlin/logging.h"
#include "support/LogCapture.h"

namespace testsupport {

inline LogCapture& ConsLog()
{
    static LogCapture& capture = LogCapture::Of(quarnix::logger::Cons, "TestCons");
    return capture;
}

} // namespace testsupport
