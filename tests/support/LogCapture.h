// A log target that records what a logger shows, so that tests can check the messages.
//
// Two ways to use it:
//  - a local `LogCapture log;` (or `LogCapture log(quarnix::logger::Cons);`) attaches for the
//    lifetime of one test and leaves the logger's level alone;
//  - `LogCapture::Global()` / `LogCapture::Of(logger, name)` attach once per process with the
//    logger at its highest level, for suites whose code under test logs from worker threads
//    that may outlive one test's scope; such suites call Clear() between tests.
// Recording is locked because sources and sinks log from their own threads.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "libqxtb/QXLogging.h"

namespace testsupport {

struct LogLine {
    QXLogLevel level;
    std::string text; // headers and text, as the message reads
};

class LogCapture : public quarnix::QXLogTarget {
public:
    explicit LogCapture(quarnix::QXLogger& logger = quarnix::logger::Global, const char* name = "TestLogCapture")
        : QXLogTarget(name)
    {
        EXPECT_EQ(quarnix::QXAttachLogTargetToLogger(*this, logger), QXSTATUS_SUCCESS);
    }

    void OutputMessage(quarnix::QXLogMessage& msg, const quarnix::QXLogger&,
                       const quarnix::QXLogMsgMetaData& meta) override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mEntries.push_back(LogLine{meta.mMsgLevel, msg.Text()});
    }

    void Clear()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mEntries.clear();
    }

    std::vector<LogLine> Entries() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEntries;
    }

    // The texts alone.
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> out;
        for (const LogLine& l : Entries()) {
            out.push_back(l.text);
        }
        return out;
    }

    // Texts of the messages at a level, without their function header ("<signature>: ").
    std::vector<std::string> Messages(QXLogLevel level) const
    {
        std::vector<std::string> out;
        for (const LogLine& l : Entries()) {
            if (l.level == level) {
                const size_t sep = l.text.find(": ");
                out.push_back(sep == std::string::npos ? l.text : l.text.substr(sep + 2));
            }
        }
        return out;
    }
    std::vector<std::string> Errors() const { return Messages(QXERROR); }
    std::vector<std::string> Warnings() const { return Messages(QXWARN); }

    // Messages that contain part (at the given level unless it is QXOFF).
    size_t Count(const std::string& part, QXLogLevel level = QXOFF) const
    {
        size_t n = 0;
        for (const LogLine& l : Entries()) {
            n += (l.text.find(part) != std::string::npos && (level == QXOFF || l.level == level)) ? 1 : 0;
        }
        return n;
    }

    // Messages of the given level or more severe.
    size_t CountAtOrAbove(QXLogLevel level) const
    {
        size_t n = 0;
        for (const LogLine& l : Entries()) {
            n += l.level <= level ? 1 : 0;
        }
        return n;
    }

    // The one message whose text ends with ending; nothing when there is none or more than one.
    std::optional<LogLine> FindEnding(const std::string& ending) const
    {
        std::optional<LogLine> found;
        for (const LogLine& l : Entries()) {
            if (l.text.ends_with(ending)) {
                if (found.has_value()) {
                    return std::nullopt;
                }
                found = l;
            }
        }
        return found;
    }

    // The capture of a logger for the rest of the process, with the logger at its highest level.
    static LogCapture& Of(quarnix::QXLogger& logger, const char* name)
    {
        LogCapture* capture = new LogCapture(logger, name); // never destroyed: loggers outlive tests
        logger.SetLevel(QXMAXLEVEL);
        return *capture;
    }

    // The process-wide capture of the library logger Global.
    static LogCapture& Global()
    {
        static LogCapture& capture = Of(quarnix::logger::Global, "TestGlobal");
        return capture;
    }

private:
    mutable std::mutex mMutex;
    std::vector<LogLine> mEntries;
};

} // namespace testsupport
