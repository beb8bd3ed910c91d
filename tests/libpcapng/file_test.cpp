// Buffered writing and block-wise reading of pcap-ng files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cerrno>
#include <csignal>

#include "libpcapng/PcapNgEnhPacketBlock.h"
#include "libpcapng/PcapNgFile.h"
#include "libqxrt/qxstatus_codes.h"
#include "pcapng_test_util.h"

using namespace pcapng_test;
using quarnix::QXBufferBlock;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace {

// Exercises PcapNgFile against real files in a scratch directory, checking returned statuses, the
// bytes on disk, the FileSize count and the logged errors. The fixture builds the section header
// and interface description blocks that OpenForWrite puts first, and keeps their serialised form
// as the expected start of a written file. Write tests feed in blocks from Packet and compare the
// disk before a flush, after it and after CloseFile. Read tests assemble files byte by byte and
// follow ReadNextBlock, SkipDamagedBlock and RewindFile through sound and damaged framing. Failing
// writes are provoked with /dev/full and FileSizeLimit.
class PcapNgFileTest : public ::testing::Test {
protected:
    // Checks with EXPECT because the ASSERT macros return from the enclosing function, which a
    // constructor does not permit.
    PcapNgFileTest()
    {
        mShb.InitSectionHeaderBlock();
        mIdb.InitInterfaceDescBlock(1, 0);
        PcapNgOption name;
        EXPECT_EQ(name.CreateStringOption(2, "port0"), QXSTATUS_SUCCESS);
        mIdb.AddOption(std::move(name));
        PcapNgOption resolution;
        EXPECT_EQ(resolution.CreateNumericOption<uint8_t>(9, 9), QXSTATUS_SUCCESS);
        mIdb.AddOption(std::move(resolution));
        // Serialised only after both options are in: tests compare these bytes with what
        // OpenForWrite produced from the same two blocks, so an option added later would make them
        // disagree.
        mHeaderBytes = Serialise(mShb);
        const Bytes idb = Serialise(mIdb);
        mHeaderBytes.insert(mHeaderBytes.end(), idb.begin(), idb.end());
    }

    // A packet block over a frame of n bytes whose content depends on seed.
    PcapNgEnhPacketBlock& Packet(size_t n, uint8_t seed)
    {
        // The frame and the block are members that the next call overwrites. A test that needs the
        // bytes of a block must serialise mEpb before it asks for another packet.
        mFrame.assign(n, 0);
        for (size_t i = 0; i < n; ++i) {
            // The sum wraps at 256: with seed 3, byte 252 is 255 and byte 253 is 0. Two frames
            // with different seeds differ at each position, so swapped or repeated blocks fail a
            // comparison.
            mFrame[i] = static_cast<uint8_t>(seed + i);
        }
        EXPECT_EQ(mEpb.InitEnhPacketBlock(View(mFrame), 1000u * seed, 0), QXSTATUS_SUCCESS);
        return mEpb;
    }

    std::string Path(const char* name) const { return mDir.File(name); }

    ScratchDir mDir;
    PcapNgSectionHeaderBlock mShb;
    PcapNgInterfaceDescBlock mIdb;
    Bytes mHeaderBytes;
    Bytes mFrame;
    PcapNgEnhPacketBlock mEpb;
};

} // namespace

TEST_F(PcapNgFileTest, HeaderBlocksAreInTheFileWhenOpenReturns)
{
    PcapNgFile file;
    const std::string path = Path("a.pcapng");
    ASSERT_EQ(file.OpenForWrite(path.c_str(), mShb, mIdb), QXSTATUS_SUCCESS);
    // The 44 bytes of the interface block are 20 fixed ones, 12 for the name option (4 header, 5
    // text, 3 padding), 8 for the one-byte option and 4 for the end of options.
    EXPECT_EQ(mHeaderBytes.size(), 32u + 44);
    // Read while the file is still open, so the header blocks must have left the buffer already; a
    // flush at close would come too late for this check.
    EXPECT_EQ(ReadWholeFile(path), mHeaderBytes);
    EXPECT_EQ(file.FileSize(), mHeaderBytes.size());
}

