// Parsing blocks from outside input: damaged blocks with their exact outcomes, and option
// regions that end early or overrun.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "libpcapng/PcapNgEnhPacketBlock.h"
#include "libpcapng/PcapNgInterfaceDescBlock.h"
#include "libpcapng/PcapNgSectionHeaderBlock.h"
#include "pcapng_test_util.h"

using namespace pcapng_test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

enum class Kind { SHB, IDB, EPB };

// The block lives just for the call, so a caller learns the outcome from the status and from what
// was logged meanwhile.
QXSTATUS Parse(Kind kind, const Bytes& data)
{
    switch (kind) {
    case Kind::SHB: {
        PcapNgSectionHeaderBlock b;
        return b.InitSectionHeaderBlock(View(data));
    }
    case Kind::IDB: {
        PcapNgInterfaceDescBlock b;
        return b.InitInterfaceDescBlock(View(data));
    }
    case Kind::EPB: {
        PcapNgEnhPacketBlock b;
        return b.InitEnhPacketBlock(View(data));
    }
    }
    // Reached only for a value outside the three enumerators; each case above returns by itself.
    return QXSTATUS_FAILED;
}

// The fixed part of a section header (24 bytes); the caller adds options and trailer.
ByteBuilder Shb(uint32_t total)
{
    // The total is written as given and never checked, which lets a case state a false length. An
    // honest minimal block is Shb(28).U32(28): 24 fixed bytes plus the 4-byte trailer.
    return ByteBuilder().U32(0x0A0D0D0A).U32(total).U32(0x1A2B3C4D).U16(1).U16(0).U64(~0ull);
}

// The fixed part of an enhanced packet block (28 bytes); the caller adds the rest.
ByteBuilder EpbHead(uint32_t total, uint32_t captured)
{
    // The captured count goes into both length fields without any packet bytes being added, so a
    // case can claim more than it carries. The low timestamp word is 1, which
    // MinimalBlocksWithoutEndMarker reads back.
    return ByteBuilder().U32(6).U32(total).U32(0).U32(0).U32(1).U32(captured).U32(captured);
}

// Takes its argument by value, so the caller's bytes stay whole. A size above the current one
// would append zeros instead of cutting.
Bytes Truncated(Bytes b, size_t n)
{
    b.resize(n);
    return b;
}

// Each case carries its own bytes and names the parser to run, which need not match the block type
// in those bytes; that is how the wrong-type cases are formed.
struct DamagedCase {
    const char* name;
    Kind kind;
    Bytes data;
    QXSTATUS status;
    const char* message; // the one error logged
};

} // namespace

