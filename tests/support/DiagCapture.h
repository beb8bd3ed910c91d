// Collects the runtime's debug-output lines (QXSetDebugOutputHook) while alive, so that tests
// can check the diagnostics. One at a time.
#pragma once

#include <string>
#include <vector>

#include "libqxrt/qxrt_debug.h"

namespace testsupport {

class DiagCapture {
public:
    DiagCapture()
    {
        sLines.clear();
        mPrevious = QXSetDebugOutputHook(&Hook);
    }
    ~DiagCapture() { QXSetDebugOutputHook(mPrevious); }
    DiagCapture(const DiagCapture&) = delete;
    DiagCapture& operator=(const DiagCapture&) = delete;

    const std::vector<std::string>& Lines() const { return sLines; }

private:
    static void Hook(const char* text) { sLines.emplace_back(text); }
    static inline std::vector<std::string> sLines;
    QXDebugOutputHook mPrevious;
};

} // namespace testsupport