TEST_F(PcapNgFileTest, BlocksAreCountedAtOnceAndWrittenOnClose)
{
    PcapNgFile file;
    const std::string path = Path("b.pcapng");
    ASSERT_EQ(file.OpenForWrite(path.c_str(), mShb, mIdb), QXSTATUS_SUCCESS);
    // A 61-byte frame is padded to 64; with 32 bytes of fixed fields and trailer and 4 for the end
    // of options the block takes 100 bytes, the amount FileSize has to grow by.
    ASSERT_EQ(file.WriteBlock(Packet(61, 1)), QXSTATUS_SUCCESS);
    const Bytes block = Serialise(mEpb);
    EXPECT_EQ(file.FileSize(), mHeaderBytes.size() + 100);
    // FileSize includes the buffered block, the disk does not: 176 bytes counted, 76 present.
    EXPECT_EQ(ReadWholeFile(path).size(), mHeaderBytes.size());

    file.CloseFile();
    EXPECT_EQ(file.FileSize(), 0u);
    Bytes expected = mHeaderBytes;
    expected.insert(expected.end(), block.begin(), block.end());
    EXPECT_EQ(ReadWholeFile(path), expected);
    file.CloseFile(); // a second close is harmless
    EXPECT_EQ(ReadWholeFile(path), expected);
}

TEST_F(PcapNgFileTest, BufferIsFlushedWhenTheNextBlockDoesNotFit)
{
    // 96-byte blocks: 42 fill 4032 of 4096 bytes, 170 fill 16320 of 16384; the next one forces
    // the flush. A capacity below the least one gets the least one.
    struct Case {
        size_t capacity;
        int blocksThatFit;
    };
    // The capacity of 100 would hold a single 96-byte block if it were taken literally; expecting
    // 42 shows that it was raised to 4096.
    const Case cases[] = {{PcapNgFile::FileBufferSize, 42}, {100, 42}, {16384, 170}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        PcapNgFile file;
        const std::string path = Path(("c" + std::to_string(c.capacity) + ".pcapng").c_str());
        ASSERT_EQ(file.OpenForWrite(path.c_str(), mShb, mIdb, c.capacity), QXSTATUS_SUCCESS);
        for (int i = 0; i < c.blocksThatFit; ++i) {
            ASSERT_EQ(file.WriteBlock(Packet(60, static_cast<uint8_t>(i))), QXSTATUS_SUCCESS);
        }
        // The buffer is as full as whole blocks can make it, yet nothing beyond the header blocks
        // has reached the disk.
        EXPECT_EQ(ReadWholeFile(path).size(), mHeaderBytes.size());
        ASSERT_EQ(file.WriteBlock(Packet(60, 42)), QXSTATUS_SUCCESS);
        // The block that did not fit is held back while the earlier ones go out. For 4096 bytes
        // the file now has 76 + 4032 = 4108 bytes, and FileSize reports 4204 because it includes
        // the waiting block.
        EXPECT_EQ(ReadWholeFile(path).size(), mHeaderBytes.size() + size_t(c.blocksThatFit) * 96);
        EXPECT_EQ(file.FileSize(), mHeaderBytes.size() + size_t(c.blocksThatFit + 1) * 96);
        file.CloseFile();
        EXPECT_EQ(ReadWholeFile(path).size(), mHeaderBytes.size() + size_t(c.blocksThatFit + 1) * 96);
    }
}

TEST_F(PcapNgFileTest, LargeBlockIsWrittenWholeAfterTheBufferedOnes)
{
    PcapNgFile file;
    const std::string path = Path("d.pcapng");
    ASSERT_EQ(file.OpenForWrite(path.c_str(), mShb, mIdb), QXSTATUS_SUCCESS);
    ASSERT_EQ(file.WriteBlock(Packet(60, 7)), QXSTATUS_SUCCESS);
    Bytes expected = mHeaderBytes;
    const Bytes small = Serialise(mEpb);
    expected.insert(expected.end(), small.begin(), small.end());

    // This block of 9036 bytes exceeds the whole buffer capacity of 4096. It must neither be split
    // nor overtake the small block that is still waiting.
    ASSERT_EQ(file.WriteBlock(Packet(9000, 3)), QXSTATUS_SUCCESS);
    const Bytes large = Serialise(mEpb);
    ASSERT_EQ(large.size(), 9036u);
    // The large block is deliberately absent from the expected bytes: this write pushes out only
    // the small one, while FileSize below already counts both.
    EXPECT_EQ(ReadWholeFile(path), expected);
    EXPECT_EQ(file.FileSize(), expected.size() + large.size());

    // A further block behind the large one shows that buffering carries on afterwards and that the
    // order is kept.
    ASSERT_EQ(file.WriteBlock(Packet(61, 9)), QXSTATUS_SUCCESS);
    const Bytes after = Serialise(mEpb);
    file.CloseFile();
    expected.insert(expected.end(), large.begin(), large.end());
    expected.insert(expected.end(), after.begin(), after.end());
    EXPECT_EQ(ReadWholeFile(path), expected);
}

