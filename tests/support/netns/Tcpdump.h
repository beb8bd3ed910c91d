// tcpdump writing a nanosecond pcap file of one interface of a test namespace: the independent
// record that end-to-end tests compare the program's traffic with.
#pragma once

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/ShellTools.h"
#include "support/netns/NetnsTestbed.h"

namespace testbed {

class Tcpdump {
public:
    Tcpdump() = default;
    ~Tcpdump() { Stop(); }
    Tcpdump(const Tcpdump&) = delete;
    Tcpdump& operator=(const Tcpdump&) = delete;

    // Starts capturing ifName into file (tcpdump's own messages go to log) and waits until it
    // listens; false when it does not. tcpdump keeps root so that it may write into the test's
    // folder; options are added to its command line.
    bool Start(const NetnsTestbed& bed, const std::string& ifName, const std::string& file, const std::string& log,
               const std::string& options = "")
    {
        std::string pid;
        if (bed.Exec("sh -c 'tcpdump -i " + ifName + " -Z root -U " + options + (options.empty() ? "" : " ") +
                         "--time-stamp-precision=nano -w " + file + " >" + log + " 2>&1 & echo $!'",
                     &pid) != 0 ||
            pid.empty()) {
            return false;
        }
        mPid = std::stoi(pid);
        for (int i = 0; i < 200; ++i) {
            if (testsupport::ReadText(log).find("listening on") != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }

    // Ends the capture as an interrupt would, so that the file is complete, and waits for it.
    void Stop()
    {
        if (mPid <= 0) {
            return;
        }
        kill(mPid, SIGINT);
        for (int i = 0; i < 200 && kill(mPid, 0) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        mPid = -1;
    }

private:
    int mPid = -1;
};

} // namespace testbed
