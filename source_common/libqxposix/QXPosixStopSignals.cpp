#include "libqxposix/QXPosixStopSignals.h"

#include <pthread.h>
#include <semaphore.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace quarnix {

namespace {

std::atomic<bool> gStopRequested{false};
// A command loop has seen the stop: from then on its orderly shutdown is under way.
std::atomic<bool> gStopObserved{false};
std::atomic<bool> gHurry{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs lock-free flags");

// Wakes the watchdog; sem_post is one of the few calls a signal handler may make.
sem_t gWatchdogWake;
std::atomic<bool> gWatchdogRunning{false};

// The terminal settings to give back; written once on the main thread before the flag is set.
struct termios gSavedTermios;
struct termios gSingleKeyTermios;
std::atomic<bool> gTermiosSaved{false};
bool gConsoleChecked = false; // main thread only

// Written once before the watchdog starts, read by the watchdog only.
QXPosixStopWatchPolicy gPolicy{};

void WriteStdErr(const char* text)
{
    // Best effort: standard error may be closed as well.
    const ssize_t ignored = write(STDERR_FILENO, text, strlen(text));
    (void)ignored;
}

[[noreturn]] void ExitNow(const char* message, int exitCode)
{
    QXPosixRestoreConsole();
    WriteStdErr(message);
    _exit(exitCode);
}

void OnStopSignal(int signalNumber)
{
    const int savedErrno = errno;
    // exchange() is one lock-free operation: two signals racing in two threads still see
    // exactly one "first" signal.
    const bool alreadyStopping = gStopRequested.exchange(true);
    if (alreadyStopping && signalNumber == SIGINT) {
        gHurry.store(true);
    }
    if (gWatchdogRunning.load()) {
        sem_post(&gWatchdogWake);
    }
    errno = savedErrno;
}

void OnQuitSignal(int signalNumber)
{
    // The default action (a core dump) follows, but the shell gets its terminal back first.
    QXPosixRestoreConsole();
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

// Ctrl-Z: the shell gets its terminal settings back while the job is suspended, and the
// single keys return with the job if it goes on in the foreground.
void OnSuspendSignal(int)
{
    const int savedErrno = errno;
    const bool wasSingleKey = gTermiosSaved.load();
    QXPosixRestoreConsole();
    raise(SIGSTOP);
    // Here again after SIGCONT.
    if (wasSingleKey && tcgetpgrp(STDIN_FILENO) == getpgrp() &&
        tcsetattr(STDIN_FILENO, TCSANOW, &gSingleKeyTermios) == 0) {
        gTermiosSaved.store(true);
    }
    errno = savedErrno;
}

uint64_t NowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void SleepMs(unsigned int milliseconds)
{
    timespec ts{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    // An interrupting signal only shortens the nap; the callers look at the flags anyway.
    nanosleep(&ts, nullptr);
}

// Watches a pending stop until the process has ended (the thread dies with it) or a test
// forgets the stop again.
void WatchPendingStop()
{
    constexpr unsigned int cWatchStepMs = 20;
    const uint64_t stopAt = NowMs();
    uint64_t hurryAt = 0;
    while (gStopRequested.load()) {
        const uint64_t now = NowMs();
        if (hurryAt == 0 && gHurry.load()) {
            hurryAt = now;
        }
        if (hurryAt != 0 && now - hurryAt >= gPolicy.mHurryExitDelayMs) {
            ExitNow(gPolicy.mHurryExitMessage, gPolicy.mHurryExitCode);
        }
        if (!gStopObserved.load() && now - stopAt >= gPolicy.mUnobservedStopGraceMs) {
            ExitNow(gPolicy.mUnobservedStopMessage, gPolicy.mUnobservedStopExitCode);
        }
        SleepMs(cWatchStepMs);
    }
}

void* WatchdogThread(void*)
{
    for (;;) {
        if (sem_wait(&gWatchdogWake) != 0) {
            continue; // EINTR
        }
        WatchPendingStop();
    }
    return nullptr;
}

QXSTATUS StartWatchdog(const QXPosixStopWatchPolicy& policy)
{
    if (gWatchdogRunning.load()) {
        return QXSTATUS_SUCCESS;
    }
    // Before the thread exists, which then only reads it.
    gPolicy = policy;
    if (sem_init(&gWatchdogWake, 0, 0) != 0) {
        return QXStatusFromErrno(errno);
    }
    // The stop signals stay with the main thread, where they interrupt the command's waits.
    sigset_t stopSignals;
    sigset_t previousMask;
    sigemptyset(&stopSignals);
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&stopSignals, signalNumber);
    }
    pthread_sigmask(SIG_BLOCK, &stopSignals, &previousMask);
    pthread_t thread;
    const int ret = pthread_create(&thread, nullptr, &WatchdogThread, nullptr);
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    if (ret != 0) {
        sem_destroy(&gWatchdogWake);
        return QXStatusFromErrno(ret);
    }
    pthread_detach(thread);
    gWatchdogRunning.store(true);
    // A stop that came before the watchdog ran is watched as well.
    if (gStopRequested.load()) {
        sem_post(&gWatchdogWake);
    }
    return QXSTATUS_SUCCESS;
}

} // namespace

// On a terminal in the foreground, a key press should stop at once: no line editing and no
// echo, but Ctrl-C and the other signal keys keep working.
void QXPosixUseSingleKeyInput()
{
    if (gConsoleChecked) {
        return;
    }
    gConsoleChecked = true;
    if (isatty(STDIN_FILENO) == 0 || tcgetpgrp(STDIN_FILENO) != getpgrp()) {
        return;
    }
    struct termios settings;
    if (tcgetattr(STDIN_FILENO, &settings) != 0) {
        return;
    }
    gSavedTermios = settings;
    settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    gSingleKeyTermios = settings;
    gTermiosSaved.store(true);
    std::atexit(&QXPosixRestoreConsole);
    struct sigaction suspend = {};
    suspend.sa_handler = &OnSuspendSignal;
    sigemptyset(&suspend.sa_mask);
    suspend.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &suspend, nullptr);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &settings) != 0) {
        gTermiosSaved.store(false);
    }
}