TEST_F(PcapNgFileTest, ReadsBackEveryBlockThenNoData)
{
    const std::string path = Path("e.pcapng");
    // Reading hands out the two header blocks like others, so they head the list of expected
    // blocks.
    std::vector<Bytes> blocks = {Serialise(mShb), Serialise(mIdb)};
    {
        PcapNgFile writer;
        ASSERT_EQ(writer.OpenForWrite(path.c_str(), mShb, mIdb), QXSTATUS_SUCCESS);
        // The sizes cover a frame without padding (60), frames with padding (61 and 1) and a block
        // of 5036 bytes, larger than the write buffer.
        for (size_t n : {60, 61, 5000, 1}) {
            ASSERT_EQ(writer.WriteBlock(Packet(n, static_cast<uint8_t>(n))), QXSTATUS_SUCCESS);
            blocks.push_back(Serialise(mEpb));
        }
    } // the destructor flushes and closes

    LogCapture log;
    PcapNgFile reader;
    ASSERT_EQ(reader.OpenForRead(path.c_str()), QXSTATUS_SUCCESS);
    EXPECT_EQ(reader.FileSize(), ReadWholeFile(path).size());
    QXBufferBlock block;
    // The second pass begins after the end was reached twice, so RewindFile has to clear the end
    // state as well as move back to the first block.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        for (const Bytes& expected : blocks) {
            ASSERT_EQ(reader.ReadNextBlock(block), QXSTATUS_SUCCESS);
            EXPECT_EQ(ToBytes(block.DataReference()), expected);
        }
        EXPECT_EQ(reader.ReadNextBlock(block), QXSTATUS_NO_DATA);
        // The end is a lasting state: asking again gives the same answer instead of an error.
        EXPECT_EQ(reader.ReadNextBlock(block), QXSTATUS_NO_DATA);
        reader.RewindFile();
    }
    // Reaching the end of an intact file is normal and leaves no message, not even below error
    // level.
    EXPECT_THAT(log.Lines(), IsEmpty());
}

TEST_F(PcapNgFileTest, EmptyAndMissingFiles)
{
    LogCapture log;
    PcapNgFile file;
    const std::string empty = Path("empty.pcapng");
    WriteWholeFile(empty, {});
    // An empty file is refused at opening, so the caller does not have to wait for the first read
    // to learn that there is nothing in it.
    EXPECT_EQ(file.OpenForRead(empty.c_str()), QXSTATUS_NO_DATA);
    EXPECT_THAT(log.Errors(), ElementsAre("file is empty"));
    log.Clear();

    const std::string missing = Path("missing.pcapng");
    EXPECT_EQ(file.OpenForRead(missing.c_str()), QXSTATUS_LINUX_ENOENT);
    // Only the start of the message is compared, which leaves the status text behind it free to
    // change.
    EXPECT_THAT(log.Errors(), ElementsAre(StartsWith("OpenFile failed, st=")));
    log.Clear();

    // Opening for writing does not create missing directories; the same object also has to cope
    // with two failed opens before this one.
    const std::string noDir = Path("no/such/dir.pcapng");
    EXPECT_EQ(file.OpenForWrite(noDir.c_str(), mShb, mIdb), QXSTATUS_LINUX_ENOENT);
    EXPECT_THAT(log.Errors(), ElementsAre(StartsWith("OpenFile failed, st=")));
}

namespace {

struct DamagedFileCase {
    const char* name;
    Bytes tail; // appended behind a valid section header block
    // Expected from the second ReadNextBlock; the first one returns the intact section header
    // block.
    QXSTATUS status;
    // The complete list of error messages for the case, in order; empty where the file simply
    // ends.
    std::vector<std::string> errors;
};

} // namespace

