#include "libpcapng/PcapNgFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include "libqxos/QXOsFile.h"
#include "libqxspec/qx_byteorder.h"
#include "libqxtb/QXLogging.h"

using namespace quarnix;

PcapNgFile::~PcapNgFile()
{
    CloseFile();
    mFileBuffer.FreeBuffer();
}

QXSTATUS PcapNgFile::OpenForWrite(const T_UNICHAR* path, const PcapNgSectionHeaderBlock& shb,
                                  const PcapNgInterfaceDescBlock& idb, size_t bufferCapacity)
{
    mFileSize = 0;
    mBufferAligned = true;
    mLastWriteError = 0;
    mUnwrittenBlocks = 0;
    QXSTATUS st = mFile.OpenFile(path, "wb");
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(logger::Global, QXERROR, "OpenFile failed, st={}", qxfmt::AsStatus(st));
        return st;
    }
    // The write buffer below is the only buffering: each flush is one write to the file, and
    // a full disk shows up as a short write while the bytes are still ours to keep.
    std::setvbuf(mFile.Handle(), nullptr, _IONBF, 0);
    // AllocateBuffer keeps a larger buffer and empties it either way.
    st = mFileBuffer.AllocateBuffer(std::max(FileBufferSize, bufferCapacity));
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(logger::Global, QXERROR, "AllocateBuffer failed, st={}", qxfmt::AsStatus(st));
        return st;
    }
    st = shb.AddToBuffer(mFileBuffer);
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(logger::Global, QXERROR, "AddToBuffer(SHB) failed, st={}", qxfmt::AsStatus(st));
        return st;
    }
    st = idb.AddToBuffer(mFileBuffer);
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(logger::Global, QXERROR, "AddToBuffer(IDB) failed, st={}", qxfmt::AsStatus(st));
        return st;
    }
    mFileSize += mFileBuffer.DataLength();
    st = FlushFileBuffer();
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(logger::Global, QXERROR, "FlushFileBuffer failed, st={}", qxfmt::AsStatus(st));
        return st;
    }
    return QXSTATUS_SUCCESS;
}

QXSTATUS PcapNgFile::WriteBlock(const PcapNgBlockBase& block)
{
    if (!mFile.IsValid()) {
        QXLOG_FN(logger::Global, QXERROR, "no file open");
        return QXSTATUS_NOT_OPENED;
    }
    const size_t spaceNeeded = block.TotalBlockLength();
    // While the file refuses data, the buffer takes no more blocks than it already holds:
    // they would count as written and yet never reach a full disk.
    if (mLastWriteError != 0 || mFileBuffer.BufferSize() - mFileBuffer.DataLength() < spaceNeeded) {
        const QXSTATUS st = FlushFileBuffer();
        if (st != QXSTATUS_SUCCESS) {
            QXLOG_FN(logger::Global, QXERROR, "FlushFileBuffer failed, st={}", qxfmt::AsStatus(st));
            return st;
        }
    }
    const QXSTATUS st = block.AddToBuffer(mFileBuffer);
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(logger::Global, QXERROR, "AddToBuffer failed, st={}", qxfmt::AsStatus(st));
        return st;
    }
    mFileSize += spaceNeeded;
    return QXSTATUS_SUCCESS;
}

QXSTATUS PcapNgFile::FlushFileBuffer()
{
    const size_t pending = mFileBuffer.DataLength();
    if (pending == 0) {
        return QXSTATUS_SUCCESS;
    }
    if (!mFile.IsValid()) {
        // Only left over from a failed flush before the stream was closed; no file can take
        // these bytes any more, so they are dropped instead of being written to the next one.
        QXLOG_FN(logger::Global, QXERROR, "no file open, drop {} buffered bytes", pending);
        (void)mFileBuffer.SetDataLength(0); // a length of 0 always fits
        return QXSTATUS_NOT_OPENED;
    }
    errno = 0;
    const size_t written = mFile.WriteToFile(mFileBuffer.BufferPtr(), pending);
    if (written != pending) {
        mLastWriteError = errno != 0 ? errno : EIO;
        // What did reach the file leaves the buffer, so that the next flush continues exactly
        // where the file ends instead of writing those bytes a second time. A block that reached
        // the file only in part is taken back out of it: the file then ends with a whole block,
        // and the block stays buffered for the next flush.
        size_t taken = written;
        if (mBufferAligned) {
            const size_t whole = WholeBlockBytes(written);
            if (whole == written || CutFileBack(written - whole)) {
                taken = whole;
            } else {
                mBufferAligned = false;
            }
        }
        if (taken != 0) {
            std::memmove(mFileBuffer.BufferPtr(), mFileBuffer.BufferPtr() + taken, pending - taken);
            (void)mFileBuffer.SetDataLength(pending - taken); // shorter than what was there
        }
        QXLOG_FN(logger::Global, QXERROR, "WriteToFile failed");
        return QXSTATUS_WRITE_FILE_FAILED;
    }
    (void)mFileBuffer.SetDataLength(0); // a length of 0 always fits
    mBufferAligned = true;
    mLastWriteError = 0;
    return QXSTATUS_SUCCESS;
}

