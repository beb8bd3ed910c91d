// Blocks cut short at each of their fields and framed again around what is left, so that the
// framing checks pass and only the field-by-field walk can notice: the fixed part, the packet
// bytes, their padding, an option header, an option value.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "libpcapng/PcapNgEnhPacketBlock.h"
#include "libpcapng/PcapNgInterfaceDescBlock.h"
#include "libpcapng/PcapNgInterfaceStatsBlock.h"
#include "libpcapng/PcapNgSectionHeaderBlock.h"
#include "pcapng_test_util.h"

using namespace pcapng_test;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// Checks how the pcapng block classes treat blocks that end too early. Seed serialises one
// well-formed block for a kind, CutAndReframe shortens it and makes its lengths agree again, and
// Parse hands the bytes to the matching block class and condenses what it kept into an Outcome.
// The first test compares that outcome and the logged text with a table of chosen cuts. The second
// uses bare prefixes whose lengths are not repaired and expects a refusal for each. A new kind
// needs a case in Seed and in Parse, and a place in the second test's loop.
enum class Kind { SHB, IDB, ISB, EPB };

// The bytes run from 0xA0 to 0xDC without repeating, so a shifted or partial copy cannot compare
// equal. The size of 61 is not a multiple of 4, which forces 3 padding bytes and makes a cut
// inside the padding possible.
const Bytes cFrame = [] {
    Bytes frame(61);
    for (size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<uint8_t>(0xA0 + i);
    }
    return frame;
}();

// Layouts of the seeds (offsets in bytes):
//   SHB: fixed 0-24, comment "seed" 24-32, end marker 32-36, trailer 36-40
//   IDB: fixed 0-16, if_name "port0" 16-28, if_tsresol 28-36, end marker 36-40, trailer 40-44
//   ISB: fixed 0-20, isb_ifrecv 20-32, end marker 32-36, trailer 36-40
//   EPB: fixed 0-28, 61 packet bytes 28-89, padding 89-92, epb_dropcount 92-104, end marker
//        104-108, trailer 108-112
Bytes Seed(Kind kind)
{
    // Shared by the cases that build an option by hand and moved into the block there. The ISB
    // case leaves it unused, because AddCounterOption takes the code and value directly.
    PcapNgOption first;
    switch (kind) {
    case Kind::SHB: {
        PcapNgSectionHeaderBlock shb;
        shb.InitSectionHeaderBlock();
        EXPECT_EQ(first.CreateStringOption(1, "seed"), QXSTATUS_SUCCESS);
        shb.AddOption(std::move(first));
        return Serialise(shb);
    }
    case Kind::IDB: {
        PcapNgInterfaceDescBlock idb;
        idb.InitInterfaceDescBlock(1, 0);
        EXPECT_EQ(first.CreateStringOption(PCAPNG_OptionCode_IfName, "port0"), QXSTATUS_SUCCESS);
        idb.AddOption(std::move(first));
        PcapNgOption second;
        EXPECT_EQ(second.CreateNumericOption<uint8_t>(PCAPNG_OptionCode_IfTsResol, 9), QXSTATUS_SUCCESS);
        idb.AddOption(std::move(second));
        return Serialise(idb);
    }
    case Kind::ISB: {
        PcapNgInterfaceStatsBlock isb;
        isb.InitInterfaceStatsBlock(0, 5);
        // Parse compares the counter with this same 1234, so the two places must change together.
        // The same holds for the EPB's timestamp of 77.
        EXPECT_EQ(isb.AddCounterOption(PCAPNG_OptionCode_IsbIfRecv, 1234), QXSTATUS_SUCCESS);
        return Serialise(isb);
    }
    case Kind::EPB: {
        PcapNgEnhPacketBlock epb;
        EXPECT_EQ(epb.InitEnhPacketBlock(View(cFrame), 77, 0), QXSTATUS_SUCCESS);
        EXPECT_EQ(first.CreateNumericOption<uint64_t>(PCAPNG_OptionCode_EpbDropCount, 3), QXSTATUS_SUCCESS);
        epb.AddOption(std::move(first));
        return Serialise(epb);
    }
    }
    return Bytes();
}

// The first kept bytes of the seed with the total length rewritten and a matching trailer.
Bytes CutAndReframe(const Bytes& seed, size_t kept)
{
    // The total covers the kept bytes and the new 4-byte trailer: keeping 20 bytes gives 24, the
    // length quoted in the expected error.
    const uint32_t total = static_cast<uint32_t>(kept + 4);
    ByteBuilder b;
    b.Raw(Bytes(seed.begin(), seed.begin() + static_cast<std::ptrdiff_t>(kept))).U32(total);
    Bytes bytes = b.Get();
    // Overwrites the leading length field at offsets 4 to 7, lowest byte first. The bound on the
    // size stops the loop from writing past a very short block: with nothing kept only the 4
    // trailer bytes exist, and none is changed.
    for (size_t i = 0; i < 4 && 4 + i < bytes.size(); ++i) {
        bytes[4 + i] = static_cast<uint8_t>(total >> (8 * i));
    }
    return bytes;
}

