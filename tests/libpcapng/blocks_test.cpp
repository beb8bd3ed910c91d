// Serialising the three block types: exact bytes, lengths and padding, and round trips
// through the parsers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "libpcapng/PcapNgEnhPacketBlock.h"
#include "libpcapng/PcapNgInterfaceDescBlock.h"
#include "libpcapng/PcapNgSectionHeaderBlock.h"
#include "pcapng_test_util.h"

using namespace pcapng_test;
using quarnix::QXBufferBlock;
using quarnix::QXConstBufferReference;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and don't
// compile in a function that returns one. A refused option is reported as a test failure, but the
// caller still receives the object.
PcapNgOption StringOption(uint16_t code, const char* text)
{
    PcapNgOption option;
    EXPECT_EQ(option.CreateStringOption(code, text), QXSTATUS_SUCCESS);
    return option;
}

// The interface description the capture writer builds: name, description, MAC, nanoseconds.
void InitWriterIdb(PcapNgInterfaceDescBlock& idb)
{
    idb.InitInterfaceDescBlock(1, PCAPNG_InterfaceDescriptionLayout::SnapLenNoLimit);
    // The order of these AddOption calls is the order of the options in the block, so
    // WriterFormBytes must change with it.
    idb.AddOption(StringOption(PCAPNG_OptionCode_IfName, "port0"));
    idb.AddOption(StringOption(PCAPNG_OptionCode_IfDescription, "test device"));
    const uint8_t mac[] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    PcapNgOption macOption;
    // The length of six comes from the array itself. The value is followed by two zero bytes when
    // written, since option values are padded to a multiple of four while their length field keeps
    // the true size.
    EXPECT_EQ(macOption.CreateOption(PCAPNG_OptionCode_IfMacAddr, QXConstBufferReference(mac)), QXSTATUS_SUCCESS);
    idb.AddOption(std::move(macOption));
    PcapNgOption resolution;
    // The type is spelled out because a plain 9 would be an int and give a four-byte value, while
    // this option holds one byte. The value is a negative power of ten: 9 means timestamps count
    // units of 10^-9 s.
    EXPECT_EQ(resolution.CreateNumericOption<uint8_t>(PCAPNG_OptionCode_IfTsResol, 9), QXSTATUS_SUCCESS);
    idb.AddOption(std::move(resolution));
}

} // namespace

// The smallest section header: type 4, length 4, byte-order magic 4, version 2 + 2, section length
// 8, end of options 4, repeated length 4, together 32 bytes.
TEST(PcapNgSectionHeaderBlock, WriterFormIsExactly32Bytes)
{
    PcapNgSectionHeaderBlock shb;
    shb.InitSectionHeaderBlock();
    EXPECT_EQ(shb.BlockType(), 0x0A0D0D0Au);
    EXPECT_EQ(shb.MajorVersion(), 1);
    EXPECT_EQ(shb.MinorVersion(), 0);
    EXPECT_EQ(shb.BlockLength(), 32u);
    // The type reads the same in both byte orders, so only the magic 4D 3C 2B 1A shows that the
    // section is little-endian. The eight FF bytes are the section length "unspecified", which
    // lets a writer stream blocks without coming back to fill in a size.
    const Bytes expected = {0x0A, 0x0D, 0x0D, 0x0A, 0x20, 0x00, 0x00, 0x00, 0x4D, 0x3C, 0x2B,
                            0x1A, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                            0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00};
    EXPECT_EQ(Serialise(shb), expected);
}

// Init starts a section afresh, so options have to be added after it. The comment would take 4 + 7
// + 1 bytes and make the block 44 long; 32 shows that it left the length as well as the lookup.
TEST(PcapNgSectionHeaderBlock, InitRemovesOptions)
{
    PcapNgSectionHeaderBlock shb;
    shb.AddOption(StringOption(1, "comment"));
    shb.InitSectionHeaderBlock();
    EXPECT_EQ(shb.LookupOptionByCode(1), nullptr);
    EXPECT_EQ(shb.BlockLength(), 32u);
}

