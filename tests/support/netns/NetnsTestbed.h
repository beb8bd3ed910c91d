// A private network namespace with a veth pair, for tests and benchmarks that put frames on a
// wire: nothing they send can leave the namespace.
#pragma once

#include <functional>
#include <string>

namespace testbed {

// Creates the namespace on Create() and always removes it again (destructor), which also
// removes the veth pair. Names are unique per process and object, so tests may run in parallel;
// namespaces left behind by test processes that died are removed on the next Create().
//
// The calling thread never changes namespace: Run() executes code on a helper thread that has
// entered the namespace. Sockets (and device handles) opened there stay in the namespace and
// may be used from any thread afterwards.
// What Create() builds.
struct NetnsOptions {
    std::string mEndA = "veth0"; // first end of the pair
    std::string mEndB = "veth1"; // its peer
    unsigned int mMtu = 1500;
    bool mUp = true; // bring both ends up
};

class NetnsTestbed {
public:
    using Options = NetnsOptions;

    NetnsTestbed() = default;
    ~NetnsTestbed();
    NetnsTestbed(const NetnsTestbed&) = delete;
    NetnsTestbed& operator=(const NetnsTestbed&) = delete;

    // True when the process may create namespaces (runs as root).
    static bool CanCreate();

    // Creates the namespace and the pair. False (with a reason in Error()) when it fails; what
    // was created is removed again.
    bool Create(const Options& options = Options());
    // Removes the namespace; done by the destructor too.
    void Destroy();

    const std::string& Name() const { return mName; }
    const std::string& EndA() const { return mOptions.mEndA; }
    const std::string& EndB() const { return mOptions.mEndB; }
    const std::string& Error() const { return mError; }

    // Runs fn on a thread inside the namespace and waits for it. False if the thread could not
    // enter the namespace (fn did not run).
    bool Run(const std::function<void()>& fn) const;

    // Runs a shell command inside the namespace (`ip netns exec`); returns its exit code, and
    // its output (standard output and error) in *output if given.
    int Exec(const std::string& command, std::string* output = nullptr) const;

    // The MAC address of an interface in the namespace as 6 bytes; empty on failure.
    std::string MacAddress(const std::string& ifName) const;

    // Removes namespaces of this helper whose creating process no longer exists.
    static void RemoveLeftovers();

private:
    static int Shell(const std::string& command, std::string* output);

    std::string mName;
    std::string mError;
    Options mOptions;
};

} // namespace testbed