size_t PcapNgFile::WholeBlockBytes(size_t byteCount, uint64_t* blockCount) const
{
    // The buffer holds only blocks this object serialised, each framed by its total length.
    const unsigned char* data = mFileBuffer.BufferPtr();
    size_t offset = 0;
    while (offset + sizeof(PCAPNG_BlockHeader) <= byteCount) {
        const uint32_t length = little_endian::Load32(data + offset + offsetof(PCAPNG_BlockHeader, blockTotalLength));
        if (length < sizeof(PCAPNG_BlockHeader) || length > byteCount - offset) {
            break;
        }
        offset += length;
        if (blockCount != nullptr) {
            ++*blockCount;
        }
    }
    return offset;
}

bool PcapNgFile::CutFileBack(size_t byteCount)
{
    FILE* stream = mFile.Handle();
    uint64_t position = 0;
    if (quarnix::QXOsGetFilePosition(stream, position) != QXSTATUS_SUCCESS || position < byteCount) {
        return false;
    }
    const uint64_t end = position - byteCount;
    // Positioned first: if the cut itself fails, the next flush writes the same bytes over the
    // stale ones, and the file is whole all the same.
    if (quarnix::QXOsSetFilePosition(stream, end) != QXSTATUS_SUCCESS) {
        return false;
    }
    (void)quarnix::QXOsTruncateFile(stream, end);
    return true;
}

void PcapNgFile::CloseFile()
{
    mUnwrittenBlocks = 0;
    const QXSTATUS st = FlushFileBuffer();
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(logger::Global, QXERROR, "FlushFileBuffer failed, st={}", qxfmt::AsStatus(st));
        // With the stream gone these blocks can never reach the file; the owner counts them.
        if (mFile.IsValid() && mBufferAligned) {
            (void)WholeBlockBytes(mFileBuffer.DataLength(), &mUnwrittenBlocks);
        }
    }
    mFile.CloseFile();
    mFileSize = 0;
}

bool PcapNgFile::IsStandardInput(const T_UNICHAR* path)
{
    return path != nullptr && std::strcmp(path, "-") == 0;
}

QXSTATUS PcapNgFile::OpenStandardInput()
{
    // A duplicate, so that closing the file leaves the process's standard input open.
#ifdef _WIN32
    const int fd = _dup(_fileno(stdin));
    if (fd >= 0) {
        (void)_setmode(fd, _O_BINARY);
    }
    FILE* stream = fd >= 0 ? _fdopen(fd, "rb") : nullptr;
#else
    const int fd = dup(STDIN_FILENO);
    FILE* stream = fd >= 0 ? fdopen(fd, "rb") : nullptr;
#endif
    if (stream == nullptr) {
        const int err = errno != 0 ? errno : EBADF;
        if (fd >= 0) {
#ifdef _WIN32
            (void)_close(fd);
#else
            (void)close(fd);
#endif
        }
        return QXStatusFromErrno(err);
    }
    mFile.Adopt(stream);
    return QXSTATUS_SUCCESS;
}

size_t PcapNgFile::ReadBytes(unsigned char* buffer, size_t n)
{
    size_t got = 0;
    if (mProbePosition < mProbeLength) {
        got = std::min(n, mProbeLength - mProbePosition);
        std::memcpy(buffer, mProbe + mProbePosition, got);
        mProbePosition += got;
    }
    if (got < n) {
        got += mFile.ReadFromFile(buffer + got, n - got);
    }
    return got;
}

