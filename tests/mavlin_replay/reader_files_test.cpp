// The replay reader over files that are sound, unusual or damaged: what is sent, what is
// counted, and how the replay ends.
#include <functional>

#include "mavlin/logging.h"
#include "mavlin_replay/ReplayFixture.h"

namespace replaytest {
namespace {

using Stats = PcapNgFileReader::Statistics;

// What a row expects of the run. StartFails means StartFileReader itself returns an error, so no
// frames are polled for; the other two are read from the reader after it has started.
enum class End { StartFails, AllSent, Error };

// One row of the table below. The rows are positional aggregates, so a row that needs a small
// frameCount must also spell out end and startStatus before it, even where they equal the
// defaults.
struct FileCase {
    const char* name;
    // Gets an empty builder. A row that adds nothing to it yields an empty file.
    std::function<void(PcapNgBuilder&)> build;
    std::vector<uint8_t> sentTags; // frames that reach the device, in order
    // Compared in full, so a counter that a row does not name is expected at its default; an extra
    // error fails the row as much as a missing one.
    Stats stats; // every counter, infFramesSent included
    End end = End::AllSent;
    QXSTATUS startStatus = QXSTATUS_SUCCESS;
    // Number of frame buffers, which bounds the read-ahead. With 100, the few frames of a row are
    // read during the start; a row sets 1 or 2 so that its damage is met later, once the replay is
    // running.
    unsigned int frameCount = 100;
    unsigned int frameSize = 1522;
};

// A sound section in nanoseconds with one frame per tag, 1 us apart.
void Section(PcapNgBuilder& b, std::initializer_list<uint8_t> tags)
{
    // Every call opens a new section with its own interface, so a file may hold several calls in a
    // row, for instance behind a damaged block.
    b.Shb().IdbNs();
    for (uint8_t t : tags) {
        // The tag sets the time as well as the content: tag 3 is stamped 3000 ns. Sections that
        // follow one another need rising tags, or the reader counts a timestamp that goes
        // backwards.
        b.Epb(1000ull * t, Frame(t));
    }
}

// Compares member by member. A counter added to Statistics has to be added here and in Describe,
// otherwise a wrong value in it passes unnoticed.
bool Same(const Stats& a, const Stats& b)
{
    return a.infFramesSent == b.infFramesSent && a.errInvalidFile == b.errInvalidFile &&
           a.errReadFileFailed == b.errReadFileFailed && a.errSendFramesFailed == b.errSendFramesFailed &&
           a.errInvalidSectionHeader == b.errInvalidSectionHeader &&
           a.errUnsupportedVersion == b.errUnsupportedVersion &&
           a.errInvalidInterfaceDesc == b.errInvalidInterfaceDesc && a.errInvalidLinkType == b.errInvalidLinkType &&
           a.errInvalidEnhPacket == b.errInvalidEnhPacket && a.errPacketTruncated == b.errPacketTruncated &&
           a.errInvalidFrameLength == b.errInvalidFrameLength && a.errFrameBufferTooSmall == b.errFrameBufferTooSmall &&
           a.errInvalidOption == b.errInvalidOption &&
           a.errUnsupportedTimestampResolution == b.errUnsupportedTimestampResolution &&
           a.errInvalidTimestamp == b.errInvalidTimestamp;
}

// Renders both sides of a failed comparison in the same order, so that the "got" and "exp" lines
// can be read against each other.
std::string Describe(const Stats& s)
{
    return "sent=" + std::to_string(s.infFramesSent) + " invalidFile=" + std::to_string(s.errInvalidFile) +
           " readFailed=" + std::to_string(s.errReadFileFailed) +
           " sendFailed=" + std::to_string(s.errSendFramesFailed) +
           " shb=" + std::to_string(s.errInvalidSectionHeader) + " version=" + std::to_string(s.errUnsupportedVersion) +
           " idb=" + std::to_string(s.errInvalidInterfaceDesc) + " linkType=" + std::to_string(s.errInvalidLinkType) +
           " epb=" + std::to_string(s.errInvalidEnhPacket) + " truncated=" + std::to_string(s.errPacketTruncated) +
           " length=" + std::to_string(s.errInvalidFrameLength) +
           " tooSmall=" + std::to_string(s.errFrameBufferTooSmall) + " option=" + std::to_string(s.errInvalidOption) +
           " resolution=" + std::to_string(s.errUnsupportedTimestampResolution) +
           " timestamp=" + std::to_string(s.errInvalidTimestamp);
}

// The link type is 1, Ethernet, so the length is the only thing wrong and the reader has to count
// an invalid description, not an invalid link type.
const Bytes cShortIdbBody = {1, 0, 0, 0}; // link type and reserved only: below the fixed part

// Each row is written to a file, replayed to its end and checked for start status, outcome,
// counters and the exact bytes sent.
TEST_F(ReplayTest, FilesGiveTheirFramesCountersAndOutcome)
{
    const FileCase cases[] = {
        {"sound file",
         [](PcapNgBuilder& b) {
             Section(b, {1, 2, 3});
         },
         {1, 2, 3},
         {.infFramesSent = 3}},
        // A cut last block (a crash while writing) ends the file; what was read before is sent.
        {"truncated block after the read-ahead",
         [](PcapNgBuilder& b) {
             Section(b, {1, 2, 3});
             // The cut falls into the block of frame 3. With two buffers, frames 1 and 2 fill the
             // pool first, so the failure is met only after the start has succeeded. It still ends
             // in AllSent, not in the error state.
             b.Cut(10);
         },
         {1, 2},
         {.infFramesSent = 2, .errReadFileFailed = 1},
         End::AllSent,
         QXSTATUS_SUCCESS,
         2},
        {"truncated block within the first read-ahead",
         [](PcapNgBuilder& b) {
             Section(b, {1, 2, 3});
             b.Cut(10);
         },
         {1, 2},
         {.infFramesSent = 2, .errReadFileFailed = 1}},
        {"file cut inside a block header",
         [](PcapNgBuilder& b) {
             Section(b, {1, 2});
             // Ten bytes: type 6, a length of 0x60 (96) and two bytes more. The length can be read
             // but the block is not there, which counts as one failed read; compare the five stray
             // bytes further down, which count nothing.
             b.Raw({6, 0, 0, 0, 0x60, 0, 0, 0, 0, 0});
         },
         {1, 2},
         {.infFramesSent = 2, .errReadFileFailed = 1}},
        // A damaged block costs that block: reading goes on at the next block the file frames.
        {"block length that lies",
         [](PcapNgBuilder& b) {
             Section(b, {1});
             // The third argument makes the length wrong for the 48-byte body. The reader must
             // find the section behind it and count one failure for the whole gap, not one per
             // attempt.
             b.Block(6, Bytes(48, 0), 8);
             Section(b, {2});
         },
         {1, 2},
         {.infFramesSent = 2, .errReadFileFailed = 1},
         End::AllSent,
         QXSTATUS_SUCCESS,
         1},
        {"block length below the minimum",
         [](PcapNgBuilder& b) {
             Section(b, {1});
             // A block needs at least 12 bytes: type, length and the length repeated at the end.
             // Stepping on by the 8 given here would trust a damaged field, so the case counts as
             // a failed read.
             b.Raw({6, 0, 0, 0, 8, 0, 0, 0});
             Section(b, {2});
         },
         {1, 2},
         {.infFramesSent = 2, .errReadFileFailed = 1},
         End::AllSent,
         QXSTATUS_SUCCESS,
         1},
        {"bad trailer length in the middle",
         [](PcapNgBuilder& b) {
             Section(b, {1, 2});
             // Overwrites the length at the end of the block, so it no longer matches the one at
             // the front. Tag 9 marks a frame that must not reach the device, here and in the rows
             // below.
             b.Epb(2500, Frame(9)).PatchLast32(0x12345678).Epb(3000, Frame(3));
         },
         {1, 2, 3},
         {.infFramesSent = 3, .errReadFileFailed = 1}},
        {"garbage between two blocks",
         [](PcapNgBuilder& b) {
             Section(b, {1});
             // 17 is not a multiple of four, so the next block starts at an unaligned offset. A
             // search in steps of four bytes would miss it and lose frame 2.
             b.Raw(Bytes(17, 0x41)).Epb(2000, Frame(2));
         },
         {1, 2},
         {.infFramesSent = 2, .errReadFileFailed = 1}},
        {"absurd block length in the middle",
         [](PcapNgBuilder& b) {
             Section(b, {1});
             // A length just below 2^31, far beyond the end of the file. It must neither end the
             // replay nor hide frame 2, which follows directly.
             b.Block(6, Bytes(48, 0), 0x7FFFFFF0).Epb(2000, Frame(2));
         },
         {1, 2},
         {.infFramesSent = 2, .errReadFileFailed = 1}},
        {"well-framed unknown block of odd length",
         [](PcapNgBuilder& b) {
             Section(b, {1});
             // 4 bytes type, 4 length, 1 body and 4 trailer make 13, and both length fields say
             // so. The block is unpadded but consistent, so it is stepped over without any count.
             b.Raw({0xAD, 0x0B, 0, 0, 13, 0, 0, 0, 0x5A, 13, 0, 0, 0}).Epb(2000, Frame(2));
         },
         {1, 2},
         {.infFramesSent = 2}},
        // Timestamps are compared in nanoseconds, whatever each interface counts in.
        {"nanosecond section, then microseconds",
         [](PcapNgBuilder& b) { b.Shb().IdbNs().Epb(5000, Frame(1)).Shb().IdbUs().Epb(6, Frame(2)).Epb(7, Frame(3)); },
         {1, 2, 3},
         {.infFramesSent = 3}},
        // A merged capture: one section, an interface per original file, packets interleaved.
        {"two interfaces of different resolutions, packets interleaved",
         [](PcapNgBuilder& b) {
             b.Shb().IdbUs().IdbNs();
             // In nanoseconds the stamps are 1,000,000, 1,000,500, 1,001,000 and 1,001,500, so
             // they rise by 500 each time. Compared as raw numbers, 1001 after 1,000,500 would
             // look like a step back and raise errInvalidTimestamp.
             b.EpbOn(0, 1000, Frame(1))
                 .EpbOn(1, 1'000'500, Frame(2))
                 .EpbOn(0, 1001, Frame(3))
                 .EpbOn(1, 1'001'500, Frame(4));
         },
         {1, 2, 3, 4},
         {.infFramesSent = 4}},
        {"interfaces are numbered again in every section",
         [](PcapNgBuilder& b) {
             b.Shb().IdbUs().IdbNs().EpbOn(1, 5000, Frame(1));
             // Interface 1 now counts in microseconds, so 6 means 6000 ns, after the 5000 ns
             // before it. If the first section's interfaces were still in force, it would be 6 ns
             // and count as backwards.
             b.Shb().IdbNs().IdbUs().EpbOn(1, 6, Frame(2)).EpbOn(0, 6500, Frame(3));
         },
         {1, 2, 3},
         {.infFramesSent = 3}},
        {"microsecond interface, then nanoseconds in the same section",
         [](PcapNgBuilder& b) { b.Shb().IdbUs().Epb(5, Frame(1)).IdbNs().Epb(5500, Frame(2)); },
         {1, 2},
         {.infFramesSent = 2}},
        {"section of version 2.0 is skipped",
         [](PcapNgBuilder& b) {
             // The interface and the packet of the refused section go with it and add no counts of
             // their own; reading takes up again at the next section header.
             b.Shb(2, 0).IdbNs().Epb(1, Frame(9));
             Section(b, {1, 2});
         },
         {1, 2},
         {.infFramesSent = 2, .errUnsupportedVersion = 1}},
        {"section of version 1.1 is skipped",
         [](PcapNgBuilder& b) {
             // A higher minor version is refused as well, not only a higher major one.
             b.Shb(1, 1).IdbNs().Epb(1, Frame(9));
             Section(b, {1});
         },
         {1},
         {.infFramesSent = 1, .errUnsupportedVersion = 1}},
        {"section header with a wrong byte-order magic",
         [](PcapNgBuilder& b) {
             // Neither order's magic (the byte-swapped one starts a big-endian section).
             b.Shb(1, 0, 0x1A2B3C4E).IdbNs().Epb(1, Frame(9));
             Section(b, {1});
         },
         {1},
         {.infFramesSent = 1, .errInvalidSectionHeader = 1}},
        {"link type other than Ethernet",
         [](PcapNgBuilder& b) { b.Shb().Idb(101, Bytes{9}).Epb(1, Frame(9)).IdbNs().Epb(2, Frame(1)); },
         {1},
         {.infFramesSent = 1, .errInvalidLinkType = 1}},
        {"interface description too short",
         [](PcapNgBuilder& b) { b.Shb().Block(1, cShortIdbBody).Epb(1, Frame(9)).IdbNs().Epb(2, Frame(1)); },
         {1},
         {.infFramesSent = 1, .errInvalidInterfaceDesc = 1}},
        {"resolution 3 skips the interface",
         [](PcapNgBuilder& b) { b.Shb().Idb(1, Bytes{3}).Epb(1, Frame(9)).IdbNs().Epb(2, Frame(1)); },
         {1},
         {.infFramesSent = 1, .errUnsupportedTimestampResolution = 1}},
        {"binary resolution skips the interface",
         [](PcapNgBuilder& b) { b.Shb().Idb(1, Bytes{0x8A}).Epb(1, Frame(9)).IdbUs().Epb(2, Frame(1)); },
         {1},
         {.infFramesSent = 1, .errUnsupportedTimestampResolution = 1}},
        {"unreadable resolution option means microseconds",
         [](PcapNgBuilder& b) {
             // The resolution option holds one byte; two make it unreadable. The interface stays
             // usable with the format's default of microseconds, and only the option is counted.
             b.Shb().Idb(1, Bytes{9, 0}).Epb(1, Frame(1)).Epb(2, Frame(2));
         },
         {1, 2},
         {.infFramesSent = 2, .errInvalidOption = 1}},
        // Merged captures of several interfaces step back routinely: counted, sent at once.
        {"timestamp goes backwards",
         [](PcapNgBuilder& b) { b.Shb().IdbNs().Epb(2000, Frame(1)).Epb(1000, Frame(2)).Epb(3000, Frame(3)); },
         {1, 2, 3},
         {.infFramesSent = 3, .errInvalidTimestamp = 1}},
        {"timestamp goes backwards after the read-ahead",
         [](PcapNgBuilder& b) { b.Shb().IdbNs().Epb(2000, Frame(1)).Epb(1000, Frame(2)); },
         {1, 2},
         {.infFramesSent = 2, .errInvalidTimestamp = 1},
         End::AllSent,
         QXSTATUS_SUCCESS,
         1},
        {"packet of 13 bytes is skipped",
         [](PcapNgBuilder& b) { b.Shb().IdbNs().Epb(1, Frame(1)).Epb(2, Frame(9, 13)).Epb(3, Frame(2)); },
         {1, 2},
         {.infFramesSent = 2, .errInvalidFrameLength = 1}},
        {"truncated packet is skipped",
         [](PcapNgBuilder& b) { b.Shb().IdbNs().Epb(1, Frame(1)).Epb(2, Frame(9), 100).Epb(3, Frame(2)); },
         {1, 2},
         {.infFramesSent = 2, .errPacketTruncated = 1}},
        {"packet larger than a frame buffer is skipped",
         [](PcapNgBuilder& b) { b.Shb().IdbNs().Epb(1, Frame(1)).Epb(2, Frame(9, 101)).Epb(3, Frame(2)); },
         {1, 2},
         {.infFramesSent = 2, .errFrameBufferTooSmall = 1},
         End::AllSent,
         QXSTATUS_SUCCESS,
         100,
         100},
        {"captured length beyond the block",
         [](PcapNgBuilder& b) { b.Shb().IdbNs().Epb(1, Frame(1)).Epb(2, Frame(9), 0, 100).Epb(3, Frame(2)); },
         {1, 2},
         {.infFramesSent = 2, .errInvalidEnhPacket = 1}},
        {"broken interface description among packets",
         [](PcapNgBuilder& b) {
             Section(b, {1});
             // The packet behind the broken description is dropped without a count of its own.
             // Replay resumes with the next sound description, in the same section.
             b.Block(1, cShortIdbBody).Epb(5000, Frame(9)).IdbNs().Epb(6000, Frame(2));
         },
         {1, 2},
         {.infFramesSent = 2, .errInvalidInterfaceDesc = 1}},
        {"broken section header among packets",
         [](PcapNgBuilder& b) {
             Section(b, {1});
             // A magic of 0 spoils the header, and what follows is dropped up to the next section.
             // The dropped packet's 5000 ns must not be remembered: frame 2 comes at 2000 ns and
             // no backwards timestamp is expected.
             b.Shb(1, 0, 0).IdbNs().Epb(5000, Frame(9));
             Section(b, {2});
         },
         {1, 2},
         {.infFramesSent = 2, .errInvalidSectionHeader = 1}},
        {"blocks that are not replayed are ignored",
         [](PcapNgBuilder& b) {
             // A simple packet block carries a frame but no timestamp, so there is no time to send
             // it at. It is passed over like types 4 and 5 and the custom block, with no counter
             // raised.
             b.Shb().IdbNs().Spb(Frame(9)).Block(4, Bytes(4, 0)).Epb(1, Frame(1));
             b.Block(5, Bytes(12, 0)).Block(0x00000BAD, Bytes(8, 7)).Epb(2, Frame(2));
         },
         {1, 2},
         {.infFramesSent = 2}},
        {"trigger frames are not sent",
         [](PcapNgBuilder& b) { b.Shb().IdbNs().Epb(1, Frame(1)).Epb(2, TriggerFrame()).Epb(3, Frame(2)); },
         {1, 2},
         {.infFramesSent = 2}},
        {"stray bytes at the end",
         [](PcapNgBuilder& b) {
             Section(b, {1});
             // Too few bytes for the type and length fields, which take eight. The reader treats
             // this as the end of the file and not as damage.
             b.Raw({1, 2, 3, 4, 5});
         },
         {1},
         {.infFramesSent = 1}},
        {"headers only",
         [](PcapNgBuilder& b) { b.Shb().IdbNs(); },
         {},
         {.errInvalidFile = 1},
         End::StartFails,
         QXSTATUS_INVALID_FILE},
        {"only unusable packets",
         [](PcapNgBuilder& b) { b.Shb().IdbNs().Epb(1, Frame(9, 13)); },
         {},
         {.errInvalidFile = 1, .errInvalidFrameLength = 1},
         End::StartFails,
         QXSTATUS_INVALID_FILE},
        {"not a pcap-ng file: refused at open, before any block is read",
         [](PcapNgBuilder& b) { b.Raw(Bytes(64, 0x41)); },
         {},
         {},
         End::StartFails,
         QXSTATUS_INVALID_FILE},
        {"empty file", [](PcapNgBuilder&) {}, {}, {}, End::StartFails, QXSTATUS_NO_DATA},
    };

    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fatal assertion inside NewCase only returns from NewCase, so the macro is needed to
        // end the test here. The new folder, device and log keep one row's frames and messages out
        // of the next.
        ASSERT_NO_FATAL_FAILURE(NewCase());
        PcapNgBuilder b;
        c.build(b);
        ASSERT_TRUE(b.WriteTo(Path("in.pcapng")));
        ReaderOptions o;
        o.frameCount = c.frameCount;
        o.frameSize = c.frameSize;
        // Replay stops the reader before it collects the statistics, so the counters no longer
        // change when they are compared.
        const RunResult r = Replay("in.pcapng", o);

        EXPECT_EQ(r.startStatus, c.startStatus);
        // After a failed start Replay does not poll, and allSent and error keep their initial
        // false. Counters and sent frames are still checked below, since a refused file may have
        // counted errors and must have sent nothing.
        if (c.end != End::StartFails) {
            EXPECT_EQ(r.allSent, c.end == End::AllSent);
            EXPECT_EQ(r.error, c.end == End::Error);
        }
        EXPECT_TRUE(Same(r.stats, c.stats)) << "got " << Describe(r.stats) << "\nexp " << Describe(c.stats);
        std::vector<Bytes> expected;
        for (uint8_t t : c.sentTags) {
            // Built with the default frame length, the same as in the rows, so the comparison
            // covers content, length and order.
            expected.push_back(Frame(t));
        }
        EXPECT_EQ(r.sent, expected);
        EndCase();
    }
}

// Checks the wording of the log, which the table above leaves out. Only presence is tested, not
// the order of the messages or how often they come.
TEST_F(ReplayTest, MessagesOfTheFailureChain)
{
    struct MessageCase {
        const char* name;
        std::function<void(PcapNgBuilder&)> build;
        // Fragments of log lines. Those that end in "st=" leave the status open. They must match
        // the reader's text letter for letter, spelling included, so both have to change together.
        std::vector<std::string> messages;
    };
    const MessageCase cases[] = {
        {"headers only",
         [](PcapNgBuilder& b) { b.Shb().IdbNs(); },
         {"file does not contain any valid frames", "OpenNextFile failed, st=", "FillSendQueue failed, st="}},
        {"empty file", [](PcapNgBuilder&) {}, {"file is empty", "OpenForRead failed, st="}},
        {"resolution 3",
         [](PcapNgBuilder& b) { b.Shb().Idb(1, Bytes{3}).Epb(1, Frame(9)).IdbNs().Epb(2, Frame(1)); },
         {"unsupported timestamp resolution 3", "ExpInterfaceDesc --> ReadPacket", "ReadPacket --> Done",
          "all frames are sent, stop thread"}},
        {"link type",
         [](PcapNgBuilder& b) { b.Shb().Idb(105).IdbNs().Epb(2, Frame(1)); },
         {"ignore invalid linkType 105"}},
        {"version",
         [](PcapNgBuilder& b) {
             b.Shb(2, 3);
             Section(b, {1});
         },
         {"ignore section with unsupported version 2.3"}},
        {"backwards",
         [](PcapNgBuilder& b) { b.Shb().IdbNs().Epb(2, Frame(1)).Epb(1, Frame(2)); },
         {"invalid timestamp lies before timestamp of last packet", "ReadPacket --> Done",
          "all frames are sent, stop thread"}},
        {"damaged block",
         [](PcapNgBuilder& b) {
             Section(b, {1});
             // The 17 bytes here are the number expected in the "skipped 17 damaged bytes"
             // message.
             b.Raw(Bytes(17, 0x41)).Epb(2000, Frame(2));
         },
         {"ReadNextBlock failed, st=", "skipped 17 damaged bytes"}},
        {"too small",
         [](PcapNgBuilder& b) { b.Shb().IdbNs().Epb(1, Frame(9, 1600)).Epb(2, Frame(1)); },
         {"franme buffer too small, got 1522, req. 1600"}},
        {"too short",
         [](PcapNgBuilder& b) { b.Shb().IdbNs().Epb(1, Frame(9, 13)).Epb(2, Frame(1)); },
         {"ignore frame with invalid length 13"}},
        {"truncated",
         [](PcapNgBuilder& b) { b.Shb().IdbNs().Epb(1, Frame(9), 61).Epb(2, Frame(1)); },
         {"ignore truncated packet"}},
        {"trigger",
         [](PcapNgBuilder& b) { b.Shb().IdbNs().Epb(1, TriggerFrame()).Epb(2, Frame(1)); },
         {"ignore dummy Ethernet frame for external trigger event"}},
        {"option",
         [](PcapNgBuilder& b) {
             b.Shb().Idb(1, Bytes{9, 9, 9}).Epb(2, Frame(1));
         },
         {"GetNumericValue failed, st=", "(ignore option)"}},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(NewCase());
        PcapNgBuilder b;
        c.build(b);
        ASSERT_TRUE(b.WriteTo(Path("in.pcapng")));
        // The result is dropped on purpose: some rows fail to start, and outcomes are covered by
        // the table test above.
        Replay("in.pcapng");
        for (const std::string& m : c.messages) {
            // NewCase has cleared this log, so a message left by an earlier row cannot satisfy
            // this one.
            EXPECT_GE(testsupport::LogCapture::Global().Count(m), 1u) << m;
        }
        EndCase();
    }
}

TEST_F(ReplayTest, ANameWithoutExtensionGetsPcapng)
{
    PcapNgBuilder b;
    Section(b, {7});
    ASSERT_TRUE(b.WriteTo(Path("rec.pcapng")));
    // No file called "rec" exists in the folder, only "rec.pcapng", so the replay succeeds only if
    // the reader adds the extension.
    const RunResult r = Replay("rec");
    EXPECT_EQ(r.startStatus, QXSTATUS_SUCCESS);
    EXPECT_EQ(r.sent, std::vector<Bytes>{Frame(7)});
}

TEST_F(ReplayTest, AMissingFileIsReportedOnTheConsole)
{
    // Console messages go to a logger of their own. The fixture clears just the global capture, so
    // this one is cleared by hand before the exact count below.
    testsupport::LogCapture& cons = testsupport::LogCapture::Of(quarnix::logger::Cons, "ReplayCons");
    cons.Clear();
    const RunResult r = Replay("absent");
    EXPECT_EQ(r.startStatus, QXSTATUS_NOT_PRESENT);
    // The message names the file with the extension added, which tells the user what was looked
    // for.
    EXPECT_EQ(cons.Count("File '" + Path("absent.pcapng") + "' does not exist."), 1u);
}

TEST_F(ReplayTest, SourceAddressReplacementChangesNothingElse)
{
    PcapNgBuilder b;
    // 14 bytes is a bare Ethernet header, the shortest frame accepted (13 is refused above); 60
    // and 1514 are the usual limits without the checksum.
    b.Shb().IdbNs().Epb(1, Frame(1, 14)).Epb(2, Frame(2, 60)).Epb(3, Frame(3, 1514));
    ASSERT_TRUE(b.WriteTo(Path("in.pcapng")));
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replaced" : "kept");
        ASSERT_NO_FATAL_FAILURE(NewCase());
        // Written again because NewCase has just removed the folder together with the earlier
        // copy. The builder keeps its content and can be written repeatedly.
        ASSERT_TRUE(b.WriteTo(Path("in.pcapng")));
        ReaderOptions o;
        o.replaceSourceMac = replace;
        const RunResult r = Replay("in.pcapng", o);
        ASSERT_EQ(r.sent.size(), 3u);
        const size_t lengths[] = {14, 60, 1514};
        for (size_t i = 0; i < 3; ++i) {
            Bytes expected = Frame(uint8_t(i + 1), lengths[i]);
            if (replace) {
                // The source address is bytes 6 to 11, right behind the destination. The
                // replacement is the address NewCase gave the device; the bytes on both sides must
                // stay as they were, even in the frame that ends at byte 14.
                std::copy(cDeviceMac.begin(), cDeviceMac.end(), expected.begin() + 6);
            }
            EXPECT_EQ(r.sent[i], expected) << "frame " << i;
        }
        EndCase();
    }
}