TEST(PcapNgInterfaceDescBlock, WriterFormBytes)
{
    PcapNgInterfaceDescBlock idb;
    InitWriterIdb(idb);
    // The total adds up as 16 bytes of fixed fields, options of 12, 16, 12 and 8, then 4 for the
    // end of options and 4 for the repeated length: 72. In each option the second U16 is the
    // unpadded length, such as 5 for "port0", which occupies 8 bytes.
    const Bytes expected = ByteBuilder()
                               .U32(1) // block type
                               .U32(72) // total length
                               .U16(1) // link type Ethernet
                               .U16(0) // reserved
                               .U32(0) // snap length: no limit
                               .U16(2)
                               .U16(5)
                               .Text("port0")
                               .Zeros(3)
                               .U16(3)
                               .U16(11)
                               .Text("test device")
                               .Zeros(1)
                               .U16(6)
                               .U16(6)
                               .Raw({0x02, 0x11, 0x22, 0x33, 0x44, 0x55})
                               .Zeros(2)
                               .U16(9)
                               .U16(1)
                               .U8(9)
                               .Zeros(3)
                               .U32(0) // end of options
                               .U32(72)
                               .Get();
    EXPECT_EQ(idb.BlockLength(), 72u);
    EXPECT_EQ(Serialise(idb), expected);
}

// The end-of-options word is written even when there is nothing to end, which gives 16 + 4 + 4 =
// 24 bytes. A length computed without that word would come out four short.
TEST(PcapNgInterfaceDescBlock, WithoutOptionsStillEndsOptions)
{
    PcapNgInterfaceDescBlock idb;
    idb.InitInterfaceDescBlock(1, 0);
    EXPECT_EQ(Serialise(idb), ByteBuilder().U32(1).U32(24).U16(1).U16(0).U32(0).U32(0).U32(24).Get());
}

// Runs from the empty packet to 64 bytes, so every remainder modulo four occurs many times. Each
// block is checked byte for byte and then parsed back.
TEST(PcapNgEnhPacketBlock, LengthsAndPaddingForEveryShortPacket)
{
    Bytes packet(64);
    for (size_t i = 0; i < packet.size(); ++i) {
        // Packet bytes run from 0x80 to 0xBF: all different and none zero, so a shifted copy or a
        // packet byte in the padding shows up in the comparison.
        packet[i] = static_cast<uint8_t>(0x80 | i);
    }
    for (size_t n = 0; n <= packet.size(); ++n) {
        SCOPED_TRACE(n);
        PcapNgEnhPacketBlock epb;
        // The two halves of the timestamp differ, so writing the low word before the high one
        // would be noticed. No original length is passed; it then equals the captured length, as
        // the parsed block confirms below.
        ASSERT_EQ(epb.InitEnhPacketBlock(QXConstBufferReference(packet.data(), n), 0x0000000112345678ull, 0),
                  QXSTATUS_SUCCESS);
        // Rounds up to a multiple of four: 61 gives 64 / 4 * 4 = 64, and 60 gives 63 / 4 * 4 = 60,
        // because the integer division drops the rest.
        const size_t padded = (n + 3) / 4 * 4;
        // The two lengths differ by the packet's padding. For n = 61, BlockLength is 97 and
        // TotalBlockLength is 100; the latter is what both length fields in the file carry.
        EXPECT_EQ(epb.BlockLength(), 36 + n);
        EXPECT_EQ(epb.TotalBlockLength(), 36 + padded);
        const Bytes expected = ByteBuilder()
                                   .U32(6)
                                   .U32(static_cast<uint32_t>(36 + padded))
                                   .U32(0) // interface ID
                                   .U32(0x00000001) // timestamp high
                                   .U32(0x12345678) // timestamp low
                                   .U32(static_cast<uint32_t>(n))
                                   .U32(static_cast<uint32_t>(n))
                                   .Raw(Bytes(packet.begin(), packet.begin() + n))
                                   .Zeros(padded - n)
                                   .U32(0)
                                   .U32(static_cast<uint32_t>(36 + padded))
                                   .Get();
        const Bytes written = Serialise(epb);
        // ASSERT, so that the parser below only runs on bytes known to be right.
        ASSERT_EQ(written, expected);

        PcapNgEnhPacketBlock parsed;
        ASSERT_EQ(parsed.InitEnhPacketBlock(View(written)), QXSTATUS_SUCCESS);
        // The parser takes the packet's size from the captured-length field, so the padding must
        // not come back as packet data.
        EXPECT_EQ(ToBytes(parsed.PacketData()), Bytes(packet.begin(), packet.begin() + n));
        EXPECT_EQ(parsed.Timestamp(), 0x0000000112345678ull);
        EXPECT_EQ(parsed.OriginalLength(), n);
        EXPECT_FALSE(parsed.IsPacketDataTruncated());
        // The four bytes are the end-of-options word, which counts as options length although
        // there is no option.
        EXPECT_EQ(parsed.TotalOptionsLength(), 4u);
    }
}

