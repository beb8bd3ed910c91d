// Everything here stays on loopback (127.0.0.1 / ::1), with bounded counts and waits.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libqxos/Socket/QXOsSocket.h"
#include "libqxos/Socket/QXOsSocketAddressInfo.h"
#include "support/LogCapture.h"

namespace {

using testsupport::LogCapture;

using namespace quarnix;

// Exercises the socket class and the address helpers against the real kernel. Most socket tests
// bind to port 0, so that the kernel picks a free port, and read it back with LocalPort instead of
// relying on a fixed one. Fd and UdpReceiver own plain descriptors for the opposite end, and
// FullSendBuffer sets up a TCP pair whose sender can be blocked. Results are compared with the
// status of the expected errno and, where possible, with what the kernel itself says about the
// descriptor. The last tests cover address lookup and its reverse, using numeric hosts or names
// that fail locally.
sockaddr_in Loopback4(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Gives the port in host byte order, ready to be passed back to Loopback4, which converts it
// again. A result of 0 means failure or an unbound socket.
uint16_t LocalPort(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        return 0;
    }
    return ntohs(a.sin_port);
}

// A plain descriptor for the other end of a test, closed at the end of the scope.
struct Fd {
    // A negative value means that nothing is owned, and the destructor then closes nothing. The
    // fixture below starts its receiver this way and fills it in after accept.
    int fd = -1;
    explicit Fd(int f)
        : fd(f)
    { }
    ~Fd()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    // A copy would close the same number twice, and the second close could hit an unrelated
    // descriptor that had reused it.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// A UDP receiver bound to an ephemeral loopback port.
struct UdpReceiver {
    Fd sock{::socket(AF_INET, SOCK_DGRAM, 0)};
    uint16_t port = 0;
    // A constructor cannot use the ASSERT macros, so a failed socket or bind just leaves the port
    // at 0. Tests have to check for that before using the receiver.
    UdpReceiver()
    {
        sockaddr_in a = Loopback4(0);
        if (sock.fd >= 0 && ::bind(sock.fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
            port = LocalPort(sock.fd);
        }
    }
};

TEST(QXOsSocket, StartsEmptyAndClosesIdempotently)
{
    QXOsSocket s;
    EXPECT_FALSE(s.IsValid());
    EXPECT_TRUE(s.IsBlocking());
    EXPECT_FALSE(s.IsNonBlocking());
    // Closing before any socket exists must be harmless, just like the second close further down.
    s.CloseSocket();
    EXPECT_FALSE(s.IsValid());

    ASSERT_EQ(s.CreateSocket(AF_INET, SOCK_DGRAM, 0), QXSTATUS_SUCCESS);
    int fd = s.SocketHandle();
    EXPECT_TRUE(s.IsValid());
    // F_GETFD succeeds only for an open descriptor, so this shows that the handle is a real one.
    EXPECT_GE(fcntl(fd, F_GETFD), 0);
    s.CloseSocket();
    EXPECT_FALSE(s.IsValid());
    EXPECT_EQ(s.SocketHandle(), -1);
    s.CloseSocket();
    EXPECT_FALSE(s.IsValid());
}

TEST(QXOsSocket, CreateFailureGivesTheErrnoStatus)
{
    QXOsSocket s;
    // No address family has the number -1, so the kernel refuses the call.
    EXPECT_EQ(s.CreateSocket(-1, SOCK_DGRAM, 0), QXStatusFromErrno(EAFNOSUPPORT));
    EXPECT_FALSE(s.IsValid());
}

TEST(QXOsSocket, CreateClosesTheSocketHeldBefore)
{
    QXOsSocket s;
    ASSERT_EQ(s.CreateSocket(AF_INET, SOCK_DGRAM, 0), QXSTATUS_SUCCESS);
    sockaddr_in any = Loopback4(0);
    // The bound port acts as a witness: while this socket stays open, a plain bind to the same
    // address fails.
    ASSERT_EQ(::bind(s.SocketHandle(), reinterpret_cast<sockaddr*>(&any), sizeof(any)), 0);
    uint16_t port = LocalPort(s.SocketHandle());
    ASSERT_NE(port, 0);
    // Switched on so that the checks below can tell whether the mode leaks from the old socket
    // into the new one.
    ASSERT_EQ(s.EnableNonBlockingMode(true), QXSTATUS_SUCCESS);

    ASSERT_EQ(s.CreateSocket(AF_INET, SOCK_DGRAM, 0), QXSTATUS_SUCCESS);
    EXPECT_TRUE(s.IsBlocking());
    // Asks the kernel as well as the object, since the two could disagree.
    EXPECT_EQ(fcntl(s.SocketHandle(), F_GETFL) & O_NONBLOCK, 0);

    // The port is free again only if the first socket was closed.
    Fd probe(::socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in same = Loopback4(port);
    EXPECT_EQ(::bind(probe.fd, reinterpret_cast<sockaddr*>(&same), sizeof(same)), 0) << strerror(errno);
}

TEST(QXOsSocket, DestructionClosesTheDescriptor)
{
    // Declared outside the inner scope because it is needed after the socket has been destroyed.
    // The bind below succeeds only if the destructor released the port.
    uint16_t port;
    {
        QXOsSocket s;
        ASSERT_EQ(s.CreateSocket(AF_INET, SOCK_DGRAM, 0), QXSTATUS_SUCCESS);
        sockaddr_in any = Loopback4(0);
        ASSERT_EQ(::bind(s.SocketHandle(), reinterpret_cast<sockaddr*>(&any), sizeof(any)), 0);
        port = LocalPort(s.SocketHandle());
    }
    Fd probe(::socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in same = Loopback4(port);
    EXPECT_EQ(::bind(probe.fd, reinterpret_cast<sockaddr*>(&same), sizeof(same)), 0) << strerror(errno);
}

TEST(QXOsSocket, NonBlockingModeFollowsTheDescriptorFlag)
{
    QXOsSocket s;
    ASSERT_EQ(s.CreateSocket(AF_INET, SOCK_DGRAM, 0), QXSTATUS_SUCCESS);
    ASSERT_EQ(s.EnableNonBlockingMode(true), QXSTATUS_SUCCESS);
    EXPECT_TRUE(s.IsNonBlocking());
    // The object's answer alone would not show that the flag reached the descriptor, so both are
    // checked after each switch.
    EXPECT_NE(fcntl(s.SocketHandle(), F_GETFL) & O_NONBLOCK, 0);
    ASSERT_EQ(s.EnableNonBlockingMode(false), QXSTATUS_SUCCESS);
    EXPECT_TRUE(s.IsBlocking());
    EXPECT_EQ(fcntl(s.SocketHandle(), F_GETFL) & O_NONBLOCK, 0);
}

// Operations on an object without a socket reach the system with -1 and report EBADF.
TEST(QXOsSocket, OperationsWithoutASocketReportBadDescriptor)
{
    QXOsSocket s;
    const QXSTATUS bad = QXStatusFromErrno(EBADF);
    EXPECT_EQ(s.EnableNonBlockingMode(true), bad);
    // A failed switch must not change the mode that the object reports.
    EXPECT_FALSE(s.IsNonBlocking());
    EXPECT_EQ(s.SetSendBufferSize(4096), bad);
    sockaddr_in a = Loopback4(9);
    EXPECT_EQ(s.Connect(reinterpret_cast<sockaddr*>(&a), sizeof(a)), bad);
    EXPECT_EQ(s.WaitUntilIoPossible(QXOS_SOCKET_WAIT_WRITE, 0), bad);
    // Starts at a value that no result could give, to show that SendData resets the count to 0
    // when it fails.
    size_t sent = 99;
    EXPECT_EQ(s.SendData("x", 1, sent, 0), bad);
    EXPECT_EQ(sent, 0u);
}

TEST(QXOsSocket, SocketOptions)
{
    QXOsSocket s;
    ASSERT_EQ(s.CreateSocket(AF_INET, SOCK_DGRAM, 0), QXSTATUS_SUCCESS);
    ASSERT_EQ(s.SetSendBufferSize(65536), QXSTATUS_SUCCESS);
    int value = 0;
    socklen_t len = sizeof(value);
    ASSERT_EQ(getsockopt(s.SocketHandle(), SOL_SOCKET, SO_SNDBUF, &value, &len), 0);
    // Linux doubles the requested size for its own bookkeeping, so 65536 can read back as 131072.
    // Hence the lower bound instead of an exact match.
    EXPECT_GE(value, 65536);

    int one = 1;
    EXPECT_EQ(s.SetSocketOption(SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)), QXSTATUS_SUCCESS);
    // An option value that is too short is refused by the kernel.
    EXPECT_EQ(s.SetSocketOption(SOL_SOCKET, SO_SNDBUF, &one, 1), QXStatusFromErrno(EINVAL));
}

TEST(QXOsSocket, ConnectFailureGivesTheErrnoStatus)
{
    QXOsSocket s;
    ASSERT_EQ(s.CreateSocket(AF_INET, SOCK_DGRAM, 0), QXSTATUS_SUCCESS);
    sockaddr_in a = Loopback4(9);
    // Three bytes cannot hold an IPv4 socket address, so the kernel rejects the length with
    // EINVAL.
    EXPECT_EQ(s.Connect(reinterpret_cast<sockaddr*>(&a), 3), QXStatusFromErrno(EINVAL));
}

TEST(QXOsSocket, WaitLimitSplitsMilliseconds)
{
    struct Case {
        const char* name;
        QXTimeoutInterval timeout;
        bool limited;
        time_t sec;
        suseconds_t usec;
    };
    // Whole seconds go into one field and the rest, in microseconds, into the other: 1500 ms gives
    // 1 and 500000. The largest value, 2147483647 ms, gives 2147483 and 647000, which shows that
    // the conversion does not overflow. A negative timeout means no limit, and the function then
    // returns false.
    const Case cases[] = {
        {"zero", 0, true, 0, 0},
        {"one_ms", 1, true, 0, 1000},
        {"one_and_a_half_seconds", 1500, true, 1, 500000},
        {"largest", INT32_MAX, true, 2147483, 647000},
        {"no_limit", -1, false, 0, 0},
        {"most_negative", INT32_MIN, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Zeroed first, so that the cases without a limit can expect zeros in both fields.
        timeval limit{};
        EXPECT_EQ(QXOsSocketWaitLimit(c.timeout, limit), c.limited);
        EXPECT_EQ(limit.tv_sec, c.sec);
        EXPECT_EQ(limit.tv_usec, c.usec);
    }
}

TEST(QXOsSocket, WaitUntilIoPossible)
{
    UdpReceiver peer;
    ASSERT_NE(peer.port, 0);
    QXOsSocket s;
    ASSERT_EQ(s.CreateSocket(AF_INET, SOCK_DGRAM, 0), QXSTATUS_SUCCESS);
    sockaddr_in a = Loopback4(peer.port);
    // Connecting also makes the kernel choose a local port for the socket, which the peer needs
    // further down to send its datagram back.
    ASSERT_EQ(s.Connect(reinterpret_cast<sockaddr*>(&a), sizeof(a)), QXSTATUS_SUCCESS);

    LogCapture log;
    // A fresh UDP socket has room to send and nothing to read.
    EXPECT_EQ(s.WaitUntilIoPossible(QXOS_SOCKET_WAIT_WRITE, 0), QXSTATUS_SUCCESS);
    // A timeout of -1 waits without limit. It is usable here only because the socket is writable
    // already; waiting to read would hang the test.
    EXPECT_EQ(s.WaitUntilIoPossible(QXOS_SOCKET_WAIT_WRITE, -1), QXSTATUS_SUCCESS);
    EXPECT_EQ(s.WaitUntilIoPossible(QXOS_SOCKET_WAIT_READ, 0), QXSTATUS_TIMEOUT);
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(s.WaitUntilIoPossible(QXOS_SOCKET_WAIT_READ, 50), QXSTATUS_TIMEOUT);
    // Allows 5 ms less than the requested 50, so that coarse timers do not make the test fail.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(45));
    // A time-out is an answer, not a failure.
    EXPECT_TRUE(log.Entries().empty());

    // A datagram from the peer makes it readable.
    sockaddr_in mine = Loopback4(LocalPort(s.SocketHandle()));
    // Has to come from the peer's own socket, because a connected UDP socket accepts datagrams
    // only from the address it is connected to.
    ASSERT_EQ(::sendto(peer.sock.fd, "r", 1, 0, reinterpret_cast<sockaddr*>(&mine), sizeof(mine)), 1);
    EXPECT_EQ(s.WaitUntilIoPossible(QXOS_SOCKET_WAIT_READ, 2000), QXSTATUS_SUCCESS);
    // The datagram has not been read, so the socket is ready in both directions and the unlimited
    // wait returns at once.
    EXPECT_EQ(s.WaitUntilIoPossible(QXOS_SOCKET_WAIT_READ | QXOS_SOCKET_WAIT_WRITE, -1), QXSTATUS_SUCCESS);
}

TEST(QXOsSocket, SendDataOverConnectedUdp)
{
    UdpReceiver peer;
    ASSERT_NE(peer.port, 0);
    QXOsSocket s;
    ASSERT_EQ(s.CreateSocket(AF_INET, SOCK_DGRAM, 0), QXSTATUS_SUCCESS);
    ASSERT_EQ(s.EnableNonBlockingMode(true), QXSTATUS_SUCCESS);
    sockaddr_in a = Loopback4(peer.port);
    ASSERT_EQ(s.Connect(reinterpret_cast<sockaddr*>(&a), sizeof(a)), QXSTATUS_SUCCESS);

    const char payload[] = "datagram-1";
    size_t sent = 0;
    // The size includes the terminating zero, 11 bytes in all, which is why the received buffer
    // can be compared as a string.
    ASSERT_EQ(s.SendData(payload, sizeof(payload), sent, 0), QXSTATUS_SUCCESS);
    EXPECT_EQ(sent, sizeof(payload));

    char buf[64] = {};
    ssize_t got = ::recv(peer.sock.fd, buf, sizeof(buf), 0);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof(payload)));
    EXPECT_STREQ(buf, payload);
}

TEST(QXOsSocket, SendWithoutDestinationGivesTheErrnoStatus)
{
    QXOsSocket s;
    ASSERT_EQ(s.CreateSocket(AF_INET, SOCK_DGRAM, 0), QXSTATUS_SUCCESS);
    size_t sent = 5;
    // A UDP socket that was never connected has no destination, and send reports that as
    // EDESTADDRREQ.
    EXPECT_EQ(s.SendData("x", 1, sent, 0), QXStatusFromErrno(EDESTADDRREQ));
    EXPECT_EQ(sent, 0u);
}

// A loopback TCP connection whose receiver does not read, so the sender's buffer fills up.
// (A UDP socket cannot fill up on loopback: the kernel hands each datagram on at once.)
class FullSendBuffer : public ::testing::Test {
protected:
    void SetUp() override
    {
        sockaddr_in a = Loopback4(0);
        ASSERT_GE(mListener.fd, 0);
        int small = 4096;
        // Set before listen because an accepted socket inherits the listener's buffer size. A
        // small buffer on each side lets the connection fill up after little data.
        ASSERT_EQ(::setsockopt(mListener.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small)), 0);
        ASSERT_EQ(::bind(mListener.fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
        ASSERT_EQ(::listen(mListener.fd, 1), 0);

        ASSERT_EQ(mSender.CreateSocket(AF_INET, SOCK_STREAM, 0), QXSTATUS_SUCCESS);
        ASSERT_EQ(mSender.SetSendBufferSize(4096), QXSTATUS_SUCCESS);
        sockaddr_in to = Loopback4(LocalPort(mListener.fd));
        // This succeeds before accept is called, since the kernel completes the connection in the
        // listener's backlog. One thread can therefore play both sides.
        ASSERT_EQ(mSender.Connect(reinterpret_cast<sockaddr*>(&to), sizeof(to)), QXSTATUS_SUCCESS);
        mReceiver.fd = ::accept(mListener.fd, nullptr, nullptr);
        ASSERT_GE(mReceiver.fd, 0);
    }

    // Sends without waiting until the buffer refuses; false if it never did.
    bool Fill(QXSTATUS expectedWhenFull, int flags)
    {
        // The loop offers at most 10000 chunks of 16384 bytes, about 164 MB, so it ends even if
        // the buffer never refuses.
        std::vector<char> chunk(16384, 'f');
        for (int i = 0; i < 10000; ++i) {
            size_t sent = 77;
            QXSTATUS st = mSender.SendData(chunk.data(), chunk.size(), sent, 0, flags);
            if (st != QXSTATUS_SUCCESS) {
                EXPECT_EQ(st, expectedWhenFull);
                // The count starts at 77, so 0 here shows that the refused call reset it.
                EXPECT_EQ(sent, 0u);
                return true;
            }
            // A stream socket may take only part of a chunk, so any count from 1 to 16384 is a
            // valid success.
            EXPECT_GT(sent, 0u);
            EXPECT_LE(sent, chunk.size());
        }
        return false;
    }

    // Members of the fixture, so all three sockets stay open through the test body and are closed
    // when the fixture is destroyed.
    Fd mListener{::socket(AF_INET, SOCK_STREAM, 0)};
    Fd mReceiver{-1};
    QXOsSocket mSender;
};

TEST_F(FullSendBuffer, NonBlockingWithZeroTimeoutReturnsTimeoutAtOnce)
{
    ASSERT_EQ(mSender.EnableNonBlockingMode(true), QXSTATUS_SUCCESS);
    LogCapture log;
    ASSERT_TRUE(Fill(QXSTATUS_TIMEOUT, 0));
    size_t sent = 5;
    // Nobody reads at the other end, so waiting 20 ms makes no room and the result is again a
    // timeout.
    EXPECT_EQ(mSender.SendData("x", 1, sent, 20), QXSTATUS_TIMEOUT);
    EXPECT_EQ(sent, 0u);
    // A full buffer is an expected condition for the caller to count, not a failure to log.
    EXPECT_TRUE(log.Entries().empty());
}

TEST_F(FullSendBuffer, BlockingModeWithDontWaitReturnsWouldBlock)
{
    // The socket itself stays in blocking mode and only the flag forbids waiting, so the status is
    // would-block, not the timeout seen in non-blocking mode.
    ASSERT_TRUE(Fill(QXSTATUS_WOULD_BLOCK, MSG_DONTWAIT));
}

TEST_F(FullSendBuffer, NonBlockingSendsAgainOnceRoomAppears)
{
    ASSERT_EQ(mSender.EnableNonBlockingMode(true), QXSTATUS_SUCCESS);
    ASSERT_TRUE(Fill(QXSTATUS_TIMEOUT, 0));

    // Drain the receiver a little later, while the sender waits for room.
    std::atomic<bool> senderDone{false};
    // The descriptor number is copied, but the flag is held by reference, so the thread has to be
    // joined before the flag goes out of scope.
    std::thread drain([fd = mReceiver.fd, &senderDone] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        char buf[65536];
        // Limited to 2000 rounds of at most one 5 ms pause each, so the thread ends after about 10
        // seconds even if the flag is never set.
        for (int i = 0; i < 2000 && !senderDone.load(); ++i) {
            // Reading without waiting keeps the thread from blocking forever once the data has run
            // out.
            if (::recv(fd, buf, sizeof(buf), MSG_DONTWAIT) <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    });
    size_t sent = 0;
    QXSTATUS st = mSender.SendData("after", 5, sent, 10000);
    // Set before the join, so that the reader stops early instead of using up its rounds.
    senderDone.store(true);
    // Joined before the results are checked: leaving the test with a thread still joinable would
    // terminate the whole program.
    drain.join();
    EXPECT_EQ(st, QXSTATUS_SUCCESS);
    EXPECT_EQ(sent, 5u);
}

TEST(QXOsSocketAddressInfo, ResolvesNumericLoopbackWithPortNumber)
{
    struct Case {
        const char* name;
        const char* host;
        int family;
    };
    const Case cases[] = {{"ipv4", "127.0.0.1", AF_INET}, {"ipv6", "::1", AF_INET6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        addrinfo hints{};
        // The numeric flags keep the lookup free of DNS and service tables, so the result does not
        // depend on the machine's setup.
        hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_DGRAM;
        QXOsSocketAddressInfo info;
        EXPECT_FALSE(info.IsValid());
        ASSERT_EQ(info.GetAddressInfo(c.host, static_cast<uint16_t>(5004), &hints), QXSTATUS_SUCCESS);
        ASSERT_TRUE(info.IsValid());
        const addrinfo* ai = info.AddressInfo();
        EXPECT_EQ(ai->ai_family, c.family);
        EXPECT_EQ(ai->ai_socktype, SOCK_DGRAM);
        // The port sits in a family-specific structure and in network byte order, so it has to be
        // read through the matching type and converted.
        uint16_t port = (c.family == AF_INET) ? ntohs(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_port)
                                              : ntohs(reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_port);
        EXPECT_EQ(port, 5004);

        // Given a value first, to show that success replaces the old content rather than adding to
        // it.
        std::string host = "unchanged";
        ASSERT_EQ(QXOsGetSocketHostName(ai->ai_addr, ai->ai_addrlen, host, NI_NUMERICHOST), QXSTATUS_SUCCESS);
        EXPECT_EQ(host, c.host);

        // Frees the list that ai points into, so ai must not be used after this line.
        info.FreeAddressInfo();
        EXPECT_FALSE(info.IsValid());
        EXPECT_EQ(info.AddressInfo(), nullptr);
    }
}

// Every entry is for a datagram socket (without that hint each address would come three times,
// for stream, datagram and raw sockets), of the address's own family, with the port number.
TEST(QXOsSocketAddressInfo, DatagramLookupGivesDatagramEntriesOfAnyFamily)
{
    struct Case {
        const char* host;
        int family;
        uint16_t port;
    };
    // The ports include both ends of the range, 0 and 65535. The address outside loopback is only
    // parsed and formatted, never contacted.
    const Case cases[] = {{"127.0.0.1", AF_INET, 5004}, {"::1", AF_INET6, 65535}, {"10.1.2.3", AF_INET, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        QXOsSocketAddressInfo info;
        ASSERT_EQ(info.GetDatagramAddressInfo(c.host, c.port), QXSTATUS_SUCCESS);
        int entries = 0;
        for (const addrinfo* ai = info.AddressInfo(); ai != nullptr; ai = ai->ai_next) {
            ++entries;
            EXPECT_EQ(ai->ai_family, c.family);
            EXPECT_EQ(ai->ai_socktype, SOCK_DGRAM);
            const uint16_t port = (c.family == AF_INET)
                                      ? ntohs(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_port)
                                      : ntohs(reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_port);
            EXPECT_EQ(port, c.port);
        }
        // A numeric address stands for exactly one address, so a second entry would mean that the
        // socket type was not restricted.
        EXPECT_EQ(entries, 1);
        const addrinfo* first = info.AddressInfo();
        std::string host;
        ASSERT_EQ(QXOsGetSocketHostName(first->ai_addr, first->ai_addrlen, host, QXOsNumericDatagramHostName),
                  QXSTATUS_SUCCESS);
        EXPECT_EQ(host, c.host);
    }
}

TEST(QXOsSocketAddressInfo, PortNumberIsFormattedUnsigned)
{
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    QXOsSocketAddressInfo info;
    // The largest port would come out as -1 if it were formatted as a signed 16-bit number.
    ASSERT_EQ(info.GetAddressInfo("127.0.0.1", static_cast<uint16_t>(65535), &hints), QXSTATUS_SUCCESS);
    EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(info.AddressInfo()->ai_addr)->sin_port), 65535);
    // Uses the overload that takes the service as text, on an object that still holds the result
    // of the previous lookup.
    ASSERT_EQ(info.GetAddressInfo("127.0.0.1", "0", &hints), QXSTATUS_SUCCESS);
    EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(info.AddressInfo()->ai_addr)->sin_port), 0);
}

// Name lookups never leave the machine here: a numeric-only request for a name fails locally.
TEST(QXOsSocketAddressInfo, UnresolvableHostGivesNoAddressAndDropsTheOldList)
{
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_DGRAM;
    QXOsSocketAddressInfo info;
    // Fills the object first, so that the next check shows the failed lookup discarding this list
    // and not leaving a stale address behind.
    ASSERT_EQ(info.GetAddressInfo("127.0.0.1", static_cast<uint16_t>(1), &hints), QXSTATUS_SUCCESS);
    ASSERT_TRUE(info.IsValid());
    EXPECT_EQ(info.GetAddressInfo("no-such-host.invalid", static_cast<uint16_t>(5004), &hints), QXSTATUS_NO_ADDRESS);
    EXPECT_FALSE(info.IsValid());
    // Here the host is valid and the service is not: AI_NUMERICSERV refuses text that is not a
    // number, and the status is the same as for a bad host.
    EXPECT_EQ(info.GetAddressInfo("127.0.0.1", "not-a-port", &hints), QXSTATUS_NO_ADDRESS);
    EXPECT_FALSE(info.IsValid());
}

TEST(QXOsGetSocketHostName, FailureLeavesTheNameUnchanged)
{
    sockaddr_in a = Loopback4(5004);
    // A marker value that both failing calls below must leave alone.
    std::string host = "unchanged";
    // An address length shorter than the family's address is refused.
    EXPECT_EQ(QXOsGetSocketHostName(reinterpret_cast<sockaddr*>(&a), 4, host, NI_NUMERICHOST),
              QXSTATUS_INVALID_ADDRESS);
    EXPECT_EQ(host, "unchanged");
    sockaddr bogus{};
    bogus.sa_family = 0xFFF;
    EXPECT_EQ(QXOsGetSocketHostName(&bogus, sizeof(bogus), host, NI_NUMERICHOST), QXSTATUS_INVALID_ADDRESS);
    EXPECT_EQ(host, "unchanged");
}

TEST(QXOsGetSocketHostName, NumericIpv4IsDottedDecimal)
{
    sockaddr_in a = Loopback4(80);
    // The four bytes 7F, 0A, 0B and 0C are 127, 10, 11 and 12. As they all differ, a mistake in
    // the byte order would show in the text.
    a.sin_addr.s_addr = htonl(0x7F0A0B0C);
    std::string host;
    ASSERT_EQ(QXOsGetSocketHostName(reinterpret_cast<sockaddr*>(&a), sizeof(a), host, NI_NUMERICHOST),
              QXSTATUS_SUCCESS);
    EXPECT_EQ(host, "127.10.11.12");
}

} // namespace
