// The receive side under faults, end to end: the real program captures one end of a veth pair
// in a private namespace while the link goes down and up, the interface is deleted, the reader
// is stopped while frames pour in, the wall clock is off, receive offload merges a TCP stream,
// or jumbo frames arrive. The one rule in every case: nothing is reported as written unless it
// is in the file, and every frame lost is counted on the packet written right after it.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "mavlin_capture/PcapNgTestReader.h"
#include "support/ShellTools.h"
#include "support/netns/NetnsTestbed.h"
#include "support/netns/ProgramInNamespace.h"
#include "support/netns/RawFrameSender.h"
#include "support/SkipUnless.h"

namespace {

using namespace std::chrono_literals;
using Program = testbed::ProgramInNamespace;

constexpr const char* cRunning = "Write received frames to PCAPNG file, press any key to stop...";
constexpr int cExitDeviceRemoved = 0x71; // low byte of QXSTATUS_DEVICE_REMOVED

struct Account {
    uint64_t written = 0;
    uint64_t dropped = 0;
};

// The last statistics line "{} frames successfully written, {} frames dropped" of the log.
bool LastAccount(const std::string& log, Account& a)
{
    const size_t at = log.rfind(" frames successfully written, ");
    if (at == std::string::npos) {
        return false;
    }
    const size_t start = log.rfind('\n', at);
    unsigned long long w = 0, d = 0;
    if (std::sscanf(log.c_str() + (start == std::string::npos ? 0 : start + 1),
                    "%llu frames successfully written, %llu frames dropped", &w, &d) != 2) {
        return false;
    }
    a = {w, d};
    return true;
}

// The count of a line of the final details ("  <label> <count>"); -1 when there is none.
long long DetailCount(const std::string& log, const std::string& label)
{
    const size_t at = log.rfind("  " + label);
    if (at == std::string::npos) {
        return -1;
    }
    const size_t colon = log.find(':', at);
    return colon == std::string::npos ? -1 : std::stoll(log.substr(colon + 1));
}

std::string OffloadState(const testbed::NetnsTestbed& bed, const std::string& ifName)
{
    std::string out;
    bed.Exec("ethtool -k " + ifName + " | grep '^generic-receive-offload:'", &out);
    return out.substr(0, out.find('\n'));
}

// Sends numbered frames first..first+count-1 from end A, sizes by number; a frame the socket
// refuses is not counted and sending goes on. Returns the number of frames sent.
size_t SendNumbered(const testbed::NetnsTestbed& bed, const std::string& src, uint32_t first, uint32_t count,
                    const std::function<size_t(uint32_t)>& size, size_t burst, std::chrono::microseconds pause)
{
    size_t sent = 0;
    bed.Run([&] {
        const int fd = socket(AF_PACKET, SOCK_RAW, 0);
        if (fd < 0) {
            return;
        }
        sockaddr_ll addr{};
        addr.sll_family = AF_PACKET;
        addr.sll_ifindex = static_cast<int>(if_nametoindex(bed.EndA().c_str()));
        addr.sll_halen = 6;
        for (uint32_t n = first; n < first + count; ++n) {
            const std::vector<uint8_t> f = testbed::NumberedFrame(n, std::string(6, '\xFF'), src, size(n));
            if (sendto(fd, f.data(), f.size(), 0, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) ==
                ssize_t(f.size())) {
                ++sent;
            }
            if ((n - first + 1) % burst == 0 && pause.count() > 0) {
                std::this_thread::sleep_for(pause);
            }
        }
        close(fd);
    });
    return sent;
}

size_t WireSize(uint32_t)
{
    return 1514;
}

// What a case expects after its run.
struct Outcome {
    bool numbered = true; // the frames are numbered test frames, all sent on a working link
    uint64_t onTheWire = 0; // numbered frames that reached end B
    uint64_t tooLong = 0; // of them, longer than the frame buffer
    int exitCode = 0;
    std::vector<std::string> messages; // lines the log must hold
    bool gapExpected = false; // the kernel must have dropped frames
};

class RxFaultTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MAVLIN_SKIP_IF_MISSING(testbed::WhyProgramTestCannotRun({"ethtool"}));
        mExe = testsupport::MavlinExe();
    }

    void CreateBed(unsigned int mtu)
    {
        testbed::NetnsOptions options;
        options.mMtu = mtu;
        ASSERT_TRUE(mBed.Create(options)) << mBed.Error();
        mMacA = mBed.MacAddress(mBed.EndA());
        ASSERT_EQ(mMacA.size(), 6u);
    }

    void StartCapture(const std::vector<std::string>& prefix, const std::vector<std::string>& options)
    {
        std::vector<std::string> args = prefix;
        for (const std::string& a : {mExe, std::string("pcap"), mDir.Path() + "/cap", std::string("-n"), mBed.EndB()}) {
            args.push_back(a);
        }
        args.insert(args.end(), options.begin(), options.end());
        ASSERT_TRUE(mProgram.Start(mBed, args, mDir.Path() + "/pcap.log"));
        ASSERT_TRUE(mProgram.WaitForLog(cRunning, 10s)) << mProgram.Log();
    }

    // Waits for a statistics line that accounts for total frames.
    bool WaitForAccount(uint64_t total, std::chrono::milliseconds timeout = 15s)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        Account a;
        while (std::chrono::steady_clock::now() < end) {
            if (LastAccount(mProgram.Log(), a) && a.written + a.dropped >= total) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    pid_t ProgramPid()
    {
        // The program itself, not its watchdog: its command line starts with its path.
        std::string out;
        testsupport::RunShell("pgrep -n -f '^" + mExe + " pcap " + mDir.Path() + "/cap'", &out);
        return out.empty() ? 0 : static_cast<pid_t>(std::stol(out));
    }

    std::string mExe;
    testsupport::TempDir mDir{"mavlin_rxfaults"};
    testbed::NetnsTestbed mBed;
    std::string mMacA;
    Program mProgram;
};

