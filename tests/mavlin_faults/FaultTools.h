// What the fault tests need around the program besides what support/netns gives every suite:
// their test frames, a small file system that fills up, reading a capture file back with the
// library's own reader, and the lines of a log.
#pragma once

#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "libpcapng/PcapNgFile.h"
#include "libqxspec/net/qnet_pcapng.h"
#include "libqxtb/QXBufferBlock.h"
#include "support/ShellTools.h"
#include "support/netns/RawFrameSender.h"

namespace faults {

using Bytes = std::vector<uint8_t>;

// Frame n: broadcast from src, the local experimental EtherType, the number, then a pattern;
// size bytes without FCS.
inline Bytes TestFrame(uint32_t n, const std::string& src, size_t size)
{
    return testbed::NumberedFrame(n, std::string(6, '\xFF'), src, size);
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
        const std::string cmd =
            "head -c " + std::to_string(space.available - freeBytes) + " /dev/zero > '" + mPath + "/" + name + "'";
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