TEST_F(ReplayTest, ReadAheadIsBoundedByThePoolAndResumes)
{
    PcapNgBuilder b;
    b.Shb().IdbNs();
    std::vector<Bytes> expected;
    for (uint8_t t = 0; t < 40; ++t) {
        // 100 us apart, so the last of the 40 frames is due 39 x 100 us = 3.9 ms after the first
        // and the test stays short.
        b.Epb(100000ull * t, Frame(t));
        expected.push_back(Frame(t));
    }
    ASSERT_TRUE(b.WriteTo(Path("in.pcapng")));
    ReaderOptions o;
    // Three buffers for 40 frames: each has to come back and be filled again, about 13 times over.
    // A buffer that is lost or refilled too early shows as a missing, repeated or changed frame.
    o.frameCount = 3;
    const RunResult r = Replay("in.pcapng", o);
    EXPECT_TRUE(r.allSent);
    EXPECT_EQ(r.sent, expected);
    EXPECT_EQ(r.stats.infFramesSent, 40u);
}

TEST_F(ReplayTest, ParametersThatCannotWorkAreRefused)
{
    PcapNgBuilder b;
    Section(b, {1});
    ASSERT_TRUE(b.WriteTo(Path("in.pcapng")));
    struct Case {
        const char* name;
        unsigned int frameCount;
        unsigned int frameSize;
    };
    // Both rows use the same sound file, so the parameters are the only possible reason for the
    // refusal.
    for (const Case& c : {Case{"no frame buffer", 0, 1522}, Case{"frame buffers of 0 bytes", 10, 0}}) {
        SCOPED_TRACE(c.name);
        ReaderOptions o;
        o.frameCount = c.frameCount;
        o.frameSize = c.frameSize;
        EXPECT_EQ(Replay("in.pcapng", o).startStatus, QXSTATUS_INVALID_PARAMETER);
    }
}