class RxFaultCases;

struct Case {
    const char* name;
    unsigned int mtu;
    bool clockAhead; // the program's wall clock runs 2 s ahead of the kernel's
    std::vector<std::string> options; // of pcap
    std::function<void(RxFaultCases&, Outcome&)> run; // sends, makes the fault, ends the capture
};

class RxFaultCases : public RxFaultTest {
public:
    void Run(const Case& c);

    // Scenario steps a case uses.
    size_t Send(uint32_t first, uint32_t count, const std::function<size_t(uint32_t)>& size = WireSize,
                size_t burst = 8, std::chrono::microseconds pause = 1ms)
    {
        return SendNumbered(mBed, mMacA, first, count, size, burst, pause);
    }
    bool WaitAccount(uint64_t total) { return WaitForAccount(total); }
    int Stop() { return mExit = mProgram.Stop(SIGINT, 20s); }
    int WaitForExit() { return mExit = mProgram.WaitForExit(15s); }
    int Exec(const std::string& cmd, std::string* out = nullptr) { return mBed.Exec(cmd, out); }
    const testbed::NetnsTestbed& Bed() const { return mBed; }
    Program& Prog() { return mProgram; }
    pid_t Pid() { return ProgramPid(); }

private:
    int mExit = Program::cHung; // of the last stop or wait
};