// Each damaged block must yield one status and exactly one error, with no warning beside it. The
// exact text matters because several cases share a status and differ just in which check spoke,
// such as the header length against the data and the trailer against the header.
TEST(PcapNgParse, DamagedBlocksAreRefused)
{
    // Some rows also fix the order of checks: 27 bytes with a length field of 28 must report the
    // minimum size, not the mismatch, and a block of another type must report its type before its
    // magic. For packets the minimum is 28 + captured length rounded up to four + 4, so 5 captured
    // bytes need 28 + 8 + 4 = 40. With 0xFFFFFFFF captured the sum is 4294967328; in 32 bits it
    // would wrap to 32 and the 40-byte block would seem large enough.
    const DamagedCase cases[] = {
        {"SHB of 27 bytes", Kind::SHB, Truncated(Shb(28).U32(28).Get(), 27), QXSTATUS_INVALID_LENGTH,
         "invalid length 27, min. 28"},
        {"SHB empty", Kind::SHB, Bytes(), QXSTATUS_INVALID_LENGTH, "invalid length 0, min. 28"},
        {"SHB with big-endian magic", Kind::SHB,
         ByteBuilder().U32(0x0A0D0D0A).U32(28).Raw({0x1A, 0x2B, 0x3C, 0x4D}).U16(1).U16(0).U64(0).U32(28).Get(),
         QXSTATUS_MAGIC_MISMATCH, "invalid byte-order magic 0x4D3C2B1A, exp. 0x1A2B3C4D"},
        {"SHB parser given an IDB", Kind::SHB, ByteBuilder().U32(1).U32(28).Zeros(16).U32(28).Get(),
         QXSTATUS_INVALID_TYPE, "invalid block type 1"},
        {"SHB whose length field says more than the data", Kind::SHB, Shb(32).U32(32).Get(), QXSTATUS_LENGTH_MISMATCH,
         "length mismatch got 28, exp. 32"},
        {"SHB whose length field says less than the data", Kind::SHB, Shb(28).U32(0).U32(28).Get(),
         QXSTATUS_LENGTH_MISMATCH, "length mismatch got 32, exp. 28"},
        {"SHB length not a multiple of 4", Kind::SHB, Shb(30).Zeros(2).U32(30).Get(), QXSTATUS_INVALID_LENGTH,
         "invalid length 30, not a multiple of 4"},
        {"SHB trailer differs from header", Kind::SHB, Shb(28).U32(32).Get(), QXSTATUS_LENGTH_MISMATCH,
         "trailer length mismatch got 32, exp. 28"},
        {"IDB of 19 bytes", Kind::IDB, ByteBuilder().U32(1).U32(20).U16(1).U16(0).U32(0).Zeros(3).Get(),
         QXSTATUS_INVALID_LENGTH, "invalid length 19, min. 20"},
        {"IDB parser given an EPB", Kind::IDB, ByteBuilder().U32(6).U32(20).Zeros(8).U32(20).Get(),
         QXSTATUS_INVALID_TYPE, "invalid block type 6"},
        {"IDB whose length lies", Kind::IDB, ByteBuilder().U32(1).U32(0xFFFFFFFC).U16(1).U16(0).U32(0).U32(20).Get(),
         QXSTATUS_LENGTH_MISMATCH, "length mismatch got 20, exp. 4294967292"},
        {"IDB trailer differs", Kind::IDB, ByteBuilder().U32(1).U32(24).U16(1).U16(0).U32(0).U32(0).U32(20).Get(),
         QXSTATUS_LENGTH_MISMATCH, "trailer length mismatch got 20, exp. 24"},
        {"EPB of 31 bytes", Kind::EPB, EpbHead(32, 0).Zeros(3).Get(), QXSTATUS_INVALID_LENGTH,
         "invalid length 31, min. 32"},
        {"EPB parser given an SHB", Kind::EPB, Shb(32).U32(0).U32(32).Get(), QXSTATUS_INVALID_TYPE,
         "invalid block type 168627466"},
        {"EPB captured length overruns the block", Kind::EPB, EpbHead(36, 5).U32(0).U32(36).Get(),
         QXSTATUS_INVALID_LENGTH, "invalid length 36, min. 40"},
        {"EPB captured bytes would be the trailer", Kind::EPB, EpbHead(32, 1).U32(32).Get(), QXSTATUS_INVALID_LENGTH,
         "invalid length 32, min. 36"},
        {"EPB captured length near 4 GiB", Kind::EPB, EpbHead(40, 0xFFFFFFFF).U32(0).U32(0).U32(40).Get(),
         QXSTATUS_INVALID_LENGTH, "invalid length 40, min. 4294967328"},
        {"EPB length not a multiple of 4", Kind::EPB, EpbHead(34, 0).Zeros(2).U32(34).Get(), QXSTATUS_INVALID_LENGTH,
         "invalid length 34, not a multiple of 4"},
    };
    for (const DamagedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Created anew for each case, so the single expected error cannot come from an earlier
        // one.
        LogCapture log;
        EXPECT_EQ(Parse(c.kind, c.data), c.status);
        EXPECT_THAT(log.Errors(), ElementsAre(c.message));
        EXPECT_THAT(log.Warnings(), IsEmpty());
    }
}

