// Wire tools of the side-by-side suite: a paced raw-frame generator, makers of deterministic test
// captures and transport streams, a UDP counter, and readers that turn a capture into per-frame
// arrival records for the analysis script. Everything is plain Linux and C++; nothing here
// shares code with the program under test, so it measures mavlin and its peers alike.
//
//   bench_wire blast <if> <frame-bytes> <frames/s> <count>      test frames (EtherType 0x88B5)
//   bench_wire blast-avtp <if> <frames/s> <count>                AVTP frames of 7 source packets
//   bench_wire mkpcapng <out> <frame-bytes> <spacing-ns> <count> evenly spaced test frames
//   bench_wire mkpcapng-real <out> <seconds> <frames/s> <seed>   mixed sizes, bursty spacing
//   bench_wire mkts <out> <bit/s> <seconds>                      CBR transport stream with PCRs
//   bench_wire udpsink <port> <idle-ms> <max-s>                  counts datagrams and RTP gaps
//   bench_wire count <capture>                                   frames in a pcap / pcap-ng file
//   bench_wire arrivals <capture> <out>                          (seq, arrival ns) of test frames
//   bench_wire pcrs <capture> <out>                              (arrival ns, PCR) of TS in frames
//   bench_wire wakeloop <period-ns> <seconds> <spin-ns> [<if>]    the machine's cost of a paced sender
//   bench_wire replay <if> <capture> <spin-ns>                   a bare sender of a capture at its times
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint16_t cTestEtherType = 0x88B5; // local experimental
constexpr uint16_t cAvtpEtherType = 0x22F0;
constexpr uint32_t cBatch = 256;
constexpr size_t cTsSize = 188;

int64_t NowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

void SleepNs(int64_t ns)
{
    timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    nanosleep(&ts, nullptr);
}

void Put16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void Put32(uint8_t* p, uint32_t v)
{
    Put16(p, uint16_t(v >> 16));
    Put16(p + 2, uint16_t(v));
}
uint16_t Get16(const uint8_t* p)
{
    return uint16_t((p[0] << 8) | p[1]);
}
uint32_t Get32(const uint8_t* p)
{
    return (uint32_t{Get16(p)} << 16) | Get16(p + 2);
}
uint32_t Le32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint16_t Le16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

const uint8_t cSrcMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
const uint8_t cBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Test frame: broadcast, our source, EtherType 0x88B5, 32-bit sequence number, zero fill.
void MakeTestFrame(uint8_t* f, uint32_t bytes, uint32_t seq)
{
    std::memset(f, 0, bytes);
    std::memcpy(f, cBroadcast, 6);
    std::memcpy(f + 6, cSrcMac, 6);
    Put16(f + 12, cTestEtherType);
    Put32(f + 14, seq);
    for (uint32_t i = 18; i < bytes; ++i) {
        f[i] = uint8_t(i);
    }
}

// AVTP frame of 7 source packets as a talker writes it; the sequence number and the data block
// counter advance per frame, the TS packets carry a continuity counter.
constexpr uint32_t cAvtpPackets = 7;
constexpr uint32_t cAvtpFrameBytes = 14 + 24 + 8 + 192 * cAvtpPackets;

void MakeAvtpFrame(uint8_t* f, uint32_t seq)
{
    std::memset(f, 0, cAvtpFrameBytes);
    std::memcpy(f, cBroadcast, 6);
    std::memcpy(f + 6, cSrcMac, 6);
    Put16(f + 12, cAvtpEtherType);
    uint8_t* a = f + 14;
    a[0] = 0x00;
    a[1] = 0x80;
    a[2] = uint8_t(seq);
    std::memcpy(a + 4, cSrcMac, 6);
    Put16(a + 20, uint16_t(8 + 192 * cAvtpPackets));
    a[22] = 0x5F;
    a[23] = 0xA0;
    uint8_t* c = a + 24;
    c[0] = 0x3F;
    c[1] = 0x06;
    c[2] = 0xC4;
    c[3] = uint8_t(seq * cAvtpPackets * 8);
    c[4] = 0xA0;
    for (uint32_t i = 0; i < cAvtpPackets; ++i) {
        uint8_t* sp = c + 8 + 192 * i;
        uint8_t* ts = sp + 4;
        ts[0] = 0x47;
        ts[1] = 0x01;
        ts[2] = 0x00;
        ts[3] = uint8_t(0x10 | ((seq * cAvtpPackets + i) & 0x0F));
        std::memset(ts + 4, 0xA5, cTsSize - 4);
    }
}

