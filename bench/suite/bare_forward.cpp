// The lower bound of av2rtp: the bare receive-and-forward loop, with nothing of mavlin in it.
// It takes frames from a memory-mapped packet ring (TPACKET_V3) a block at a time, keeps AVTP
// frames (EtherType 0x22F0), puts their 188-byte packets behind a 12-byte RTP header (one
// datagram per frame, as av2rtp does) and sends the datagrams of a block with one UDP call,
// segmented by the kernel (UDP_SEGMENT) where the route takes it, sendmmsg otherwise. No header
// checks beyond the EtherType, no reassembly across frames, no statistics but the count.
//
//   bench_bare_forward <if> <ipv4> <port> <max-s>
//
// Runs until SIGINT/SIGTERM or max-s seconds; prints "frames=N datagrams=N" at the end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "packet_ring.h"

#ifndef UDP_SEGMENT
// Older system headers lack this name; 103 is the value of the option in the Linux UDP interface.
#define UDP_SEGMENT 103
#endif

namespace {

constexpr uint16_t cAvtpEtherType = 0x22F0;
constexpr size_t cEthernetHeader = 14;
constexpr size_t cAvtpAndCipHeader = 24 + 8;
// Each source packet is a 4-byte header followed by one 188-byte TS packet.
constexpr size_t cSourcePacket = 192;
constexpr size_t cTsPacket = 188;
constexpr size_t cRtpHeader = 12;
// 12 + 7 * 188 = 1328 bytes. A full batch of 32 is 42496 bytes, so it still fits in one segmented
// UDP send, which must stay below 64 KiB.
constexpr size_t cMaxDatagram = cRtpHeader + 7 * cTsPacket;
constexpr unsigned cBatch = 32;
constexpr uint32_t cBlockBytes = 256 * 1024;
constexpr uint32_t cBlockCount = 256;

// Datagrams lie back to back in data, and bytes is the sum of the first count lengths. The caller
// writes at most cMaxDatagram bytes at Next() and then calls Add() with the real length. Add()
// flushes at cBatch, so Next() has room for one more datagram each time.
struct Sender {
    int fd = -1;
    bool segment = true;
    uint8_t data[cBatch * cMaxDatagram];
    uint16_t lengths[cBatch];
    unsigned count = 0;
    size_t bytes = 0;
    unsigned long long sent = 0;

    uint8_t* Next() { return data + bytes; }
    void Add(size_t length)
    {
        lengths[count++] = static_cast<uint16_t>(length);
        bytes += length;
        if (count == cBatch) {
            Flush();
        }
    }
    // The kernel cuts the buffer into pieces of lengths[0], and only the last piece may be
    // shorter. Lengths 1328, 1328, 764 qualify; 1328, 764, 1328 do not, because the cuts would
    // fall inside datagrams. A single datagram gains nothing and goes the other way.
    bool Segmentable() const
    {
        for (unsigned i = 1; i + 1 < count; ++i) {
            if (lengths[i] != lengths[0]) {
                return false;
            }
        }
        return count > 1 && lengths[count - 1] <= lengths[0];
    }
    // Leaves the batch empty on every path, whether or not the kernel took it; sent counts only
    // what was accepted.
    void Flush()
    {
        if (count == 0) {
            return;
        }
        if (segment && Segmentable()) {
            iovec iov{data, bytes};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))] = {};
            msghdr msg{};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof(control);
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_UDP;
            c->cmsg_type = UDP_SEGMENT;
            c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
            std::memcpy(CMSG_DATA(c), &lengths[0], sizeof(uint16_t));
            if (sendmsg(fd, &msg, 0) >= 0) {
                sent += count;
                count = 0;
                bytes = 0;
                return;
            }
            // These errors mean that segmentation is not available here, so it stays off for the
            // rest of the run and the same batch falls through to sendmmsg. Any other error, such
            // as a full send buffer, drops the batch.
            if (errno == EIO || errno == EINVAL || errno == ENOPROTOOPT || errno == EOPNOTSUPP) {
                segment = false;
            } else {
                count = 0;
                bytes = 0;
                return;
            }
        }
        mmsghdr msgs[cBatch] = {};
        iovec iovs[cBatch];
        size_t at = 0;
        for (unsigned i = 0; i < count; ++i) {
            iovs[i] = {data + at, lengths[i]};
            msgs[i].msg_hdr.msg_iov = &iovs[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
            at += lengths[i];
        }
        unsigned next = 0;
        while (next < count) {
            // May take only part of the batch. If 10 of 32 go out, the next call starts at index
            // 10; if that fails, index 10 is skipped, so the loop always ends.
            const int n = sendmmsg(fd, msgs + next, count - next, 0);
            if (n <= 0) {
                ++next; // dropped
                continue;
            }
            next += static_cast<unsigned>(n);
            sent += static_cast<unsigned>(n);
        }
        count = 0;
        bytes = 0;
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <if> <ipv4> <port> <max-s>\n", argv[0]);
        return 2;
    }
    const double maxS = std::atof(argv[4]);
    bare::StopOnSignals();
    bare::PacketRing ring;
    if (!ring.Open(argv[1], cBlockBytes, cBlockCount, 1)) {
        return 1;
    }

    static Sender tx;
    tx.fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[3])));
    int sendBuffer = 4 * 1024 * 1024;
    setsockopt(tx.fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer));
    if (inet_pton(AF_INET, argv[2], &to.sin_addr) != 1 ||
        connect(tx.fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
        std::perror("udp");
        return 1;
    }
    std::printf("forwarding\n");
    std::fflush(stdout);

    unsigned long long frames = 0;
    uint16_t seq = 0;
    const double end = bare::NowS() + maxS;
    while (!bare::gStop && bare::NowS() < end) {
        tpacket_block_desc* desc = ring.Ready();
        if (desc == nullptr) {
            tx.Flush();
            ring.Wait();
            continue;
        }
        const uint8_t* at = reinterpret_cast<const uint8_t*>(desc) + desc->hdr.bh1.offset_to_first_pkt;
        for (uint32_t n = desc->hdr.bh1.num_pkts; n != 0; --n) {
            const auto* h = reinterpret_cast<const tpacket3_hdr*>(at);
            const uint8_t* f = at + h->tp_mac;
            if (h->tp_snaplen >= cEthernetHeader + cAvtpAndCipHeader && f[12] == (cAvtpEtherType >> 8) &&
                f[13] == (cAvtpEtherType & 0xFF)) {
                ++frames;
                const size_t packets = (h->tp_snaplen - cEthernetHeader - cAvtpAndCipHeader) / cSourcePacket;
                uint8_t* d = tx.Next();
                const uint8_t header[cRtpHeader] = {0x80, 33, uint8_t(seq >> 8), uint8_t(seq), 0, 0, 0, 0, 0, 0, 0, 0};
                ++seq;
                std::memcpy(d, header, cRtpHeader);
                const uint8_t* sp = f + cEthernetHeader + cAvtpAndCipHeader;
                for (size_t i = 0; i < packets && i < 7; ++i) {
                    std::memcpy(d + cRtpHeader + i * cTsPacket, sp + i * cSourcePacket + 4, cTsPacket);
                }
                tx.Add(cRtpHeader + (packets < 7 ? packets : 7) * cTsPacket);
            }
            at += h->tp_next_offset;
        }
        ring.Release(desc);
    }
    tx.Flush();
    std::printf("frames=%llu datagrams=%llu\n", frames, tx.sent);
    return 0;
}