namespace {

constexpr uint32_t cClassicMaxCapturedLength =
    PcapNgFile::MaxReadBlockLength - cClassicPacketDataOffset - 2 * sizeof(uint32_t) - 4;

// Block types of the published format (and its experimental and custom blocks): a damaged
// region is searched for one of these.
bool IsKnownBlockType(uint32_t type)
{
    switch (type) {
    case PCAPNG_BlockType_SectionHeader:
    case PCAPNG_BlockType_InterfaceDescription:
    case 0x00000002u: // packet block (obsolete)
    case 0x00000003u: // simple packet
    case 0x00000004u: // name resolution
    case 0x00000005u: // interface statistics
    case PCAPNG_BlockType_EnhancedPacket:
    case 0x00000007u: // IRIG timestamp
    case 0x00000008u: // ARINC 429
    case 0x00000009u: // systemd journal export
    case 0x0000000Au: // decryption secrets
    case 0x00000BADu: // custom, may be copied
    case 0x40000BADu: // custom, not to be copied
        return true;
    default:
        return false;
    }
}

} // namespace

QXSTATUS PcapNgFile::OpenForRead(const T_UNICHAR* path)
{
    // Bytes buffered for a file that was never closed cannot go anywhere now.
    (void)mFileBuffer.SetDataLength(0); // a length of 0 always fits
    mFileSize = 0;
    mReadPosition = 0;
    mRefusedBlockStart = 0;
    mReadFormat = CaptureFileFormat{};
    mSectionBigEndian = false;
    mClassicBlocksPending = 0;
    mLastRecordSeconds = 0;
    mAnyRecordRead = false;
    mProbeLength = 0;
    mProbePosition = 0;
    QXSTATUS st = IsStandardInput(path) ? OpenStandardInput() : mFile.OpenFile(path, "rb");
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(logger::Global, QXERROR, "OpenFile failed, st={}", qxfmt::AsStatus(st));
        return st;
    }
    // A pipe or FIFO has no position; it is read once, front to back.
    uint64_t start = 0;
    mSeekable = QXOsGetFilePosition(mFile.Handle(), start) == QXSTATUS_SUCCESS;
    if (mSeekable) {
        st = mFile.SeekToEnd();
        if (st != QXSTATUS_SUCCESS) {
            QXLOG_FN(logger::Global, QXERROR, "SeekToEnd failed, st={}", qxfmt::AsStatus(st));
            return st;
        }
        unsigned long position = 0;
        st = mFile.Tell(position);
        if (st != QXSTATUS_SUCCESS) {
            QXLOG_FN(logger::Global, QXERROR, "Tell failed, st={}", qxfmt::AsStatus(st));
            return st;
        }
        mFileSize = position;
        if (mFileSize == 0) {
            QXLOG_FN(logger::Global, QXERROR, "file is empty");
            return QXSTATUS_NO_DATA;
        }
        mFile.Rewind();
    }

    mProbeLength = mFile.ReadFromFile(mProbe, sizeof(mProbe));
    if (mProbeLength == 0) {
        QXLOG_FN(logger::Global, QXERROR, "file is empty");
        return QXSTATUS_NO_DATA;
    }
    mReadFormat = DetectCaptureFileFormat(mProbe, mProbeLength);
    if (mReadFormat.kind == CaptureFileKind::Unknown && mProbeLength >= sizeof(PCAPNG_BlockHeader) &&
        IsKnownBlockType(little_endian::Load32(mProbe))) {
        // Blocks before the first section header are skipped by the reader, so a file that
        // starts with one is taken as pcap-ng whose section header comes later or was lost.
        mReadFormat.kind = CaptureFileKind::PcapNg;
        mReadFormat.description = "pcap-ng without a leading section header";
    }
    switch (mReadFormat.kind) {
    case CaptureFileKind::PcapNg:
        mSectionBigEndian = mReadFormat.bigEndian;
        break;
    case CaptureFileKind::ClassicPcap:
        // The detection read the whole file header: the records follow.
        (void)ParseClassicPcapFileHeader(mProbe, mProbeLength, mClassicHeader);
        mClassicBlocksPending = 2;
        mReadPosition = cClassicPcapFileHeaderSize;
        break;
    case CaptureFileKind::Unknown:
        QXLOG_FN(logger::Global, QXERROR, "not a pcap-ng or pcap file: {}", mReadFormat.description);
        return QXSTATUS_FORMAT_NOT_SUPPORTED;
    }
    // Whatever the detection read beyond the classic file header is the start of the records;
    // a pcap-ng file is read from its first byte again.
    mProbePosition = mReadFormat.kind == CaptureFileKind::ClassicPcap ? cClassicPcapFileHeaderSize : 0;
    if (mSeekable) {
        st = mFile.Seek(static_cast<long>(mProbePosition), SEEK_SET);
        if (st != QXSTATUS_SUCCESS) {
            return st;
        }
        mProbeLength = 0;
        mProbePosition = 0;
    }
    return QXSTATUS_SUCCESS;
}

