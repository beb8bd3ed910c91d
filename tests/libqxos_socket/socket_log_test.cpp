// Every failed system call leaves exactly one line on the library logger, headed by the
// detecting function's signature.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <iterator>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "libqxos/Socket/QXOsSocket.h"
#include "libqxos/Socket/QXOsSocketAddressInfo.h"
#include "support/LogCapture.h"

namespace {

using testsupport::LogCapture;

using namespace quarnix;

// Checks what the socket class and the resolver functions log when a system call fails. Each test
// attaches a LogCapture, provokes failures that need no network, compares the number of entries,
// and then finds each entry by the end of its text to check its level and the function named in
// it. Socket failures end in an errno value, which Err formats, while resolver failures end in the
// resolver's own return code.
std::string Err(int e)
{
    return "err=" + std::to_string(e);
}

TEST(QXOsSocketLog, FailedCallsAreLoggedOnceWithTheirErrorNumber)
{
    LogCapture log;
    QXOsSocket s;
    // Creation fails, so the object holds no descriptor and the calls below fail with EBADF. The
    // order matters: a successful creation would change all the later results.
    EXPECT_NE(QXSTATUS_SUCCESS, s.CreateSocket(-1, SOCK_DGRAM, 0));
    EXPECT_NE(QXSTATUS_SUCCESS, s.EnableNonBlockingMode(true));
    int one = 1;
    EXPECT_NE(QXSTATUS_SUCCESS, s.SetSocketOption(SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    EXPECT_NE(QXSTATUS_SUCCESS, s.Connect(reinterpret_cast<sockaddr*>(&a), sizeof(a)));
    EXPECT_NE(QXSTATUS_SUCCESS, s.WaitUntilIoPossible(QXOS_SOCKET_WAIT_WRITE, 0));
    size_t sent = 0;
    EXPECT_NE(QXSTATUS_SUCCESS, s.SendData("x", 1, sent, 0));

    struct Expected {
        std::string ending;
        QXLogLevel level;
        const char* function;
    };
    // SendData is the exception in level, QXINFO instead of QXERROR. The 1 in its text matches the
    // one byte passed to it.
    const Expected expected[] = {
        {"socket failed, " + Err(EAFNOSUPPORT), QXERROR, "CreateSocket"},
        {"fcntl(get) failed, " + Err(EBADF), QXERROR, "EnableNonBlockingMode"},
        {"setsockopt failed, " + Err(EBADF), QXERROR, "SetSocketOption"},
        {"connect failed, " + Err(EBADF), QXERROR, "Connect"},
        {"select failed, " + Err(EBADF), QXERROR, "WaitUntilIoPossible"},
        {"send(1) failed, " + Err(EBADF), QXINFO, "SendData"},
    };
    ASSERT_EQ(log.Entries().size(), std::size(expected));
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.ending);
        std::optional<testsupport::LogLine> m = log.FindEnding(e.ending);
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->level, e.level);
        // The opening parenthesis makes the whole function name match, not just the start of a
        // longer one.
        EXPECT_NE(m->text.find(std::string("quarnix::QXOsSocket::") + e.function + "("), std::string::npos) << m->text;
    }
}

TEST(QXOsSocketLog, ResolverFailuresLogTheirReturnCode)
{
    LogCapture log;
    addrinfo hints{};
    // With the numeric flags a host name is refused locally as EAI_NONAME, without a DNS query.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_DGRAM;
    QXOsSocketAddressInfo info;
    EXPECT_EQ(info.GetAddressInfo("no-such-host.invalid", static_cast<uint16_t>(5004), &hints), QXSTATUS_NO_ADDRESS);

    sockaddr bogus{};
    // No address family has this number, so getnameinfo answers EAI_FAMILY.
    bogus.sa_family = 0xFFF;
    std::string host;
    EXPECT_EQ(QXOsGetSocketHostName(&bogus, sizeof(bogus), host, NI_NUMERICHOST), QXSTATUS_INVALID_ADDRESS);

    ASSERT_EQ(log.Entries().size(), 2u);
    std::optional<testsupport::LogLine> m = log.FindEnding("getaddrinfo failed, ret=" + std::to_string(EAI_NONAME));
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->level, QXERROR);
    EXPECT_NE(m->text.find("QXOsSocketAddressInfo::GetAddressInfo("), std::string::npos) << m->text;
    m = log.FindEnding("getnameinfo failed, ret=" + std::to_string(EAI_FAMILY));
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->level, QXERROR);
    EXPECT_NE(m->text.find("QXOsGetSocketHostName("), std::string::npos) << m->text;
}

} // namespace
