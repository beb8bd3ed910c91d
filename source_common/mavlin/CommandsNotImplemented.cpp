// Placeholders for the commands that do not exist yet. Each one is a separate function so
// that it can be deleted on its own when the real command arrives.
#include "mavlin/CmdLine.h"
#include "mavlin/Commands.h"
#include "mavlin/logging.h"

using quarnix::logger::Cons;

namespace {

QXSTATUS NotImplemented(const std::string& command)
{
  QXLOG(Cons, QXERROR, "Command {} is not implemented yet.", command);
  return QXSTATUS_NOT_SUPPORTED;
}

} // namespace
