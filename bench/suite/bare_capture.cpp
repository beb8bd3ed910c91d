// The lower bound of the pcap command's CPU per frame: a bare capture into a pcap-ng file, with
// nothing of mavlin in it. Frames come from a memory-mapped packet ring (TPACKET_V3, blocks of
// 1 MiB given up when full or after 50 ms, as the capture path's ring).
//
//   bench_bare_capture <if> <out.pcapng> <max-s> <threads>
//
// threads 1: each frame of a block goes straight from the ring into the file buffer as an
//            Enhanced Packet Block (what a single-threaded capturer does).
// threads 2: the design of the pcap command without its checks and counts: the receiving thread
//            copies each frame behind a 16-byte header (time stamp, sequence number) into a
//            buffer of a fixed pool, taken from a free list in the order the buffers came back;
//            the frames go to a writer thread in batches through a locked list, and the writer
//            builds the blocks into its file buffer and gives the buffers back.
// The file buffer is written with one call per 256 KiB. Runs until SIGINT/SIGTERM or max-s
// seconds; prints "frames=N" at the end.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "packet_ring.h"

namespace {

constexpr uint32_t cBlockBytes = 1024 * 1024;
constexpr uint32_t cBlockCount = 64;
constexpr uint32_t cBlockTimeoutMs = 50;
constexpr size_t cFileBufferBytes = 256 * 1024;
constexpr uint32_t cPoolFrames = 20000;
constexpr uint32_t cSlotBytes = 1522 + 16;
constexpr uint32_t cHeaderBytes = 16;
constexpr uint32_t cTakeBatch = 32;
constexpr uint32_t cDrainBatch = 64;
constexpr uint32_t cWakeBatch = 4096;

void Put32(uint8_t* p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}

class FileOut {
public:
    bool Open(const char* path)
    {
        mFd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (mFd < 0) {
            std::perror(path);
            return false;
        }
        mBuffer.resize(cFileBufferBytes);
        // Section header and interface description with nanosecond stamps.
        uint8_t shb[28] = {};
        Put32(shb, 0x0A0D0D0A);
        Put32(shb + 4, 28);
        Put32(shb + 8, 0x1A2B3C4D);
        shb[12] = 1; // version 1.0
        std::memset(shb + 16, 0xFF, 8); // section length unknown
        Put32(shb + 24, 28);
        uint8_t idb[32] = {};
        Put32(idb, 1);
        Put32(idb + 4, 32);
        idb[8] = 1; // Ethernet
        idb[16] = 9; // if_tsresol
        idb[18] = 1;
        idb[20] = 9;
        Put32(idb + 28, 32);
        Append(shb, sizeof(shb));
        Append(idb, sizeof(idb));
        return true;
    }

    void Block(uint64_t ns, const uint8_t* data, uint32_t len)
    {
        const uint32_t padded = (len + 3u) & ~3u;
        const uint32_t total = 32 + padded;
        if (mUsed + total > mBuffer.size()) {
            Flush();
        }
        uint8_t* out = mBuffer.data() + mUsed;
        Put32(out, 6);
        Put32(out + 4, total);
        Put32(out + 8, 0);
        Put32(out + 12, uint32_t(ns >> 32));
        Put32(out + 16, uint32_t(ns));
        Put32(out + 20, len);
        Put32(out + 24, len);
        std::memcpy(out + 28, data, len);
        std::memset(out + 28 + len, 0, padded - len);
        Put32(out + 28 + padded, total);
        mUsed += total;
        ++mFrames;
    }

    void Flush()
    {
        size_t at = 0;
        while (at < mUsed) {
            const ssize_t n = write(mFd, mBuffer.data() + at, mUsed - at);
            if (n <= 0) {
                std::perror("write");
                break;
            }
            at += size_t(n);
        }
        mUsed = 0;
    }

    void Close()
    {
        Flush();
        close(mFd);
    }

    uint64_t Frames() const { return mFrames; }

private:
    void Append(const uint8_t* p, size_t n)
    {
        std::memcpy(mBuffer.data() + mUsed, p, n);
        mUsed += n;
    }

    int mFd = -1;
    std::vector<uint8_t> mBuffer;
    size_t mUsed = 0;
    uint64_t mFrames = 0;
};

// A pool buffer and its link; the FIFO lists link slots through `next`.
struct Slot {
    Slot* next = nullptr;
    uint8_t* data = nullptr;
    uint32_t len = 0;
};

struct SlotList {
    Slot* head = nullptr;
    Slot* tail = nullptr;
    void PushTail(Slot* s)
    {
        s->next = nullptr;
        if (tail != nullptr) {
            tail->next = s;
        } else {
            head = s;
        }
        tail = s;
    }
    Slot* PopHead()
    {
        Slot* s = head;
        if (s != nullptr) {
            head = s->next;
            if (head == nullptr) {
                tail = nullptr;
            }
        }
        return s;
    }
};

class Handoff {
public:
    Handoff()
        : mMemory(size_t{cPoolFrames} * cSlotBytes)
        , mSlots(cPoolFrames)
    {
        for (uint32_t i = 0; i < cPoolFrames; ++i) {
            mSlots[i].data = mMemory.data() + size_t{i} * cSlotBytes;
            mFree.PushTail(&mSlots[i]);
        }
    }

    // Up to count free slots, in the order they came back.
    uint32_t Take(Slot** out, uint32_t count)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        uint32_t n = 0;
        while (n < count) {
            Slot* s = mFree.PopHead();
            if (s == nullptr) {
                break;
            }
            out[n++] = s;
        }
        return n;
    }

