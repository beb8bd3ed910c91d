/*
 * Checks the packet pipeline's building blocks one at a time, mostly by running tables of fixed
 * inputs against exact expected values. Time goes from PCR ticks to nanoseconds and from
 * nanoseconds to a 32-bit AVTP time, with the PCR itself read out of raw header bytes by a layout
 * view. Packets are taken from a pool, linked into a queue and released to the pool, so the queue
 * tests compare the pool's free count with the queue's own count to show that no packet is lost or
 * returned twice. The last test covers what a sink answers when it implements nothing beyond start
 * and stop.
 */
#include "mavlin/SinkBase.h"
#include "mavlin/TSPackelLayout.h"
#include "mavlin/TSPacket.h"
#include "mavlin/TSPacketQueue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using Pool = quarnix::QXPoolT<TSPacket, quarnix::QXEmptyLock, quarnix::QXHeapMemAllocator>;

// ---- time conversions ----

TEST(PipelineTime, PcrToNanoseconds)
{
    struct Case {
        const char* name;
        int64_t ticks;
        int64_t ns;
    };
    // One tick of the 90 kHz clock is 100000/9 ns, so results are exact only at multiples of 9 and
    // otherwise lose their fraction: 3 ticks give 33333.33, stored as 33333. The negative case
    // tells truncation from flooring, which would give -11112.
    constexpr Case cases[] = {
        {"zero", 0, 0},
        {"one tick", 1, 11111},
        {"three ticks", 3, 33333},
        {"nine ticks are exact", 9, 100000},
        {"one second", 90000, 1000000000},
        {"largest PCR base", (int64_t{1} << 33) - 1, 95443717677777},
        {"negative truncates toward zero", -1, -11111},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TSPacketTimePoint t = ConvertPCRTimePointToTSPacketTimePoint(PCRTimePoint(PCRDuration(c.ticks)));
        EXPECT_EQ(t.time_since_epoch().count(), c.ns);
    }
}