int OpenRawSocket(const char* ifName)
{
    const int fd = socket(AF_PACKET, SOCK_RAW, 0);
    if (fd < 0) {
        std::perror("socket");
        return -1;
    }
    sockaddr_ll addr{};
    addr.sll_family = AF_PACKET;
    addr.sll_ifindex = int(if_nametoindex(ifName));
    if (addr.sll_ifindex == 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        std::perror("bind");
        close(fd);
        return -1;
    }
    int bytes = 8 * 1024 * 1024;
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &bytes, sizeof(bytes)) != 0) {
        (void)setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes));
    }
    return fd;
}

// Offers `count` frames at `rate` frames/s (a huge rate means as fast as the path takes them).
// Frames due are sent in batches through sendmmsg; a full path is waited out, so the achieved
// rate printed at the end is what the wire really got.
int Blast(const char* ifName, uint32_t bytes, bool avtp, double rate, uint64_t count)
{
    const int fd = OpenRawSocket(ifName);
    if (fd < 0) {
        return 1;
    }
    std::vector<uint8_t> slots(size_t{cBatch} * bytes);
    std::vector<iovec> iov(cBatch);
    std::vector<mmsghdr> msgs(cBatch);
    for (uint32_t i = 0; i < cBatch; ++i) {
        iov[i] = {&slots[size_t{i} * bytes], bytes};
        msgs[i] = {};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        if (avtp) {
            MakeAvtpFrame(&slots[size_t{i} * bytes], 0);
        } else {
            MakeTestFrame(&slots[size_t{i} * bytes], bytes, 0);
        }
    }
    uint64_t sent = 0;
    uint64_t stalls = 0;
    const int64_t start = NowNs();
    while (sent < count) {
        const int64_t elapsed = NowNs() - start;
        const uint64_t due = std::min<uint64_t>(count, uint64_t(double(elapsed) * rate / 1e9) + 1);
        if (due <= sent) {
            const int64_t nextNs = int64_t(double(sent) * 1e9 / rate);
            if (nextNs - elapsed > 60000) {
                SleepNs(20000);
            }
            continue;
        }
        const uint32_t n = uint32_t(std::min<uint64_t>(due - sent, cBatch));
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t* f = &slots[size_t{i} * bytes];
            const uint32_t seq = uint32_t(sent + i);
            if (avtp) {
                f[14 + 2] = uint8_t(seq);
                f[14 + 24 + 3] = uint8_t(seq * cAvtpPackets * 8);
                for (uint32_t k = 0; k < cAvtpPackets; ++k) {
                    f[14 + 32 + 192 * k + 4 + 3] = uint8_t(0x10 | ((seq * cAvtpPackets + k) & 0x0F));
                }
            } else {
                Put32(f + 14, seq);
            }
        }
        const int r = sendmmsg(fd, msgs.data(), n, MSG_DONTWAIT);
        if (r > 0) {
            sent += uint64_t(r);
            continue;
        }
        if (r < 0 && errno != EAGAIN && errno != ENOBUFS && errno != EINTR) {
            std::perror("sendmmsg");
            close(fd);
            return 1;
        }
        ++stalls;
        pollfd pfd{fd, POLLOUT, 0};
        (void)poll(&pfd, 1, 1);
    }
    const double secs = double(NowNs() - start) / 1e9;
    std::printf("sent=%llu secs=%.6f rate=%.0f stalls=%llu\n", (unsigned long long)sent, secs, double(sent) / secs,
                (unsigned long long)stalls);
    close(fd);
    return 0;
}