    void GiveBack(Slot* const* slots, uint32_t count)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        for (uint32_t i = 0; i < count; ++i) {
            if (slots[i] != nullptr) {
                mFree.PushTail(slots[i]);
            }
        }
    }

    void Queue(Slot* const* slots, uint32_t count, bool wake)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        for (uint32_t i = 0; i < count; ++i) {
            mPending.PushTail(slots[i]);
        }
        mUnannounced += count;
        if (mUnannounced != 0 && (wake || mUnannounced >= cWakeBatch)) {
            mUnannounced = 0;
            mWake.notify_one();
        }
    }

    void Stop()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStopped = true;
        mWake.notify_one();
    }

    void Writer(FileOut& file)
    {
        Slot* batch[cDrainBatch];
        for (;;) {
            uint32_t n = 0;
            bool stopped = false;
            {
                std::unique_lock<std::mutex> lock(mMutex);
                if (mPending.head == nullptr && !mStopped) {
                    mWake.wait_for(lock, std::chrono::milliseconds(200));
                }
                while (n < cDrainBatch) {
                    Slot* s = mPending.PopHead();
                    if (s == nullptr) {
                        break;
                    }
                    batch[n++] = s;
                }
                stopped = mStopped;
            }
            if (n == 0) {
                if (stopped) {
                    return;
                }
                continue;
            }
            for (uint32_t i = 0; i < n; ++i) {
                const uint8_t* d = batch[i]->data;
                uint64_t sec = 0;
                uint32_t nsec = 0;
                std::memcpy(&sec, d, 8);
                std::memcpy(&nsec, d + 8, 4);
                file.Block(sec * 1000000000ull + nsec, d + cHeaderBytes, batch[i]->len - cHeaderBytes);
            }
            GiveBack(batch, n);
        }
    }

private:
    std::vector<uint8_t> mMemory;
    std::vector<Slot> mSlots;
    std::mutex mMutex;
    std::condition_variable mWake;
    SlotList mFree;
    SlotList mPending;
    uint32_t mUnannounced = 0;
    bool mStopped = false;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5 || (std::atoi(argv[4]) != 1 && std::atoi(argv[4]) != 2)) {
        std::fprintf(stderr, "usage: %s <if> <out.pcapng> <max-s> <threads 1|2>\n", argv[0]);
        return 2;
    }
    const double maxS = std::atof(argv[3]);
    const bool twoThreads = std::atoi(argv[4]) == 2;
    bare::StopOnSignals();
    bare::PacketRing ring;
    if (!ring.Open(argv[1], cBlockBytes, cBlockCount, cBlockTimeoutMs)) {
        return 1;
    }
    FileOut file;
    if (!file.Open(argv[2])) {
        return 1;
    }
    std::printf("capturing on %s\n", argv[1]);
    std::fflush(stdout);

    Handoff handoff;
    std::thread writer;
    if (twoThreads) {
        writer = std::thread([&] { handoff.Writer(file); });
    }
    Slot* taken[cTakeBatch];
    uint32_t takenCount = 0;
    uint32_t takenUsed = 0;
    Slot* staged[cTakeBatch];
    uint32_t stagedCount = 0;
    uint32_t sequence = 0;
    uint64_t lost = 0;
    const double end = bare::NowS() + maxS;
    while (bare::gStop == 0 && bare::NowS() < end) {
        tpacket_block_desc* desc = ring.Ready();
        if (desc == nullptr) {
            ring.Wait();
            continue;
        }
        const uint32_t packets = desc->hdr.bh1.num_pkts;
        const uint8_t* at = reinterpret_cast<const uint8_t*>(desc) + desc->hdr.bh1.offset_to_first_pkt;
        for (uint32_t i = 0; i < packets; ++i) {
            const auto* h = reinterpret_cast<const tpacket3_hdr*>(at);
            const uint8_t* data = at + h->tp_mac;
            const uint32_t len = h->tp_snaplen;
            if (!twoThreads) {
                file.Block(uint64_t(h->tp_sec) * 1000000000ull + h->tp_nsec, data, len);
            } else {
                if (takenUsed == takenCount) {
                    takenCount = handoff.Take(taken, cTakeBatch);
                    takenUsed = 0;
                }
                if (takenUsed == takenCount || len + cHeaderBytes > cSlotBytes) {
                    ++lost;
                } else {
                    Slot* s = taken[takenUsed++];
                    const uint64_t sec = h->tp_sec;
                    std::memcpy(s->data, &sec, 8);
                    std::memcpy(s->data + 8, &h->tp_nsec, 4);
                    std::memcpy(s->data + 12, &sequence, 4);
                    std::memcpy(s->data + cHeaderBytes, data, len);
                    s->len = len + cHeaderBytes;
                    staged[stagedCount++] = s;
                    if (stagedCount == cTakeBatch) {
                        handoff.Queue(staged, stagedCount, false);
                        stagedCount = 0;
                    }
                }
                ++sequence;
            }
            at += h->tp_next_offset;
        }
        ring.Release(desc);
        if (twoThreads) {
            // The block's frames go to the writer with one wake-up.
            handoff.Queue(staged, stagedCount, true);
            stagedCount = 0;
            handoff.GiveBack(taken + takenUsed, takenCount - takenUsed);
            takenCount = takenUsed = 0;
        }
    }
    if (twoThreads) {
        handoff.Stop();
        writer.join();
    }
    file.Close();
    std::printf("frames=%llu lost=%llu\n", (unsigned long long)file.Frames(), (unsigned long long)lost);
    return 0;
}