TEST(PipelineTime, NanosecondsToAvtpTime)
{
    struct Case {
        const char* name;
        int64_t ns;
        uint32_t avtp;
    };
    // The AVTP time is the nanosecond count modulo 2^32, so it wraps about every 4.29 seconds.
    // 4294967301 ns leaves 5, and -1 becomes the largest 32-bit value instead of being clamped to
    // 0.
    constexpr Case cases[] = {
        {"zero", 0, 0},
        {"below the wrap", 4294967295, 4294967295u},
        {"at the wrap", 4294967296, 0},
        {"five past the wrap", 4294967296 + 5, 5},
        {"several wraps", 3 * 4294967296 + 123456789, 123456789},
        {"negative", -1, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AVTPTimePoint t = ConvertTSPacketTimePointToAVTPTimePoint(TSPacketTimePoint(TSPacketDuration(c.ns)));
        EXPECT_EQ(t.time_since_epoch().count(), c.avtp);
    }
}

// ---- TSPacket ----

TEST(TSPacket, ConstructedZeroed)
{
    const TSPacket packet;
    // ASSERT stops at the first nonzero byte, and the streamed index tells which one it was.
    for (size_t i = 0; i < TSPacket::cPacketSize; ++i) {
        ASSERT_EQ(packet.PacketData()[i], 0) << i;
    }
    EXPECT_EQ(packet.DeliverTime().time_since_epoch().count(), 0);
    // A new packet has to start unlinked, because PutPacket refuses one whose link is in use.
    EXPECT_FALSE(packet.mListEntry.IsLinked());
    EXPECT_EQ(packet.OwnerPool(), nullptr);
}

TEST(TSPacket, DataAndDeliverTime)
{
    TSPacket packet;
    std::memset(packet.PacketData(), 0x47, TSPacket::cPacketSize);
    packet.SetDeliverTime(TSPacketTimePoint(TSPacketDuration(123456789)));
    EXPECT_EQ(packet.DeliverTime().time_since_epoch().count(), 123456789);
    // Reading the last byte after the time was set shows that storing the time leaves the end of
    // the data intact.
    EXPECT_EQ(packet.PacketData()[TSPacket::cPacketSize - 1], 0x47);
}

// ---- TSPacketLayout ----

struct LayoutCase {
    const char* name;
    std::vector<uint8_t> head; // bytes 0 onward; the rest of the packet is zero
    bool sync;
    bool adaptation;
    // Byte 4 as it stands, expected even when byte 3 announces no adaptation field: the
    // payload-only case still gives 7.
    uint8_t adaptationLength;
    bool pcr;
    int64_t pcrTicks; // checked only when pcr
};

// The 33-bit PCR base is bytes 6-9 shifted left by one, plus the top bit of byte 10: 00 00 00 01
// 80 gives (1 << 1) | 1 = 3. A PCR counts as present when byte 3 has bit 0x20, the length in byte
// 4 is not 0 and byte 5 has bit 0x10; the cases switch these off one at a time. A bad sync byte
// changes none of the other answers.
const LayoutCase cLayoutCases[] = {
    {"PCR of 3 ticks", {0x47, 0x01, 0x00, 0x30, 7, 0x10, 0x00, 0x00, 0x00, 0x01, 0x80}, true, true, 7, true, 3},
    {"adaptation field of length 0",
     {0x47, 0x01, 0x00, 0x30, 0, 0x10, 0x00, 0x00, 0x00, 0x01, 0x80},
     true,
     true,
     0,
     false,
     0},
    {"payload only", {0x47, 0x01, 0x00, 0x10, 7, 0x10, 0x00, 0x00, 0x00, 0x01, 0x80}, true, false, 7, false, 0},
    {"adaptation only", {0x47, 0x01, 0x00, 0x20, 183, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00}, true, true, 183, true, 0},
    {"adaptation field without PCR flag",
     {0x47, 0x01, 0x00, 0x30, 7, 0xEF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
     true,
     true,
     7,
     false,
     0},
    {"largest PCR base, extension ignored",
     {0x47, 0x01, 0x00, 0x30, 7, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
     true,
     true,
     7,
     true,
     (int64_t{1} << 33) - 1},
    {"reserved and extension bits of byte 10 ignored",
     {0x47, 0x01, 0x00, 0x30, 7, 0x10, 0x00, 0x00, 0x00, 0x00, 0x7F, 0xFF},
     true,
     true,
     7,
     true,
     0},
    {"bytes 6-9 shifted left by one",
     {0x47, 0x01, 0x00, 0x30, 7, 0x10, 0x12, 0x34, 0x56, 0x78, 0x00},
     true,
     true,
     7,
     true,
     int64_t{0x12345678} << 1},
    {"bad sync byte", {0x46, 0x01, 0x00, 0x30, 7, 0x10, 0x00, 0x00, 0x00, 0x01, 0x80}, false, true, 7, true, 3},
    {"error, PID and counter bits not looked at",
     {0x47, 0xFF, 0xFF, 0xFF, 7, 0x10, 0x00, 0x00, 0x00, 0x01, 0x80},
     true,
     true,
     7,
     true,
     3},
};

TEST(TSPacketLayout, NamedPackets)
{
    for (const LayoutCase& c : cLayoutCases) {
        SCOPED_TRACE(c.name);
        // A fresh packet per case, since the copy below covers just the head and relies on the
        // constructor having zeroed the rest.
        TSPacket packet;
        std::memcpy(packet.PacketData(), c.head.data(), c.head.size());
        const TSPacketLayout layout(packet);
        EXPECT_EQ(layout.IsSyncByteValid(), c.sync);
        EXPECT_EQ(layout.HasAdaptionField(), c.adaptation);
        EXPECT_EQ(layout.AdaptionFieldLength(), c.adaptationLength);
        EXPECT_EQ(layout.HasPCR(), c.pcr);
        // Without a PCR those bytes mean something else, so the value is read only after HasPCR
        // says yes.
        if (c.pcr) {
            EXPECT_EQ(layout.PCR().time_since_epoch().count(), c.pcrTicks);
        }
    }
}

TEST(TSPacketLayout, PcrOfThreeTicksIs33333Nanoseconds)
{
    // Uses the layout on a plain byte array instead of a TSPacket, then chains it with the time
    // conversion.
    uint8_t data[TSPacket::cPacketSize] = {0x47, 0x01, 0x00, 0x30, 7, 0x10, 0x00, 0x00, 0x00, 0x01, 0x80};
    const TSPacketLayout layout(data);
    ASSERT_TRUE(layout.HasPCR());
    EXPECT_EQ(ConvertPCRTimePointToTSPacketTimePoint(layout.PCR()).time_since_epoch().count(), 33333);
}

// Every value of byte 3: the adaptation field bit alone decides, whatever the other bits hold.
TEST(TSPacketLayout, EveryByte3)
{
    // Length 7 and flags 0x10 stay fixed, so HasPCR can change only through byte 3.
    uint8_t data[TSPacket::cPacketSize] = {0x47, 0x00, 0x00, 0x00, 7, 0x10};
    // The counter is wider than a byte on purpose: a uint8_t would wrap from 255 to 0 and the loop
    // would never end.
    for (unsigned b = 0; b < 256; ++b) {
        data[3] = static_cast<uint8_t>(b);
        const TSPacketLayout layout(data);
        ASSERT_EQ(layout.HasAdaptionField(), (b & 0x20) != 0) << b;
        ASSERT_EQ(layout.HasPCR(), (b & 0x20) != 0) << b;
    }
}

// ---- TSPacketQueue ----

TEST(TSPacketQueue, EmptyQueue)
{
    TSPacketQueue queue;
    EXPECT_EQ(queue.GetPacket(), nullptr);
    EXPECT_EQ(queue.PacketCount(), 0u);
    EXPECT_EQ(queue.Head(), nullptr);
    EXPECT_EQ(queue.Tail(), nullptr);
    // Clearing an empty queue must be harmless and leave the count at 0.
    queue.ClearPacketQueue();
    EXPECT_EQ(queue.PacketCount(), 0u);
}

TEST(TSPacketQueue, FirstInFirstOut)
{
    // Declared before the queue so that it is destroyed after it; the queued packets belong to
    // this pool.
    Pool pool;
    ASSERT_EQ(pool.AllocatePool(4), QXSTATUS_SUCCESS);
    TSPacketQueue queue;
    std::vector<TSPacket*> packets;
    for (int i = 0; i < 4; ++i) {
        TSPacket* p = pool.GetItem();
        ASSERT_NE(p, nullptr);
        packets.push_back(p);
        EXPECT_TRUE(queue.PutPacket(p));
        EXPECT_EQ(queue.PacketCount(), static_cast<uint32_t>(i + 1));
        EXPECT_EQ(queue.Head(), packets.front());
        EXPECT_EQ(queue.Tail(), p);
    }
    // All four packets are in the queue, so the drained pool answers null instead of growing.
    EXPECT_EQ(pool.GetItem(), nullptr);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(queue.GetPacket(), packets[i]);
        EXPECT_EQ(queue.PacketCount(), static_cast<uint32_t>(3 - i));
        // Released only after GetPacket has taken it off the queue.
        packets[i]->ReleaseToPool();
    }
    EXPECT_EQ(queue.Head(), nullptr);
    EXPECT_EQ(queue.Tail(), nullptr);
    EXPECT_EQ(pool.CurrentCount(), 4u);
}

TEST(TSPacketQueue, ClearReturnsEveryPacketToItsPool)
{
    Pool pool;
    ASSERT_EQ(pool.AllocatePool(10), QXSTATUS_SUCCESS);
    TSPacketQueue first;
    TSPacketQueue second;
    for (int i = 0; i < 10; ++i) {
        // Odd numbers go to first and even ones to second, five packets each, so clearing one
        // queue must bring back exactly 5 while the other keeps its own.
        ASSERT_TRUE((i % 2 ? first : second).PutPacket(pool.GetItem()));
    }
    EXPECT_EQ(pool.CurrentCount(), 0u);
    first.ClearPacketQueue();
    EXPECT_EQ(first.PacketCount(), 0u);
    EXPECT_EQ(first.Head(), nullptr);
    EXPECT_EQ(pool.CurrentCount(), 5u);
    second.ClearPacketQueue();
    EXPECT_EQ(pool.CurrentCount(), 10u);
}

// A packet has one list link: putting it into a second queue (or twice into one) would corrupt
// both lists, so it is refused and the count stays.
TEST(TSPacketQueue, RefusesAPacketThatIsQueuedAlready)
{
    Pool pool;
    ASSERT_EQ(pool.AllocatePool(1), QXSTATUS_SUCCESS);
    TSPacket* p = pool.GetItem();
    TSPacketQueue a;
    TSPacketQueue b;
    ASSERT_TRUE(a.PutPacket(p));
    EXPECT_FALSE(a.PutPacket(p));
    EXPECT_FALSE(b.PutPacket(p));
    EXPECT_EQ(a.PacketCount(), 1u);
    EXPECT_EQ(b.PacketCount(), 0u);
    EXPECT_EQ(b.Head(), nullptr);
    a.ClearPacketQueue();
    // One packet comes back, not two or three: the refused calls left no trace.
    EXPECT_EQ(pool.CurrentCount(), 1u);
}

// Packets circulate pool -> queue -> pool many times over, in order and without loss.
TEST(TSPacketQueue, PacketsCirculateThroughThePool)
{
    Pool pool;
    ASSERT_EQ(pool.AllocatePool(7), QXSTATUS_SUCCESS);
    TSPacketQueue queue;
    uint32_t sequence = 0;
    uint32_t expected = 0;
    for (int round = 0; round < 100; ++round) {
        // Runs until the pool is empty: 7 packets in the first round, then the 3 released by the
        // round before.
        while (TSPacket* p = pool.GetItem()) {
            std::memcpy(p->PacketData(), &sequence, sizeof(sequence));
            ++sequence;
            ASSERT_TRUE(queue.PutPacket(p));
        }
        ASSERT_EQ(queue.PacketCount(), 7u);
        // Four packets stay queued across rounds, so order is checked over the seam between old
        // and new ones: round 0 takes 0, 1, 2 and round 1 takes 3, 4, 5 after 7, 8, 9 were added.
        for (int i = 0; i < 3; ++i) {
            TSPacket* p = queue.GetPacket();
            uint32_t got;
            std::memcpy(&got, p->PacketData(), sizeof(got));
            ASSERT_EQ(got, expected++);
            p->ReleaseToPool();
        }
    }
    queue.ClearPacketQueue();
    // 3 packets were already free and the clear returns the remaining 4.
    EXPECT_EQ(pool.CurrentCount(), 7u);
}

// ---- sink interface ----

class StartStopOnlySink : public SinkBase {
public:
    QXSTATUS StartSink() override { return QXSTATUS_SUCCESS; }
    void StopSink() override { }
};

TEST(SinkBase, DefaultsAreNotSupported)
{
    StartStopOnlySink sink;
    // Calls go through the base reference, as for a caller that does not know the concrete sink.
    SinkBase& base = sink;
    const TSPacket packet;
    EXPECT_EQ(base.StartSink(), QXSTATUS_SUCCESS);
    EXPECT_EQ(base.DeliverTSPacket(packet), QXSTATUS_NOT_SUPPORTED);
    EXPECT_EQ(base.SendDeliveredPackets(), QXSTATUS_NOT_SUPPORTED);
    base.StopSink();
}

} // namespace
