// Stopping a running command with a real signal from a helper thread.
#pragma once

#include <csignal>
#include <pthread.h>

namespace testsupport {

// kill(getpid(), ...) from a helper thread lets the kernel hand the signal to the helper
// itself; under ThreadSanitizer, which defers handlers to the receiving thread, the signal is
// then lost when the helper ends at once. Aimed at the thread that runs the command, it is
// always handled there.
inline void SendStopSignal(pthread_t commandThread, int signalNumber)
{
    (void)pthread_kill(commandThread, signalNumber);
}

} // namespace testsupport