// Serves both as Parse's result and as the expectation in CutCase. Both are filled by position in
// braces, so the order of the fields matters.
struct Outcome {
    QXSTATUS status;
    size_t options; // options kept
    size_t packetBytes; // EPB only
};

// The accessors are read even when the initialisation failed, so the tests also see whether a
// refused block still exposes options or packet bytes.
Outcome Parse(Kind kind, const Bytes& input)
{
    switch (kind) {
    case Kind::SHB: {
        PcapNgSectionHeaderBlock b;
        const QXSTATUS st = b.InitSectionHeaderBlock(View(input));
        // The comment option takes 8 bytes, 4 of header and 4 for "seed", and the end marker takes
        // 4. One option gives (12 - 4) / 8 = 1 and none gives (4 - 4) / 8 = 0, so the length has
        // to include the marker even for an empty list.
        return {st, (b.TotalOptionsLength() - 4) / 8, 0};
    }
    case Kind::IDB: {
        PcapNgInterfaceDescBlock b;
        const QXSTATUS st = b.InitInterfaceDescBlock(View(input));
        size_t options = 0;
        // Each comparison adds 0 or 1, so only the two options that Seed writes are counted.
        options += b.LookupOptionByCode(PCAPNG_OptionCode_IfName) != nullptr;
        options += b.LookupOptionByCode(PCAPNG_OptionCode_IfTsResol) != nullptr;
        return {st, options, 0};
    }
    case Kind::ISB: {
        PcapNgInterfaceStatsBlock b;
        const QXSTATUS st = b.InitInterfaceStatsBlock(View(input));
        uint64_t count = 0;
        const bool found = b.GetCounter(PCAPNG_OptionCode_IsbIfRecv, count) == QXSTATUS_SUCCESS;
        // A missing counter is acceptable here, since the table judges that through the option
        // count. One that is found must have its full value, not one read from a cut option.
        EXPECT_TRUE(!found || count == 1234);
        return {st, found ? 1u : 0u, 0};
    }
    case Kind::EPB: {
        PcapNgEnhPacketBlock b;
        const QXSTATUS st = b.InitEnhPacketBlock(View(input));
        const Bytes packet = ToBytes(b.PacketData());
        // A block may yield the whole frame or nothing; a partial packet fails the comparison.
        if (!packet.empty()) {
            EXPECT_EQ(packet, cFrame);
            EXPECT_EQ(b.Timestamp(), 77u);
        }
        return {st, b.LookupOptionByCode(PCAPNG_OptionCode_EpbDropCount) != nullptr ? 1u : 0u, packet.size()};
    }
    }
    return {QXSTATUS_FAILED, 0, 0};
}

struct CutCase {
    const char* name;
    Kind kind;
    size_t kept; // bytes of the seed before the new trailer
    Outcome outcome;
    // Both lists are complete and in order, so an empty one means that no message of that level
    // may appear.
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
};

} // namespace

