// Telling a capture file's format from its first bytes, and reading the layouts besides
// little-endian pcap-ng through the file layer: big-endian sections come back as the
// little-endian blocks they were made from, classic records as packet blocks behind the two
// blocks that stand for the file header.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "libpcapng/CaptureFileFormat.h"
#include "libpcapng/PcapNgEnhPacketBlock.h"
#include "libpcapng/PcapNgFile.h"
#include "libpcapng/PcapNgInterfaceDescBlock.h"
#include "libpcapng/PcapNgSectionHeaderBlock.h"
#include "mavlin_replay/CaptureConverters.h"

namespace {

using quarnix::QXBufferBlock;
using replaytest::Bytes;
using replaytest::ClassicBuilder;
using replaytest::PcapNgBuilder;

// One table covers both what is readable and what is merely recognised. The kind decides whether
// the reader takes a file, while the description is text for messages and can name a format whose
// kind is Unknown.
TEST(CaptureFileFormat, FirstBytesNameTheFormat)
{
    struct Case {
        const char* name;
        Bytes head;
        CaptureFileKind kind;
        const char* description;
    };
    // Resolution and byte order are separate properties of the classic magic, so these two files
    // and their swapped forms give all four combinations.
    const Bytes classicUs = ClassicBuilder(false).Data();
    const Bytes classicNs = ClassicBuilder(true).Data();
    // A pcap-ng file keeps its kind with version 2.0 or a damaged magic; the description alone
    // tells of it. A classic file cut to 10 of its 24 header bytes, or of version 1.0, becomes
    // Unknown. The damaged magic 0x11223344 is stored little-endian and shown in file order, hence
    // 44 33 22 11. Unknown data shows at most four bytes: the fifth of "other" is left out, and
    // the two-byte head shows both.
    const Case cases[] = {
        {"pcap-ng", PcapNgBuilder().Shb().Data(), CaptureFileKind::PcapNg, "pcap-ng (little-endian)"},
        {"pcap-ng, big-endian", replaytest::PcapNgToBigEndian(PcapNgBuilder().Shb().Data()), CaptureFileKind::PcapNg,
         "pcap-ng (big-endian)"},
        {"pcap-ng 2.0", PcapNgBuilder().Shb(2, 0).Data(), CaptureFileKind::PcapNg,
         "pcap-ng (little-endian), version 2.0"},
        {"pcap-ng, damaged magic", PcapNgBuilder().Shb(1, 0, 0x11223344).Data(), CaptureFileKind::PcapNg,
         "pcap-ng with a damaged byte-order magic 44 33 22 11"},
        {"classic, us", classicUs, CaptureFileKind::ClassicPcap, "classic pcap (microseconds, little-endian)"},
        {"classic, ns", classicNs, CaptureFileKind::ClassicPcap, "classic pcap (nanoseconds, little-endian)"},
        {"classic, us, swapped", ClassicBuilder::ByteSwapped(classicUs), CaptureFileKind::ClassicPcap,
         "classic pcap (microseconds, big-endian)"},
        {"classic, ns, swapped", ClassicBuilder::ByteSwapped(classicNs), CaptureFileKind::ClassicPcap,
         "classic pcap (nanoseconds, big-endian)"},
        {"classic, cut in its header", Bytes(classicUs.begin(), classicUs.begin() + 10), CaptureFileKind::Unknown,
         "classic pcap (microseconds, little-endian) cut short in its file header"},
        {"classic 1.0", ClassicBuilder(false, 1, 1, 0).Data(), CaptureFileKind::Unknown,
         "classic pcap (microseconds, little-endian) of version 1.0"},
        {"gzip", {0x1F, 0x8B, 0x08, 0x00}, CaptureFileKind::Unknown, "gzip-compressed data"},
        {"bzip2", {'B', 'Z', 'h', '9'}, CaptureFileKind::Unknown, "bzip2-compressed data"},
        {"xz", {0xFD, '7', 'z', 'X', 'Z', 0x00}, CaptureFileKind::Unknown, "xz-compressed data"},
        {"zstd", {0x28, 0xB5, 0x2F, 0xFD}, CaptureFileKind::Unknown, "zstd-compressed data"},
        {"zip", {'P', 'K', 3, 4}, CaptureFileKind::Unknown, "a zip archive"},
        {"other",
         {0x47, 0x40, 0x11, 0x10, 0x00},
         CaptureFileKind::Unknown,
         "an unknown format (first bytes 47 40 11 10)"},
        {"two bytes", {0x01, 0x02}, CaptureFileKind::Unknown, "an unknown format (first bytes 01 02)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The size limits what may be looked at: heads here are as short as two bytes, less than
        // any magic number being compared.
        const CaptureFileFormat f = DetectCaptureFileFormat(c.head.data(), c.head.size());
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_EQ(f.description, c.description);
    }
}

// gtest builds a new fixture for each test, so each one works in a directory of its own and tests
// running side by side don't overwrite each other's in.cap.
class CaptureFileReadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, not a pointer to a literal, because mkdtemp replaces the six X in
        // place with the name it created.
        char pattern[] = "/tmp/mavlin_capfmt_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mDir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(mDir); }

    // Every block the file layer hands out for the file of the given bytes, twice (the second
    // time after a rewind).
    std::vector<Bytes> Blocks(const Bytes& content, int passes = 1)
    {
        // Each call within a test writes to this same path, which is why the blocks are returned
        // as copies and not as references into the file.
        const std::string path = mDir + "/in.cap";
        EXPECT_TRUE(replaytest::WriteBytes(path, content));
        std::vector<Bytes> blocks;
        PcapNgFile file;
        EXPECT_EQ(file.OpenForRead(path.c_str()), QXSTATUS_SUCCESS);
        QXBufferBlock block;
        for (int pass = 0; pass < passes; ++pass) {
            // The loop ends at the first status that is not SUCCESS, so a read error looks like
            // the end of the file. Callers therefore have to check how many blocks came back.
            while (file.ReadNextBlock(block) == QXSTATUS_SUCCESS) {
                // The one buffer is used for every read, so its bytes are copied out before the
                // next block replaces them.
                blocks.emplace_back(block.BufferPtr(), block.BufferPtr() + block.DataLength());
            }
            // Also runs after the last pass, where nothing is read any more. With passes = 2 the
            // second round begins at the first block again.
            file.RewindFile();
        }
        return blocks;
    }

    std::string mDir;
};

// Each block of a big-endian file, sections with options included, reads exactly as the
// little-endian block it was made from.
TEST_F(CaptureFileReadTest, BigEndianBlocksReadAsTheirLittleEndianOriginals)
{
    // Two sections, so that byte order is worked out again at the second header. They cover
    // options (IdbNs), a simple packet block without a timestamp, a 61-byte frame that needs
    // padding, and a packet of 80 bytes cut to 64.
    PcapNgBuilder b;
    b.Shb().IdbNs().Epb(0x123456789ull, replaytest::Frame(1, 61)).Spb(replaytest::Frame(2));
    b.Shb().Idb(1).Epb(7, replaytest::Frame(3, 64), 80);
    const Bytes le = b.Data();
    const std::vector<Bytes> original = Blocks(le);
    // Four blocks in the first section and three in the second. Without this check two empty lists
    // would compare equal and the test would pass with nothing read.
    ASSERT_EQ(original.size(), 7u);
    // The big-endian file is read twice, so the expected list is the little-endian one followed by
    // itself, 14 blocks. State left over from the first pass would show in the second half.
    EXPECT_EQ(Blocks(replaytest::PcapNgToBigEndian(le), 2), [&] {
        std::vector<Bytes> twice = original;
        twice.insert(twice.end(), original.begin(), original.end());
        return twice;
    }());
}

// A classic file reads as a section header, an interface description with the file's link
// type and resolution, and one packet block per record with its time, lengths and bytes; after
// a rewind the same again.
TEST_F(CaptureFileReadTest, ClassicRecordsReadAsPacketBlocks)
{
    for (const bool nanoseconds : {false, true}) {
        for (const bool swapped : {false, true}) {
            SCOPED_TRACE(std::string(nanoseconds ? "ns" : "us") + (swapped ? ", swapped" : ""));
            ClassicBuilder c(nanoseconds, 1);
            // Ticks per second in the file's own resolution. Its 64-bit type also carries the
            // products below, about 1.7e18 for nanoseconds, which an int could not hold.
            const uint64_t perSecond = nanoseconds ? 1'000'000'000 : 1'000'000;
            // A classic record stores seconds and fraction in separate fields, here 1700000000 and
            // 17; the reader has to join them into one count. The fraction of 17 would be lost if
            // only the seconds were used.
            c.Record(1'700'000'000 * perSecond + 17, replaytest::Frame(1, 61));
            // The last argument is the original length: 64 of 1500 bytes were kept, which is what
            // makes the second packet truncated below.
            c.Record(1'700'000'001 * perSecond + 999, replaytest::Frame(2, 64), 1500);
            const Bytes content = swapped ? ClassicBuilder::ByteSwapped(c.Data()) : c.Data();
            const std::vector<Bytes> blocks = Blocks(content, 2);
            // Two passes of four blocks: section header, interface description and two packets.
            // The first two have no counterpart in the file as blocks, so the rewind must bring
            // them back too.
            ASSERT_EQ(blocks.size(), 8u);
            for (size_t pass = 0; pass < 2; ++pass) {
                // Start of this pass's four blocks: index 0 for the first and 4 for the second.
                const Bytes* b = &blocks[pass * 4];
                PcapNgSectionHeaderBlock shb;
                ASSERT_EQ(shb.InitSectionHeaderBlock({b[0].data(), b[0].size()}), QXSTATUS_SUCCESS);
                EXPECT_EQ(shb.MajorVersion(), 1);
                EXPECT_EQ(shb.MinorVersion(), 0);
                PcapNgInterfaceDescBlock idb;
                ASSERT_EQ(idb.InitInterfaceDescBlock({b[1].data(), b[1].size()}), QXSTATUS_SUCCESS);
                EXPECT_EQ(idb.LinkType(), 1);
                EXPECT_EQ(idb.SnapLen(), 262144u);
                const PcapNgOption* resolution = idb.LookupOptionByCode(PCAPNG_OptionCode_IfTsResol);
                // Stops the test here if the option is absent, since the pointer is used right
                // after.
                ASSERT_NE(resolution, nullptr);
                uint8_t value = 0;
                ASSERT_EQ(resolution->GetNumericValue(value), QXSTATUS_SUCCESS);
                // The exponent must agree with perSecond: 9 for nanoseconds, 6 for microseconds. A
                // reader of the blocks needs it to interpret the timestamps, which stay in the
                // file's unit and are not converted.
                EXPECT_EQ(value, nanoseconds ? 9 : 6);
                PcapNgEnhPacketBlock first;
                PcapNgEnhPacketBlock second;
                ASSERT_EQ(first.InitEnhPacketBlock({b[2].data(), b[2].size()}), QXSTATUS_SUCCESS);
                ASSERT_EQ(second.InitEnhPacketBlock({b[3].data(), b[3].size()}), QXSTATUS_SUCCESS);
                EXPECT_EQ(first.Timestamp(), 1'700'000'000 * perSecond + 17);
                EXPECT_EQ(second.Timestamp(), 1'700'000'001 * perSecond + 999);
                EXPECT_FALSE(first.IsPacketDataTruncated());
                EXPECT_TRUE(second.IsPacketDataTruncated());
                // The size is compared along with the content, so the three padding bytes behind
                // the 61-byte frame must not be part of the packet data.
                EXPECT_EQ(Bytes(first.PacketData().Ptr(), first.PacketData().Ptr() + first.PacketData().ByteCount()),
                          replaytest::Frame(1, 61));
                EXPECT_EQ(Bytes(second.PacketData().Ptr(), second.PacketData().Ptr() + second.PacketData().ByteCount()),
                          replaytest::Frame(2, 64));
                EXPECT_EQ(b[2].size(), 100u); // 28 + 64 (61 padded) + 4 + 4
            }
        }
    }
}

// A file the reader does not take is refused at open, before a block is read.
TEST_F(CaptureFileReadTest, OtherFormatsAreRefusedAtOpen)
{
    const std::string path = mDir + "/in.gz";
    ASSERT_TRUE(replaytest::WriteBytes(path, Bytes{0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03}));
    PcapNgFile file;
    EXPECT_EQ(file.OpenForRead(path.c_str()), QXSTATUS_FORMAT_NOT_SUPPORTED);
    // The detected format stays available after the refused open, so a caller can tell the user
    // what the file is instead of only that it failed.
    EXPECT_EQ(file.ReadFormat().kind, CaptureFileKind::Unknown);
    EXPECT_EQ(file.ReadFormat().description, "gzip-compressed data");
}

} // namespace
