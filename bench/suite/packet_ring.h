// What the suite's bare loops share, with nothing of mavlin in it: a stop on SIGINT/SIGTERM,
// a monotonic clock, and a memory-mapped packet ring (TPACKET_V3) read a block at a time.
#pragma once

#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace bare {

inline volatile sig_atomic_t gStop = 0;

inline void StopOnSignals()
{
    signal(SIGINT, [](int) { gStop = 1; });
    signal(SIGTERM, [](int) { gStop = 1; });
}

inline double NowS()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The receive ring of one interface: blocks given up by the kernel when full or after
// timeoutMs; frames the host sends itself are left out.
class PacketRing {
public:
    // False (with the reason on stderr) when the ring cannot be set up.
    bool Open(const char* ifName, uint32_t blockBytes, uint32_t blockCount, uint32_t timeoutMs)
    {
        mBlockBytes = blockBytes;
        mBlockCount = blockCount;
        // No protocol until the bind: nothing from another interface comes in before it.
        mFd = socket(AF_PACKET, SOCK_RAW, 0);
        int version = TPACKET_V3;
        tpacket_req3 req{};
        req.tp_block_size = blockBytes;
        req.tp_block_nr = blockCount;
        req.tp_frame_size = 2048;
        req.tp_frame_nr = blockBytes / 2048 * blockCount;
        req.tp_retire_blk_tov = timeoutMs;
        int one = 1;
        if (mFd < 0 || setsockopt(mFd, SOL_PACKET, PACKET_VERSION, &version, sizeof(version)) != 0 ||
            setsockopt(mFd, SOL_PACKET, PACKET_RX_RING, &req, sizeof(req)) != 0 ||
            setsockopt(mFd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof(one)) != 0) {
            std::perror("packet ring");
            return false;
        }
        void* ring = mmap(nullptr, size_t{blockBytes} * blockCount, PROT_READ | PROT_WRITE, MAP_SHARED, mFd, 0);
        sockaddr_ll ll{};
        ll.sll_family = AF_PACKET;
        ll.sll_protocol = htons(ETH_P_ALL);
        ll.sll_ifindex = static_cast<int>(if_nametoindex(ifName));
        if (ring == MAP_FAILED || ll.sll_ifindex == 0 || bind(mFd, reinterpret_cast<sockaddr*>(&ll), sizeof(ll)) != 0) {
            std::perror("bind");
            return false;
        }
        mRing = static_cast<uint8_t*>(ring);
        return true;
    }

    // The next block the kernel has handed over, or null when it has none yet.
    tpacket_block_desc* Ready() const
    {
        auto* desc = reinterpret_cast<tpacket_block_desc*>(mRing + size_t{mNext} * mBlockBytes);
        return (__atomic_load_n(&desc->hdr.bh1.block_status, __ATOMIC_ACQUIRE) & TP_STATUS_USER) != 0 ? desc : nullptr;
    }

    // Waits up to 100 ms for the kernel to hand over a block.
    void Wait() const
    {
        pollfd p{mFd, POLLIN, 0};
        poll(&p, 1, 100);
    }

    // Gives the block Ready returned back to the kernel and moves on to the next.
    void Release(tpacket_block_desc* desc)
    {
        __atomic_store_n(&desc->hdr.bh1.block_status, TP_STATUS_KERNEL, __ATOMIC_RELEASE);
        mNext = (mNext + 1) % mBlockCount;
    }

private:
    int mFd = -1;
    uint8_t* mRing = nullptr;
    uint32_t mBlockBytes = 0;
    uint32_t mBlockCount = 0;
    uint32_t mNext = 0;
};

} // namespace bare