TEST_F(PcapNgFileTest, DamagedFilesEndReadingWithExactOutcomes)
{
    // The smallest acceptable length is 12: type, length and trailer of 4 bytes each. Fewer than 8
    // bytes at the end cannot hold a header and count as the end of the file, not as damage. A
    // length of 14 passes the range check although it is no multiple of 4; its block is refused
    // because the last 4 of its 14 bytes, the trailer, are 0.
    const DamagedFileCase cases[] = {
        {"nothing behind the first block", {}, QXSTATUS_NO_DATA, {}},
        {"file ends 5 bytes into a header", {0x06, 0, 0, 0, 0x20}, QXSTATUS_NO_DATA, {}},
        {"file ends inside a body",
         ByteBuilder().U32(6).U32(32).Zeros(12).Get(),
         QXSTATUS_INVALID_FILE,
         {"read incomplete block with 20 bytes, exp. 32 bytes"}},
        {"length below header and trailer",
         ByteBuilder().U32(6).U32(4).Zeros(24).Get(),
         QXSTATUS_INVALID_FILE,
         {"invalid block length 4, min. 12"}},
        {"length 0",
         ByteBuilder().U32(6).U32(0).Zeros(24).Get(),
         QXSTATUS_INVALID_FILE,
         {"invalid block length 0, min. 12"}},
        {"absurd length",
         ByteBuilder().U32(6).U32(0xFFFFFFF0).Zeros(24).Get(),
         QXSTATUS_INVALID_FILE,
         {"invalid block length 4294967280, max. 16777216"}},
        {"length not a multiple of 4, trailer not repeated",
         ByteBuilder().U32(6).U32(14).Zeros(6).Get(),
         QXSTATUS_INVALID_FILE,
         {"trailer length 0 differs from header length 14"}},
        {"trailer differs from header",
         ByteBuilder().U32(6).U32(16).U32(0).U32(20).Get(),
         QXSTATUS_INVALID_FILE,
         {"trailer length 20 differs from header length 16"}},
    };
    const Bytes shb = Serialise(mShb);
    for (const DamagedFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes content = shb;
        content.insert(content.end(), c.tail.begin(), c.tail.end());
        const std::string path = Path("damaged.pcapng");
        WriteWholeFile(path, content);

        // Created anew for each case, so messages from an earlier one cannot satisfy or spoil the
        // comparison at the end.
        LogCapture log;
        PcapNgFile file;
        // Opening succeeds in all these cases, as the damage lies behind the first block and shows
        // only when reading gets there.
        ASSERT_EQ(file.OpenForRead(path.c_str()), QXSTATUS_SUCCESS);
        QXBufferBlock block;
        ASSERT_EQ(file.ReadNextBlock(block), QXSTATUS_SUCCESS);
        EXPECT_EQ(ToBytes(block.DataReference()), shb);
        EXPECT_EQ(file.ReadNextBlock(block), c.status);
        EXPECT_THAT(log.Errors(), ElementsAreArray(c.errors));
    }
}

// Block lengths need not be multiples of 4: a well-framed block of odd length is handed out
// whole, and the next block follows right behind it.
TEST_F(PcapNgFileTest, ABlockOfOddLengthIsReadWhole)
{
    // Type, length, one body byte and trailer make 13 bytes. The next block starts at offset 13; a
    // reader that rounded up to 16 would land inside it.
    const Bytes odd = ByteBuilder().U32(0x00000BAD).U32(13).U8(0x5A).U32(13).Get();
    const Bytes next = ByteBuilder().U32(0x00000BAD).U32(16).U32(0xDEADBEEF).U32(16).Get();
    Bytes content = odd;
    content.insert(content.end(), next.begin(), next.end());
    const std::string path = Path("odd.pcapng");
    WriteWholeFile(path, content);
    PcapNgFile file;
    ASSERT_EQ(file.OpenForRead(path.c_str()), QXSTATUS_SUCCESS);
    QXBufferBlock block;
    ASSERT_EQ(file.ReadNextBlock(block), QXSTATUS_SUCCESS);
    EXPECT_EQ(ToBytes(block.DataReference()), odd);
    ASSERT_EQ(file.ReadNextBlock(block), QXSTATUS_SUCCESS);
    EXPECT_EQ(ToBytes(block.DataReference()), next);
    EXPECT_EQ(file.ReadNextBlock(block), QXSTATUS_NO_DATA);
}

