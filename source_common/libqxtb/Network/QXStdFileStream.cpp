/*
 * Passes stdio calls through to the one FILE* that the base handle holds. OpenFile puts a stream
 * there, and every other operation checks IsValid() first, so calls made before a successful open
 * never reach the C library. Reads, writes, Seek, Tell and Rewind share that stream's single file
 * position.
 */
#include "libqxtb/Network/QXStdFileStream.h"

#include <cerrno>

#include "libqxtb/QXLogging.h"

namespace quarnix {

void QXStdFileStreamCloseFunction(FILE* stream)
{
    if (stream != nullptr && std::fclose(stream) != 0) {
        // Copied at once, because the logging call may itself change errno.
        const int err = errno;
        QXLOG_FN(logger::Global, QXWARN, "fclose failed, err={}", err);
    }
}

QXSTATUS QXStdFileStream::OpenFile(const char* path, const char* mode)
{
    Reset();
    if (path == nullptr || mode == nullptr) {
        return QXStatusFromErrno(EINVAL);
    }
    FILE* stream = std::fopen(path, mode);
    if (stream == nullptr) {
        return QXStatusFromErrno(errno);
    }
    RetainHandle(stream);
    return QXSTATUS_SUCCESS;
}

size_t QXStdFileStream::ReadFromFile(void* buf, size_t n)
{
    if (!IsValid() || n == 0) {
        return 0;
    }
    // An element size of 1 makes the result a byte count: 10 bytes left with n = 16 returns 10.
    return std::fread(buf, 1, n, mHandle);
}

size_t QXStdFileStream::WriteToFile(const void* buf, size_t n)
{
    if (!IsValid() || n == 0) {
        return 0;
    }
    return std::fwrite(buf, 1, n, mHandle);
}

bool QXStdFileStream::IsEndOfFile() const
{
    // feof turns true only after a read has tried to pass the end; reading exactly the remaining
    // bytes leaves it false.
    return !IsValid() || std::feof(mHandle) != 0;
}

QXSTATUS QXStdFileStream::Seek(long offset, int whence)
{
    if (!IsValid()) {
        return QXSTATUS_NOT_OPENED;
    }
    if (std::fseek(mHandle, offset, whence) != 0) {
        const int err = errno;
        QXLOG_FN(logger::Global, QXERROR, "fseek failed, {}", err);
        return QXStatusFromErrno(err);
    }
    return QXSTATUS_SUCCESS;
}

QXSTATUS QXStdFileStream::Tell(unsigned long& position)
{
    if (!IsValid()) {
        return QXSTATUS_NOT_OPENED;
    }
    const long pos = std::ftell(mHandle);
    // Tested while still signed; ftell's -1 would become a huge position after the cast.
    if (pos < 0) {
        const int err = errno;
        QXLOG_FN(logger::Global, QXERROR, "ftell failed, {}", err);
        return QXStatusFromErrno(err);
    }
    position = static_cast<unsigned long>(pos);
    return QXSTATUS_SUCCESS;
}

void QXStdFileStream::Rewind()
{
    if (IsValid()) {
        std::rewind(mHandle);
    }
}

} // namespace quarnix