namespace {

// A region is the bare option bytes, without the block's fixed part or trailer, as
// ParseOptionsData receives it. An empty warnings list means that the parse must end silently.
struct OptionRegionCase {
    const char* name;
    Bytes region;
    std::vector<uint16_t> codes; // codes of the options kept, in order
    std::vector<std::string> warnings;
};

// Codes of the block's options in list order, read back through serialisation.
std::vector<uint16_t> OptionCodes(const PcapNgInterfaceDescBlock& block)
{
    // The block is written out and walked again because the codes are wanted in list order with
    // duplicates, which a lookup by code cannot give.
    quarnix::QXBufferBlock buffer;
    EXPECT_EQ(block.AddToBuffer(buffer), QXSTATUS_SUCCESS);
    const Bytes bytes = ToBytes(buffer.DataReference());
    std::vector<uint16_t> codes;
    // The first option follows 16 fixed bytes: type, total length, link type, reserved field and
    // snap length.
    size_t pos = 16;
    // The last 4 bytes are the trailing block length and must not be taken for an option header.
    while (pos + 4 <= bytes.size() - 4) {
        const uint16_t code = static_cast<uint16_t>(bytes[pos] | (bytes[pos + 1] << 8));
        const uint16_t length = static_cast<uint16_t>(bytes[pos + 2] | (bytes[pos + 3] << 8));
        if (code == 0) {
            break;
        }
        codes.push_back(code);
        // Steps over the header and the padded value: length 3 moves on by 4 + 4 = 8, length 5 by
        // 4 + 8 = 12. The length field holds the unpadded size, so adding it as it stands would
        // lose the alignment.
        pos += 4 + (length + 3u) / 4 * 4;
    }
    return codes;
}

} // namespace

// Damage inside the option region is not an error: the call succeeds, keeps the options read so
// far, drops the rest and logs a single warning. A missing end marker is accepted without one.
TEST(PcapNgParse, OptionRegions)
{
    const Bytes name = ByteBuilder().U16(2).U16(3).Text("abc").Zeros(1).Get();
    const Bytes end = ByteBuilder().U32(0).Get();
    // An option needs its header and its padded value in the region. Length 3 needs 8 bytes, so
    // "abc" without its padding, 7 bytes in total, is dropped; length 20 needs 24 where 8 are
    // left. A well-formed end marker stops the parse, so the 0xFFFF length behind it raises no
    // warning. The end marker's own length is still checked first: with length 8 it needs 12
    // bytes, the region has 8, and the warning appears.
    const OptionRegionCase cases[] = {
        {"empty region", {}, {}, {}},
        {"1 byte", {0x02}, {}, {"ignore incomplete option header"}},
        {"2 bytes", {0x02, 0x00}, {}, {"ignore incomplete option header"}},
        {"3 bytes", {0x02, 0x00, 0x03}, {}, {"ignore incomplete option header"}},
        {"option then 2 stray bytes", ByteBuilder().Raw(name).U16(0).Get(), {2}, {"ignore incomplete option header"}},
        {"one option without end marker", name, {2}, {}},
        {"two options and end marker", ByteBuilder().Raw(name).U16(3).U16(0).Raw(end).Get(), {2, 3}, {}},
        {"end marker stops the parse", ByteBuilder().Raw(end).Raw(name).Get(), {}, {}},
        {"end marker then junk", ByteBuilder().Raw(name).Raw(end).U16(3).U16(0xFFFF).U8(1).Get(), {2}, {}},
        {"second option overruns",
         ByteBuilder().Raw(name).U16(3).U16(20).Text("desc").Get(),
         {2},
         {"ignore incomplete option"}},
        {"value without its padding", ByteBuilder().U16(3).U16(3).Text("abc").Get(), {}, {"ignore incomplete option"}},
        {"length 65535 in a short region",
         ByteBuilder().U16(3).U16(0xFFFF).Zeros(64).Get(),
         {},
         {"ignore incomplete option"}},
        {"end marker with a length that overruns",
         ByteBuilder().U16(0).U16(8).U32(0).Get(),
         {},
         {"ignore incomplete option"}},
    };
    for (const OptionRegionCase& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        PcapNgInterfaceDescBlock block;
        EXPECT_EQ(block.ParseOptionsData(View(c.region)), QXSTATUS_SUCCESS);
        EXPECT_THAT(OptionCodes(block), ElementsAreArray(c.codes));
        EXPECT_THAT(log.Warnings(), ElementsAreArray(c.warnings));
        EXPECT_THAT(log.Errors(), IsEmpty());
        // With nothing kept, the block must count as empty, 4 bytes for the end marker, so a
        // dropped option leaves no share in the total.
        if (c.codes.empty()) {
            EXPECT_EQ(block.TotalOptionsLength(), 4u);
        }
    }
}

