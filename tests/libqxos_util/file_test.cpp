// File positions and lengths through the OS layer, on a real file and on a pipe (which has
// neither).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "libqxos/QXOsFile.h"

namespace {

using namespace quarnix;

// Asks the kernel through fstat, so bytes still waiting in the stream's own buffer are not
// counted. A caller can therefore tell whether a flush took place. If fstat fails, the failure is
// recorded and the zeroed struct yields 0.
uint64_t FileSize(FILE* stream)
{
    struct stat st { };
    EXPECT_EQ(::fstat(::fileno(stream), &st), 0);
    return static_cast<uint64_t>(st.st_size);
}

// TearDown runs even when the assertion in SetUp failed, hence its null check. Closing a tmpfile
// also deletes it, so no test sees another's data.
class FileFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        mStream = std::tmpfile();
        ASSERT_NE(mStream, nullptr);
    }
    void TearDown() override
    {
        if (mStream != nullptr) {
            std::fclose(mStream);
        }
    }
    FILE* mStream = nullptr;
};

TEST_F(FileFixture, PositionCountsBufferedBytesAndSeekWritesThemFirst)
{
    const std::string text(1000, 'a');
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), mStream), text.size());
    // Starts at a wrong value, so a call that reports success without writing the position is
    // caught.
    uint64_t position = 7;
    ASSERT_EQ(QXOsGetFilePosition(mStream, position), QXSTATUS_SUCCESS);
    EXPECT_EQ(position, 1000u);

    struct Case {
        uint64_t target;
    };
    // 5000 lies past the end: seeking there alone must not lengthen the file, so its size stays
    // 1000.
    const Case cases[] = {{0}, {999}, {1000}, {5000}, {300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        ASSERT_EQ(QXOsSetFilePosition(mStream, c.target), QXSTATUS_SUCCESS);
        ASSERT_EQ(QXOsGetFilePosition(mStream, position), QXSTATUS_SUCCESS);
        EXPECT_EQ(position, c.target);
        // The buffered bytes reached the file before the stream moved.
        EXPECT_EQ(FileSize(mStream), 1000u);
    }
}

TEST_F(FileFixture, TruncateCutsTheFileAtTheLength)
{
    const std::string text(4096, 'b');
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), mStream), text.size());
    ASSERT_EQ(std::fflush(mStream), 0);
    struct Case {
        uint64_t length;
    };
    // Shorter and shorter, then longer again: the gap reads as zeros.
    const Case cases[] = {{4000}, {1}, {0}, {10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        ASSERT_EQ(QXOsTruncateFile(mStream, c.length), QXSTATUS_SUCCESS);
        EXPECT_EQ(FileSize(mStream), c.length);
    }
    // Byte 9 exists only through the last step, which grew the file from 0 to 10. Reading it must
    // give 0, not EOF.
    ASSERT_EQ(QXOsSetFilePosition(mStream, 9), QXSTATUS_SUCCESS);
    EXPECT_EQ(std::fgetc(mStream), 0);
}

TEST_F(FileFixture, OffsetsBeyondTheSignedRangeOverflow)
{
    // The largest unsigned value does not fit the signed 64-bit offset of the system calls.
    const uint64_t tooFar = UINT64_MAX;
    EXPECT_EQ(QXOsSetFilePosition(mStream, tooFar), QXStatusFromErrno(EOVERFLOW));
    EXPECT_EQ(QXOsTruncateFile(mStream, tooFar), QXStatusFromErrno(EOVERFLOW));
    EXPECT_EQ(FileSize(mStream), 0u);
}

TEST(QXOsFile, APipeHasNoPositionAndNoLength)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    FILE* writer = ::fdopen(fds[1], "w");
    ASSERT_NE(writer, nullptr);
    uint64_t position = 42;
    EXPECT_EQ(QXOsGetFilePosition(writer, position), QXStatusFromErrno(ESPIPE));
    // A failed query must leave the caller's variable alone.
    EXPECT_EQ(position, 42u);
    EXPECT_EQ(QXOsSetFilePosition(writer, 0), QXStatusFromErrno(ESPIPE));
    EXPECT_EQ(QXOsTruncateFile(writer, 0), QXStatusFromErrno(EINVAL));
    // The stream owns fds[1] since fdopen, so fclose closes that end; the read end is closed
    // separately.
    std::fclose(writer);
    ::close(fds[0]);
}

} // namespace
