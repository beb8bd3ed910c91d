// The statistics counter: what counting and setting leave, that a copy is a snapshot, that it
// formats as its number, and that a reader on another thread sees whole, growing values.
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libqxtb/QXCounter.h"
#include "libqxtb/QXFormatter.h"

using quarnix::QXCounter;

namespace {

TEST(QXCounter, CountingAndSettingLeaveTheirValue)
{
    constexpr uint64_t cMax = std::numeric_limits<uint64_t>::max();
    struct Case {
        const char* name;
        std::function<void(QXCounter&)> steps;
        uint64_t expected;
    };
    const Case cases[] = {
        {"fresh", [](QXCounter&) {}, 0},
        {"three single counts", [](QXCounter& c) { c.Add(), c.Add(), c.Add(); }, 3},
        {"amounts add up", [](QXCounter& c) { c.Add(5), c.Add(7), c.Add(0); }, 12},
        {"set replaces what was counted", [](QXCounter& c) { c.Add(9), c.Set(4); }, 4},
        {"counting goes on from a set value", [](QXCounter& c) { c.Set(1000), c.Add(), c.Add(24); }, 1025},
        {"set back to zero", [](QXCounter& c) { c.Add(77), c.Set(0); }, 0},
        {"all 64 bits are kept", [](QXCounter& c) { c.Set(uint64_t{1} << 40), c.Add(uint64_t{1} << 33); },
         (uint64_t{1} << 40) + (uint64_t{1} << 33)},
        {"wraps around like any unsigned number", [](QXCounter& c) { c.Set(cMax), c.Add(2); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QXCounter counter;
        c.steps(counter);
        EXPECT_EQ(counter.Value(), c.expected);
        const uint64_t asNumber = counter;
        EXPECT_EQ(asNumber, c.expected);
    }
}

// A group of counters as the classes keep them: one struct, live and copied.
struct Figures {
    QXCounter sent{};
    QXCounter dropped{};
};

TEST(QXCounter, ACopyIsASnapshotThatLaterCountsDoNotReach)
{
    Figures live;
    live.sent.Add(3);
    live.dropped.Add();

    Figures snapshot = live; // copy construction
    Figures assigned{.sent = 100, .dropped = 200};
    assigned = live; // copy assignment
    QXCounter single(live.sent);

    live.sent.Add(10);
    live.dropped.Set(0);

    for (const Figures* f : {&snapshot, &assigned}) {
        SCOPED_TRACE(f == &snapshot ? "constructed" : "assigned");
        EXPECT_EQ(f->sent.Value(), 3u);
        EXPECT_EQ(f->dropped.Value(), 1u);
    }
    EXPECT_EQ(single.Value(), 3u);
    EXPECT_EQ(live.sent.Value(), 13u);
    EXPECT_EQ(live.dropped.Value(), 0u);

    // Resetting a group is assigning a fresh one.
    live = Figures{};
    EXPECT_EQ(live.sent.Value(), 0u);
    EXPECT_EQ(live.dropped.Value(), 0u);
    EXPECT_EQ(snapshot.sent.Value(), 3u);
}

TEST(QXCounter, FormatsAsTheNumberItHolds)
{
    struct Case {
        const char* format;
        uint64_t value;
        const char* expected;
    };
    const Case cases[] = {
        {"{}", 0, "0"},
        {"{} frames", 1234567, "1234567 frames"},
        {"{:>6}", 42, "    42"},
        {"{:#x}", 0xE0000003u, "0x00000000e0000003"}, // zero-filled to the width of 64 bits
        {"{}", std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        QXCounter counter(c.value);
        EXPECT_EQ(quarnix::QXStdStringFormat(c.format, counter), c.expected);
        // The same text as the plain number gives.
        EXPECT_EQ(quarnix::QXStdStringFormat(c.format, counter), quarnix::QXStdStringFormat(c.format, c.value));
    }
}

// One thread counts while another copies; the thread sanitizer sees every access. Each value a
// reader sees lies between what it saw before and the final count, and no count is lost.
TEST(QXCounter, AReaderOnAnotherThreadSeesWholeGrowingValues)
{
    constexpr uint64_t cCounts = 200000;
    // Steps that carry into the high half: a torn read would show a value out of order.
    constexpr uint64_t cStep = (uint64_t{1} << 32) - 1;
    Figures live;
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    uint64_t reads = 0;
    bool inOrder = true;

    std::thread reader([&] {
        uint64_t lastSent = 0;
        uint64_t lastDropped = 0;
        for (;;) {
            const bool finished = done.load(std::memory_order_acquire);
            const Figures snapshot = live;
            if (snapshot.sent.Value() < lastSent || snapshot.sent.Value() > cCounts ||
                snapshot.dropped.Value() < lastDropped || snapshot.dropped.Value() > cCounts * cStep ||
                snapshot.dropped.Value() % cStep != 0) {
                inOrder = false;
            }
            lastSent = snapshot.sent.Value();
            lastDropped = snapshot.dropped.Value();
            ++reads;
            started.store(true, std::memory_order_release);
            if (finished) {
                break;
            }
        }
    });
    // Counting starts once the reader reads, so that the two overlap.
    while (!started.load(std::memory_order_acquire)) {
        std::this_thread::yield();
    }
    for (uint64_t i = 0; i < cCounts; ++i) {
        live.sent.Add();
        live.dropped.Add(cStep);
    }
    done.store(true, std::memory_order_release);
    reader.join();

    EXPECT_TRUE(inOrder);
    EXPECT_GE(reads, 2u);
    EXPECT_EQ(live.sent.Value(), cCounts);
    EXPECT_EQ(live.dropped.Value(), cCounts * cStep);
}

// Counting passes from one thread to another through a join, as the capture writer's losses
// do when its worker has ended: nothing the first thread counted is lost.
TEST(QXCounter, CountingHandedOverThroughAJoinKeepsEveryCount)
{
    QXCounter counter;
    for (int round = 0; round < 8; ++round) {
        std::thread worker([&] {
            for (int i = 0; i < 1000; ++i) {
                counter.Add();
            }
        });
        worker.join();
        counter.Add(10);
    }
    EXPECT_EQ(counter.Value(), 8u * (1000u + 10u));
}

} // namespace
