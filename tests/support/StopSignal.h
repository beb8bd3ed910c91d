// Stopping a running command with a real signal from a helper thread.
#pragma once

#include <chrono>
#include <csignal>
#include <pthread.h>
#include <thread>

#include "mavlin/StopRequest.h"

namespace testsupport {

// The signal is aimed at the thread that runs the command: kill(getpid(), ...) from a helper
// thread lets the kernel hand it to the helper itself. ThreadSanitizer defers handlers and,
// now and then, never runs one for a signal that arrives while the receiving thread is inside
// its runtime; the signal is therefore sent again until the stop flag shows it was handled.
// The flag is read before every resend, so a second SIGINT (which ends the process) is only
// sent when the first one was lost.
inline void SendStopSignal(pthread_t commandThread, int signalNumber)
{
    using namespace std::chrono_literals;
    constexpr auto cResendAfter = 1s;
    constexpr int cMaxSends = 20;
    for (int send = 0; send < cMaxSends; ++send) {
        if (pthread_kill(commandThread, signalNumber) != 0) {
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + cResendAfter;
        while (std::chrono::steady_clock::now() < deadline) {
            if (StopRequested()) {
                return;
            }
            std::this_thread::sleep_for(1ms);
        }
    }
}

} // namespace testsupport
