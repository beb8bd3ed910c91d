// The transmit side of our device library under faults of the link, on the veth pair of a
// private network namespace: veth0 transmits, a packet socket on veth1 counts what really
// arrives. Every case checks the one rule: a frame is counted as sent only if it reached the
// wire, and every frame that did not is counted as dropped (or refused with an answer).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "inc/TelluraDevice.h"
#include "inc/TelluraEnumerator.h"
#include "support/DeviceIndex.h"
#include "inc/tellura_api.h"
#include "support/netns/NetnsTestbed.h"
#include "support/netns/ProgramInNamespace.h"
#include "support/netns/RawFrameSender.h"
#include "support/SkipUnless.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// Opens `name` of the calling thread's namespace for raw transmission.
QXSTATUS OpenTxByName(TelluraDevice& device, const char* name, unsigned int queue = 0)
{
    TelluraEnumerator enumerator;
    unsigned int count = 0;
    const QXSTATUS st = enumerator.EnumerateDevices(ZMT_DEVICE_TYPE_ANY, count);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    const int index = IndexOf(enumerator, count, name);
    if (index < 0) {
        return QXSTATUS_NOT_PRESENT;
    }
    return device.OpenRawTxDevice(enumerator, static_cast<unsigned int>(index), queue, ZMTRawHeaderType_None, 0);
}

// The receiving station: a packet socket on the far end of the pair that counts the test
// frames arriving there, and which of them.
class FarEnd {
public:
    explicit FarEnd(uint16_t etherType = testbed::cTestEtherType)
        : mEtherType(etherType)
    { }
    ~FarEnd() { Close(); }

    bool Open(const testbed::NetnsTestbed& bed, const std::string& ifName)
    {
        Close();
        bed.Run([&] {
            mFd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
            if (mFd < 0) {
                return;
            }
            int bytes = 32 * 1024 * 1024;
            setsockopt(mFd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof(bytes));
            sockaddr_ll addr{};
            addr.sll_family = AF_PACKET;
            addr.sll_protocol = htons(ETH_P_ALL);
            addr.sll_ifindex = static_cast<int>(if_nametoindex(ifName.c_str()));
            if (bind(mFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
                close(mFd);
                mFd = -1;
            }
        });
        mNumbers.clear();
        mFrames = 0;
        return mFd >= 0;
    }

    // Reads until no test frame has come for `quiet` (a link slowed by a queueing discipline
    // drains meanwhile); the test frames received so far.
    size_t CountUntilQuiet(std::chrono::milliseconds quiet = 400ms, std::chrono::milliseconds limit = 20s)
    {
        const auto end = Clock::now() + limit;
        auto last = Clock::now();
        Bytes buffer(9000);
        while (Clock::now() < end && Clock::now() - last < quiet) {
            sockaddr_ll from{};
            socklen_t fromLength = sizeof(from);
            const ssize_t n = recvfrom(mFd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n < 0) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            if (n < 18 || from.sll_pkttype == PACKET_OUTGOING || buffer[12] != (mEtherType >> 8) ||
                buffer[13] != (mEtherType & 0xFF)) {
                continue;
            }
            ++mFrames;
            mNumbers.insert(testbed::FrameNumber(Bytes(buffer.begin(), buffer.begin() + 18)));
            last = Clock::now();
        }
        return mFrames;
    }

    const std::set<uint32_t>& Numbers() const { return mNumbers; }

private:
    void Close()
    {
        if (mFd >= 0) {
            close(mFd);
            mFd = -1;
        }
    }

    uint16_t mEtherType;
    int mFd = -1;
    size_t mFrames = 0;
    std::set<uint32_t> mNumbers;
};

class TransmitFaultTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MAVLIN_SKIP_UNLESS(testbed::NetnsTestbed::CanCreate(), "needs root to create a network namespace");
        ASSERT_TRUE(mBed.Create()) << mBed.Error();
        mSrc = mBed.MacAddress("veth0");
        ASSERT_EQ(mSrc.size(), 6u);
    }

    void OpenTx(unsigned int queue = 0)
    {
        QXSTATUS st = QXSTATUS_SUCCESS;
        ASSERT_TRUE(mBed.Run([&] { st = OpenTxByName(mTx, "veth0", queue); }));
        ASSERT_EQ(st, QXSTATUS_SUCCESS);
    }

    Bytes Frame(uint32_t n, size_t size) const { return testbed::NumberedFrame(n, std::string(6, '\xFF'), mSrc, size); }

    QXSTATUS Submit(uint32_t n, size_t size)
    {
        const Bytes f = Frame(n, size);
        return mTx.SubmitRawFrame(f.data(), static_cast<unsigned int>(f.size()), nullptr);
    }

    ZMTRawTxCounters Counters()
    {
        ZMTRawTxCounters c{};
        EXPECT_EQ(mTx.GetRawTxCounters(c), QXSTATUS_SUCCESS);
        return c;
    }

    // Every frame the device took is sent, dropped or still queued, and only once.
    void ExpectAccounted(uint64_t taken)
    {
        const ZMTRawTxCounters c = Counters();
        EXPECT_EQ(c.FramesSent + c.FramesDropped + c.FramesQueued, taken)
            << "sent " << c.FramesSent << ", dropped " << c.FramesDropped << ", queued " << c.FramesQueued;
    }

    // A CheckSubmit answer other than `was` within the time (the link is looked at anew every
    // few milliseconds); the last answer otherwise.
    QXSTATUS CheckUntilNot(QXSTATUS was, unsigned int size, std::chrono::milliseconds limit = 3s)
    {
        const auto end = Clock::now() + limit;
        QXSTATUS st = mTx.CheckSubmitRawFrame(size);
        while (st == was && Clock::now() < end) {
            std::this_thread::sleep_for(1ms);
            st = mTx.CheckSubmitRawFrame(size);
        }
        return st;
    }

    testbed::NetnsTestbed mBed;
    TelluraDevice mTx;
    std::string mSrc;
};

