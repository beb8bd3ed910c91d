// A log target that records the messages of the logger it is attached to.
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
  explicit LogCapture(quarnix::QXLogger& logger) : QXLogTarget("LogCapture")
  {
    quarnix::QXAttachLogTargetToLogger(*this, logger);
  }
  void OutputMessage(quarnix::QXLogMessage& msg, const quarnix::QXLogger&, const quarnix::QXLogMsgMetaData& meta) override
  {
    messages.push_back({meta.mMsgLevel, msg.Text()});
  }
  std::vector<CapturedLogMessage> messages;
};