// After a refused block, reading goes on at the next place where a block is framed: a known
// type, an acceptable length, the same length in the trailer. Without one the file ends.
TEST_F(PcapNgFileTest, SkippingADamagedBlockFindsTheNextFramedBlock)
{
    const Bytes good = ByteBuilder().U32(0x00000BAD).U32(16).U32(0xDEADBEEF).U32(16).Get();
    struct Case {
        const char* name;
        Bytes damage; // behind the section header block, before good
        bool goodFollows; // good is appended
        QXSTATUS skip; // SkipDamagedBlock's answer
    };
    // The 13 stray bytes read as a length of 0x41414141, far above the limit, and put the good
    // block at offset 45, so the search must not move in steps of 4. In the last case the header
    // promises 64 bytes but 28 are there, and no later block can be found.
    const Case cases[] = {
        {"trailer differs", ByteBuilder().U32(6).U32(16).U32(0).U32(20).Get(), true, QXSTATUS_SUCCESS},
        {"length too short", ByteBuilder().U32(6).U32(4).Zeros(4).Get(), true, QXSTATUS_SUCCESS},
        {"absurd length", ByteBuilder().U32(6).U32(0x7FFFFFF0).Zeros(20).Get(), true, QXSTATUS_SUCCESS},
        {"stray bytes of odd count", ByteBuilder().Raw(Bytes(13, 0x41)).Get(), true, QXSTATUS_SUCCESS},
        {"a block type nobody knows", ByteBuilder().U32(0x12345678).U32(16).U32(0).U32(16).Get(), true,
         QXSTATUS_SUCCESS},
        {"file cut inside its last block", ByteBuilder().U32(6).U32(64).Zeros(20).Get(), false, QXSTATUS_NO_DATA},
    };
    const Bytes shb = Serialise(mShb);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes content = shb;
        content.insert(content.end(), c.damage.begin(), c.damage.end());
        if (c.goodFollows) {
            content.insert(content.end(), good.begin(), good.end());
        }
        const std::string path = Path("damaged.pcapng");
        WriteWholeFile(path, content);
        PcapNgFile file;
        ASSERT_EQ(file.OpenForRead(path.c_str()), QXSTATUS_SUCCESS);
        QXBufferBlock block;
        ASSERT_EQ(file.ReadNextBlock(block), QXSTATUS_SUCCESS);
        // Despite its name this may be a success: the block of unknown type has matching lengths,
        // and ReadNextBlock looks at those alone. The type matters only when SkipDamagedBlock
        // searches for a place to resume.
        const QXSTATUS refused = file.ReadNextBlock(block);
        if (refused == QXSTATUS_SUCCESS) {
            // A block of an unknown type is framed all the same: it is handed out, not skipped.
            EXPECT_STREQ(c.name, "a block type nobody knows");
        } else {
            EXPECT_EQ(refused, QXSTATUS_INVALID_FILE);
            EXPECT_EQ(file.SkipDamagedBlock(), c.skip);
        }
        if (c.goodFollows) {
            // The skip stops in front of the block it found instead of consuming it, so the next
            // read returns that block whole.
            ASSERT_EQ(file.ReadNextBlock(block), QXSTATUS_SUCCESS);
            EXPECT_EQ(ToBytes(block.DataReference()), good);
        }
        // Holds for the cut file too: after a skip without a find, reading stays at the end and
        // does not report the damage again.
        EXPECT_EQ(file.ReadNextBlock(block), QXSTATUS_NO_DATA);
    }
}

TEST_F(PcapNgFileTest, AbsurdLengthIsRefusedBeforeAllocating)
{
    const std::string path = Path("huge.pcapng");
    WriteWholeFile(path, ByteBuilder().U32(6).U32(0x7FFFFFFC).Zeros(24).Get());
    PcapNgFile file;
    ASSERT_EQ(file.OpenForRead(path.c_str()), QXSTATUS_SUCCESS);
    QXBufferBlock block;
    EXPECT_EQ(file.ReadNextBlock(block), QXSTATUS_INVALID_FILE);
    // The buffer was never used before, so a size of 0 shows that the length of 0x7FFFFFFC was
    // refused before memory was reserved for it.
    EXPECT_EQ(block.BufferSize(), 0u);
}

