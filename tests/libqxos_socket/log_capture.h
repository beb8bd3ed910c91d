// A log target that records the messages of the logger it is attached to, for the lifetime
// of one test.
#pragma once

#include <string>
#include <vector>

#include "libqxtb/QXLogging.h"

struct CapturedLogMessage {
    QXLogLevel level;
    std::string text;
};

class LogCapture : public quarnix::QXLogTarget {
public:
    explicit LogCapture(quarnix::QXLogger& logger = quarnix::logger::Global)
        : QXLogTarget("LogCapture")
    {
        quarnix::QXAttachLogTargetToLogger(*this, logger);
    }
    void OutputMessage(quarnix::QXLogMessage& msg, const quarnix::QXLogger&,
                       const quarnix::QXLogMsgMetaData& meta) override
    {
        messages.push_back({meta.mMsgLevel, msg.Text()});
    }

    // The one message whose text ends with the given text, or null if there is not exactly one.
    const CapturedLogMessage* Find(const std::string& ending) const
    {
        const CapturedLogMessage* found = nullptr;
        for (const CapturedLogMessage& m : messages) {
            if (m.text.size() >= ending.size() && m.text.compare(m.text.size() - ending.size(), ending.size(), ending) == 0) {
                if (found != nullptr) {
                    return nullptr;
                }
                found = &m;
            }
        }
        return found;
    }

    std::vector<CapturedLogMessage> messages;
};