TEST_F(ReplayTest, ASecondStartWhileRunningIsRefused)
{
    PcapNgBuilder b;
    Section(b, {1});
    ASSERT_TRUE(b.WriteTo(Path("in.pcapng")));
    TelluraDevice device;
    OpenTx(device);
    PcapNgFileReader reader;
    // Loop mode keeps the reader busy. Without it the single frame could be out before the second
    // start, and the refusal would depend on timing. Replay is not used here because it stops its
    // reader before returning.
    ASSERT_EQ(reader.StartFileReader(Path("in.pcapng").c_str(), 1, device, 10, 1522, false, false, true),
              QXSTATUS_SUCCESS);
    EXPECT_EQ(reader.StartFileReader(Path("in.pcapng").c_str(), 1, device, 10, 1522, false, false, true),
              QXSTATUS_ALREADY_DONE);
    reader.StopFileReader();
    // Stopping in the middle of a loop must not leave frames behind at the device, which the
    // reader would report with this message.
    EXPECT_EQ(testsupport::LogCapture::Global().Count("There are outstanding frames"), 0u);
}

TEST_F(ReplayTest, StateNames)
{
    using S = PcapNgFileReader::State;
    // The names appear in the state changes that MessagesOfTheFailureChain looks for, such as
    // "ReadPacket --> Done". Value 5 lies just past the last state and checks the fallback text.
    const std::pair<uint32_t, const char*> names[] = {
        {0, "ExpSectionHeader"}, {1, "ExpInterfaceDesc"}, {2, "ReadPacket"}, {3, "Done"}, {4, "Error"}, {5, "???"}};
    for (const auto& [value, name] : names) {
        EXPECT_STREQ(PcapNgFileReader::StrForState(static_cast<S>(value)), name);
    }
}

} // namespace
} // namespace replaytest
