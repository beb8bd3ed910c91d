#include "mavlin/logging.h"

namespace quarnix {
namespace logger {

QXLogger Cons("Cons", QXINFO);

} // namespace logger
} // namespace quarnix

LogTargetObjects::LogTargetObjects() : Console("Console")
{
  Console.SetStdErrLimit(QXWARN);
}

LogTargetObjects gLogTargets;