TEST(PcapNgEnhPacketBlock, SixtyAndSixtyOneByteFrames)
{
    const Bytes frame(61, 0xEE);
    PcapNgEnhPacketBlock epb;
    ASSERT_EQ(epb.InitEnhPacketBlock(QXConstBufferReference(frame.data(), 60), 1, 0), QXSTATUS_SUCCESS);
    EXPECT_EQ(epb.BlockLength(), 96u);
    EXPECT_EQ(Serialise(epb).size(), 96u);

    // The same object takes the next packet without being recreated; nothing of the 60-byte frame
    // may stay in its length.
    ASSERT_EQ(epb.InitEnhPacketBlock(View(frame), 1, 0), QXSTATUS_SUCCESS);
    EXPECT_EQ(epb.BlockLength(), 97u);
    const Bytes written = Serialise(epb);
    ASSERT_EQ(written.size(), 100u);
    // Packet data starts at offset 28, so the 61 bytes end at 89 and the three padding bytes reach
    // to 92. The end of options and the repeated length fill the last eight bytes.
    EXPECT_EQ(Bytes(written.begin() + 28 + 61, written.begin() + 92), Bytes(3, 0));
}

TEST(PcapNgEnhPacketBlock, DropCountOptionAndRoundTrip)
{
    const Bytes frame(60, 0x11);
    PcapNgEnhPacketBlock epb;
    // 60 bytes were kept of a packet of 1514, and that difference is what makes the block count as
    // truncated. The timestamp has its top bit set, so handling it as a signed number would show.
    ASSERT_EQ(epb.InitEnhPacketBlock(View(frame), 0xFEDCBA9876543210ull, 3, 1514), QXSTATUS_SUCCESS);
    EXPECT_TRUE(epb.IsPacketDataTruncated());
    PcapNgOption drops;
    ASSERT_EQ(drops.CreateNumericOption<uint64_t>(PCAPNG_OptionCode_EpbDropCount, 2), QXSTATUS_SUCCESS);
    epb.AddOption(std::move(drops));
    // 32 bytes of fixed fields with the repeated length, 60 of packet, 12 for the option (4
    // header, 8 value) and 4 for the end of options: 108.
    EXPECT_EQ(epb.BlockLength(), 32u + 60 + 12 + 4);

    const Bytes written = Serialise(epb);
    ASSERT_EQ(written.size(), 108u);
    EXPECT_EQ(Bytes(written.begin() + 12, written.begin() + 20), ByteBuilder().U32(0xFEDCBA98).U32(0x76543210).Get());
    // Offset 88 is 28 + 60; a 60-byte packet needs no padding, so the option header follows it
    // directly.
    EXPECT_EQ(Bytes(written.begin() + 88, written.end()), ByteBuilder().U16(4).U16(8).U64(2).U32(0).U32(108).Get());

    PcapNgEnhPacketBlock parsed;
    ASSERT_EQ(parsed.InitEnhPacketBlock(View(written)), QXSTATUS_SUCCESS);
    EXPECT_EQ(parsed.Timestamp(), 0xFEDCBA9876543210ull);
    EXPECT_EQ(parsed.InterfaceID(), 3u);
    EXPECT_EQ(parsed.OriginalLength(), 1514u);
    EXPECT_TRUE(parsed.IsPacketDataTruncated());
    const PcapNgOption* parsedDrops = parsed.LookupOptionByCode(PCAPNG_OptionCode_EpbDropCount);
    ASSERT_NE(parsedDrops, nullptr);
    uint64_t count = 0;
    ASSERT_EQ(parsedDrops->GetNumericValue(count), QXSTATUS_SUCCESS);
    EXPECT_EQ(count, 2u);
    // Serialising the parsed block gives the same bytes again.
    EXPECT_EQ(Serialise(parsed), written);
}

// A writer that reuses one block for many packets relies on this: without the reset, the drop
// count of one packet would be repeated on the next.
TEST(PcapNgEnhPacketBlock, InitDropsOptionsOfThePreviousPacket)
{
    const Bytes frame(20, 1);
    PcapNgEnhPacketBlock epb;
    ASSERT_EQ(epb.InitEnhPacketBlock(View(frame), 1, 0), QXSTATUS_SUCCESS);
    PcapNgOption drops;
    ASSERT_EQ(drops.CreateNumericOption<uint64_t>(4, 7), QXSTATUS_SUCCESS);
    epb.AddOption(std::move(drops));
    ASSERT_EQ(epb.InitEnhPacketBlock(View(frame), 2, 0), QXSTATUS_SUCCESS);
    EXPECT_EQ(epb.LookupOptionByCode(4), nullptr);
}

