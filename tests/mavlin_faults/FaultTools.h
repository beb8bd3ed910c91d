// What the fault tests need around the program: the program as a child process inside a test
// namespace, frames sent into a veth end, a small file system that fills up, and reading a
// capture file back with the library's own reader.
#pragma once

#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "libpcapng/PcapNgFile.h"
#include "libqxspec/net/qnet_pcapng.h"
#include "libqxtb/QXBufferBlock.h"
#include "support/ShellTools.h"
#include "support/netns/NetnsTestbed.h"

extern char** environ;

namespace faults {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// The program running in a test namespace, standard input at end of file (/dev/null) and its
// output in a log. Killed when the object goes, if it still runs; a watchdog (timeout, which
// passes stop signals on once) kills it after cLifetimeLimit should the test process die first.
class Program {
public:
    static constexpr int cHung = -2;    // did not end within the time given (then killed)
    static constexpr int cSignaled = -1; // ended by a signal, not by exit
    static constexpr const char* cLifetimeLimit = "120";

    Program() = default;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program() { Kill(); }

    bool Start(const testbed::NetnsTestbed& bed, const std::vector<std::string>& args, const std::string& logPath)
    {
        mLogPath = logPath;
        std::vector<std::string> watched = {"timeout", "--foreground", "-s", "KILL", cLifetimeLimit};
        watched.insert(watched.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (const std::string& a : watched) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        const bool ran = bed.Run([&] {
            // Spawned from the thread that entered the namespace, the child lives in it too.
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
            if (posix_spawnp(&mPid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
                mPid = -1;
            }
            posix_spawn_file_actions_destroy(&actions);
        });
        return ran && mPid > 0;
    }

    std::string Log() const { return testsupport::ReadText(mLogPath); }
    bool Running() { return Poll() && mPid > 0; }

    // Threads of the running program (the watchdog's child); 0 when it does not run.
    size_t ThreadCount()
    {
        if (!Running()) {
            return 0;
        }
        const pid_t child = ChildPid();
        if (child <= 0) {
            return 0;
        }
        std::error_code ec;
        size_t n = 0;
        for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(child) + "/task", ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            ++n;
        }
        return n;
    }

    // Waits until the log holds text; false on time-out, or when the program ended without it.
    bool WaitForLog(const std::string& text, std::chrono::milliseconds timeout)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (Log().find(text) != std::string::npos) {
                return true;
            }
            if (!Running() || std::chrono::steady_clock::now() >= end) {
                return Log().find(text) != std::string::npos;
            }
            std::this_thread::sleep_for(20ms);
        }
    }

    // Waits for the program to end by itself: its exit code, cSignaled, or cHung (then killed).
    int WaitForExit(std::chrono::milliseconds timeout)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (Running()) {
            if (std::chrono::steady_clock::now() >= end) {
                Kill();
                return cHung;
            }
            std::this_thread::sleep_for(20ms);
        }
        return ExitCode();
    }

    // Sends a signal, as a user or a service manager would, and waits for the end.
    int Stop(int signalNumber, std::chrono::milliseconds timeout)
    {
        if (Running()) {
            kill(mPid, signalNumber);
        }
        return WaitForExit(timeout);
    }

private:
    // False when waiting failed; reaps the program once it has ended.
    bool Poll()
    {
        if (mPid <= 0) {
            return true;
        }
        const pid_t r = waitpid(mPid, &mStatus, WNOHANG);
        if (r == mPid) {
            mPid = -1;
            mEnded = true;
        }
        return r >= 0;
    }
    int ExitCode() const
    {
        if (!mEnded) {
            return cHung;
        }
        return WIFEXITED(mStatus) ? WEXITSTATUS(mStatus) : cSignaled;
    }
    // The program itself, below its watchdog; 0 when there is none.
    pid_t ChildPid() const
    {
        const std::string watchdog = std::to_string(mPid);
        const std::string child = testsupport::ReadText("/proc/" + watchdog + "/task/" + watchdog + "/children");
        return child.empty() ? 0 : static_cast<pid_t>(std::stol(child));
    }
    void Kill()
    {
        if (mPid > 0) {
            if (const pid_t child = ChildPid(); child > 0) {
                kill(child, SIGKILL);
            }
            kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
            mPid = -1;
        }
    }

    pid_t mPid = -1;
    int mStatus = 0;
    bool mEnded = false;
    std::string mLogPath;
};

// Frame n: broadcast from src, the local experimental EtherType, the number, then a pattern;
// size bytes without FCS.
inline Bytes TestFrame(uint32_t n, const std::string& src, size_t size)
{
    Bytes f(size);
    std::fill(f.begin(), f.begin() + 6, 0xFF);
    std::copy(src.begin(), src.end(), f.begin() + 6);
    f[12] = 0x88;
    f[13] = 0xB5;
    for (int i = 0; i < 4; ++i) {
        f[14 + i] = uint8_t(n >> (24 - 8 * i));
    }
    for (size_t i = 18; i < f.size(); ++i) {
        f[i] = uint8_t(n + i);
    }
    return f;
}

