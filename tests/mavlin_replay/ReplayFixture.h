// Shared set-up of the replay reader tests: a temporary folder, the stand-in device and a
// helper that runs the reader to its end and records when each frame went out.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "inc/TelluraDevice.h"
#include "inc/TelluraEnumerator.h"
#include "mavlin/PcapNgFileReader.h"
#include "mavlin_replay/PcapNgBuilder.h"
#include "support/LogCapture.h"
#include "support/fake_tellura/FakeTellura.h"

namespace replaytest {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline const std::array<uint8_t, 6> cDeviceMac = {0x02, 0xDE, 0xAD, 0xBE, 0xEF, 0x01};

struct ReaderOptions {
    unsigned int frameCount = 100;
    unsigned int frameSize = 1522;
    bool replaceSourceMac = false;
    bool fileSet = false;
    unsigned int startIndex = 1;
    bool loop = false;
    // How the command opens the device: with launch times, frames go to it ahead of their time.
    ZMTRawHeaderType headerType = ZMTRawHeaderType_None;
};

// What a run produced.
struct RunResult {
    QXSTATUS startStatus = QXSTATUS_SUCCESS;
    bool allSent = false;
    bool error = false;
    PcapNgFileReader::Statistics stats;
    std::vector<Bytes> sent;
    std::vector<Clock::duration> sentAt; // per frame, after the start call began (poll resolution ~1 ms)
};

class ReplayTest : public ::testing::Test {
protected:
    void SetUp() override { NewCase(); }
    void TearDown() override { EndCase(); }

    // Ends the case before, if any, and begins a fresh one: an empty folder, one device and a
    // clear log. Table tests call it for each case (through ASSERT_NO_FATAL_FAILURE).
    void NewCase()
    {
        EndCase();
        char pattern[] = "/tmp/mavlin_replay_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mDir = pattern;
        fake_tellura::FakeTellura::Reset();
        fake_tellura::FakeDevice dev;
        dev.mMacAddress = cDeviceMac;
        fake_tellura::FakeTellura::AddDevice(dev);
        testsupport::LogCapture::Global().Clear();
    }
    void EndCase()
    {
        fake_tellura::FakeTellura::Reset();
        RemoveDir();
    }
    void RemoveDir()
    {
        if (mDir.rfind("/tmp/mavlin_replay_", 0) == 0) {
            std::filesystem::remove_all(mDir);
        }
        mDir.clear();
    }

    std::string Path(const std::string& name) const { return mDir + "/" + name; }

    static void OpenTx(TelluraDevice& device, ZMTRawHeaderType headerType = ZMTRawHeaderType_None)
    {
        TelluraEnumerator enumerator;
        unsigned int count = 0;
        ASSERT_EQ(enumerator.EnumerateDevices(ZMT_DEVICE_TYPE_ANY, count), QXSTATUS_SUCCESS);
        ASSERT_EQ(device.OpenRawTxDevice(enumerator, 0, 0, headerType, 0), QXSTATUS_SUCCESS);
    }

    // Starts the reader on name and waits until it is through, failed, or until stopWhen frames
    // have gone out (0: not used), or timeout. Polls every millisecond to time the frames.
    RunResult Replay(const std::string& name, const ReaderOptions& o = ReaderOptions(), size_t stopWhen = 0,
                     std::chrono::milliseconds timeout = 5000ms)
    {
        RunResult r;
        TelluraDevice device;
        OpenTx(device, o.headerType);
        PcapNgFileReader reader;
        const Clock::time_point t0 = Clock::now();
        r.startStatus = reader.StartFileReader(Path(name).c_str(), o.startIndex, device, o.frameCount, o.frameSize,
                                               o.replaceSourceMac, o.fileSet, o.loop);
        if (r.startStatus == QXSTATUS_SUCCESS) {
            for (;;) {
                const size_t n = fake_tellura::FakeTellura::Calls().mSubmit;
                while (r.sentAt.size() < n) {
                    r.sentAt.push_back(Clock::now() - t0);
                }
                if (reader.AreAllFramesSent() || reader.IsInErrorState() || (stopWhen != 0 && n >= stopWhen) ||
                    Clock::now() - t0 > timeout) {
                    break;
                }
                std::this_thread::sleep_for(1ms);
            }
            r.allSent = reader.AreAllFramesSent();
            r.error = reader.IsInErrorState();
            if (r.allSent || r.error) {
                // Give the worker its next pass, in which it notices the end by itself.
                std::this_thread::sleep_for(50ms);
            }
        }
        reader.StopFileReader();
        reader.QuerryStatistics(r.stats);
        r.sent = fake_tellura::FakeTellura::SentFrames();
        return r;
    }

    std::string mDir;
};

inline double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace replaytest