TEST(PcapNgParse, OptionValueIsCopiedOut)
{
    Bytes region = ByteBuilder().U16(2).U16(5).Text("peer0").Zeros(3).U32(0).Get();
    PcapNgInterfaceDescBlock block;
    ASSERT_EQ(block.ParseOptionsData(View(region)), QXSTATUS_SUCCESS);
    // Overwrites the source after parsing. An option that still pointed into the region would now
    // read as 0xCC bytes.
    std::fill(region.begin(), region.end(), 0xCC);
    const PcapNgOption* option = block.LookupOptionByCode(2);
    ASSERT_NE(option, nullptr);
    EXPECT_EQ(ToBytes(option->OptionValue()), ByteBuilder().Text("peer0").Get());
    EXPECT_EQ(option->OptionLength(), 12u);
}

// ParseOptionsData appends: the option added by hand stays in front and the parsed one follows.
// InitInterfaceDescBlock behaves differently and starts from an empty list, as
// ReparseReplacesOptions shows.
TEST(PcapNgParse, ParseOptionsDataKeepsExistingOptions)
{
    PcapNgInterfaceDescBlock block;
    PcapNgOption first;
    ASSERT_EQ(first.CreateStringOption(3, "kept"), QXSTATUS_SUCCESS);
    block.AddOption(std::move(first));
    const Bytes region = ByteBuilder().U16(2).U16(1).U8('x').Zeros(3).Get();
    ASSERT_EQ(block.ParseOptionsData(View(region)), QXSTATUS_SUCCESS);
    EXPECT_THAT(OptionCodes(block), ElementsAre(3, 2));
}

TEST(PcapNgParse, DamagedOptionsLeaveTheBlockValid)
{
    LogCapture log;
    // IDB whose second option claims 100 bytes inside a 40-byte block.
    const Bytes idb = ByteBuilder()
                          .U32(1)
                          .U32(40)
                          .U16(1)
                          .U16(0)
                          .U32(65535)
                          .U16(9)
                          .U16(1)
                          .U8(6)
                          .Zeros(3)
                          .U16(2)
                          .U16(100)
                          .Zeros(8)
                          .U32(40)
                          .Get();
    // Of the 40 bytes, 16 are fixed and 4 are the trailer, which leaves a 20-byte option region.
    // The first option takes 8, so 12 remain for one that needs 4 + 100. Because the block's own
    // length and trailer agree, the block is accepted with its fixed fields and first option
    // intact.
    PcapNgInterfaceDescBlock block;
    ASSERT_EQ(block.InitInterfaceDescBlock(View(idb)), QXSTATUS_SUCCESS);
    EXPECT_EQ(block.LinkType(), 1);
    EXPECT_EQ(block.SnapLen(), 65535u);
    uint8_t resolution = 0;
    ASSERT_NE(block.LookupOptionByCode(9), nullptr);
    EXPECT_EQ(block.LookupOptionByCode(9)->GetNumericValue(resolution), QXSTATUS_SUCCESS);
    EXPECT_EQ(resolution, 6);
    EXPECT_EQ(block.LookupOptionByCode(2), nullptr);
    EXPECT_THAT(log.Warnings(), ElementsAre("ignore incomplete option"));
}