// A link slower than the stream: sends return promptly, the frames the link cannot take show as
// back-pressure, and at the end the far end holds exactly what was counted as sent.
TEST_F(TransmitFaultTest, SlowEgressCountsEveryFrameAndSendsReturnPromptly)
{
    struct Case {
        const char* name;
        const char* rate;
        int32_t waitMs; // for transmit resources, after the stream
        QXSTATUS waitAnswer;
        int32_t flushMs;
        QXSTATUS flushAnswer;
        bool expectDrops;
    };
    const Case cases[] = {
        {"flush given time to drain", "8mbit", 3000, QXSTATUS_SUCCESS, 5000, QXSTATUS_SUCCESS, false},
        {"flush runs out of time", "1mbit", 0, QXSTATUS_TIMEOUT, 30, QXSTATUS_TIMEOUT, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mTx.CloseDevice();
        OpenTx();
        FarEnd far;
        ASSERT_TRUE(far.Open(mBed, "veth1"));
        ASSERT_EQ(mBed.Exec("tc qdisc replace dev veth0 root tbf rate " + std::string(c.rate) + " burst 20k limit 40k"),
                  0);
        const ZMTRawTxCounters before = Counters();

        uint64_t taken = 0;
        uint64_t refusedByCheck = 0;
        auto longestSend = Clock::duration::zero();
        auto timedSend = [&] {
            const auto start = Clock::now();
            const QXSTATUS st = mTx.SendRawFrames();
            longestSend = std::max(longestSend, Clock::now() - start);
            EXPECT_EQ(st, QXSTATUS_SUCCESS);
        };
        for (uint32_t n = 0; n < 600; ++n) {
            QXSTATUS st = mTx.CheckSubmitRawFrame(1514);
            if (st == QXSTATUS_NO_SPACE) {
                timedSend();
                st = mTx.CheckSubmitRawFrame(1514);
            }
            if (st == QXSTATUS_NO_RESOURCES) {
                // The caller drops the frame and counts it, as the stream sink does.
                ++refusedByCheck;
                if (n % 32 == 0) {
                    std::this_thread::sleep_for(1ms);
                }
                continue;
            }
            ASSERT_EQ(st, QXSTATUS_SUCCESS) << "frame " << n;
            ASSERT_EQ(Submit(n, 1514), QXSTATUS_SUCCESS);
            ++taken;
            if (taken % 32 == 0) {
                timedSend();
            }
        }
        EXPECT_GT(refusedByCheck, 0u) << "a link slower than the stream never showed as back-pressure";
        EXPECT_LT(longestSend, 100ms) << "a send waited for the slow link instead of returning";
        ExpectAccounted(taken + before.FramesSent + before.FramesDropped);
        if (c.expectDrops) {
            EXPECT_GT(Counters().FramesQueued, 0u) << "frames should be waiting for the slow link";
        }
        // Waiting for resources hands the waiting frames over meanwhile.
        EXPECT_EQ(mTx.WaitForTxResources(ZMT_WAIT_TX_RESOURCES, c.waitMs), c.waitAnswer);
        if (c.waitAnswer == QXSTATUS_SUCCESS) {
            EXPECT_EQ(Counters().FramesQueued, 0u);
            EXPECT_EQ(mTx.CheckSubmitRawFrame(1514), QXSTATUS_SUCCESS);
        } else {
            EXPECT_EQ(mTx.CheckSubmitRawFrame(1514), QXSTATUS_NO_RESOURCES);
        }
        ExpectAccounted(taken + before.FramesSent + before.FramesDropped);

        EXPECT_EQ(mTx.FlushRawFrames(c.flushMs), c.flushAnswer);
        const ZMTRawTxCounters after = Counters();
        EXPECT_EQ(after.FramesQueued, 0u);
        const uint64_t sent = after.FramesSent - before.FramesSent;
        const uint64_t dropped = after.FramesDropped - before.FramesDropped;
        EXPECT_EQ(sent + dropped, taken);
        EXPECT_EQ(dropped > 0, c.expectDrops) << dropped << " dropped";
        // What the far end got is what was counted as sent: no frame counted and lost, none
        // sent twice.
        const size_t arrived = far.CountUntilQuiet();
        EXPECT_EQ(arrived, sent);
        EXPECT_EQ(far.Numbers().size(), arrived);
        ASSERT_EQ(mBed.Exec("tc qdisc del dev veth0 root"), 0);
    }
}

// Closing a handle with frames still queued on a slow link lets them leave within its bounded
// wait, instead of throwing them away unsent.
TEST_F(TransmitFaultTest, CloseSendsTheFramesStillQueued)
{
    OpenTx();
    FarEnd far;
    ASSERT_TRUE(far.Open(mBed, "veth1"));
    ASSERT_EQ(mBed.Exec("tc qdisc add dev veth0 root tbf rate 8mbit burst 20k limit 40k"), 0);
    constexpr uint32_t cFrames = 120; // about 0.2 s at 8 Mbit/s
    for (uint32_t n = 0; n < cFrames; ++n) {
        ASSERT_EQ(Submit(n, 1514), QXSTATUS_SUCCESS);
    }
    ASSERT_EQ(mTx.SendRawFrames(), QXSTATUS_SUCCESS);
    EXPECT_GT(Counters().FramesQueued, 0u) << "the link took everything at once; nothing left for the close";
    const auto start = Clock::now();
    mTx.CloseDevice();
    EXPECT_LT(Clock::now() - start, 3s);
    EXPECT_EQ(far.CountUntilQuiet(), cFrames);
}

// The MTU lowered after the frames were queued: the too-long ones are refused with a named
// status and counted as dropped, the others still go, and the new limit applies from then on.
TEST_F(TransmitFaultTest, MtuLoweredAfterOpenRefusesAndCountsTheLongFrames)
{
    OpenTx();
    FarEnd far;
    ASSERT_TRUE(far.Open(mBed, "veth1"));
    const size_t sizes[] = {1400, 900, 1400, 1400, 900, 1400, 1400};
    for (uint32_t n = 0; n < std::size(sizes); ++n) {
        ASSERT_EQ(Submit(n, sizes[n]), QXSTATUS_SUCCESS);
    }
    ASSERT_EQ(mBed.Exec("ip link set veth0 mtu 1000"), 0);
    EXPECT_EQ(mTx.SendRawFrames(), QXSTATUS_INVALID_LENGTH);
    const ZMTRawTxCounters c = Counters();
    EXPECT_EQ(c.FramesSent, 2u);
    EXPECT_EQ(c.FramesDropped, 5u);
    EXPECT_EQ(c.FramesQueued, 0u);
    EXPECT_EQ(far.CountUntilQuiet(200ms), 2u);
    EXPECT_EQ(far.Numbers(), (std::set<uint32_t>{1, 4}));

    // The limit read from the interface: MTU + 18 (a tagged frame), untagged MTU + 14.
    struct Case {
        unsigned int length;
        QXSTATUS expected;
    };
    for (const Case& k : {Case{1400, QXSTATUS_INVALID_LENGTH}, Case{1019, QXSTATUS_INVALID_LENGTH},
                          Case{1018, QXSTATUS_SUCCESS}, Case{1000, QXSTATUS_SUCCESS}}) {
        SCOPED_TRACE(k.length);
        EXPECT_EQ(mTx.CheckSubmitRawFrame(k.length), k.expected);
    }
    EXPECT_EQ(Submit(10, 1400), QXSTATUS_INVALID_LENGTH);
    EXPECT_EQ(Submit(11, 1015), QXSTATUS_INVALID_LENGTH);
    EXPECT_EQ(Submit(12, 1014), QXSTATUS_SUCCESS);
    EXPECT_EQ(mTx.SendRawFrames(), QXSTATUS_SUCCESS);
    ExpectAccounted(8);
    EXPECT_EQ(far.CountUntilQuiet(200ms), 3u);
}

// A link that goes down and comes back: while down every transmit call says so with a named
// status and the frames queued for it are dropped and counted; afterwards sending resumes by
// itself and no stale burst follows.
TEST_F(TransmitFaultTest, LinkDownIsReportedCountedAndSurvived)
{
    struct Case {
        const char* name;
        const char* down;
        const char* up;
    };
    const Case cases[] = {
        {"carrier lost (peer down)", "ip link set veth1 down", "ip link set veth1 up"},
        {"interface set down", "ip link set veth0 down", "ip link set veth0 up"},
    };
    uint64_t taken = 0;
    uint32_t n = 0;
    OpenTx();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ZMTRawTxCounters before = Counters();
        for (int i = 0; i < 10; ++i, ++n, ++taken) {
            ASSERT_EQ(Submit(n, 600), QXSTATUS_SUCCESS);
        }
        ASSERT_EQ(mBed.Exec(c.down), 0);
        EXPECT_EQ(mTx.SendRawFrames(), QXSTATUS_NOT_AVAILABLE);
        ZMTRawTxCounters now = Counters();
        EXPECT_EQ(now.FramesDropped - before.FramesDropped, 10u);
        EXPECT_EQ(now.FramesSent, before.FramesSent);
        EXPECT_EQ(now.FramesQueued, 0u);
        // Down it stays, for every call, also after a while.
        for (int round = 0; round < 3; ++round) {
            EXPECT_EQ(mTx.CheckSubmitRawFrame(600), QXSTATUS_NOT_AVAILABLE);
            EXPECT_EQ(Submit(n, 600), QXSTATUS_NOT_AVAILABLE);
            EXPECT_EQ(mTx.SendRawFrames(), QXSTATUS_NOT_AVAILABLE);
            EXPECT_EQ(mTx.WaitForTxResources(ZMT_WAIT_TX_RESOURCES, 0), QXSTATUS_NOT_AVAILABLE);
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(mTx.FlushRawFrames(10), QXSTATUS_NOT_AVAILABLE);

        ASSERT_EQ(mBed.Exec(c.up), 0);
        FarEnd far;
        ASSERT_TRUE(far.Open(mBed, "veth1"));
        EXPECT_EQ(CheckUntilNot(QXSTATUS_NOT_AVAILABLE, 600), QXSTATUS_SUCCESS);
        const uint32_t firstAfter = n;
        for (int i = 0; i < 5; ++i, ++n, ++taken) {
            ASSERT_EQ(Submit(n, 600), QXSTATUS_SUCCESS);
        }
        EXPECT_EQ(mTx.SendRawFrames(), QXSTATUS_SUCCESS);
        EXPECT_EQ(far.CountUntilQuiet(300ms), 5u) << "frames queued while the link was down left as a burst";
        EXPECT_EQ(*far.Numbers().begin(), firstAfter);
        now = Counters();
        EXPECT_EQ(now.FramesSent - before.FramesSent, 5u);
        ExpectAccounted(taken);
    }
}

// A deleted interface: every transmit call says so, and the frames queued for it are counted.
TEST_F(TransmitFaultTest, DeletedInterfaceIsReportedByEveryTransmitCall)
{
    OpenTx();
    for (uint32_t n = 0; n < 3; ++n) {
        ASSERT_EQ(Submit(n, 200), QXSTATUS_SUCCESS);
    }
    ASSERT_EQ(mBed.Exec("ip link del veth0"), 0);
    // Also when the name comes back on another interface.
    ASSERT_EQ(mBed.Exec("ip link add veth0 type veth peer name veth9"), 0);
    ASSERT_EQ(mBed.Exec("ip link set veth0 up"), 0);
    struct Case {
        const char* name;
        QXSTATUS (*call)(TelluraDevice&);
    };
    const Case cases[] = {
        {"send", [](TelluraDevice& d) { return d.SendRawFrames(); }},
        {"check", [](TelluraDevice& d) { return d.CheckSubmitRawFrame(200); }},
        {"submit",
         [](TelluraDevice& d) {
             const Bytes f(200, 0xFF);
             return d.SubmitRawFrame(f.data(), 200, nullptr);
         }},
        {"wait", [](TelluraDevice& d) { return d.WaitForTxResources(ZMT_WAIT_TX_RESOURCES, 0); }},
        {"flush", [](TelluraDevice& d) { return d.FlushRawFrames(100); }},
    };
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(c.call(mTx), QXSTATUS_DEVICE_REMOVED);
        }
        std::this_thread::sleep_for(5ms);
    }
    const ZMTRawTxCounters c = Counters();
    EXPECT_EQ(c.FramesSent, 0u);
    EXPECT_EQ(c.FramesDropped, 3u);
    EXPECT_EQ(c.FramesQueued, 0u);
}