// ---- pcap-ng writer for the test captures (nanosecond resolution) ----

struct PcapNgOut {
    FILE* file = nullptr;
    std::vector<uint8_t> block;

    bool Open(const char* path)
    {
        file = std::fopen(path, "wb");
        if (file == nullptr) {
            std::perror(path);
            return false;
        }
        uint8_t shb[28] = {};
        uint32_t v[] = {0x0A0D0D0A, 28, 0x1A2B3C4D};
        std::memcpy(shb, v, 12);
        const uint16_t ver[2] = {1, 0};
        std::memcpy(shb + 12, ver, 4);
        const int64_t len = -1;
        std::memcpy(shb + 16, &len, 8);
        const uint32_t tl = 28;
        std::memcpy(shb + 24, &tl, 4);
        std::fwrite(shb, 1, 28, file);
        // IDB: Ethernet, no snap limit, if_tsresol 9 (nanoseconds).
        uint8_t idb[32] = {};
        const uint32_t h[2] = {1, 32};
        std::memcpy(idb, h, 8);
        const uint16_t lt = 1;
        std::memcpy(idb + 8, &lt, 2);
        const uint16_t opt[2] = {9, 1};
        std::memcpy(idb + 16, opt, 4);
        idb[20] = 9;
        std::memcpy(idb + 28, &h[1], 4);
        std::fwrite(idb, 1, 32, file);
        return true;
    }

    void Write(int64_t tsNs, const uint8_t* frame, uint32_t bytes)
    {
        const uint32_t padded = (bytes + 3) & ~3u;
        const uint32_t total = 28 + padded + 4;
        block.assign(total, 0);
        const uint32_t h[7] = {6, total, 0, uint32_t(uint64_t(tsNs) >> 32), uint32_t(uint64_t(tsNs)), bytes, bytes};
        std::memcpy(block.data(), h, 28);
        std::memcpy(block.data() + 28, frame, bytes);
        std::memcpy(block.data() + total - 4, &total, 4);
        std::fwrite(block.data(), 1, total, file);
    }

    int Close() { return std::fclose(file) == 0 ? 0 : 1; }
};

constexpr int64_t cCaptureEpochNs = int64_t{1700000000} * 1000000000;

int MakePcapNg(const char* path, uint32_t bytes, int64_t spacingNs, uint64_t count)
{
    PcapNgOut out;
    if (!out.Open(path)) {
        return 1;
    }
    std::vector<uint8_t> frame(bytes);
    for (uint64_t i = 0; i < count; ++i) {
        MakeTestFrame(frame.data(), bytes, uint32_t(i));
        out.Write(cCaptureEpochNs + int64_t(i) * spacingNs, frame.data(), bytes);
    }
    return out.Close();
}

// A capture that looks like a busy LAN port: mixed sizes, bursts of back-to-back frames at
// 1 Gbit/s line spacing, quiet stretches between them; `rate` frames/s on average.
int MakePcapNgReal(const char* path, double seconds, double rate, uint64_t seed)
{
    PcapNgOut out;
    if (!out.Open(path)) {
        return 1;
    }
    uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
    auto next = [&s]() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    };
    auto uniform = [&next]() { return double(next() >> 11) / double(1ull << 53); };
    std::vector<uint8_t> frame(1514);
    const uint64_t count = uint64_t(seconds * rate);
    double t = 0;
    uint64_t i = 0;
    while (i < count) {
        const uint32_t burst = 1 + uint32_t(uniform() * 8); // 1..8 frames
        // Mean gap per frame of 1/rate: the bursts themselves take little, the pause the rest.
        t += -std::log(1.0 - uniform()) * double(burst) / rate;
        for (uint32_t k = 0; k < burst && i < count; ++k, ++i) {
            const double u = uniform();
            const uint32_t bytes = u < 0.5 ? 64 : (u < 0.7 ? 576 : 1514);
            MakeTestFrame(frame.data(), bytes, uint32_t(i));
            out.Write(cCaptureEpochNs + int64_t(t * 1e9), frame.data(), bytes);
            t += double(bytes + 20) * 8 / 1e9;
        }
    }
    return out.Close();
}