// Sends frames on an interface of the namespace, a short pause after every burst frames so
// that no receive ring overflows; the number sent, which ends early at the first refused frame.
inline size_t SendFrames(const testbed::NetnsTestbed& bed, const std::string& ifName, const std::vector<Bytes>& frames,
                         size_t burst = 8)
{
    size_t sent = 0;
    bed.Run([&] {
        const int fd = socket(AF_PACKET, SOCK_RAW, 0);
        if (fd < 0) {
            return;
        }
        sockaddr_ll addr{};
        addr.sll_family = AF_PACKET;
        addr.sll_ifindex = static_cast<int>(if_nametoindex(ifName.c_str()));
        addr.sll_halen = 6;
        for (const Bytes& f : frames) {
            if (sendto(fd, f.data(), f.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != ssize_t(f.size())) {
                break;
            }
            if (++sent % burst == 0) {
                std::this_thread::sleep_for(1ms);
            }
        }
        close(fd);
    });
    return sent;
}

// A tmpfs of a few hundred kilobytes mounted on a fresh folder under /tmp; unmounted and
// removed again by the destructor. Needs root.
class SmallFileSystem {
public:
    explicit SmallFileSystem(size_t bytes)
    {
        RemoveLeftovers();
        std::string pattern = std::string(cPrefix) + std::to_string(getpid()) + "_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            return;
        }
        mPath = pattern;
        const std::string options = "size=" + std::to_string(bytes);
        if (mount("tmpfs", mPath.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
            mMounted = true;
        }
    }
    ~SmallFileSystem()
    {
        if (mMounted) {
            umount2(mPath.c_str(), MNT_DETACH);
        }
        if (!mPath.empty()) {
            rmdir(mPath.c_str());
        }
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool Mounted() const { return mMounted; }
    const std::string& Path() const { return mPath; }

    // Fills the file system with a file until only about freeBytes are left.
    bool LeaveFree(const std::string& name, size_t freeBytes)
    {
        const auto space = std::filesystem::space(mPath);
        if (space.available < freeBytes) {
            return false;
        }
        const std::string cmd = "head -c " + std::to_string(space.available - freeBytes) + " /dev/zero > '" + mPath + "/" +
                                name + "'";
        return testsupport::RunShell(cmd) == 0;
    }

private:
    static constexpr const char* cPrefix = "/tmp/mavlin_faults_fs_";

    // Mounts of test processes that died before their clean-up (the folder names the pid).
    static void RemoveLeftovers()
    {
        std::ifstream mounts("/proc/self/mounts");
        std::string device, mountPoint, rest;
        std::vector<std::string> stale;
        while (mounts >> device >> mountPoint && std::getline(mounts, rest)) {
            if (mountPoint.rfind(cPrefix, 0) != 0) {
                continue;
            }
            const long pid = std::strtol(mountPoint.c_str() + std::strlen(cPrefix), nullptr, 10);
            if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
                stale.push_back(mountPoint);
            }
        }
        for (const std::string& path : stale) {
            if (umount2(path.c_str(), MNT_DETACH) == 0) {
                rmdir(path.c_str());
            }
        }
    }

    std::string mPath;
    bool mMounted = false;
};

// A capture file as the library's own reader sees it: the packet blocks up to the first
// status other than success, which is QXSTATUS_NO_DATA for a file that ends after a whole block.
struct OwnReading {
    QXSTATUS openStatus = QXSTATUS_SUCCESS;
    QXSTATUS endStatus = QXSTATUS_SUCCESS;
    size_t blocks = 0;
    size_t packetBlocks = 0;
};

inline OwnReading ReadWithLibrary(const std::string& path)
{
    OwnReading r;
    PcapNgFile file;
    r.openStatus = file.OpenForRead(path.c_str());
    if (r.openStatus != QXSTATUS_SUCCESS) {
        return r;
    }
    quarnix::QXBufferBlock block;
    while ((r.endStatus = file.ReadNextBlock(block)) == QXSTATUS_SUCCESS) {
        ++r.blocks;
        const uint32_t type = uint32_t(block.BufferPtr()[0]) | (uint32_t(block.BufferPtr()[1]) << 8) |
                              (uint32_t(block.BufferPtr()[2]) << 16) | (uint32_t(block.BufferPtr()[3]) << 24);
        r.packetBlocks += type == PCAPNG_BlockType_EnhancedPacket ? 1 : 0;
    }
    return r;
}

// The last line of the log that starts with prefix (without its line break); empty if none.
inline std::string LastLineStartingWith(const std::string& log, const std::string& prefix)
{
    size_t at = log.rfind("\n" + prefix);
    if (at == std::string::npos) {
        if (log.rfind(prefix, 0) != 0) {
            return "";
        }
        at = 0;
    } else {
        ++at;
    }
    return log.substr(at, log.find('\n', at) - at);
}

// How many lines of the log start with prefix.
inline size_t CountLinesStartingWith(const std::string& log, const std::string& prefix)
{
    size_t n = log.rfind(prefix, 0) == 0 ? 1 : 0;
    for (size_t at = log.find("\n" + prefix); at != std::string::npos; at = log.find("\n" + prefix, at + 1)) {
        ++n;
    }
    return n;
}

} // namespace faults
