/*
 * Turns console control events into a stop flag that the program polls, and ends the process if
 * the stop hangs. The system runs the handler on a thread of its own, so the flags are atomic and
 * an event wakes the watchdog. The watchdog then checks every 20 ms until the flag is reset or one
 * of the policy's two delays runs out. Polling through QXWin32StopRequested also tells the
 * watchdog that the stop was noticed.
 */
#include "libqxwin32/QXWin32StopSignals.h"

#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstring>

#include "libqxwin32/QXWin32Status.h"

namespace quarnix {

namespace {

std::atomic<bool> gStopRequested{false};
std::atomic<bool> gStopObserved{false};
std::atomic<bool> gHurry{false};
std::atomic<bool> gWatchdogRunning{false};
HANDLE gWatchdogWake = nullptr; // auto-reset event
QXWin32StopWatchPolicy gPolicy{};

void WriteStdErr(const char* text)
{
    // Writes straight to descriptor 2, bypassing stdio, whose locks a hanging thread might hold.
    const int ignored = ::_write(2, text, static_cast<unsigned int>(std::strlen(text)));
    (void)ignored;
}

[[noreturn]] void ExitNow(const char* message, int exitCode)
{
    WriteStdErr(message);
    // Without running destructors or atexit functions, as _exit on POSIX: whatever hangs
    // must not hang the exit as well.
    ::ExitProcess(static_cast<UINT>(exitCode));
}

void WatchPendingStop()
{
    constexpr DWORD cWatchStepMs = 20;
    const ULONGLONG stopAt = ::GetTickCount64();
    // Zero means that no hurry request has been seen yet; the delay counts from the pass that
    // first sees one.
    ULONGLONG hurryAt = 0;
    while (gStopRequested.load()) {
        const ULONGLONG now = ::GetTickCount64();
        if (hurryAt == 0 && gHurry.load()) {
            hurryAt = now;
        }
        if (hurryAt != 0 && now - hurryAt >= gPolicy.mHurryExitDelayMs) {
            ExitNow(gPolicy.mHurryExitMessage, gPolicy.mHurryExitCode);
        }
        // Applies only while nobody has polled the flag. Once the stop is observed, an orderly
        // shutdown may take any time unless a hurry request arrives.
        if (!gStopObserved.load() && now - stopAt >= gPolicy.mUnobservedStopGraceMs) {
            ExitNow(gPolicy.mUnobservedStopMessage, gPolicy.mUnobservedStopExitCode);
        }
        ::Sleep(cWatchStepMs);
    }
}

DWORD WINAPI WatchdogThread(LPVOID)
{
    for (;;) {
        // The wait resets the event, so after a stop request is withdrawn the thread sleeps here
        // until the next one.
        if (::WaitForSingleObject(gWatchdogWake, INFINITE) == WAIT_OBJECT_0) {
            WatchPendingStop();
        }
    }
    return 0;
}

BOOL WINAPI OnConsoleEvent(DWORD controlType)
{
    if (!QXWin32HandleConsoleEvent(controlType)) {
        // FALSE passes the event on to the next handler in the process's list.
        return FALSE;
    }
    if (controlType == CTRL_CLOSE_EVENT || controlType == CTRL_LOGOFF_EVENT || controlType == CTRL_SHUTDOWN_EVENT) {
        // Windows ends the process as soon as this handler returns: give the orderly stop the
        // time the watchdog would give it (the process ends meanwhile when main returns).
        ::Sleep(gPolicy.mUnobservedStopGraceMs);
    }
    return TRUE;
}

QXSTATUS StartWatchdog(const QXWin32StopWatchPolicy& policy)
{
    if (gWatchdogRunning.load()) {
        return QXSTATUS_SUCCESS;
    }
    // Stored before the thread is created, so the watchdog finds it complete without a lock.
    gPolicy = policy;
    gWatchdogWake = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (gWatchdogWake == nullptr) {
        return QXStatusFromWin32Error(::GetLastError());
    }
    HANDLE thread = ::CreateThread(nullptr, 0, &WatchdogThread, nullptr, 0, nullptr);
    if (thread == nullptr) {
        const DWORD err = ::GetLastError();
        ::CloseHandle(gWatchdogWake);
        gWatchdogWake = nullptr;
        return QXStatusFromWin32Error(err);
    }
    ::CloseHandle(thread); // detached
    gWatchdogRunning.store(true);
    // The handler is installed before the watchdog, so a stop may have arrived while
    // gWatchdogRunning was still false and set no event. Checking after the store closes that gap:
    // either the handler sees the running flag or this line sees the stop.
    if (gStopRequested.load()) {
        ::SetEvent(gWatchdogWake);
    }
    return QXSTATUS_SUCCESS;
}

} // namespace

bool QXWin32HandleConsoleEvent(uint32_t controlType)
{
    switch (controlType) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        return false;
    }
    // The exchange sets the flag and tells whether it was already set. Ctrl-Break followed by
    // Ctrl-C therefore hurries, while two Ctrl-Breaks do not.
    const bool alreadyStopping = gStopRequested.exchange(true);
    if (alreadyStopping && controlType == CTRL_C_EVENT) {
        gHurry.store(true);
    }
    if (gWatchdogRunning.load()) {
        ::SetEvent(gWatchdogWake);
    }
    return true;
}

QXSTATUS QXWin32InstallStopSignals(const QXWin32StopWatchPolicy& policy)
{
    if (!::SetConsoleCtrlHandler(&OnConsoleEvent, TRUE)) {
        return QXStatusFromWin32Error(::GetLastError());
    }
    return StartWatchdog(policy);
}

bool QXWin32StopRequested()
{
    if (!gStopRequested.load()) {
        return false;
    }
    gStopObserved.store(true);
    return true;
}

bool QXWin32HurryRequested()
{
    return gHurry.load();
}

void QXWin32SleepUnlessStopped(unsigned int milliseconds)
{
    constexpr ULONGLONG cStepMs = 50;
    const ULONGLONG end = ::GetTickCount64() + milliseconds;
    for (;;) {
        if (QXWin32StopRequested()) {
            return;
        }
        const ULONGLONG now = ::GetTickCount64();
        if (now >= end) {
            return;
        }
        // Sleeps in slices of at most 50 ms, so a stop is noticed soon: 120 ms is slept as about
        // 50, 50 and 20.
        const ULONGLONG left = end - now;
        ::Sleep(static_cast<DWORD>(left < cStepMs ? left : cStepMs));
    }
}

void QXWin32UseSingleKeyInput()
{ }

void QXWin32RestoreConsole()
{ }

void QXWin32ResetStopRequest()
{
    gStopRequested.store(false);
    gStopObserved.store(false);
    gHurry.store(false);
}

} // namespace quarnix