// Constant-bitrate transport stream: one PID, a PCR every 20 ms of stream time as encoders
// place them, payload of filler bytes. The pacer only looks at the PCRs.
int MakeTs(const char* path, double bitRate, double seconds)
{
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr) {
        std::perror(path);
        return 1;
    }
    const double packetsPerSecond = bitRate / (cTsSize * 8);
    const uint64_t total = uint64_t(packetsPerSecond * seconds);
    const uint64_t pcrEvery = std::max<uint64_t>(1, uint64_t(packetsPerSecond * 0.02));
    std::vector<uint8_t> buf;
    buf.reserve(cTsSize * 4096);
    uint8_t cc = 0;
    for (uint64_t i = 0; i < total; ++i) {
        uint8_t p[cTsSize];
        std::memset(p, 0xFF, sizeof(p));
        p[0] = 0x47;
        p[1] = 0x01;
        p[2] = 0x00;
        if (i % pcrEvery == 0 || i + 1 == total) {
            p[3] = uint8_t(0x30 | cc);
            p[4] = 183; // adaptation field fills the packet but for one payload byte
            p[5] = 0x10;
            // PCR of this packet's first byte at the stream's bit rate, on the 27 MHz clock.
            const uint64_t pcr = uint64_t(double(i) * cTsSize * 8 / bitRate * 27e6);
            const uint64_t base = pcr / 300;
            const uint32_t ext = uint32_t(pcr % 300);
            p[6] = uint8_t(base >> 25);
            p[7] = uint8_t(base >> 17);
            p[8] = uint8_t(base >> 9);
            p[9] = uint8_t(base >> 1);
            p[10] = uint8_t(((base & 1) << 7) | 0x7E | (ext >> 8));
            p[11] = uint8_t(ext);
        } else {
            p[3] = uint8_t(0x10 | cc);
        }
        cc = uint8_t((cc + 1) & 0x0F);
        buf.insert(buf.end(), p, p + cTsSize);
        if (buf.size() >= cTsSize * 4000) {
            std::fwrite(buf.data(), 1, buf.size(), f);
            buf.clear();
        }
    }
    std::fwrite(buf.data(), 1, buf.size(), f);
    return std::fclose(f) == 0 ? 0 : 1;
}

// Counts datagrams on a loopback port until `idleMs` pass without one (after the first) or
// `maxS` seconds in all; RTP sequence gaps are counted when the datagrams carry RTP.
int UdpSink(uint16_t port, int idleMs, double maxS)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int bytes = 32 * 1024 * 1024;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof(bytes)) != 0) {
        (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        std::perror("bind");
        return 1;
    }
    std::printf("listening\n");
    std::fflush(stdout);
    constexpr uint32_t cVlen = 64;
    std::vector<uint8_t> buf(size_t{cVlen} * 2048);
    std::vector<iovec> iov(cVlen);
    std::vector<mmsghdr> msgs(cVlen);
    for (uint32_t i = 0; i < cVlen; ++i) {
        iov[i] = {&buf[size_t{i} * 2048], 2048};
        msgs[i] = {};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
    }
    uint64_t count = 0, payload = 0, gaps = 0;
    int lastSeq = -1;
    const int64_t start = NowNs();
    int64_t last = 0;
    for (;;) {
        const int64_t now = NowNs();
        if (double(now - start) / 1e9 > maxS || (count > 0 && now - last > int64_t(idleMs) * 1000000)) {
            break;
        }
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, 50) <= 0) {
            continue;
        }
        const int n = recvmmsg(fd, msgs.data(), cVlen, MSG_DONTWAIT, nullptr);
        if (n <= 0) {
            continue;
        }
        last = NowNs();
        for (int i = 0; i < n; ++i) {
            const uint8_t* d = &buf[size_t(i) * 2048];
            const uint32_t len = msgs[i].msg_len;
            ++count;
            payload += len;
            if (len >= 12 && d[0] == 0x80) {
                const int seq = Get16(d + 2);
                if (lastSeq >= 0 && seq != ((lastSeq + 1) & 0xFFFF)) {
                    ++gaps;
                }
                lastSeq = seq;
            }
        }
    }
    std::printf("datagrams=%llu bytes=%llu rtp_gaps=%llu\n", (unsigned long long)count, (unsigned long long)payload,
                (unsigned long long)gaps);
    return 0;
}

