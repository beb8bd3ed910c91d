// Whole Ethernet frames (without FCS) put on an interface of a test namespace through a raw
// packet socket, as another station on the wire would send them.
#pragma once

#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/netns/NetnsTestbed.h"

namespace testbed {

constexpr uint16_t cTestEtherType = 0x88B5; // local experimental

// Frame n of a test: dst and src (6 bytes each), cTestEtherType, n big endian, then a pattern
// that depends on n; size bytes (at least 18) without FCS.
inline std::vector<uint8_t> NumberedFrame(uint32_t n, const std::string& dst, const std::string& src, size_t size)
{
    std::vector<uint8_t> f(size);
    std::copy(dst.begin(), dst.end(), f.begin());
    std::copy(src.begin(), src.end(), f.begin() + 6);
    f[12] = uint8_t(cTestEtherType >> 8);
    f[13] = uint8_t(cTestEtherType & 0xFF);
    for (int i = 0; i < 4; ++i) {
        f[14 + i] = uint8_t(n >> (24 - 8 * i));
    }
    for (size_t i = 18; i < f.size(); ++i) {
        f[i] = uint8_t(n + i);
    }
    return f;
}

// The number n of a NumberedFrame (of at least 18 bytes).
inline uint32_t FrameNumber(const std::vector<uint8_t>& f)
{
    return (uint32_t(f[14]) << 24) | (uint32_t(f[15]) << 16) | (uint32_t(f[16]) << 8) | f[17];
}

// How SendFrames paces the frames, and when it gives up early.
struct FramePacing {
    size_t burst = 8; // frames sent back to back, at least 1 (then the pause follows every frame)
    // After each burst, so that no receive ring overflows on a loaded machine.
    std::chrono::microseconds pause = std::chrono::milliseconds(1);
    const std::atomic<bool>* stop = nullptr; // not owned; no more frames once it reads true
};

// Sends frames on ifName of the namespace; returns the number sent, which ends early at the
// first frame the socket refuses (an interface deleted meanwhile) or when pacing.stop is set.
inline size_t SendFrames(const NetnsTestbed& bed, const std::string& ifName,
                         const std::vector<std::vector<uint8_t>>& frames, const FramePacing& pacing = {})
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
        for (const std::vector<uint8_t>& f : frames) {
            if (pacing.stop != nullptr && pacing.stop->load()) {
                break;
            }
            if (sendto(fd, f.data(), f.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) !=
                ssize_t(f.size())) {
                break;
            }
            if (++sent % pacing.burst == 0) {
                std::this_thread::sleep_for(pacing.pause);
            }
        }
        close(fd);
    });
    return sent;
}

} // namespace testbed