uint32_t PcapNgFile::SectionLoad32(const unsigned char* p) const
{
    return mSectionBigEndian ? big_endian::Load32(p) : little_endian::Load32(p);
}

QXSTATUS PcapNgFile::ReadNextBlock(QXBufferBlock& block)
{
    if (!mFile.IsValid()) {
        QXLOG_FN(logger::Global, QXERROR, "no file open");
        return QXSTATUS_NOT_OPENED;
    }
    if (mReadFormat.kind == CaptureFileKind::ClassicPcap) {
        return ReadClassicBlock(block);
    }
    mRefusedBlockStart = mReadPosition;
    // The header, and for a section header its byte-order magic, which decides how its
    // length and everything up to the next section header is to be read.
    unsigned char header[sizeof(PCAPNG_BlockHeader) + sizeof(uint32_t)];
    size_t headerRead = ReadBytes(header, sizeof(PCAPNG_BlockHeader));
    if (headerRead < sizeof(PCAPNG_BlockHeader)) {
        if (mFile.IsEndOfFile()) {
            return QXSTATUS_NO_DATA;
        }
        QXLOG_FN(logger::Global, QXERROR, "read incomplete header with {} bytes", headerRead);
        return QXSTATUS_INVALID_FILE;
    }
    if (little_endian::Load32(header) == PCAPNG_BlockType_SectionHeader) {
        headerRead += ReadBytes(header + sizeof(PCAPNG_BlockHeader), sizeof(uint32_t));
        if (headerRead == sizeof(header)) {
            const uint32_t magic = little_endian::Load32(header + sizeof(PCAPNG_BlockHeader));
            if (magic == PCAPNG_SectioHeaderLayout::ByteOrderMagicValue) {
                mSectionBigEndian = false;
            } else if (big_endian::Load32(header + sizeof(PCAPNG_BlockHeader)) ==
                       PCAPNG_SectioHeaderLayout::ByteOrderMagicValue) {
                mSectionBigEndian = true;
            }
        }
    }

    // The length decides how much is allocated and read, so it is judged before either.
    const uint32_t totalLength = SectionLoad32(header + offsetof(PCAPNG_BlockHeader, blockTotalLength));
    constexpr size_t cMinLength = sizeof(PCAPNG_BlockHeader) + PCAPNG_BlockTrailerSize;
    if (totalLength < cMinLength) {
        QXLOG_FN(logger::Global, QXERROR, "invalid block length {}, min. {}", totalLength, cMinLength);
        return QXSTATUS_INVALID_FILE;
    }
    if (totalLength > MaxReadBlockLength) {
        QXLOG_FN(logger::Global, QXERROR, "invalid block length {}, max. {}", totalLength, MaxReadBlockLength);
        return QXSTATUS_INVALID_FILE;
    }

    QXSTATUS st = block.AllocateBuffer(totalLength);
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(logger::Global, QXERROR, "AllocateBuffer failed, st={}", qxfmt::AsStatus(st));
        return st;
    }
    std::memcpy(block.BufferPtr(), header, headerRead); // at most 12, and the length is at least 12
    const size_t bodyLength = totalLength - headerRead;
    const size_t bodyRead = ReadBytes(block.BufferPtr() + headerRead, bodyLength);
    if (bodyRead < bodyLength) {
        (void)block.SetDataLength(headerRead + bodyRead); // less than the totalLength allocated
        QXLOG_FN(logger::Global, QXERROR, "read incomplete block with {} bytes, exp. {} bytes", headerRead + bodyRead,
                 totalLength);
        return QXSTATUS_INVALID_FILE;
    }
    (void)block.SetDataLength(totalLength); // just allocated

    const uint32_t trailerLength = SectionLoad32(block.BufferPtr() + totalLength - PCAPNG_BlockTrailerSize);
    if (trailerLength != totalLength) {
        QXLOG_FN(logger::Global, QXERROR, "trailer length {} differs from header length {}", trailerLength,
                 totalLength);
        return QXSTATUS_INVALID_FILE;
    }
    if (mSectionBigEndian) {
        PcapNgBlockToLittleEndian(block.BufferPtr(), totalLength);
    }
    mReadPosition += totalLength;
    return QXSTATUS_SUCCESS;
}