// ---- capture file reading (pcap with µs or ns stamps, pcap-ng with any if_tsresol) ----

struct Record {
    int64_t tsNs;
    const uint8_t* data;
    uint32_t len;
};

class CaptureReader {
public:
    bool Open(const char* path)
    {
        const int fd = open(path, O_RDONLY);
        struct stat st { };
        if (fd < 0 || fstat(fd, &st) != 0) {
            std::perror(path);
            return false;
        }
        mSize = size_t(st.st_size);
        if (mSize < 24) {
            close(fd);
            return false;
        }
        mData = static_cast<const uint8_t*>(mmap(nullptr, mSize, PROT_READ, MAP_PRIVATE, fd, 0));
        close(fd);
        if (mData == MAP_FAILED) {
            return false;
        }
        const uint32_t magic = Le32(mData);
        if (magic == 0xA1B2C3D4 || magic == 0xA1B23C4D) {
            mPcapNg = false;
            mNano = magic == 0xA1B23C4D;
            mPos = 24;
        } else if (magic == 0x0A0D0D0A) {
            mPcapNg = true;
            mPos = 0;
        } else {
            std::fprintf(stderr, "%s: not a capture file\n", path);
            return false;
        }
        return true;
    }

    bool Next(Record& r)
    {
        if (!mPcapNg) {
            if (mPos + 16 > mSize) {
                return false;
            }
            const uint8_t* h = mData + mPos;
            const uint32_t incl = Le32(h + 8);
            if (mPos + 16 + incl > mSize) {
                return false;
            }
            r.tsNs = int64_t(Le32(h)) * 1000000000 + int64_t(Le32(h + 4)) * (mNano ? 1 : 1000);
            r.data = h + 16;
            r.len = incl;
            mPos += 16 + incl;
            return true;
        }
        while (mPos + 12 <= mSize) {
            const uint8_t* b = mData + mPos;
            const uint32_t type = Le32(b);
            const uint32_t total = Le32(b + 4);
            if (total < 12 || mPos + total > mSize) {
                return false;
            }
            mPos += total;
            if (type == 1 && total >= 20) {
                ParseIdb(b, total);
            } else if (type == 6 && total >= 32) {
                const uint32_t ifId = Le32(b + 8);
                const uint64_t ticks = (uint64_t(Le32(b + 12)) << 32) | Le32(b + 16);
                const double perTick = ifId < mTickNs.size() ? mTickNs[ifId] : 1000.0;
                r.tsNs = perTick == 1.0 ? int64_t(ticks) : int64_t(double(ticks) * perTick);
                r.len = std::min(Le32(b + 20), total - 32);
                r.data = b + 28;
                return true;
            } else if (type == 3 && total >= 16) {
                r.tsNs = 0;
                r.len = std::min(Le32(b + 8), total - 16);
                r.data = b + 12;
                return true;
            }
        }
        return false;
    }

private:
    void ParseIdb(const uint8_t* b, uint32_t total)
    {
        double perTick = 1000.0;
        uint32_t o = 16;
        while (o + 4 <= total - 4) {
            const uint16_t code = Le16(b + o);
            const uint16_t len = Le16(b + o + 2);
            if (code == 0) {
                break;
            }
            if (code == 9 && len == 1) {
                const uint8_t v = b[o + 4];
                perTick = (v & 0x80) ? 1e9 / std::pow(2.0, v & 0x7F) : 1e9 / std::pow(10.0, v);
            }
            o += 4 + ((len + 3u) & ~3u);
        }
        mTickNs.push_back(perTick);
    }