TEST(PcapNgTruncation, BlocksCutAtEachFieldAndFramedAgain)
{
    // A cut in the fixed part is an error whose minimum is the fixed part plus the trailer, for
    // example 24 + 4 = 28 for the SHB. The EPB has a second minimum, from its captured length: 28
    // + 64 + 4 = 96. A cut inside an option costs only that option and a warning, while earlier
    // options stay and the block succeeds. A missing end marker is accepted silently.
    const CutCase cases[] = {
        {"SHB inside the section length",
         Kind::SHB,
         20,
         {QXSTATUS_INVALID_LENGTH, 0, 0},
         {"invalid length 24, min. 28"},
         {}},
        {"SHB fixed part only", Kind::SHB, 24, {QXSTATUS_SUCCESS, 0, 0}, {}, {}},
        {"SHB inside the comment's value", Kind::SHB, 28, {QXSTATUS_SUCCESS, 0, 0}, {}, {"ignore incomplete option"}},
        {"SHB comment without end marker", Kind::SHB, 32, {QXSTATUS_SUCCESS, 1, 0}, {}, {}},
        {"IDB inside the snap length",
         Kind::IDB,
         12,
         {QXSTATUS_INVALID_LENGTH, 0, 0},
         {"invalid length 16, min. 20"},
         {}},
        {"IDB inside the name's value", Kind::IDB, 20, {QXSTATUS_SUCCESS, 0, 0}, {}, {"ignore incomplete option"}},
        {"IDB between the options", Kind::IDB, 28, {QXSTATUS_SUCCESS, 1, 0}, {}, {}},
        {"IDB inside the resolution's value",
         Kind::IDB,
         32,
         {QXSTATUS_SUCCESS, 1, 0},
         {},
         {"ignore incomplete option"}},
        {"IDB without end marker", Kind::IDB, 36, {QXSTATUS_SUCCESS, 2, 0}, {}, {}},
        {"ISB inside the timestamp",
         Kind::ISB,
         16,
         {QXSTATUS_INVALID_LENGTH, 0, 0},
         {"invalid length 20, min. 24"},
         {}},
        {"ISB inside the counter's value", Kind::ISB, 24, {QXSTATUS_SUCCESS, 0, 0}, {}, {"ignore incomplete option"}},
        {"ISB counter without end marker", Kind::ISB, 32, {QXSTATUS_SUCCESS, 1, 0}, {}, {}},
        {"EPB inside the original length",
         Kind::EPB,
         24,
         {QXSTATUS_INVALID_LENGTH, 0, 0},
         {"invalid length 28, min. 32"},
         {}},
        {"EPB fixed part only", Kind::EPB, 28, {QXSTATUS_INVALID_LENGTH, 0, 0}, {"invalid length 32, min. 96"}, {}},
        {"EPB inside the packet bytes",
         Kind::EPB,
         60,
         {QXSTATUS_INVALID_LENGTH, 0, 0},
         {"invalid length 64, min. 96"},
         {}},
        {"EPB packet without its padding",
         Kind::EPB,
         88,
         {QXSTATUS_INVALID_LENGTH, 0, 0},
         {"invalid length 92, min. 96"},
         {}},
        {"EPB padded packet only", Kind::EPB, 92, {QXSTATUS_SUCCESS, 0, 61}, {}, {}},
        {"EPB inside the drop count's value",
         Kind::EPB,
         100,
         {QXSTATUS_SUCCESS, 0, 61},
         {},
         {"ignore incomplete option"}},
        {"EPB drop count without end marker", Kind::EPB, 104, {QXSTATUS_SUCCESS, 1, 61}, {}, {}},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes seed = Seed(c.kind);
        // Cutting exactly at the seed's own trailer would rebuild the seed unchanged, so each cut
        // has to lie before it.
        ASSERT_LT(c.kept, seed.size() - 4);
        // An exactly sized copy, so that the sanitizers see any read beyond the end.
        const Bytes input = CutAndReframe(seed, c.kept);
        // Attached only after the seed is built, so that the lists hold messages from parsing
        // alone.
        LogCapture log;
        const Outcome got = Parse(c.kind, input);
        EXPECT_EQ(got.status, c.outcome.status);
        EXPECT_EQ(got.options, c.outcome.options);
        EXPECT_EQ(got.packetBytes, c.outcome.packetBytes);
        EXPECT_THAT(log.Errors(), ElementsAreArray(c.errors));
        EXPECT_THAT(log.Warnings(), ElementsAreArray(c.warnings));
    }
}

TEST(PcapNgTruncation, EveryPrefixOfEveryBlockIsRefusedWithoutReadingPastIt)
{
    for (Kind kind : {Kind::SHB, Kind::IDB, Kind::ISB, Kind::EPB}) {
        const Bytes seed = Seed(kind);
        SCOPED_TRACE(static_cast<int>(kind));
        // If the complete seed did not parse, the refusals below would prove nothing about the
        // cuts.
        ASSERT_EQ(Parse(kind, seed).status, QXSTATUS_SUCCESS);
        for (size_t n = 0; n < seed.size(); ++n) {
            SCOPED_TRACE(n);
            // Copied instead of viewed inside the seed, so that the bytes after n are not readable
            // neighbours in the same buffer. From 8 bytes on, the prefix still carries the seed's
            // full length, for example 112 for the EPB.
            const Bytes input(seed.begin(), seed.begin() + static_cast<std::ptrdiff_t>(n));
            LogCapture log;
            const Outcome got = Parse(kind, input);
            EXPECT_NE(got.status, QXSTATUS_SUCCESS);
            // Holds even when all packet bytes are present, as in the first 92 of the EPB's 112
            // bytes.
            EXPECT_EQ(got.packetBytes, 0u);
            // A refusal must be reported once, neither silently nor by several layers, and that
            // includes empty input.
            EXPECT_EQ(log.Errors().size(), 1u);
        }
    }
}
