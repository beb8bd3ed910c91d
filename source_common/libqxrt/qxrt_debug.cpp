#include "libqxrt/qxrt_debug.h"

#include <atomic>
#include <cstdio>
#ifdef _WIN32
#include <windows.h>
#else
#include <syslog.h>
#endif

namespace {
std::atomic<QXDebugOutputHook> gDebugOutputHook{nullptr};
}

QXDebugOutputHook QXSetDebugOutputHook(QXDebugOutputHook hook)
{
    return gDebugOutputHook.exchange(hook);
}

void QXOutputDebugStringV(const char* fmt, va_list args)
{
    if (fmt == nullptr) {
        return;
    }
    QXDebugOutputHook hook = gDebugOutputHook.load();
    if (hook != nullptr) {
        char text[1024];
        vsnprintf(text, sizeof(text), fmt, args);
        hook(text);
        return;
    }
#ifdef _WIN32
    // Windows has no system log for a console program's diagnostics; the debugger's output
    // (DebugView, or wine's debug channel) is where they are looked for.
    char text[1024];
    vsnprintf(text, sizeof(text), fmt, args);
    ::OutputDebugStringA(text);
#else
    // No openlog(): the system log then names the messages after the program itself.
    vsyslog(LOG_USER | LOG_ERR, fmt, args);
#endif
}

void QXOutputDebugString(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    QXOutputDebugStringV(fmt, args);
    va_end(args);
}
