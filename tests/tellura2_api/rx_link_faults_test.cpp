// Reception while the link fails: a receive handle on one end of a veth pair waits through a
// link that goes down (its own end taken down, or the peer's, which takes the carrier away) and
// receives again when it comes back, without being enabled anew; an interface that is deleted
// ends the wait with QXSTATUS_DEVICE_REMOVED. Needs root; skipped otherwise.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "inc/TelluraDevice.h"
#include "inc/TelluraEnumerator.h"
#include "inc/tellura_api.h"
#include "support/netns/NetnsTestbed.h"
#include "support/netns/RawFrameSender.h"
#include "support/SkipUnless.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

class RxLinkFaultTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MAVLIN_SKIP_UNLESS(testbed::NetnsTestbed::CanCreate(), "needs root to create a network namespace");
        NewCase();
    }

    // A fresh namespace, its veth pair and the device open and receiving on its far end.
    void NewCase()
    {
        ASSERT_TRUE(mBed.Create()) << mBed.Error();
        mMacA = mBed.MacAddress(mBed.EndA());
        ASSERT_TRUE(mBed.Run([&] {
            TelluraEnumerator enumerator;
            unsigned int count = 0;
            ASSERT_EQ(enumerator.EnumerateDevices(ZMT_DEVICE_TYPE_ANY, count), QXSTATUS_SUCCESS);
            for (unsigned int i = 0; i < count; ++i) {
                TelluraDevice control;
                char name[ZMT_PROPERTY_STRING_MAX_CHARS] = {};
                if (control.OpenControlDevice(enumerator, i) == QXSTATUS_SUCCESS &&
                    control.GetDevicePropertyString(ZMT_PROPERTY_FRIENDLY_NAME, name, sizeof(name)) ==
                        QXSTATUS_SUCCESS &&
                    mBed.EndB() == name) {
                    ASSERT_EQ(mRx.OpenRawRxDevice(enumerator, i, 0, ZMTRawHeaderType_None, 0), QXSTATUS_SUCCESS);
                }
            }
        }));
        ASSERT_NE(mRx.GetHandle(), 0u);
        ASSERT_EQ(mRx.EnableRawRx(), QXSTATUS_SUCCESS);
    }

    void Send(uint32_t first, uint32_t count)
    {
        std::vector<Bytes> frames;
        for (uint32_t n = first; n < first + count; ++n) {
            frames.push_back(testbed::NumberedFrame(n, std::string(6, '\xFF'), mMacA, 100));
        }
        ASSERT_EQ(testbed::SendFrames(mBed, mBed.EndA(), frames), frames.size());
    }

    // The numbers of the test frames received until `count` came or a second passed without one.
    std::vector<uint32_t> Receive(size_t count)
    {
        std::vector<uint32_t> numbers;
        Bytes buffer(2048);
        while (numbers.size() < count && mRx.WaitForRawFrame(1000) == QXSTATUS_SUCCESS) {
            unsigned int length = 0;
            while (mRx.GetReceivedRawFrame(nullptr, buffer.data(), static_cast<unsigned int>(buffer.size()), &length) ==
                   QXSTATUS_SUCCESS) {
                // Only the test's frames; the link coming up brings the host's own traffic.
                if (length >= 18 && buffer[12] == (testbed::cTestEtherType >> 8) &&
                    buffer[13] == (testbed::cTestEtherType & 0xFF)) {
                    numbers.push_back(testbed::FrameNumber(Bytes(buffer.begin(), buffer.begin() + length)));
                }
            }
        }
        return numbers;
    }

    testbed::NetnsTestbed mBed;
    TelluraDevice mRx;
    std::string mMacA;
};

std::vector<uint32_t> Range(uint32_t first, uint32_t count)
{
    std::vector<uint32_t> v;
    for (uint32_t n = first; n < first + count; ++n) {
        v.push_back(n);
    }
    return v;
}

TEST_F(RxLinkFaultTest, ReceptionWaitsThroughALinkThatGoesDownAndResumesByItself)
{
    struct Flap {
        const char* name;
        bool ownEnd; // this end taken down, else the peer (the carrier goes)
    };
    const Flap flaps[] = {{"own end down", true}, {"peer down", false}};
    uint32_t next = 0;
    for (const Flap& f : flaps) {
        SCOPED_TRACE(f.name);
        Send(next, 20);
        EXPECT_EQ(Receive(20), Range(next, 20));
        next += 20;

        const std::string end = f.ownEnd ? mBed.EndB() : mBed.EndA();
        ASSERT_EQ(mBed.Exec("ip link set " + end + " down"), 0);
        // Down is silence, not a failure.
        EXPECT_EQ(mRx.WaitForRawFrame(300), QXSTATUS_TIMEOUT);
        // A wait without limit started while the link is down returns with the first frame after.
        auto waiter = std::async(std::launch::async, [&] { return mRx.WaitForRawFrame(-1); });
        EXPECT_EQ(waiter.wait_for(300ms), std::future_status::timeout);
        ASSERT_EQ(mBed.Exec("ip link set " + end + " up"), 0);
        std::this_thread::sleep_for(200ms);
        Send(next, 20);
        ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(waiter.get(), QXSTATUS_SUCCESS);
        EXPECT_EQ(Receive(20), Range(next, 20));
        next += 20;
    }
}

TEST_F(RxLinkFaultTest, DeletedInterfaceEndsTheWaitAfterTheFramesReceivedBefore)
{
    struct Deletion {
        const char* name;
        bool downFirst; // the link was already down when the interface went
    };
    const Deletion deletions[] = {{"while up", false}, {"after going down", true}};
    for (const Deletion& d : deletions) {
        SCOPED_TRACE(d.name);
        mRx.CloseDevice();
        mBed.Destroy();
        ASSERT_NO_FATAL_FAILURE(NewCase());
        Send(0, 10);
        std::this_thread::sleep_for(50ms); // the frames are in the ring, not yet fetched
        if (d.downFirst) {
            ASSERT_EQ(mBed.Exec("ip link set " + mBed.EndB() + " down"), 0);
            EXPECT_EQ(mRx.WaitForRawFrame(0), QXSTATUS_SUCCESS); // the frames before are there
        }
        ASSERT_EQ(mBed.Exec("ip link del " + mBed.EndB()), 0);
        // What came before the deletion is still delivered, then the end is told.
        EXPECT_EQ(Receive(10), Range(0, 10));
        QXSTATUS st = QXSTATUS_TIMEOUT;
        for (int i = 0; i < 20 && st == QXSTATUS_TIMEOUT; ++i) {
            st = mRx.WaitForRawFrame(100);
        }
        EXPECT_EQ(st, QXSTATUS_DEVICE_REMOVED);
        EXPECT_EQ(mRx.WaitForRawFrame(-1), QXSTATUS_DEVICE_REMOVED);
    }
}

} // namespace
