// Collects the messages of a logger so that a test can check what was reported. One capture
// per test program: it is attached once and stays attached.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "libqxtb/QXLogging.h"

namespace tstest {

class LogCapture : public quarnix::QXLogTarget {
public:
    explicit LogCapture(const char* name) : QXLogTarget(name) {}

    void OutputMessage(quarnix::QXLogMessage& msg, const quarnix::QXLogger&, const quarnix::QXLogMsgMetaData&) override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mLines.emplace_back(msg.Text());
    }

    void Clear()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mLines.clear();
    }

    // Number of captured messages that contain text.
    size_t Count(const std::string& text) const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        size_t n = 0;
        for (const std::string& line : mLines) {
            n += line.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }

    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLines;
    }

    // The capture of a logger, attached on first use with the logger at its highest level.
    static LogCapture& Of(quarnix::QXLogger& logger, const char* name)
    {
        LogCapture* capture = new LogCapture(name); // lives as long as the process
        quarnix::QXAttachLogTargetToLogger(*capture, logger);
        logger.SetLevel(QXMAXLEVEL);
        return *capture;
    }

    // The capture of the library logger Global.
    static LogCapture& Global()
    {
        static LogCapture& capture = Of(quarnix::logger::Global, "TestGlobal");
        return capture;
    }

private:
    mutable std::mutex mMutex;
    std::vector<std::string> mLines;
};

} // namespace tstest
