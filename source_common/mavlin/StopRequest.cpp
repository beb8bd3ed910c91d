#include "mavlin/StopRequest.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <unistd.h>

#include "libqxos/QXOsUtilities.h"

namespace {

std::atomic<bool> gStopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

void OnStopSignal(int signalNumber)
{
  // exchange() is one lock-free operation: two signals racing in two threads still see
  // exactly one "first" signal.
  const bool alreadyStopping = gStopRequested.exchange(true);
  if (alreadyStopping && signalNumber == SIGINT) {
    _exit(EXIT_FAILURE);
  }
}

} // namespace

QXSTATUS InstallStopSignalHandlers()
{
  struct sigaction action = {};
  action.sa_handler = &OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Restart interrupted reads and writes of files and the console; waits that cannot be
  // restarted (sleeps, polls) return early, and the loops poll the flag again anyway.
  action.sa_flags = SA_RESTART;
  for (int signalNumber : {SIGINT, SIGTERM}) {
    if (sigaction(signalNumber, &action, nullptr) != 0) {
      return QXStatusFromErrno(errno);
    }
  }
  return QXSTATUS_SUCCESS;
}

bool StopRequested()
{
  return gStopRequested.load();
}

bool StopOrKeyPressed()
{
  if (StopRequested()) {
    return true;
  }
  if (quarnix::QXOsKbHit() != 0) {
    (void)quarnix::QXOsGetCh();
    return true;
  }
  return false;
}

void ResetStopRequest()
{
  gStopRequested.store(false);
}
