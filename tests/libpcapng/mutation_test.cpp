// Damaged input at random: valid blocks with bytes overwritten or cut short, fed to every
// parser. Under the sanitizers this shows that no length inside the data makes a parser read
// outside it; the checks below hold the results to the block they came from.
#include <gtest/gtest.h>

#include <random>

#include "libpcapng/PcapNgEnhPacketBlock.h"
#include "libpcapng/PcapNgInterfaceDescBlock.h"
#include "libpcapng/PcapNgSectionHeaderBlock.h"
#include "pcapng_test_util.h"

using namespace pcapng_test;
using quarnix::QXBufferBlock;

namespace {

std::vector<Bytes> Seeds()
{
    std::vector<Bytes> seeds;
    PcapNgSectionHeaderBlock shb;
    shb.InitSectionHeaderBlock();
    PcapNgOption comment;
    EXPECT_EQ(comment.CreateStringOption(1, "seed"), QXSTATUS_SUCCESS);
    shb.AddOption(std::move(comment));
    seeds.push_back(Serialise(shb));

    PcapNgInterfaceDescBlock idb;
    idb.InitInterfaceDescBlock(1, 0);
    PcapNgOption name;
    EXPECT_EQ(name.CreateStringOption(2, "port0"), QXSTATUS_SUCCESS);
    idb.AddOption(std::move(name));
    PcapNgOption resolution;
    EXPECT_EQ(resolution.CreateNumericOption<uint8_t>(9, 9), QXSTATUS_SUCCESS);
    idb.AddOption(std::move(resolution));
    seeds.push_back(Serialise(idb));

    const Bytes frame(61, 0x42);
    PcapNgEnhPacketBlock epb;
    EXPECT_EQ(epb.InitEnhPacketBlock(View(frame), 77, 0), QXSTATUS_SUCCESS);
    PcapNgOption drops;
    EXPECT_EQ(drops.CreateNumericOption<uint64_t>(4, 3), QXSTATUS_SUCCESS);
    epb.AddOption(std::move(drops));
    seeds.push_back(Serialise(epb));
    return seeds;
}

} // namespace

TEST(PcapNgMutation, DamagedBlocksNeverLeaveTheirData)
{
    LogCapture log; // messages are expected; they only must not crash anything
    const std::vector<Bytes> seeds = Seeds();
    std::mt19937 rng(20240102);
    size_t accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        Bytes data = seeds[rng() % seeds.size()];
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            const size_t pos = rng() % data.size();
            switch (rng() % 3) {
            case 0:
                data[pos] = static_cast<uint8_t>(rng());
                break;
            case 1:
                data[pos] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            default:
                data.resize(pos + 1);
                break;
            }
        }
        // Exactly sized copies, so that the sanitizers see any read beyond the end.
        const Bytes input(data);
        PcapNgSectionHeaderBlock shb;
        PcapNgInterfaceDescBlock idb;
        PcapNgEnhPacketBlock epb;
        accepted += shb.InitSectionHeaderBlock(View(input)) == QXSTATUS_SUCCESS;
        accepted += idb.InitInterfaceDescBlock(View(input)) == QXSTATUS_SUCCESS;
        if (epb.InitEnhPacketBlock(View(input)) == QXSTATUS_SUCCESS) {
            ++accepted;
            const uint8_t* begin = input.data();
            const uint8_t* end = begin + input.size();
            ASSERT_GE(epb.PacketData().Ptr(), begin + 28);
            ASSERT_LE(epb.PacketData().Ptr() + epb.PacketData().ByteCount(), end - 4);
        }
        for (const PcapNgBlockBase* b :
             {static_cast<const PcapNgBlockBase*>(&shb), static_cast<const PcapNgBlockBase*>(&idb),
              static_cast<const PcapNgBlockBase*>(&epb)}) {
            ASSERT_LE(b->TotalOptionsLength(), input.size() + 4);
        }
        log.Clear();
    }
    // Edits that miss every checked field leave blocks that must still parse.
    EXPECT_GT(accepted, 0u);
}