    const uint8_t* mData = nullptr;
    size_t mSize = 0;
    size_t mPos = 0;
    bool mPcapNg = false;
    bool mNano = false;
    std::vector<double> mTickNs;
};

int Count(const char* path)
{
    CaptureReader reader;
    if (!reader.Open(path)) {
        return 1;
    }
    Record r;
    uint64_t all = 0, test = 0, bytes = 0;
    while (reader.Next(r)) {
        ++all;
        bytes += r.len;
        if (r.len >= 18 && Get16(r.data + 12) == cTestEtherType) {
            ++test;
        }
    }
    std::printf("frames=%llu test_frames=%llu bytes=%llu\n", (unsigned long long)all, (unsigned long long)test,
                (unsigned long long)bytes);
    return 0;
}

// Binary records of (uint32 seq, uint32 length, int64 arrival ns) for every test frame.
int Arrivals(const char* path, const char* outPath)
{
    CaptureReader reader;
    if (!reader.Open(path)) {
        return 1;
    }
    FILE* out = std::fopen(outPath, "wb");
    if (out == nullptr) {
        std::perror(outPath);
        return 1;
    }
    Record r;
    uint64_t n = 0;
    while (reader.Next(r)) {
        if (r.len >= 18 && Get16(r.data + 12) == cTestEtherType) {
            const uint32_t rec[2] = {Get32(r.data + 14), r.len};
            std::fwrite(rec, 4, 2, out);
            std::fwrite(&r.tsNs, 8, 1, out);
            ++n;
        }
    }
    std::printf("test_frames=%llu\n", (unsigned long long)n);
    return std::fclose(out) == 0 ? 0 : 1;
}

// Transport stream packets inside an AVTP frame (behind each source packet header) or inside a
// UDP datagram (behind an RTP header when there is one); for each PCR: (arrival ns, PCR ticks).
int Pcrs(const char* path, const char* outPath)
{
    CaptureReader reader;
    if (!reader.Open(path)) {
        return 1;
    }
    FILE* out = std::fopen(outPath, "wb");
    if (out == nullptr) {
        std::perror(outPath);
        return 1;
    }
    Record r;
    uint64_t frames = 0, pcrs = 0;
    while (reader.Next(r)) {
        if (r.len < 14) {
            continue;
        }
        uint32_t off = 12;
        uint16_t type = Get16(r.data + off);
        if (type == 0x8100 && r.len >= 18) {
            off = 16;
            type = Get16(r.data + off);
        }
        off += 2;
        uint32_t first = 0, stride = 0, skip = 0;
        if (type == cAvtpEtherType) {
            first = off + 24 + 8;
            stride = 192;
            skip = 4;
        } else if (type == 0x0800 && r.len >= off + 28 && r.data[off + 9] == 17) {
            first = off + (r.data[off] & 0x0F) * 4u + 8;
            if (first < r.len && r.data[first] == 0x80 && r.data[first + 12] == 0x47) {
                first += 12;
            }
            stride = 188;
        } else {
            continue;
        }
        ++frames;
        for (uint32_t p = first; p + skip + cTsSize <= r.len; p += stride) {
            const uint8_t* ts = r.data + p + skip;
            if (ts[0] != 0x47 || (ts[3] & 0x20) == 0 || ts[4] < 7 || (ts[5] & 0x10) == 0) {
                continue;
            }
            const uint64_t base = (uint64_t(ts[6]) << 25) | (uint64_t(ts[7]) << 17) | (uint64_t(ts[8]) << 9) |
                                  (uint64_t(ts[9]) << 1) | (ts[10] >> 7);
            const int64_t pcr = int64_t(base * 300 + (((ts[10] & 1u) << 8) | ts[11]));
            const int64_t rec[2] = {r.tsNs, pcr};
            std::fwrite(rec, 8, 2, out);
            ++pcrs;
        }
    }
    std::printf("frames=%llu pcrs=%llu\n", (unsigned long long)frames, (unsigned long long)pcrs);
    return std::fclose(out) == 0 ? 0 : 1;
}

