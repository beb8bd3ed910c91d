// Collects the debug-output lines while alive, so tests can check the diagnostics.
#pragma once

#include <string>
#include <vector>

#include "libqxrt/qxrt_debug.h"

class DiagCapture {
public:
    DiagCapture() { sLines.clear(); mPrevious = QXSetDebugOutputHook(&Hook); }
    ~DiagCapture() { QXSetDebugOutputHook(mPrevious); }
    DiagCapture(const DiagCapture&) = delete;
    DiagCapture& operator=(const DiagCapture&) = delete;

    const std::vector<std::string>& Lines() const { return sLines; }

    // Formatter diagnostics come in pairs: "<module>: <SEVERITY>: <function>: <message>", then
    // the format string on a line of its own. Returns "<SEVERITY>: <message>" of each pair and
    // puts a marker in the result wherever the module, the function or the trailer is wrong.
    std::vector<std::string> FormatterMessages(const std::string& module, const std::string& fmt) const
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < sLines.size(); i += 2) {
            const std::string& l = sLines[i];
            if (l.rfind(module + ": ", 0) != 0) {
                out.push_back("<bad module>" + l);
                continue;
            }
            const std::string rest = l.substr(module.size() + 2);
            const size_t sev = rest.find(": ");
            const size_t fnEnd = rest.find(": ", sev + 2);
            if (sev == std::string::npos || fnEnd == std::string::npos) {
                out.push_back("<bad line>" + l);
                continue;
            }
            const std::string fn = rest.substr(sev + 2, fnEnd - sev - 2);
            if (fn.find("FormatArgs") == std::string::npos) {
                out.push_back("<bad function>" + fn);
            }
            out.push_back(rest.substr(0, sev) + ": " + rest.substr(fnEnd + 2));
            if (i + 1 >= sLines.size() || sLines[i + 1] != fmt + "\n") {
                out.push_back("<missing format string line>");
            }
        }
        return out;
    }

private:
    static void Hook(const char* text) { sLines.emplace_back(text); }
    static inline std::vector<std::string> sLines;
    QXDebugOutputHook mPrevious;
};