QXSTATUS PcapNgFile::ReadClassicBlock(QXBufferBlock& block)
{
    QXSTATUS st = QXSTATUS_SUCCESS;
    if (mClassicBlocksPending == 2) {
        st = BuildClassicSectionHeader(block);
    } else if (mClassicBlocksPending == 1) {
        st = BuildClassicInterfaceDescription(mClassicHeader, block);
    }
    if (mClassicBlocksPending != 0) {
        --mClassicBlocksPending;
        if (st != QXSTATUS_SUCCESS) {
            QXLOG_FN(logger::Global, QXERROR, "AllocateBuffer failed, st={}", qxfmt::AsStatus(st));
        }
        return st;
    }

    mRefusedBlockStart = mReadPosition;
    unsigned char header[cClassicPcapRecordHeaderSize];
    const size_t headerRead = ReadBytes(header, sizeof(header));
    if (headerRead < sizeof(header)) {
        if (mFile.IsEndOfFile()) {
            return QXSTATUS_NO_DATA;
        }
        QXLOG_FN(logger::Global, QXERROR, "read incomplete header with {} bytes", headerRead);
        return QXSTATUS_INVALID_FILE;
    }
    const ClassicPcapRecordHeader record = ParseClassicPcapRecordHeader(header, mClassicHeader);
    if (record.capturedLength > cClassicMaxCapturedLength) {
        QXLOG_FN(logger::Global, QXERROR, "invalid record length {}, max. {}", record.capturedLength,
                 cClassicMaxCapturedLength);
        return QXSTATUS_INVALID_FILE;
    }
    const size_t length = ClassicPacketBlockLength(record.capturedLength);
    st = block.AllocateBuffer(length);
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(logger::Global, QXERROR, "AllocateBuffer failed, st={}", qxfmt::AsStatus(st));
        return st;
    }
    const size_t dataRead = ReadBytes(block.BufferPtr() + cClassicPacketDataOffset, record.capturedLength);
    if (dataRead < record.capturedLength) {
        QXLOG_FN(logger::Global, QXERROR, "read incomplete record with {} bytes, exp. {} bytes",
                 sizeof(header) + dataRead, sizeof(header) + record.capturedLength);
        return QXSTATUS_INVALID_FILE;
    }
    PutClassicPacketBlockFrame(record, mClassicHeader, block.BufferPtr());
    (void)block.SetDataLength(length); // just allocated
    mReadPosition += sizeof(header) + record.capturedLength;
    mLastRecordSeconds = record.seconds;
    mAnyRecordRead = true;
    return QXSTATUS_SUCCESS;
}

bool PcapNgFile::IsPlausibleBlockAt(uint64_t offset, const unsigned char* header)
{
    const uint32_t type = little_endian::Load32(header);
    bool bigEndian = mSectionBigEndian;
    if (type == PCAPNG_BlockType_SectionHeader && offset + 12 <= mFileSize) {
        // A new section states its own byte order.
        unsigned char magic[4];
        if (mFile.Seek(static_cast<long>(offset + 8), SEEK_SET) != QXSTATUS_SUCCESS ||
            mFile.ReadFromFile(magic, sizeof(magic)) != sizeof(magic)) {
            return false;
        }
        bigEndian = big_endian::Load32(magic) == PCAPNG_SectioHeaderLayout::ByteOrderMagicValue;
    }
    const auto load = bigEndian ? &big_endian::Load32 : &little_endian::Load32;
    const uint32_t length = load(header + offsetof(PCAPNG_BlockHeader, blockTotalLength));
    if (!IsKnownBlockType(load(header)) || length < sizeof(PCAPNG_BlockHeader) + PCAPNG_BlockTrailerSize ||
        length > MaxReadBlockLength || offset + length > mFileSize) {
        return false;
    }
    unsigned char trailer[PCAPNG_BlockTrailerSize];
    if (mFile.Seek(static_cast<long>(offset + length - sizeof(trailer)), SEEK_SET) != QXSTATUS_SUCCESS ||
        mFile.ReadFromFile(trailer, sizeof(trailer)) != sizeof(trailer)) {
        return false;
    }
    if (load(trailer) != length) {
        return false;
    }
    mSectionBigEndian = bigEndian;
    return true;
}

