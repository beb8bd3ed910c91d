#include "targets/FuzzSupport.h"

#include <dirent.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "support/fake_tellura/FakeTellura.h"

namespace mavlin_fuzz {

void ReportFailure(const char* file, int line, const char* condition)
{
    // Both streams are flushed here because the libFuzzer entry calls abort on failure, which need
    // not write out buffered output.
    std::fprintf(stdout, "check failed at %s:%d: %s\n", file, line, condition);
    std::fflush(stdout);
    std::fprintf(stderr, "check failed at %s:%d: %s\n", file, line, condition);
    std::fflush(stderr);
}

MemoryFile::MemoryFile(const char* name)
{
    mFd = memfd_create(name, 0);
    if (mFd >= 0) {
        mPath = "/proc/self/fd/" + std::to_string(mFd);
    }
}

MemoryFile::~MemoryFile()
{
    if (mFd >= 0) {
        close(mFd);
    }
}

bool MemoryFile::SetContent(const uint8_t* data, size_t size)
{
    // Truncating first keeps a shorter input from ending in the previous one's bytes: 20 bytes
    // after 500 must leave a 20-byte file.
    if (mFd < 0 || ftruncate(mFd, 0) != 0) {
        return false;
    }
    size_t done = 0;
    while (done < size) {
        // pwrite may store only part of the data, so the loop resumes at done; a zero or negative
        // result ends it as a failure.
        const ssize_t n = pwrite(mFd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

namespace {

struct Scratch {
    std::string dir;
    std::set<std::string> files;
    std::mutex mutex;

    Scratch()
    {
        RemoveAbandoned();
        const std::string templ = "/tmp/mavlin_fuzz_" + std::to_string(getpid()) + "_XXXXXX";
        std::vector<char> name(templ.begin(), templ.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) != nullptr) {
            dir = name.data();
        }
    }

    // A run that crashed (the point of fuzzing) never reaches the clean-up below. Folders of
    // processes that no longer exist are emptied of the files harnesses write there and
    // removed; rmdir leaves a folder alone that holds anything else.
    static void RemoveAbandoned()
    {
        DIR* tmp = opendir("/tmp");
        if (tmp == nullptr) {
            return;
        }
        while (const dirent* e = readdir(tmp)) {
            int pid = 0;
            char suffix[8] = {};
            // For "mavlin_fuzz_812_Ab3xYz" this yields pid 812 and a six-character suffix. Signal
            // 0 only probes the process; any error but ESRCH, such as EPERM for another user's
            // live process, keeps the folder.
            if (std::sscanf(e->d_name, "mavlin_fuzz_%d_%6s", &pid, suffix) != 2 || pid <= 0 ||
                std::strlen(suffix) != 6 || kill(pid, 0) == 0 || errno != ESRCH) {
                continue;
            }
            const std::string folder = std::string("/tmp/") + e->d_name;
            if (DIR* d = opendir(folder.c_str())) {
                // Names are collected first, so nothing is unlinked while readdir is still walking
                // the folder.
                std::vector<std::string> names;
                while (const dirent* f = readdir(d)) {
                    if (std::strncmp(f->d_name, "capture", 7) == 0 || std::strncmp(f->d_name, "replay", 6) == 0) {
                        names.push_back(folder + "/" + f->d_name);
                    }
                }
                closedir(d);
                for (const std::string& n : names) {
                    unlink(n.c_str());
                }
            }
            rmdir(folder.c_str());
        }
        closedir(tmp);
    }
    ~Scratch()
    {
        // Only what this process created: the named files, then the (then empty) folder.
        if (dir.empty()) {
            return;
        }
        for (const std::string& f : files) {
            unlink(f.c_str());
        }
        rmdir(dir.c_str());
    }
};

Scratch& TheScratch()
{
    static Scratch scratch;
    return scratch;
}

} // namespace

const std::string& ScratchDir()
{
    return TheScratch().dir;
}

std::string ScratchFilePath(const std::string& name)
{
    Scratch& s = TheScratch();
    const std::string path = s.dir + "/" + name;
    std::lock_guard<std::mutex> lock(s.mutex);
    // Registers the path for removal at exit without creating the file; the set keeps a repeated
    // name once.
    s.files.insert(path);
    return path;
}

bool OpenFakeDevice(TelluraEnumerator& enumerator, TelluraDevice& device, char kind)
{
    using fake_tellura::FakeTellura;
    device.CloseDevice();
    enumerator.CloseEnumeration();
    FakeTellura::Reset();
    FakeTellura::AddDevice();
    unsigned int count = 0;
    if (enumerator.EnumerateDevices(ZMT_DEVICE_TYPE_ANY, count) != QXSTATUS_SUCCESS || count != 1) {
        return false;
    }
    // An unknown kind keeps this value and so returns false.
    QXSTATUS st = QXSTATUS_FAILED;
    switch (kind) {
    case 'c':
        st = device.OpenControlDevice(enumerator, 0);
        break;
    case 't':
        st = device.OpenRawTxDevice(enumerator, 0, 0, ZMTRawHeaderType_None, 0);
        break;
    case 'r':
        st = device.OpenRawRxDevice(enumerator, 0, 0, ZMTRawHeaderType_2, 0);
        break;
    default:
        break;
    }
    return st == QXSTATUS_SUCCESS;
}

} // namespace mavlin_fuzz
