#pragma once

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "support/netns/NetnsTestbed.h"

namespace farend {

struct Arrival {
    std::vector<uint8_t> frame;
    int64_t ns; // kernel receive time
};

// A raw socket on the far end of the pair, opened inside the namespace; frames wait in its
// buffer until Drain takes them with their kernel receive times.
class FarEnd {
public:
    FarEnd() = default;
    FarEnd(const FarEnd&) = delete;
    FarEnd& operator=(const FarEnd&) = delete;
    ~FarEnd()
    {
        if (mFd >= 0) {
            close(mFd);
        }
    }

    // bufferBytes must hold every frame that arrives between two drains.
    bool Open(const testbed::NetnsTestbed& bed, int bufferBytes)
    {
        bool ok = false;
        bed.Run([&] {
            mFd = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
            if (mFd < 0) {
                return;
            }
            sockaddr_ll addr{};
            addr.sll_family = AF_PACKET;
            addr.sll_protocol = htons(ETH_P_ALL);
            addr.sll_ifindex = int(if_nametoindex(bed.EndB().c_str()));
            const int one = 1;
            ok = addr.sll_ifindex != 0 && bind(mFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
                 setsockopt(mFd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof(one)) == 0 &&
                 setsockopt(mFd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof(one)) == 0 &&
                 setsockopt(mFd, SOL_SOCKET, SO_RCVBUFFORCE, &bufferBytes, sizeof(bufferBytes)) == 0;
        });
        return ok;
    }

    // Frames received so far, without the neighbour discovery chatter of the pair itself.
    std::vector<Arrival> Drain()
    {
        std::vector<Arrival> frames;
        for (;;) {
            uint8_t buf[2048];
            char control[256];
            iovec iov{buf, sizeof(buf)};
            msghdr msg{};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof(control);
            const ssize_t n = recvmsg(mFd, &msg, MSG_DONTWAIT);
            if (n < 0) {
                break;
            }
            const bool ipv6Multicast = n >= 14 && buf[0] == 0x33 && buf[1] == 0x33;
            if (ipv6Multicast) {
                continue;
            }
            Arrival a{std::vector<uint8_t>(buf, buf + n), 0};
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec ts;
                    std::memcpy(&ts, CMSG_DATA(c), sizeof(ts));
                    a.ns = int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
                }
            }
            frames.push_back(std::move(a));
        }
        return frames;
    }

private:
    int mFd = -1;
};

} // namespace farend
