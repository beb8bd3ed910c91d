// Key check and character read against the kinds of standard input a command meets:
// a terminal is not available in CI, so pipes, sockets, files, /dev/null and a closed
// descriptor stand in for it.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "libqxos/QXOsUtilities.h"
#include "libqxposix/QXPosixUtils.h"

namespace {

using quarnix::QXOsGetCh;
using quarnix::QXOsKbHit;

// Puts a descriptor (or nothing, for -1) in place of standard input for one scope and
// restores the original afterwards.
class StdinReplacement {
public:
    explicit StdinReplacement(int fd)
        : mSaved(::dup(STDIN_FILENO))
    {
        if (fd >= 0) {
            ::dup2(fd, STDIN_FILENO);
        } else {
            ::close(STDIN_FILENO);
        }
        std::clearerr(stdin);
    }
    ~StdinReplacement()
    {
        if (mSaved >= 0) {
            ::dup2(mSaved, STDIN_FILENO);
            ::close(mSaved);
        } else {
            ::close(STDIN_FILENO);
        }
        std::clearerr(stdin);
    }
    StdinReplacement(const StdinReplacement&) = delete;
    StdinReplacement& operator=(const StdinReplacement&) = delete;

private:
    int mSaved;
};

// Descriptors a case has opened; closed at the end of the case.
struct OpenFds {
    int fds[2] = {-1, -1};
    ~OpenFds()
    {
        for (int fd : fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    void Close(int i)
    {
        ::close(fds[i]);
        fds[i] = -1;
    }
};

int MakePipe(OpenFds& f, const char* content, bool closeWriter)
{
    if (::pipe(f.fds) != 0) {
        return -2;
    }
    if (content != nullptr && ::write(f.fds[1], content, 1) != 1) {
        return -2;
    }
    if (closeWriter) {
        f.Close(1);
    }
    return f.fds[0];
}

int MakeSocketPair(OpenFds& f, const char* content, bool closePeer)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, f.fds) != 0) {
        return -2;
    }
    if (content != nullptr && ::write(f.fds[1], content, 1) != 1) {
        return -2;
    }
    if (closePeer) {
        f.Close(1);
    }
    return f.fds[0];
}

int MakeFile(OpenFds& f, const char* content)
{
    char name[] = "/tmp/qxos_kbhit_XXXXXX";
    int fd = ::mkstemp(name);
    if (fd < 0) {
        return -2;
    }
    ::unlink(name);
    f.fds[0] = fd;
    if (content != nullptr && ::write(fd, content, 1) != 1) {
        return -2;
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

struct KbHitCase {
    const char* name;
    // Returns the descriptor to use as standard input, -1 for a closed standard input,
    // -2 when the set-up failed.
    std::function<int(OpenFds&)> make;
    bool expectKey;
};

TEST(QXOsKbHit, ReportsOnlyRealPendingInput)
{
    const KbHitCase cases[] = {
        {"dev_null", [](OpenFds& f) { return f.fds[0] = ::open("/dev/null", O_RDONLY); }, false},
        {"closed_descriptor", [](OpenFds&) { return -1; }, false},
        {"empty_pipe_writer_open", [](OpenFds& f) { return MakePipe(f, nullptr, false); }, false},
        {"finished_pipe", [](OpenFds& f) { return MakePipe(f, nullptr, true); }, false},
        {"pipe_with_byte", [](OpenFds& f) { return MakePipe(f, "q", false); }, true},
        {"pipe_with_byte_writer_closed", [](OpenFds& f) { return MakePipe(f, "q", true); }, true},
        {"empty_file", [](OpenFds& f) { return MakeFile(f, nullptr); }, false},
        {"file_with_byte", [](OpenFds& f) { return MakeFile(f, "q"); }, true},
        {"socket_with_byte", [](OpenFds& f) { return MakeSocketPair(f, "q", false); }, true},
        {"socket_peer_closed", [](OpenFds& f) { return MakeSocketPair(f, nullptr, true); }, false},
    };
    for (const KbHitCase& c : cases) {
        SCOPED_TRACE(c.name);
        OpenFds fds;
        int fd = c.make(fds);
        ASSERT_NE(fd, -2) << "set-up failed";
        int hit;
        {
            StdinReplacement replace(fd);
            hit = QXOsKbHit();
            // A second look must not consume the key.
            EXPECT_EQ(QXOsKbHit() != 0, hit != 0);
        }
        EXPECT_EQ(hit != 0, c.expectKey);
    }
}

TEST(QXOsKbHit, SeesAKeyOnlyAfterItArrives)
{
    OpenFds fds;
    ASSERT_EQ(::pipe(fds.fds), 0);
    StdinReplacement replace(fds.fds[0]);
    EXPECT_EQ(QXOsKbHit(), 0);
    ASSERT_EQ(::write(fds.fds[1], "x", 1), 1);
    EXPECT_NE(QXOsKbHit(), 0);
    EXPECT_EQ(QXOsGetCh(), 'x');
    EXPECT_EQ(QXOsKbHit(), 0);
    fds.Close(1);
    // End of input now: still no key, so a polling loop keeps running.
    EXPECT_EQ(QXOsKbHit(), 0);
}

TEST(QXOsGetCh, ReadsCharactersThenEndOfFile)
{
    OpenFds fds;
    ASSERT_EQ(::pipe(fds.fds), 0);
    ASSERT_EQ(::write(fds.fds[1], "ab", 2), 2);
    fds.Close(1);
    StdinReplacement replace(fds.fds[0]);
    EXPECT_EQ(QXOsGetCh(), 'a');
    EXPECT_EQ(QXOsGetCh(), 'b');
    EXPECT_EQ(QXOsGetCh(), EOF);
}

// The check of a command loop: a key seen by QXOsKbHit is read with QXOsGetCh. With standard
// input from /dev/null the loop must run all its rounds.
TEST(QXOsKbHit, CommandLoopRunsOnWithStdinFromDevNull)
{
    int fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    StdinReplacement replace(fd);
    ::close(fd);
    int rounds = 0;
    for (; rounds < 5; ++rounds) {
        if (QXOsKbHit() != 0) {
            QXOsGetCh();
            break;
        }
    }
    EXPECT_EQ(rounds, 5);
}

} // namespace