// A bare paced sender, with none of mavlin's code: a real-time thread with 1-ns timer slack
// sleeps (absolute, monotonic clock) until spin-ns before each tick of period-ns, spins the rest
// and, given an interface, sends one AVTP frame there. Prints its own CPU use and how late the
// ticks were met: what the machine charges for pacing one frame at a time, with and without a
// spin, so that a sender's figures can be split into the machine's share and its own.
int WakeLoop(int64_t periodNs, double seconds, int64_t spinNs, const char* ifName)
{
    int fd = -1;
    uint8_t frame[cAvtpFrameBytes];
    if (ifName != nullptr) {
        fd = OpenRawSocket(ifName);
        if (fd < 0) {
            return 1;
        }
        MakeAvtpFrame(frame, 0);
    }
    (void)prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    sched_param param{};
    param.sched_priority = 10;
    const bool realtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    const uint64_t ticks = uint64_t(seconds * 1e9 / double(periodNs));
    std::vector<int64_t> late;
    late.reserve(ticks);
    rusage before{};
    getrusage(RUSAGE_THREAD, &before);
    const int64_t start = NowNs() + periodNs;
    for (uint64_t i = 0; i < ticks; ++i) {
        const int64_t at = start + int64_t(i) * periodNs;
        const int64_t wake = at - spinNs;
        const timespec ts{static_cast<time_t>(wake / 1000000000), static_cast<long>(wake % 1000000000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) { }
        int64_t now = NowNs();
        while (now < at) {
            now = NowNs();
        }
        if (fd >= 0) {
            frame[16] = uint8_t(i);
            (void)send(fd, frame, sizeof(frame), 0);
        }
        late.push_back(now - at);
    }
    rusage after{};
    getrusage(RUSAGE_THREAD, &after);
    const auto us = [](const timeval& t) { return double(t.tv_sec) * 1e6 + double(t.tv_usec); };
    const double cpuUs = us(after.ru_utime) - us(before.ru_utime) + us(after.ru_stime) - us(before.ru_stime);
    const double wallUs = double(NowNs() - start + periodNs) / 1e3;
    std::sort(late.begin(), late.end());
    const auto pct = [&](double p) {
        return late.empty() ? 0.0 : double(late[size_t(p / 100.0 * double(late.size() - 1))]) / 1e3;
    };
    std::printf(
        "ticks=%llu realtime=%d cpu_pct=%.2f cpu_us_per_tick=%.2f late_p50_us=%.1f late_p99_us=%.1f late_max_us=%.1f\n",
        (unsigned long long)ticks, realtime ? 1 : 0, cpuUs / wallUs * 100, ticks ? cpuUs / double(ticks) : 0.0, pct(50),
        pct(99), pct(100));
    if (fd >= 0) {
        close(fd);
    }
    return 0;
}

// Where the bare replay reads each frame before its start, so that the reads are not left out.
volatile uint8_t gTouchedByte = 0;

// A bare replay, with none of mavlin's code: every frame of the capture leaves at its recorded
// offset from the first (absolute, monotonic clock), the thread sleeping until spin-ns before it
// and spinning the rest; a frame whose time has passed goes at once. What one thread that sleeps,
// spins and sends a frame at a time gets on this machine, so that a replayer's gap figures can be
// split into the machine's share and its own.
int Replay(const char* ifName, const char* path, int64_t spinNs)
{
    CaptureReader reader;
    if (!reader.Open(path)) {
        return 1;
    }
    std::vector<Record> frames;
    Record r;
    while (reader.Next(r)) {
        frames.push_back(r);
    }
    if (frames.empty()) {
        std::fprintf(stderr, "%s: no frames\n", path);
        return 1;
    }
    const int fd = OpenRawSocket(ifName);
    if (fd < 0) {
        return 1;
    }
    (void)prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    sched_param param{};
    param.sched_priority = 10;
    const bool realtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    // The frames are touched once before the clock starts, as a replayer that reads ahead has them.
    for (const Record& f : frames) {
        gTouchedByte = f.data[0];
    }
    rusage before{};
    getrusage(RUSAGE_THREAD, &before);
    const int64_t start = NowNs() + 1000000;
    const int64_t first = frames.front().tsNs;
    uint64_t sent = 0;
    uint64_t retries = 0;
    for (const Record& f : frames) {
        const int64_t at = start + (f.tsNs - first);
        int64_t now = NowNs();
        if (at - now > spinNs) {
            const int64_t wake = at - spinNs;
            const timespec ts{static_cast<time_t>(wake / 1000000000), static_cast<long>(wake % 1000000000)};
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) { }
        }
        while (NowNs() < at) { }
        for (;;) {
            if (send(fd, f.data, f.len, 0) >= 0) {
                ++sent;
                break;
            }
            if (errno != ENOBUFS && errno != EAGAIN && errno != EINTR) {
                std::perror("send");
                close(fd);
                return 1;
            }
            ++retries;
        }
    }
    rusage after{};
    getrusage(RUSAGE_THREAD, &after);
    const auto us = [](const timeval& t) { return double(t.tv_sec) * 1e6 + double(t.tv_usec); };
    const double cpuUs = us(after.ru_utime) - us(before.ru_utime) + us(after.ru_stime) - us(before.ru_stime);
    std::printf("sent=%llu secs=%.6f realtime=%d retries=%llu cpu_s=%.3f\n", (unsigned long long)sent,
                double(NowNs() - start) / 1e9, realtime ? 1 : 0, (unsigned long long)retries, cpuUs / 1e6);
    close(fd);
    return 0;
}