TEST_F(PcapNgFileTest, BlockTypeIsNotJudgedByTheFile)
{
    // A custom block type is handed out as it is; interpreting it is the caller's business.
    const Bytes custom = ByteBuilder().U32(0x00000BAD).U32(16).U32(0xDEADBEEF).U32(16).Get();
    const std::string path = Path("custom.pcapng");
    // The file consists of this one block, without a section header block in front; neither
    // opening nor reading insists on one.
    WriteWholeFile(path, custom);
    PcapNgFile file;
    ASSERT_EQ(file.OpenForRead(path.c_str()), QXSTATUS_SUCCESS);
    QXBufferBlock block;
    ASSERT_EQ(file.ReadNextBlock(block), QXSTATUS_SUCCESS);
    EXPECT_EQ(ToBytes(block.DataReference()), custom);
}

TEST_F(PcapNgFileTest, FullDiskFailsTheWriteAndKeepsTheBytes)
{
    LogCapture log;
    PcapNgFile file;
    // /dev/full can be opened but fails each write with ENOSPC. The result is therefore a write
    // error and not an open error, and it comes from flushing the header blocks during
    // OpenForWrite.
    EXPECT_EQ(file.OpenForWrite("/dev/full", mShb, mIdb), QXSTATUS_WRITE_FILE_FAILED);
    EXPECT_THAT(log.Errors(), ElementsAre("WriteToFile failed", StartsWith("FlushFileBuffer failed, st=")));
    log.Clear();

    // Nothing fits on the device, so the close retries the whole buffer, fails again and
    // only logs; a second close has no stream left and drops the bytes.
    file.CloseFile();
    EXPECT_THAT(log.Errors(), ElementsAre("WriteToFile failed", StartsWith("FlushFileBuffer failed, st=")));
    log.Clear();
    file.CloseFile();
    // The 76 bytes are the 32 and 44 of the header blocks, still buffered after two failed
    // flushes.
    EXPECT_THAT(log.Errors(),
                ElementsAre("no file open, drop 76 buffered bytes", StartsWith("FlushFileBuffer failed, st=")));
    log.Clear();
    // With no stream and an empty buffer there is nothing left to report, so this close is silent.
    file.CloseFile();
    EXPECT_THAT(log.Lines(), IsEmpty());
}