QXSTATUS QXPosixInstallStopSignals(const QXPosixStopWatchPolicy& policy)
{
    struct sigaction action = {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Restart interrupted reads and writes of files and the console; waits that cannot be
    // restarted (sleeps, polls) return early, and the loops poll the flag again anyway.
    action.sa_flags = SA_RESTART;
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        if (sigaction(signalNumber, &action, nullptr) != 0) {
            return QXStatusFromErrno(errno);
        }
    }
    struct sigaction quit = {};
    quit.sa_handler = &OnQuitSignal;
    sigemptyset(&quit.sa_mask);
    if (sigaction(SIGQUIT, &quit, nullptr) != 0) {
        return QXStatusFromErrno(errno);
    }
    // A reader that went away (`| head`) must not kill the process with frames still in
    // memory; the console's writes then just fail.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (sigaction(SIGPIPE, &ignore, nullptr) != 0) {
        return QXStatusFromErrno(errno);
    }
    return StartWatchdog(policy);
}

bool QXPosixStopRequested()
{
    if (!gStopRequested.load()) {
        return false;
    }
    gStopObserved.store(true);
    return true;
}

bool QXPosixHurryRequested()
{
    return gHurry.load();
}

void QXPosixSleepUnlessStopped(unsigned int milliseconds)
{
    constexpr unsigned int cStepMs = 50;
    const uint64_t end = NowMs() + milliseconds;
    for (;;) {
        if (QXPosixStopRequested()) {
            return;
        }
        const uint64_t now = NowMs();
        if (now >= end) {
            return;
        }
        const uint64_t left = end - now;
        SleepMs(static_cast<unsigned int>(left < cStepMs ? left : cStepMs));
    }
}

void QXPosixRestoreConsole()
{
    if (!gTermiosSaved.exchange(false)) {
        return;
    }
    // A process moved to the background meanwhile would be stopped by SIGTTOU instead.
    sigset_t ttou;
    sigset_t previous;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &previous);
    tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTermios);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void QXPosixResetStopRequest()
{
    gStopRequested.store(false);
    gStopObserved.store(false);
    gHurry.store(false);
}

} // namespace quarnix
