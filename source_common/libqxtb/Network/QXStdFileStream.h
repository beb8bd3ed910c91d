// Owning wrapper of one standard I/O stream (FILE*), for reading and writing whole files.
//
// Failures of the C library are returned as errno statuses. The stream is closed when the
// object is destroyed, reopened or closed; a failing close is only logged. Not copyable.
// Operations on an object without an open stream do nothing: reads and writes transfer 0
// bytes, Seek and Tell return QXSTATUS_NOT_OPENED.
#pragma once

#include <cstddef>
#include <cstdio>

#include "libqxrt/qxstatus_codes.h"
#include "libqxtb/QXUniqueHandleT.h"

namespace quarnix {

// Closes stream; a failure is logged as a warning (the data may not have reached the file).
void QXStdFileStreamCloseFunction(FILE* stream);

class QXStdFileStream : public QXUniqueHandleT<FILE*, nullptr, &QXStdFileStreamCloseFunction> {
public:
    QXStdFileStream() = default;
    QXStdFileStream(const QXStdFileStream&) = delete;
    QXStdFileStream& operator=(const QXStdFileStream&) = delete;

    // Closes an open stream first (also when the new open then fails), then opens path with
    // fopen's mode ("rb", "wb"). Returns the errno status of a failed open, without a log
    // message; the object then holds no stream.
    [[nodiscard]] QXSTATUS OpenFile(const char* path, const char* mode);

    // Closes the stream, if one is open.
    void CloseFile() { Reset(); }

    // Bytes read into buf or written from buf (at most n); fewer than n means end of file or
    // an error, which the caller tells apart with IsEndOfFile().
    size_t ReadFromFile(void* buf, size_t n);
    size_t WriteToFile(const void* buf, size_t n);

    // The stream's end-of-file indicator (true when no stream is open).
    bool IsEndOfFile() const;

    // Repositions the stream (fseek); a failure is logged and returned as an errno status.
    [[nodiscard]] QXSTATUS Seek(long offset, int whence);
    [[nodiscard]] QXSTATUS SeekToEnd() { return Seek(0, SEEK_END); }

    // The current position (ftell); on failure position is unchanged, the failure is logged
    // and returned as an errno status.
    [[nodiscard]] QXSTATUS Tell(unsigned long& position);

    // Back to the start, clearing the error and end-of-file indicators.
    void Rewind();
};

} // namespace quarnix