namespace {

// A file size limit of the process stands in for a disk that fills up: a write across it is
// taken in part, the next one fails with EFBIG. Restored, with the signal it raises, at the end.
class FileSizeLimit {
public:
    // SIGXFSZ ends the process by default when a write crosses the limit; ignored, it lets the
    // write return EFBIG, which is what the tests want to see.
    FileSizeLimit()
    {
        getrlimit(RLIMIT_FSIZE, &mSaved);
        mSavedHandler = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit()
    {
        // The limit goes first, so the signal stays ignored for as long as a write could still
        // raise it.
        Lift();
        std::signal(SIGXFSZ, mSavedHandler);
    }
    bool Set(rlim_t bytes)
    {
        // Only the soft limit is lowered. The hard one keeps its saved value, because an
        // unprivileged process could not raise it again and Lift would fail.
        rlimit limit = mSaved;
        limit.rlim_cur = bytes;
        return setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    void Lift() { setrlimit(RLIMIT_FSIZE, &mSaved); }

private:
    rlimit mSaved{};
    void (*mSavedHandler)(int) = SIG_DFL;
};

} // namespace

TEST_F(PcapNgFileTest, FileThatStopsGrowingKeepsWholeBlocksAndTakesTheRestWhenItGrowsAgain)
{
    // Declared before the file and so destroyed after it: should the test stop early, the file's
    // destructor still flushes with the signal ignored.
    FileSizeLimit limit;
    PcapNgFile file;
    const std::string path = Path("limited.pcapng");
    // Opened before the limit is set, so the header blocks are on disk in full and the limit
    // affects only packet blocks.
    ASSERT_EQ(file.OpenForWrite(path.c_str(), mShb, mIdb), QXSTATUS_SUCCESS);
    // Room for two and a half of the 100-byte blocks behind the header blocks.
    ASSERT_TRUE(limit.Set(mHeaderBytes.size() + 250));
    std::vector<Bytes> blocks;
    for (uint8_t n = 0; n < 40; ++n) {
        // Forty blocks of 100 bytes fill 4000 of the 4096, so these calls only buffer and succeed
        // although the file could not take the data.
        ASSERT_EQ(file.WriteBlock(Packet(61, n)), QXSTATUS_SUCCESS);
        blocks.push_back(Serialise(mEpb));
    }
    // The 41st block makes the full buffer flush; the file takes 250 of its 4000 bytes.
    EXPECT_EQ(file.WriteBlock(Packet(61, 40)), QXSTATUS_WRITE_FILE_FAILED);
    EXPECT_EQ(file.LastWriteError(), EFBIG);
    // The block that reached the file in part was taken back out: it ends with a whole block.
    Bytes expected = mHeaderBytes;
    // Of the 250 bytes taken, 200 are two whole blocks; the 50 bytes of the third are cut off
    // again, and that block stays buffered with the others.
    for (size_t i = 0; i < 2; ++i) {
        expected.insert(expected.end(), blocks[i].begin(), blocks[i].end());
    }
    EXPECT_EQ(ReadWholeFile(path), expected);
    // While the file refuses data, no block joins the buffer, even one that would fit.
    EXPECT_EQ(file.WriteBlock(Packet(61, 41)), QXSTATUS_WRITE_FILE_FAILED);

    // Room again: the next block first puts every waiting block into the file, each once.
    limit.Lift();
    ASSERT_EQ(file.WriteBlock(Packet(61, 42)), QXSTATUS_SUCCESS);
    // Blocks 40 and 41 were refused and are not in the list: a failed WriteBlock leaves its block
    // out of the buffer, so it must not turn up later. The file ends with 41 blocks, the first 40
    // and this one.
    blocks.push_back(Serialise(mEpb));
    EXPECT_EQ(file.LastWriteError(), 0);
    file.CloseFile();
    EXPECT_EQ(file.UnwrittenBlockCount(), 0u);
    expected = mHeaderBytes;
    for (const Bytes& b : blocks) {
        expected.insert(expected.end(), b.begin(), b.end());
    }
    EXPECT_EQ(ReadWholeFile(path), expected);
}

TEST_F(PcapNgFileTest, BlocksThatNeverReachTheFileAreCountedAtClose)
{
    FileSizeLimit limit;
    PcapNgFile file;
    const std::string path = Path("never.pcapng");
    ASSERT_EQ(file.OpenForWrite(path.c_str(), mShb, mIdb), QXSTATUS_SUCCESS);
    ASSERT_TRUE(limit.Set(mHeaderBytes.size() + 250));
    Bytes expected = mHeaderBytes;
    for (uint8_t n = 0; n < 10; ++n) {
        // Ten blocks need only 1000 bytes of buffer, so each write succeeds and the failure first
        // appears when CloseFile flushes.
        ASSERT_EQ(file.WriteBlock(Packet(61, n)), QXSTATUS_SUCCESS);
        if (n < 2) {
            const Bytes b = Serialise(mEpb);
            expected.insert(expected.end(), b.begin(), b.end());
        }
    }
    file.CloseFile();
    EXPECT_EQ(file.LastWriteError(), EFBIG);
    // Ten blocks accepted, two of them whole in the file, eight lost. Error and count stay
    // readable after the close.
    EXPECT_EQ(file.UnwrittenBlockCount(), 8u);
    EXPECT_EQ(ReadWholeFile(path), expected);

    // The next file starts with a clean account.
    limit.Lift();
    // The same path is opened again, which must also discard its old content: the final comparison
    // finds the header blocks alone.
    ASSERT_EQ(file.OpenForWrite(path.c_str(), mShb, mIdb), QXSTATUS_SUCCESS);
    EXPECT_EQ(file.UnwrittenBlockCount(), 0u);
    EXPECT_EQ(file.LastWriteError(), 0);
    file.CloseFile();
    EXPECT_EQ(ReadWholeFile(path), mHeaderBytes);
}

TEST_F(PcapNgFileTest, WriteAndReadWithoutOpenFileAreRefused)
{
    LogCapture log;
    PcapNgFile file;
    EXPECT_EQ(file.WriteBlock(Packet(60, 1)), QXSTATUS_NOT_OPENED);
    EXPECT_EQ(file.FileSize(), 0u);
    QXBufferBlock block;
    EXPECT_EQ(file.ReadNextBlock(block), QXSTATUS_NOT_OPENED);
    // One message for each refused call; asking for FileSize without a file is legitimate and logs
    // nothing.
    EXPECT_THAT(log.Errors(), ElementsAre("no file open", "no file open"));
}
