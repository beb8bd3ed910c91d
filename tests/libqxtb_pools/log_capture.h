// A log target that records what the runtime's logger shows, for tests that check messages.
// It attaches itself to quarnix::logger::Global and detaches when destroyed.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libqxtb/QXLogging.h"

class LogCapture : public quarnix::QXLogTarget {
public:
  struct Entry {
    QXLogLevel level;
    std::string text; // headers and text, as the message reads
  };

  LogCapture() : quarnix::QXLogTarget("TestCapture") {
    EXPECT_EQ(QXSTATUS_SUCCESS, quarnix::QXAttachLogTargetToLogger(*this, quarnix::logger::Global));
  }

  void OutputMessage(quarnix::QXLogMessage& msg, const quarnix::QXLogger&,
                     const quarnix::QXLogMsgMetaData& meta) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mEntries.push_back(Entry{meta.mMsgLevel, msg.Text()});
  }

  std::vector<Entry> Entries() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEntries;
  }

  // Number of messages at level whose text contains part.
  size_t Count(QXLogLevel level, const std::string& part) const {
    size_t n = 0;
    for (const Entry& e : Entries()) {
      if (e.level == level && e.text.find(part) != std::string::npos) {
        n++;
      }
    }
    return n;
  }

private:
  mutable std::mutex mMutex;
  std::vector<Entry> mEntries;
};
