// Debug output: messages that must not travel through a logger (errors in format strings,
// logging start-up, the OS layer's last-resort reports) go to the system log.
#pragma once

#include <cstdarg>

// printf-style output to the system log (facility LOG_USER, priority LOG_ERR). The process
// does not open the log with an identity of its own. Callers put their own trailing "\n".
// Safe to call from any thread.
void QXOutputDebugString(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// As QXOutputDebugString, with a va_list.
void QXOutputDebugStringV(const char* fmt, va_list args);

// Receives every debug-output line instead of the system log while installed (tests use
// this to see the diagnostics). The text passed is the formatted line, cut at 1023 chars.
typedef void (*QXDebugOutputHook)(const char* text);

// Installs a hook (nullptr restores the system log). Returns the previous hook.
QXDebugOutputHook QXSetDebugOutputHook(QXDebugOutputHook hook);