void RxFaultCases::Run(const Case& c)
{
    std::remove((mDir.Path() + "/cap.pcapng").c_str());
    ASSERT_NO_FATAL_FAILURE(CreateBed(c.mtu));
    std::vector<std::string> prefix;
    if (c.clockAhead) {
        prefix = {"env", std::string("LD_PRELOAD=") + CLOCK_AHEAD_LIB};
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer's runtime wants to come first; the interposer does not touch memory.
        prefix.insert(prefix.begin() + 1, "ASAN_OPTIONS=verify_asan_link_order=0");
#endif
    }
    // Merging is on before the capture in every case, as on a physical interface.
    ASSERT_EQ(mBed.Exec("ethtool -K " + mBed.EndB() + " gro on"), 0);
    ASSERT_EQ(OffloadState(mBed, mBed.EndB()), "generic-receive-offload: on");
    ASSERT_NO_FATAL_FAILURE(StartCapture(prefix, c.options));
    Outcome out;
    mExit = Program::cHung;
    c.run(*this, out);
    if (mProgram.Running()) {
        ADD_FAILURE() << "the case left the program running";
        Stop();
    }

    const std::string log = mProgram.Log();
    EXPECT_EQ(mExit, out.exitCode) << log;
    for (const std::string& m : out.messages) {
        EXPECT_NE(log.find(m), std::string::npos) << m << "\n" << log;
    }
    if (out.exitCode == 0) {
        EXPECT_EQ(log.find("WaitForRawFrame failed"), std::string::npos) << log;
    }
    // Merging is given back however the capture ended (unless the interface is gone).
    if (out.exitCode != cExitDeviceRemoved) {
        EXPECT_EQ(OffloadState(mBed, mBed.EndB()), "generic-receive-offload: on");
    }

    Account final;
    ASSERT_TRUE(LastAccount(log, final)) << log;
    const captest::PcapNgContent content = captest::ReadPcapNg(mDir.Path() + "/cap.pcapng");
    ASSERT_EQ(content.error, "");
    // Reported as written only what is in the file.
    EXPECT_EQ(final.written, content.packets.size()) << log;
    // Each loss under its own reason: too long frames are no sequence error.
    if (final.dropped != 0) {
        const long long missing = DetailCount(log, "Missing frames (sequence error):");
        EXPECT_EQ(DetailCount(log, "Too long for the frame buffer:"), (long long)out.tooLong) << log;
        EXPECT_EQ(missing + (long long)out.tooLong + DetailCount(log, "Frame pool exhausted:"),
                  (long long) final.dropped)
            << log;
        if (!out.gapExpected) {
            EXPECT_EQ(missing, 0) << log;
        }
    } else {
        EXPECT_EQ(out.tooLong, 0u);
    }
    for (const captest::Packet& p : content.packets) {
        // Frames as on the wire: nothing merged, nothing cut.
        EXPECT_LE(p.data.size(), c.mtu + 14u);
        EXPECT_EQ(p.originalLength, p.data.size());
    }
    if (!out.numbered) {
        return;
    }
    // Every frame that reached the interface is written or counted, and each loss sits on the
    // packet right after it.
    EXPECT_EQ(final.written + final.dropped, out.onTheWire) << log;
    uint32_t next = 0;
    uint64_t countedInFile = 0;
    uint64_t lostSoFar = 0;
    uint32_t gaps = 0;
    for (const captest::Packet& p : content.packets) {
        ASSERT_GE(p.data.size(), 18u);
        const uint32_t number = testbed::FrameNumber(p.data);
        ASSERT_GE(number, next);
        gaps += number != next ? 1 : 0;
        lostSoFar += number - next;
        countedInFile += p.dropCount.value_or(0);
        if (!out.gapExpected || gaps == 0) {
            // Each loss on the packet right after it: none reported early, none late.
            EXPECT_EQ(p.dropCount.value_or(0), number - next) << "packet of frame " << number;
        } else {
            // The kernel keeps one loss counter. Losses that all happen while the reader is
            // stopped are known to it only together (the ring may also lose a single frame
            // before it is full), and are reported on the packet right after the first of
            // them: never before a loss, never late, never lost.
            EXPECT_GE(countedInFile, lostSoFar) << "packet of frame " << number;
            if (p.dropCount.value_or(0) != 0) {
                std::printf("drop count %llu on frame %u (%u lost right before it)\n",
                            (unsigned long long)p.dropCount.value_or(0), number, number - next);
            }
        }
        next = number + 1;
    }
    const bool gap = gaps != 0;
    // Frames lost after the last packet have no packet to carry them; the final count has them.
    EXPECT_EQ(final.dropped, countedInFile + (out.onTheWire - next));
    if (out.gapExpected) {
        EXPECT_TRUE(gap) << "the ring did not overflow";
    }
}

