/*
 * Builds and removes a network namespace by running the ip tool through a shell, and runs code
 * inside it on short-lived threads. Create drops the object's earlier namespace, clears leftovers
 * of dead processes and sets mName once the new namespace exists. From then on a non-empty mName
 * means there is something to delete or enter, which Destroy, Run and Exec go by. A later failure
 * in Create passes through Destroy, so it leaves mName empty and the reason in mError.
 */
#include "NetnsTestbed.h"

#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace testbed {
namespace {

// Namespace names are <prefix><pid>-<counter>; the pid tells whether the owner still lives.
constexpr const char* cPrefix = "mvtb-";
constexpr const char* cNetnsDir = "/run/netns";

// Shared by the objects of a process, so two testbeds alive at once get different names, such as
// mvtb-4711-0 and mvtb-4711-1.
std::atomic<unsigned int> gCounter{0};

// Only names that are harmless inside a shell command line.
bool HasSafeCharacters(const std::string& name)
{
    if (name.empty()) {
        return false;
    }
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
        if (!ok) {
            return false;
        }
    }
    return true;
}

bool IsSafeInterfaceName(const std::string& name)
{
    // IF_NAMESIZE is 16 on Linux and counts the terminating null, so at most 15 characters pass.
    return name.size() < IF_NAMESIZE && HasSafeCharacters(name);
}

} // namespace

NetnsTestbed::~NetnsTestbed()
{
    Destroy();
}

bool NetnsTestbed::CanCreate()
{
    return geteuid() == 0;
}

int NetnsTestbed::Shell(const std::string& command, std::string* output)
{
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    std::string text;
    char chunk[512];
    size_t n = 0;
    // Drained to the end even when output is null: closing the pipe early could end the command
    // with SIGPIPE and falsify its exit code.
    while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) {
        text.append(chunk, n);
    }
    const int status = pclose(pipe);
    if (output != nullptr) {
        *output = text;
    }
    // -1 covers a failed pclose and an end by signal; real exit codes are 0 to 255.
    return (status >= 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
}

void NetnsTestbed::RemoveLeftovers()
{
    DIR* dir = opendir(cNetnsDir);
    if (dir == nullptr) {
        return;
    }
    const size_t prefixLength = std::strlen(cPrefix);
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefixLength, cPrefix) != 0 || !HasSafeCharacters(name)) {
            continue;
        }
        // strtol stops at the dash: "mvtb-4711-3" gives 4711. Without digits it gives 0, which
        // must not reach kill, where 0 means the own process group.
        const long pid = std::strtol(name.c_str() + prefixLength, nullptr, 10);
        // Signal 0 just probes. EPERM would mean the process lives under another user, so ESRCH
        // alone counts as dead.
        if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            Shell("ip netns delete " + name, nullptr);
        }
    }
    closedir(dir);
}

bool NetnsTestbed::Create(const Options& options)
{
    Destroy();
    mError.clear();
    if (!CanCreate()) {
        mError = "creating a network namespace needs root";
        return false;
    }
    if (!IsSafeInterfaceName(options.mEndA) || !IsSafeInterfaceName(options.mEndB) || options.mEndA == options.mEndB) {
        mError = "invalid interface names";
        return false;
    }
    RemoveLeftovers();
    mOptions = options;
    const std::string name = cPrefix + std::to_string(getpid()) + "-" + std::to_string(gCounter.fetch_add(1));
    std::string out;
    if (Shell("ip netns add " + name, &out) != 0) {
        mError = "ip netns add failed: " + out;
        return false;
    }
    // Set before the remaining steps, so that Destroy finds the namespace when one of them fails.
    mName = name;
    const std::string in = "ip -n " + mName + " ";
    const std::string mtu = std::to_string(options.mMtu);
    // No IPv6 in the namespace: the kernel's own neighbour and multicast traffic would otherwise
    // show up among the frames a test receives.
    const std::string steps[] = {
        "ip netns exec " + mName +
            " sh -c 'echo 1 > /proc/sys/net/ipv6/conf/all/disable_ipv6;"
            " echo 1 > /proc/sys/net/ipv6/conf/default/disable_ipv6'",
        in + "link add " + options.mEndA + " mtu " + mtu + " type veth peer name " + options.mEndB + " mtu " + mtu,
    };
    // IPv6 goes off before the pair is made, because new interfaces take over the "default"
    // setting.
    for (const std::string& step : steps) {
        if (Shell(step, &out) != 0) {
            mError = step + ": " + out;
            Destroy();
            return false;
        }
    }
    if (options.mUp) {
        for (const std::string& end : {options.mEndA, options.mEndB}) {
            if (Shell(in + "link set " + end + " up", &out) != 0) {
                mError = "link up failed: " + out;
                Destroy();
                return false;
            }
        }
    }
    return true;
}

void NetnsTestbed::Destroy()
{
    if (!mName.empty()) {
        Shell("ip netns delete " + mName, nullptr);
        mName.clear();
    }
}

bool NetnsTestbed::Run(const std::function<void()>& fn) const
{
    if (mName.empty()) {
        return false;
    }
    const std::string path = std::string(cNetnsDir) + "/" + mName;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool entered = false;
    // A fresh thread enters the namespace and ends with it, so no other code of the process
    // ever runs in the namespace by accident.
    std::thread worker([&] {
        // setns moves the calling thread alone. fn must not throw, since an exception leaving a
        // thread ends the process.
        entered = setns(fd, CLONE_NEWNET) == 0;
        if (entered) {
            fn();
        }
    });
    worker.join();
    close(fd);
    return entered;
}

int NetnsTestbed::Exec(const std::string& command, std::string* output) const
{
    if (mName.empty()) {
        return -1;
    }
    return Shell("ip netns exec " + mName + " " + command, output);
}

std::string NetnsTestbed::MacAddress(const std::string& ifName) const
{
    std::string mac;
    Run([&] {
        // The ioctl looks the interface up in the namespace where the socket was created, hence
        // the call through Run.
        const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return;
        }
        ifreq ifr;
        std::memset(&ifr, 0, sizeof(ifr));
        std::strncpy(ifr.ifr_name, ifName.c_str(), IF_NAMESIZE - 1);
        if (ioctl(fd, SIOCGIFHWADDR, &ifr) == 0) {
            // Assigned with a length because a MAC address may contain zero bytes.
            mac.assign(ifr.ifr_hwaddr.sa_data, 6);
        }
        close(fd);
    });
    return mac;
}

} // namespace testbed
