// What the end-to-end tests need around the program: shell commands and their output, the
// outside tools they compare with, scratch folders and media files made with FFmpeg.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace testsupport {

// The program under test, for suites whose build passes its path as MAVLIN_EXE; empty in builds
// without the program, where such tests skip.
inline std::string MavlinExe()
{
#ifdef MAVLIN_EXE
    return MAVLIN_EXE;
#else
    return "";
#endif
}

inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs a shell command in the calling thread's namespace; returns its exit code (-1 when it did
// not end normally), its standard output in *out and, when err is given, its standard error
// in *err (otherwise standard error goes where the test's goes).
inline int RunShell(const std::string& command, std::string* out = nullptr, std::string* err = nullptr)
{
    std::string errPath;
    if (err != nullptr) {
        char pattern[] = "/tmp/mavlin_shell_XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd < 0) {
            return -1;
        }
        close(fd);
        errPath = pattern;
    }
    FILE* p = popen((errPath.empty() ? command : command + " 2>" + errPath).c_str(), "r");
    if (p == nullptr) {
        if (!errPath.empty()) {
            std::remove(errPath.c_str());
        }
        return -1;
    }
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) {
        text.append(buf, n);
    }
    const int status = pclose(p);
    if (out != nullptr) {
        *out = text;
    }
    if (err != nullptr) {
        *err = ReadText(errPath);
        std::remove(errPath.c_str());
    }
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool HaveTool(const char* tool)
{
    return RunShell(std::string("command -v ") + tool + " >/dev/null 2>&1") == 0;
}

// A scratch folder under /tmp, removed with everything in it; path is empty when it could not
// be made.
class TempDir {
public:
    explicit TempDir(const char* prefix = "mavlin_test")
    {
        std::string pattern = std::string("/tmp/") + prefix + "_XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) {
            mPath = pattern;
        }
    }
    ~TempDir()
    {
        if (!mPath.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(mPath, ec);
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return mPath; }
    std::string File(const std::string& name) const { return mPath + "/" + name; }

private:
    std::string mPath;
};

// Makes a short H.264 (libx264) or H.265 (libx265) transport stream of a test picture with
// FFmpeg; false when that fails.
inline bool MakeMediaFile(const std::string& path, const char* codec, double seconds, int width = 160, int height = 120)
{
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=" + std::to_string(width) +
                            "x" + std::to_string(height) + ":rate=25 -t " + std::to_string(seconds) + " -c:v " + codec +
                            (std::strcmp(codec, "libx265") == 0 ? " -x265-params log-level=error" : "") +
                            " -pix_fmt yuv420p -f mpegts '" + path + "' </dev/null";
    return std::system(cmd.c_str()) == 0;
}

} // namespace testsupport