bool PcapNgFile::IsPlausibleRecordAt(uint64_t offset, const unsigned char* header)
{
    const ClassicPcapRecordHeader record = ParseClassicPcapRecordHeader(header, mClassicHeader);
    const uint32_t reference = mAnyRecordRead ? mLastRecordSeconds : record.seconds;
    if (!IsPlausibleClassicRecord(record, mClassicHeader, cClassicMaxCapturedLength, reference)) {
        return false;
    }
    const uint64_t end = offset + cClassicPcapRecordHeaderSize + record.capturedLength;
    if (end > mFileSize) {
        return false;
    }
    if (end == mFileSize) {
        return true;
    }
    // One record header proves little in packet bytes; the one behind it must fit as well.
    unsigned char next[cClassicPcapRecordHeaderSize];
    if (mFile.Seek(static_cast<long>(end), SEEK_SET) != QXSTATUS_SUCCESS ||
        mFile.ReadFromFile(next, sizeof(next)) != sizeof(next)) {
        return false;
    }
    const ClassicPcapRecordHeader following = ParseClassicPcapRecordHeader(next, mClassicHeader);
    return IsPlausibleClassicRecord(following, mClassicHeader, cClassicMaxCapturedLength, record.seconds) &&
           end + cClassicPcapRecordHeaderSize + following.capturedLength <= mFileSize;
}

QXSTATUS PcapNgFile::SkipDamagedBlock()
{
    if (!mFile.IsValid()) {
        QXLOG_FN(logger::Global, QXERROR, "no file open");
        return QXSTATUS_NOT_OPENED;
    }
    if (!mSeekable) {
        // What follows a damaged block in a stream is gone once read; reading ends here.
        QXLOG_FN(logger::Global, QXWARN, "a stream cannot be searched past a damaged block, reading ends");
        return QXSTATUS_NO_DATA;
    }
    // The size may have grown since the open (a capture still being written); a block is only
    // taken when it lies wholly inside what is there now.
    QXSTATUS st = mFile.SeekToEnd();
    unsigned long size = 0;
    if (st == QXSTATUS_SUCCESS) {
        st = mFile.Tell(size);
    }
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    mFileSize = size;

    const bool classic = mReadFormat.kind == CaptureFileKind::ClassicPcap;
    const size_t headerSize = classic ? cClassicPcapRecordHeaderSize : sizeof(PCAPNG_BlockHeader);
    constexpr size_t cWindow = 4096;
    unsigned char window[cWindow];
    uint64_t windowStart = mRefusedBlockStart + 1;
    while (windowStart + headerSize <= mFileSize) {
        st = mFile.Seek(static_cast<long>(windowStart), SEEK_SET);
        if (st != QXSTATUS_SUCCESS) {
            return st;
        }
        const size_t got = mFile.ReadFromFile(window, cWindow);
        if (got < headerSize) {
            break;
        }
        for (size_t i = 0; i + headerSize <= got; ++i) {
            const bool found = classic ? IsPlausibleRecordAt(windowStart + i, window + i)
                                       : IsPlausibleBlockAt(windowStart + i, window + i);
            if (found) {
                mReadPosition = windowStart + i;
                st = mFile.Seek(static_cast<long>(mReadPosition), SEEK_SET);
                if (st != QXSTATUS_SUCCESS) {
                    return st;
                }
                QXLOG_FN(logger::Global, QXWARN, "skipped {} damaged bytes", mReadPosition - mRefusedBlockStart);
                return QXSTATUS_SUCCESS;
            }
        }
        windowStart += got - (headerSize - 1);
    }
    // Nothing framed is left: the reader is at the end of the file.
    (void)mFile.SeekToEnd();
    unsigned char probe;
    (void)mFile.ReadFromFile(&probe, 1); // raises the end-of-file indicator
    mReadPosition = mFileSize;
    return QXSTATUS_NO_DATA;
}

void PcapNgFile::RewindFile()
{
    if (!mSeekable) {
        QXLOG_FN(logger::Global, QXERROR, "a stream cannot be read again from its start");
        return;
    }
    mReadPosition = 0;
    mRefusedBlockStart = 0;
    mSectionBigEndian = mReadFormat.bigEndian;
    if (mReadFormat.kind == CaptureFileKind::ClassicPcap) {
        mReadPosition = cClassicPcapFileHeaderSize;
        mClassicBlocksPending = 2;
        mAnyRecordRead = false;
    }
    if (mFile.IsValid()) {
        mFile.Rewind();
        if (mReadPosition != 0) {
            (void)mFile.Seek(static_cast<long>(mReadPosition), SEEK_SET); // the file header was read at open
        }
    }
}