// The smallest block of each type has no option region at all, not even an end marker, and must
// parse without a single log line.
TEST(PcapNgParse, MinimalBlocksWithoutEndMarker)
{
    LogCapture log;
    PcapNgSectionHeaderBlock shb;
    // The builder is a temporary that is gone after this statement, so the version read next has
    // to come from the block itself and not from the parsed bytes.
    EXPECT_EQ(shb.InitSectionHeaderBlock(View(Shb(28).U32(28).Get())), QXSTATUS_SUCCESS);
    EXPECT_EQ(shb.MajorVersion(), 1);

    PcapNgInterfaceDescBlock idb;
    // The 0xFFFF sits in the reserved field between link type and snap length. It must neither
    // stop the parse nor show up in the two values checked below.
    EXPECT_EQ(idb.InitInterfaceDescBlock(View(ByteBuilder().U32(1).U32(20).U16(147).U16(0xFFFF).U32(9).U32(20).Get())),
              QXSTATUS_SUCCESS);
    EXPECT_EQ(idb.LinkType(), 147);
    EXPECT_EQ(idb.SnapLen(), 9u);

    // The packet view points into the block data, so the data must outlive the block's use.
    const Bytes empty = EpbHead(32, 0).U32(32).Get();
    PcapNgEnhPacketBlock epb;
    EXPECT_EQ(epb.InitEnhPacketBlock(View(empty)), QXSTATUS_SUCCESS);
    EXPECT_EQ(epb.PacketData().ByteCount(), 0u);
    EXPECT_EQ(epb.Timestamp(), 1u);

    // The captured bytes may end right before the trailer.
    const Bytes oneByte = EpbHead(36, 1).U8(0x77).Zeros(3).U32(36).Get();
    // The same block object is initialised a second time, so its view must move from the empty
    // packet to the new data. One byte is returned, not the four it occupies with padding.
    EXPECT_EQ(epb.InitEnhPacketBlock(View(oneByte)), QXSTATUS_SUCCESS);
    EXPECT_EQ(ToBytes(epb.PacketData()), Bytes{0x77});
    EXPECT_THAT(log.Lines(), IsEmpty());
}

// A version of 2.7 and a definite section length are accepted and handed on; whether to support
// them is left to the caller.
TEST(PcapNgParse, VersionIsTakenOverNotJudged)
{
    const Bytes shb = ByteBuilder().U32(0x0A0D0D0A).U32(28).U32(0x1A2B3C4D).U16(2).U16(7).U64(1234).U32(28).Get();
    PcapNgSectionHeaderBlock block;
    ASSERT_EQ(block.InitSectionHeaderBlock(View(shb)), QXSTATUS_SUCCESS);
    EXPECT_EQ(block.MajorVersion(), 2);
    EXPECT_EQ(block.MinorVersion(), 7);
    EXPECT_EQ(block.SectionLength(), 1234u);
}

TEST(PcapNgParse, PacketViewPointsIntoTheBlock)
{
    const Bytes epb = EpbHead(40, 5).Text("hello").Zeros(3).U32(40).Get();
    PcapNgEnhPacketBlock block;
    ASSERT_EQ(block.InitEnhPacketBlock(View(epb)), QXSTATUS_SUCCESS);
    // Packet bytes start right after the 28-byte fixed part. Comparing addresses, not content,
    // proves that no copy was made, in contrast to option values, which are copied out.
    EXPECT_EQ(block.PacketData().Ptr(), epb.data() + 28);
    EXPECT_EQ(ToBytes(block.PacketData()), ByteBuilder().Text("hello").Get());
}

// A second Init on the same object must drop the options of the first. If they were kept, the name
// from the first block would appear to belong to an interface that has none.
TEST(PcapNgParse, ReparseReplacesOptions)
{
    const Bytes withName =
        ByteBuilder().U32(1).U32(32).U16(1).U16(0).U32(0).U16(2).U16(1).U8('a').Zeros(3).U32(0).U32(32).Get();
    const Bytes withoutName = ByteBuilder().U32(1).U32(24).U16(1).U16(0).U32(0).U32(0).U32(24).Get();
    PcapNgInterfaceDescBlock block;
    ASSERT_EQ(block.InitInterfaceDescBlock(View(withName)), QXSTATUS_SUCCESS);
    ASSERT_NE(block.LookupOptionByCode(2), nullptr);
    ASSERT_EQ(block.InitInterfaceDescBlock(View(withoutName)), QXSTATUS_SUCCESS);
    EXPECT_EQ(block.LookupOptionByCode(2), nullptr);
}