TEST(PcapNgBlocks, HeaderBlocksRoundTrip)
{
    PcapNgInterfaceDescBlock idb;
    InitWriterIdb(idb);
    const Bytes idbBytes = Serialise(idb);
    PcapNgInterfaceDescBlock idbParsed;
    ASSERT_EQ(idbParsed.InitInterfaceDescBlock(View(idbBytes)), QXSTATUS_SUCCESS);
    EXPECT_EQ(idbParsed.LinkType(), 1);
    EXPECT_EQ(idbParsed.SnapLen(), 0u);
    // Comparing the bytes again covers what the getters above leave out, such as the name and the
    // MAC address.
    EXPECT_EQ(Serialise(idbParsed), idbBytes);
    uint8_t resolution = 0;
    ASSERT_NE(idbParsed.LookupOptionByCode(9), nullptr);
    ASSERT_EQ(idbParsed.LookupOptionByCode(9)->GetNumericValue(resolution), QXSTATUS_SUCCESS);
    EXPECT_EQ(resolution, 9);

    PcapNgSectionHeaderBlock shb;
    shb.InitSectionHeaderBlock();
    // Added after Init, which would otherwise remove it.
    shb.AddOption(StringOption(4, "unit test"));
    const Bytes shbBytes = Serialise(shb);
    PcapNgSectionHeaderBlock shbParsed;
    ASSERT_EQ(shbParsed.InitSectionHeaderBlock(View(shbBytes)), QXSTATUS_SUCCESS);
    EXPECT_EQ(shbParsed.MajorVersion(), 1);
    EXPECT_EQ(shbParsed.MinorVersion(), 0);
    EXPECT_EQ(shbParsed.SectionLength(), PCAPNG_SectioHeaderLayout::UnspecifiedSectionLength);
    EXPECT_EQ(Serialise(shbParsed), shbBytes);
}

TEST(PcapNgBlocks, AppendsBehindExistingData)
{
    QXBufferBlock buffer;
    // Two bytes in front put the blocks at offsets that are not multiples of four. Padding has to
    // follow from a block's own size, not from its position in the buffer, or the comparisons with
    // Serialise below would fail.
    const uint8_t lead[] = {0xAB, 0xCD};
    ASSERT_EQ(buffer.AppendData(lead, sizeof(lead)), QXSTATUS_SUCCESS);
    PcapNgSectionHeaderBlock shb;
    shb.InitSectionHeaderBlock();
    const Bytes frame(3000, 0x5A);
    PcapNgEnhPacketBlock epb;
    ASSERT_EQ(epb.InitEnhPacketBlock(View(frame), 9, 0), QXSTATUS_SUCCESS);
    ASSERT_EQ(shb.AddToBuffer(buffer), QXSTATUS_SUCCESS);
    ASSERT_EQ(epb.AddToBuffer(buffer), QXSTATUS_SUCCESS);
    const Bytes all = ToBytes(buffer.DataReference());
    // 2 lead bytes, 32 for the section header and 36 + 3000 for the packet block, which needs no
    // padding.
    ASSERT_EQ(all.size(), 2u + 32 + 3036);
    EXPECT_EQ(Bytes(all.begin(), all.begin() + 2), Bytes(lead, lead + 2));
    EXPECT_EQ(Bytes(all.begin() + 2, all.begin() + 34), Serialise(shb));
    EXPECT_EQ(Bytes(all.begin() + 34, all.end()), Serialise(epb));
}

TEST(PcapNgEnhPacketBlock, OversizedPacketsAreRefused)
{
    LogCapture log;
    // The views are never read: both sizes are refused before any byte is touched.
    static const uint8_t anchor[4] = {};
    PcapNgEnhPacketBlock epb;
    // One more than the 32-bit captured-length field can hold, so Init itself refuses it.
    EXPECT_EQ(epb.InitEnhPacketBlock(QXConstBufferReference(anchor, 0x100000000ull), 0, 0), QXSTATUS_INVALID_PARAMETER);
    EXPECT_THAT(log.Errors(), ElementsAre("packet length 4294967296 exceeds max. 4294967295"));
    // ElementsAre matches the whole list, so the first message has to go before the second is
    // checked.
    log.Clear();

    // This length fits its own field, so Init accepts it. Only the total is too large: padded to
    // 4294967296, plus 36, it is 4294967332, and that is found when the block is written.
    ASSERT_EQ(epb.InitEnhPacketBlock(QXConstBufferReference(anchor, 0xFFFFFFFFull), 0, 0), QXSTATUS_SUCCESS);
    QXBufferBlock buffer;
    EXPECT_EQ(epb.AddToBuffer(buffer), QXSTATUS_NOT_POSSIBLE);
    // The refusal comes before anything is appended, so a caller's buffer holds no partial block.
    EXPECT_EQ(buffer.DataLength(), 0u);
    EXPECT_THAT(log.Errors(), ElementsAre("total lnegth 4294967332 exceeds max. 4294967295"));
    EXPECT_THAT(log.Warnings(), IsEmpty());
}
