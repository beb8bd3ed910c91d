/*
 * Exercises a stdio-backed file stream on real files: opening, reading, writing, positioning,
 * reopening and closing. Each test gets its own temporary directory and a log capture built on the
 * global logger, so it can check the returned status together with what was logged. A failed open
 * and calls without a stream stay silent, failed seeks and tells log an error, and a failed close
 * logs a warning. Those failures are provoked with a FIFO, a position before the start and
 * /dev/full.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "libqxtb/Network/QXStdFileStream.h"
#include "support/LogCapture.h"

namespace {

using testsupport::LogCapture;

using quarnix::QXStdFileStream;
namespace fs = std::filesystem;

class StdFileStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process id and test name together keep test processes that run at the same time, and the
        // tests within one process, out of each other's directory.
        mDir = fs::temp_directory_path() / ("qxstdfile_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // create_directories accepts a directory that already exists with its content, so
        // leftovers of a run that never reached TearDown have to go first.
        fs::remove_all(mDir);
        fs::create_directories(mDir);
    }
    void TearDown() override { fs::remove_all(mDir); }

    std::string PathOf(const char* name) const { return (mDir / name).string(); }

    void WriteFile(const char* name, const std::string& content) const
    {
        // The unnamed stream is destroyed at the end of this statement, so the content is flushed
        // and the file closed before the method returns.
        std::ofstream(PathOf(name), std::ios::binary) << content;
    }

    // Reads through a separate stream and therefore sees only what has reached the file, not what
    // a QXStdFileStream still buffers. That is how the tests prove a flush. A missing file gives
    // an empty string.
    std::string ReadFile(const char* name) const
    {
        std::ifstream in(PathOf(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    fs::path mDir;
    // The test framework builds a new fixture for each test, so the entry counts below start at
    // zero.
    LogCapture mLog{quarnix::logger::Global};
};

TEST_F(StdFileStreamTest, OpenMissingFileGivesErrnoStatusWithoutMessage)
{
    QXStdFileStream file;
    EXPECT_EQ(file.OpenFile(PathOf("missing").c_str(), "rb"), QXStatusFromErrno(ENOENT));
    EXPECT_FALSE(file.IsValid());
    EXPECT_TRUE(mLog.Entries().empty());
}

TEST_F(StdFileStreamTest, WriteThenReadBackWithSizeAndPosition)
{
    const std::string data = "0123456789abcdef";
    {
        QXStdFileStream out;
        ASSERT_EQ(out.OpenFile(PathOf("f.bin").c_str(), "wb"), QXSTATUS_SUCCESS);
        EXPECT_EQ(out.WriteToFile(data.data(), data.size()), data.size());
    } // the destructor closes and flushes
    EXPECT_EQ(ReadFile("f.bin"), data);

    QXStdFileStream in;
    ASSERT_EQ(in.OpenFile(PathOf("f.bin").c_str(), "rb"), QXSTATUS_SUCCESS);
    // A value Tell cannot return here, so the 0 checked next must have been written by the call.
    unsigned long pos = 999;
    ASSERT_EQ(in.Tell(pos), QXSTATUS_SUCCESS);
    EXPECT_EQ(pos, 0u);
    // A file's size: to the end, tell, back to the start.
    ASSERT_EQ(in.SeekToEnd(), QXSTATUS_SUCCESS);
    ASSERT_EQ(in.Tell(pos), QXSTATUS_SUCCESS);
    EXPECT_EQ(pos, data.size());
    in.Rewind();
    ASSERT_EQ(in.Tell(pos), QXSTATUS_SUCCESS);
    EXPECT_EQ(pos, 0u);

    char buf[10] = {};
    // Takes 10 of the 16 bytes and leaves 6 for the next read. A read that gets all it asked for
    // does not set the end-of-file indicator, even when further reads would.
    EXPECT_EQ(in.ReadFromFile(buf, sizeof(buf)), sizeof(buf));
    EXPECT_EQ(std::string(buf, sizeof(buf)), data.substr(0, 10));
    EXPECT_FALSE(in.IsEndOfFile());
    // A short read at the end sets the end-of-file indicator; Rewind clears it.
    EXPECT_EQ(in.ReadFromFile(buf, sizeof(buf)), data.size() - 10);
    EXPECT_TRUE(in.IsEndOfFile());
    in.Rewind();
    EXPECT_FALSE(in.IsEndOfFile());
    EXPECT_EQ(in.ReadFromFile(buf, 4), 4u);
    EXPECT_EQ(std::string(buf, 4), "0123");

    // Offsets from the end are negative: 16 - 2 = 14, which leaves the last two bytes, "ef".
    ASSERT_EQ(in.Seek(-2, SEEK_END), QXSTATUS_SUCCESS);
    EXPECT_EQ(in.ReadFromFile(buf, 2), 2u);
    EXPECT_EQ(std::string(buf, 2), "ef");
    EXPECT_TRUE(mLog.Entries().empty());
}

TEST_F(StdFileStreamTest, ReopenClosesTheOldStreamAlsoWhenTheNewOpenFails)
{
    QXStdFileStream file;
    ASSERT_EQ(file.OpenFile(PathOf("first").c_str(), "wb"), QXSTATUS_SUCCESS);
    EXPECT_EQ(file.WriteToFile("abc", 3), 3u); // still in the stream's buffer
    // Write mode creates a missing file but no missing directories, hence ENOENT. The old stream
    // must be closed although no new one replaces it.
    EXPECT_EQ(file.OpenFile(PathOf("no/such/dir").c_str(), "wb"), QXStatusFromErrno(ENOENT));
    EXPECT_FALSE(file.IsValid());
    EXPECT_EQ(ReadFile("first"), "abc"); // closing flushed it

    ASSERT_EQ(file.OpenFile(PathOf("second").c_str(), "wb"), QXSTATUS_SUCCESS);
    EXPECT_EQ(file.WriteToFile("xy", 2), 2u);
    // The same flush on reopening, this time with an open that succeeds: "xy" must be in its file
    // although CloseFile was not called.
    ASSERT_EQ(file.OpenFile(PathOf("first").c_str(), "rb"), QXSTATUS_SUCCESS);
    EXPECT_EQ(ReadFile("second"), "xy");
    file.CloseFile();
    EXPECT_FALSE(file.IsValid());
    file.CloseFile(); // closing twice is harmless
}

TEST_F(StdFileStreamTest, SeekAndTellFailuresAreLoggedAndReturnErrnoStatus)
{
    // A FIFO opened for reading and writing does not block and cannot be positioned.
    ASSERT_EQ(::mkfifo(PathOf("fifo").c_str(), 0600), 0);
    QXStdFileStream file;
    ASSERT_EQ(file.OpenFile(PathOf("fifo").c_str(), "r+b"), QXSTATUS_SUCCESS);

    // A failing Tell must leave the caller's variable as it was.
    unsigned long pos = 4711;
    EXPECT_EQ(file.Tell(pos), QXStatusFromErrno(ESPIPE));
    EXPECT_EQ(pos, 4711u);
    EXPECT_EQ(file.SeekToEnd(), QXStatusFromErrno(ESPIPE));

    // One entry for each failing call, in call order: Tell first, then the seek.
    ASSERT_EQ(mLog.Entries().size(), 2u);
    EXPECT_EQ(mLog.Entries()[0].level, QXERROR);
    EXPECT_NE(mLog.Entries()[0].text.find("QXStdFileStream::Tell"), std::string::npos) << mLog.Entries()[0].text;
    EXPECT_TRUE(mLog.Entries()[0].text.ends_with(": ftell failed, " + std::to_string(ESPIPE)))
        << mLog.Entries()[0].text;
    EXPECT_EQ(mLog.Entries()[1].level, QXERROR);
    // This text is also the beginning of "QXStdFileStream::SeekToEnd", so the check holds for
    // either method name.
    EXPECT_NE(mLog.Entries()[1].text.find("QXStdFileStream::Seek"), std::string::npos) << mLog.Entries()[1].text;
    EXPECT_TRUE(mLog.Entries()[1].text.ends_with(": fseek failed, " + std::to_string(ESPIPE)))
        << mLog.Entries()[1].text;
}

TEST_F(StdFileStreamTest, SeekBeforeTheStartFails)
{
    WriteFile("f", "abc");
    QXStdFileStream file;
    ASSERT_EQ(file.OpenFile(PathOf("f").c_str(), "rb"), QXSTATUS_SUCCESS);
    // A regular file can be positioned, so the error is EINVAL for the negative target and not the
    // ESPIPE a FIFO gives.
    EXPECT_EQ(file.Seek(-1, SEEK_SET), QXStatusFromErrno(EINVAL));
    ASSERT_EQ(mLog.Entries().size(), 1u);
    EXPECT_TRUE(mLog.Entries()[0].text.ends_with(": fseek failed, " + std::to_string(EINVAL)));
}

TEST_F(StdFileStreamTest, FailingCloseIsOnlyAWarning)
{
    // /dev/full accepts the buffered write and fails the flush at close.
    QXStdFileStream file;
    ASSERT_EQ(file.OpenFile("/dev/full", "wb"), QXSTATUS_SUCCESS);
    EXPECT_EQ(file.WriteToFile("data", 4), 4u);
    file.CloseFile();
    // fclose gives up the stream even when it fails, so the object must not hold on to the
    // pointer.
    EXPECT_FALSE(file.IsValid());
    ASSERT_EQ(mLog.Entries().size(), 1u);
    EXPECT_EQ(mLog.Entries()[0].level, QXWARN);
    EXPECT_TRUE(mLog.Entries()[0].text.ends_with(": fclose failed, err=" + std::to_string(ENOSPC)))
        << mLog.Entries()[0].text;
}

TEST_F(StdFileStreamTest, WithoutAStreamNothingHappens)
{
    QXStdFileStream file;
    char buf[4] = {};
    unsigned long pos = 7;
    EXPECT_EQ(file.ReadFromFile(buf, sizeof(buf)), 0u);
    EXPECT_EQ(file.WriteToFile(buf, sizeof(buf)), 0u);
    // Reporting the end without a stream lets a loop that reads until end of file stop at once.
    EXPECT_TRUE(file.IsEndOfFile());
    EXPECT_EQ(file.Seek(0, SEEK_SET), QXSTATUS_NOT_OPENED);
    EXPECT_EQ(file.Tell(pos), QXSTATUS_NOT_OPENED);
    EXPECT_EQ(pos, 7u);
    // The C function rewind has no defined behaviour on a null stream, so this call must not reach
    // it.
    file.Rewind();
    EXPECT_TRUE(mLog.Entries().empty());
}

} // namespace