// The claimant that the next test starts in a child process (disabled here, run only there):
// it takes the name the library used to claim devices by, then opens veth0 through the library,
// prints what it got, and holds on until it is killed.
TEST(ClaimantProcess, DISABLED_ClaimVeth0)
{
    const int squat = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const int length =
        std::snprintf(addr.sun_path + 1, sizeof(addr.sun_path) - 1, "tellura2_api/tx/%u", if_nametoindex("veth0"));
    const bool bound = bind(squat, reinterpret_cast<sockaddr*>(&addr),
                            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length)) == 0;
    std::printf("old claim name %s\n", bound ? "bound" : "not bound");
    TelluraDevice device;
    const QXSTATUS st = OpenTxByName(device, "veth0");
    std::printf("open 0x%08X\n", st);
    std::printf("claimant ready\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(60s);
}

// Only a process that may open the device can hold it: a claimant without raw rights (user
// nobody) blocks nothing, while a second process with them (root, or nobody given the raw right)
// is still told that the device is in use, and the device is free again once the holder is gone.
TEST_F(TransmitFaultTest, OnlyAProcessWithRawRightsCanHoldTheDevice)
{
    MAVLIN_SKIP_UNLESS(testsupport::HaveTool("setpriv"), "setpriv is not installed");
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::vector<std::string> claimant = {self, "--gtest_filter=ClaimantProcess.DISABLED_ClaimVeth0",
                                               "--gtest_also_run_disabled_tests"};
    struct Case {
        const char* name;
        std::vector<std::string> prefix;
        const char* openAnswer;
        QXSTATUS rootOpen;
    };
    char notAllowed[16];
    std::snprintf(notAllowed, sizeof(notAllowed), "open 0x%08X", QXSTATUS_NOT_ALLOWED);
    char success[16];
    std::snprintf(success, sizeof(success), "open 0x%08X", QXSTATUS_SUCCESS);
    const Case cases[] = {
        {"user nobody",
         {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--inh-caps=-all", "--bounding-set=-all"},
         notAllowed,
         QXSTATUS_SUCCESS},
        {"another privileged process", {}, success, QXSTATUS_IN_USE},
        // The right that counts is the raw one, not being root.
        {"user nobody with the raw right",
         {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--inh-caps=+net_raw",
          "--ambient-caps=+net_raw"},
         success,
         QXSTATUS_IN_USE},
    };
    testsupport::TempDir dir("mavlin_devfaults_tx");
    ASSERT_FALSE(dir.Path().empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.prefix;
        args.insert(args.end(), claimant.begin(), claimant.end());
        testbed::ProgramInNamespace holder;
        ASSERT_TRUE(holder.Start(mBed, args, dir.File("claimant.log")));
        ASSERT_TRUE(holder.WaitForLog("claimant ready", 10s)) << holder.Log();
        EXPECT_NE(holder.Log().find(c.openAnswer), std::string::npos) << holder.Log();
        QXSTATUS st = QXSTATUS_SUCCESS;
        TelluraDevice device;
        ASSERT_TRUE(mBed.Run([&] { st = OpenTxByName(device, "veth0"); }));
        EXPECT_EQ(st, c.rootOpen);
        device.CloseDevice();
        EXPECT_NE(holder.Stop(SIGTERM, 5s), testbed::ProgramInNamespace::cHung);
        // Once the holder is gone the device is free.
        ASSERT_TRUE(mBed.Run([&] { st = OpenTxByName(device, "veth0"); }));
        EXPECT_EQ(st, QXSTATUS_SUCCESS);
        device.CloseDevice();
    }
}

// The last number of the last line of the log that holds `key` ("AVTP packets discarded: 12").
int64_t LastCount(const std::string& log, const std::string& key)
{
    const size_t at = log.rfind(key);
    if (at == std::string::npos) {
        return -1;
    }
    return std::stoll(log.substr(at + key.size()));
}

// ts2av through a link flap: while the link is down the frames are discarded and counted, and
// when it is back the stream goes on by itself, without a stale burst of what was queued.
TEST_F(TransmitFaultTest, StreamCommandSurvivesALinkFlap)
{
    MAVLIN_SKIP_IF_MISSING(testbed::WhyProgramTestCannotRun({"ffmpeg"}));
    testsupport::TempDir dir("mavlin_devfaults_tx");
    ASSERT_FALSE(dir.Path().empty());
    ASSERT_TRUE(testsupport::MakeMediaFile(dir.File("clip.ts"), "libx264", 2.0));
    constexpr uint16_t cAvtpEtherType = 0x22F0;
    FarEnd far(cAvtpEtherType);
    ASSERT_TRUE(far.Open(mBed, "veth1"));
    testbed::ProgramInNamespace ts2av;
    ASSERT_TRUE(ts2av.Start(mBed, {testsupport::MavlinExe(), "ts2av", dir.File("clip.ts"), "-l", "-n", "veth0"},
                            dir.File("ts2av.log")));
    ASSERT_TRUE(ts2av.WaitForLog("AVTP packets sent: ", 10s)) << ts2av.Log();
    std::this_thread::sleep_for(500ms);
    EXPECT_GT(far.CountUntilQuiet(100ms, 1s), 0u);

    ASSERT_EQ(mBed.Exec("ip link set veth0 down"), 0);
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(mBed.Exec("ip link set veth0 up"), 0);
    // The far end counts afresh from the moment the link is back.
    FarEnd after(cAvtpEtherType);
    ASSERT_TRUE(after.Open(mBed, "veth1"));
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(ts2av.Running()) << ts2av.Log();
    EXPECT_GT(after.CountUntilQuiet(100ms, 2s), 0u) << "the stream did not resume after the link came back";
    const std::string log = ts2av.Log();
    EXPECT_GT(LastCount(log, "AVTP packets discarded: "), 0) << log;
    EXPECT_EQ(log.find("failed"), std::string::npos) << log;
    EXPECT_EQ(ts2av.Stop(SIGINT, 10s), 0) << ts2av.Log();
}

} // namespace
