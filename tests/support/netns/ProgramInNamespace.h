// The program under test as a child process inside a test namespace, and what a test checks
// before it starts one.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/ShellTools.h"
#include "support/netns/NetnsTestbed.h"

extern char** environ;

namespace testbed {

// Why a test that runs the program in a test namespace cannot run here: the program is not part
// of this build, the process may not create namespaces (not root), or one of tools is not
// installed. Empty when it can run; a test skips with the reason otherwise.
inline std::string WhyProgramTestCannotRun(std::initializer_list<const char*> tools = {})
{
    if (testsupport::MavlinExe().empty()) {
        return "the program is not part of this build";
    }
    if (!NetnsTestbed::CanCreate()) {
        return "needs root for a network namespace";
    }
    for (const char* tool : tools) {
        if (!testsupport::HaveTool(tool)) {
            return std::string(tool) + " is not installed";
        }
    }
    return "";
}

// A program running in a test namespace, standard input at end of file (/dev/null), standard
// output and error in a log file that the caller names and owns (Start truncates it). The object
// owns the process: it is killed when the object goes, if it still runs. A watchdog (timeout,
// which passes a stop signal on to the program once) kills it after cLifetimeLimit seconds
// should the test process die first.
class ProgramInNamespace {
public:
    static constexpr int cHung = -2; // did not end within the time given (then killed)
    static constexpr int cSignaled = -1; // ended by a signal, not by exit
    static constexpr const char* cLifetimeLimit = "120";

    ProgramInNamespace() = default;
    ProgramInNamespace(const ProgramInNamespace&) = delete;
    ProgramInNamespace& operator=(const ProgramInNamespace&) = delete;
    ~ProgramInNamespace() { Kill(); }

    // Starts args (args[0] a path, or a name looked up in PATH) inside the namespace; false when
    // it could not be started. Not for an object whose program still runs.
    bool Start(const NetnsTestbed& bed, const std::vector<std::string>& args, const std::string& logPath)
    {
        mLogPath = logPath;
        mEnded = false;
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

    // All the program has written so far.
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
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return ExitCode();
    }

    // Sends a signal, as a user or a service manager would, and waits for the end: as
    // WaitForExit. A program that had already ended gets no signal; its exit code is returned.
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

    pid_t mPid = -1; // the watchdog; -1 when none runs
    int mStatus = 0;
    bool mEnded = false;
    std::string mLogPath;
};

} // namespace testbed
