// A sink that records what the AVTP source hands it, and a log target that keeps every message
// of a logger with its level.
#pragma once

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "libqxtb/QXLogging.h"
#include "mavlin/SinkBase.h"
#include "mavlin/TSPacket.h"
#include "mavlin_tsfilesource/TsStreamBuilder.h"

namespace avtptest {

class RecordingSink : public SinkBase {
public:
    QXSTATUS StartSink() override { return QXSTATUS_SUCCESS; }
    void StopSink() override {}

    QXSTATUS DeliverTSPacket(const TSPacket& packet) override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        tstest::Packet p;
        std::copy(packet.PacketData(), packet.PacketData() + p.size(), p.begin());
        mPackets.push_back(p);
        mCalls.push_back('D');
        return mDeliverStatus;
    }
    QXSTATUS SendDeliveredPackets() override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mCalls.push_back('S');
        return mSendStatus;
    }

    std::vector<tstest::Packet> Packets() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mPackets;
    }
    // 'D' per DeliverTSPacket, 'S' per SendDeliveredPackets, in call order.
    std::string Calls() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCalls;
    }
    size_t SendCount() const
    {
        const std::string c = Calls();
        return static_cast<size_t>(std::count(c.begin(), c.end(), 'S'));
    }

    // Set before the source starts.
    QXSTATUS mDeliverStatus = QXSTATUS_SUCCESS;
    QXSTATUS mSendStatus = QXSTATUS_SUCCESS;

private:
    mutable std::mutex mMutex;
    std::vector<tstest::Packet> mPackets;
    std::string mCalls;
};

struct LogLine {
    QXLogLevel level;
    std::string text;
};

class LogRecorder : public quarnix::QXLogTarget {
public:
    explicit LogRecorder(const char* name) : QXLogTarget(name) {}

    void OutputMessage(quarnix::QXLogMessage& msg, const quarnix::QXLogger&, const quarnix::QXLogMsgMetaData& meta) override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mLines.push_back({meta.mMsgLevel, msg.Text()});
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mLines.clear();
    }
    std::vector<LogLine> Lines() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLines;
    }
    // Messages that contain text (at the given level unless it is QXOFF).
    size_t Count(const std::string& text, QXLogLevel level = QXOFF) const
    {
        size_t n = 0;
        for (const LogLine& l : Lines()) {
            n += (l.text.find(text) != std::string::npos && (level == QXOFF || l.level == level)) ? 1 : 0;
        }
        return n;
    }
    // Messages of the given level or more severe.
    size_t CountAtOrAbove(QXLogLevel level) const
    {
        size_t n = 0;
        for (const LogLine& l : Lines()) {
            n += l.level <= level ? 1 : 0;
        }
        return n;
    }

    // The recorder of a logger, attached on first use with the logger at its highest level.
    static LogRecorder& Of(quarnix::QXLogger& logger, const char* name)
    {
        LogRecorder* r = new LogRecorder(name); // lives as long as the process
        quarnix::QXAttachLogTargetToLogger(*r, logger);
        logger.SetLevel(QXMAXLEVEL);
        return *r;
    }
    static LogRecorder& Global()
    {
        static LogRecorder& r = Of(quarnix::logger::Global, "TestGlobalLevels");
        return r;
    }

private:
    mutable std::mutex mMutex;
    std::vector<LogLine> mLines;
};

} // namespace avtptest