int Usage()
{
    std::fprintf(stderr, "usage: see the comment at the top of wire_tool.cpp\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        return Usage();
    }
    const std::string cmd = argv[1];
    if (cmd == "blast" && argc == 6) {
        return Blast(argv[2], uint32_t(std::atoi(argv[3])), false, std::atof(argv[4]),
                     std::strtoull(argv[5], nullptr, 10));
    }
    if (cmd == "blast-avtp" && argc == 5) {
        return Blast(argv[2], cAvtpFrameBytes, true, std::atof(argv[3]), std::strtoull(argv[4], nullptr, 10));
    }
    if (cmd == "mkpcapng" && argc == 6) {
        return MakePcapNg(argv[2], uint32_t(std::atoi(argv[3])), std::atoll(argv[4]),
                          std::strtoull(argv[5], nullptr, 10));
    }
    if (cmd == "mkpcapng-real" && argc == 6) {
        return MakePcapNgReal(argv[2], std::atof(argv[3]), std::atof(argv[4]), std::strtoull(argv[5], nullptr, 10));
    }
    if (cmd == "mkts" && argc == 5) {
        return MakeTs(argv[2], std::atof(argv[3]), std::atof(argv[4]));
    }
    if (cmd == "udpsink" && argc == 5) {
        return UdpSink(uint16_t(std::atoi(argv[2])), std::atoi(argv[3]), std::atof(argv[4]));
    }
    if (cmd == "count" && argc == 3) {
        return Count(argv[2]);
    }
    if (cmd == "arrivals" && argc == 4) {
        return Arrivals(argv[2], argv[3]);
    }
    if (cmd == "pcrs" && argc == 4) {
        return Pcrs(argv[2], argv[3]);
    }
    if (cmd == "wakeloop" && (argc == 5 || argc == 6)) {
        return WakeLoop(std::atoll(argv[2]), std::atof(argv[3]), std::atoll(argv[4]), argc == 6 ? argv[5] : nullptr);
    }
    if (cmd == "replay" && argc == 5) {
        return Replay(argv[2], argv[3], std::atoll(argv[4]));
    }
    return Usage();
}