TEST_F(RxFaultCases, EveryFrameIsInTheFileOrCountedAtItsPlace)
{
    const Case cases[] = {
        {"link down and up during a capture",
         1500,
         false,
         {},
         [](RxFaultCases& t, Outcome& out) {
             out.onTheWire = t.Send(0, 2000);
             ASSERT_TRUE(t.WaitAccount(out.onTheWire)) << t.Prog().Log();
             ASSERT_EQ(t.Exec("ip link set " + t.Bed().EndB() + " down"), 0);
             std::this_thread::sleep_for(1s);
             ASSERT_EQ(t.Exec("ip link set " + t.Bed().EndB() + " up"), 0);
             std::this_thread::sleep_for(300ms);
             ASSERT_TRUE(t.Prog().Running()) << t.Prog().Log();
             out.onTheWire += t.Send(2000, 2000);
             ASSERT_EQ(out.onTheWire, 4000u);
             EXPECT_TRUE(t.WaitAccount(out.onTheWire)) << t.Prog().Log();
             t.Stop();
         }},
        {"interface deleted during a capture",
         1500,
         false,
         {},
         [](RxFaultCases& t, Outcome& out) {
             out.onTheWire = t.Send(0, 1000);
             ASSERT_TRUE(t.WaitAccount(out.onTheWire)) << t.Prog().Log();
             ASSERT_EQ(t.Exec("ip link del " + t.Bed().EndB()), 0);
             t.WaitForExit();
             out.exitCode = cExitDeviceRemoved;
             out.messages = {"WaitForRawFrame failed, st=0xe0000071(QXSTATUS_DEVICE_REMOVED).",
                             "The device is gone (interface deleted), the capture ends."};
         }},
        {"kernel drops while the reader is stopped",
         1500,
         false,
         {"-fbs", "50000"},
         [](RxFaultCases& t, Outcome& out) {
             out.onTheWire = t.Send(0, 1000);
             ASSERT_TRUE(t.WaitAccount(out.onTheWire)) << t.Prog().Log();
             const pid_t pid = t.Pid();
             ASSERT_GT(pid, 0);
             ASSERT_EQ(kill(pid, SIGSTOP), 0);
             // More than the 64 MiB ring holds (about 41,000 frames of 1514 bytes).
             out.onTheWire += t.Send(1000, 60000, WireSize, 64, 100us);
             ASSERT_EQ(kill(pid, SIGCONT), 0);
             std::this_thread::sleep_for(500ms);
             out.onTheWire += t.Send(61000, 1000);
             EXPECT_TRUE(t.WaitAccount(out.onTheWire)) << t.Prog().Log();
             t.Stop();
             out.gapExpected = true;
         }},
        {"wall clock ahead of the kernel's time stamps",
         1500,
         true,
         {},
         [](RxFaultCases& t, Outcome& out) {
             out.onTheWire = t.Send(0, 20);
             EXPECT_TRUE(t.WaitAccount(out.onTheWire)) << t.Prog().Log();
             t.Stop();
         }},
        {"jumbo frames into 1522-byte frame buffers",
         9000,
         false,
         {},
         [](RxFaultCases& t, Outcome& out) {
             const auto size = [](uint32_t n) -> size_t { return n % 5 == 1 || n % 5 == 3 ? 9014 : 1514; };
             out.onTheWire = t.Send(0, 1000, size);
             ASSERT_EQ(out.onTheWire, 1000u);
             out.tooLong = 400;
             EXPECT_TRUE(t.WaitAccount(out.onTheWire)) << t.Prog().Log();
             t.Stop();
             out.messages = {"Errors occurred!", "  Too long for the frame buffer:   400",
                             "  Missing frames (sequence error): 0"};
         }},
        {"TCP stream with receive offload on",
         1500,
         false,
         {},
         [](RxFaultCases& t, Outcome& out) {
             out.numbered = false;
             // The sender puts frames of wire size on the link; end B would merge them.
             ASSERT_EQ(t.Exec("ethtool -K " + t.Bed().EndA() + " tso off gso off"), 0);
             // The sending end in a namespace of its own, so that the stream crosses the pair.
             const std::string peer = "mvrx-tcp-" + std::to_string(getpid());
             // Deleting that namespace would delete the pair; the end goes home first.
             struct PeerNamespace {
                 std::string name, end, home;
                 ~PeerNamespace()
                 {
                     testsupport::RunShell("ip -n " + name + " link set " + end + " netns " + home + " 2>/dev/null");
                     testsupport::RunShell("ip netns del " + name + " 2>/dev/null");
                 }
             } peerGuard{peer, t.Bed().EndA(), t.Bed().Name()};
             ASSERT_EQ(testsupport::RunShell("ip netns add " + peer), 0);
             ASSERT_EQ(t.Exec("ip link set " + t.Bed().EndA() + " netns " + peer), 0);
             ASSERT_EQ(testsupport::RunShell("ip -n " + peer + " addr add 10.77.0.1/24 dev " + t.Bed().EndA() +
                                             " && ip -n " + peer + " link set " + t.Bed().EndA() + " up"),
                       0);
             ASSERT_EQ(t.Exec("ip addr add 10.77.0.2/24 dev " + t.Bed().EndB()), 0);
             int server = -1, client = -1, accepted = -1;
             ASSERT_TRUE(t.Bed().Run([&] {
                 server = socket(AF_INET, SOCK_STREAM, 0);
                 const int one = 1;
                 setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
                 sockaddr_in addr{};
                 addr.sin_family = AF_INET;
                 addr.sin_port = htons(5077);
                 inet_pton(AF_INET, "10.77.0.2", &addr.sin_addr);
                 if (bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(server, 1) != 0) {
                     close(server);
                     server = -1;
                 }
             }));
             ASSERT_GE(server, 0);
             std::thread([&] {
                 // A thread of its own enters the peer namespace; its socket stays there.
                 const int ns = open(("/var/run/netns/" + peer).c_str(), O_RDONLY | O_CLOEXEC);
                 if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
                     return;
                 }
                 close(ns);
                 client = socket(AF_INET, SOCK_STREAM, 0);
                 sockaddr_in addr{};
                 addr.sin_family = AF_INET;
                 addr.sin_port = htons(5077);
                 inet_pton(AF_INET, "10.77.0.2", &addr.sin_addr);
                 if (connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
                     close(client);
                     client = -1;
                 }
             }).join();
             ASSERT_GE(client, 0);
             accepted = accept(server, nullptr, nullptr);
             ASSERT_GE(accepted, 0);
             std::thread reader([&] {
                 std::vector<char> buffer(65536);
                 while (read(accepted, buffer.data(), buffer.size()) > 0) { }
             });
             const std::vector<char> chunk(65536, 'x');
             for (int i = 0; i < 64; ++i) { // 4 MiB
                 ASSERT_EQ(write(client, chunk.data(), chunk.size()), ssize_t(chunk.size()));
             }
             shutdown(client, SHUT_WR);
             reader.join();
             close(client);
             close(accepted);
             close(server);
             std::this_thread::sleep_for(300ms);
             t.Stop();
             Account final;
             ASSERT_TRUE(LastAccount(t.Prog().Log(), final));
             EXPECT_GT(final.written, 2000u); // 4 MiB in frames of at most 1514 bytes
             EXPECT_EQ(final.dropped, 0u) << t.Prog().Log();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto began = std::chrono::steady_clock::now();
        Run(c);
        std::printf(
            "case '%s': %lld ms\n", c.name,
            (long long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began)
                .count());
        // Each case on a fresh namespace and log.
        mProgram.Stop(SIGKILL, 5s);
        mBed.Destroy();
    }
}

} // namespace
