#include "libpcapng/PcapNgFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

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
        mFileBuffer.SetDataLength(0);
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
            mFileBuffer.SetDataLength(pending - taken);
        }
        QXLOG_FN(logger::Global, QXERROR, "WriteToFile failed");
        return QXSTATUS_WRITE_FILE_FAILED;
    }
    mFileBuffer.SetDataLength(0);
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

QXSTATUS PcapNgFile::OpenForRead(const T_UNICHAR* path)
{
    // Bytes buffered for a file that was never closed cannot go anywhere now.
    mFileBuffer.SetDataLength(0);
    mFileSize = 0;
    QXSTATUS st = mFile.OpenFile(path, "rb");
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(logger::Global, QXERROR, "OpenFile failed, st={}", qxfmt::AsStatus(st));
        return st;
    }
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
    mReadPosition = 0;
    mRefusedBlockStart = 0;
    if (mFileSize == 0) {
        QXLOG_FN(logger::Global, QXERROR, "file is empty");
        return QXSTATUS_NO_DATA;
    }
    mFile.Rewind();
    return QXSTATUS_SUCCESS;
}

QXSTATUS PcapNgFile::ReadNextBlock(QXBufferBlock& block)
{
    if (!mFile.IsValid()) {
        QXLOG_FN(logger::Global, QXERROR, "no file open");
        return QXSTATUS_NOT_OPENED;
    }
    mRefusedBlockStart = mReadPosition;
    unsigned char header[sizeof(PCAPNG_BlockHeader)];
    const size_t headerRead = mFile.ReadFromFile(header, sizeof(header));
    if (headerRead < sizeof(header)) {
        if (mFile.IsEndOfFile()) {
            return QXSTATUS_NO_DATA;
        }
        QXLOG_FN(logger::Global, QXERROR, "read incomplete header with {} bytes", headerRead);
        return QXSTATUS_INVALID_FILE;
    }

    // The length decides how much is allocated and read, so it is judged before either.
    const uint32_t totalLength = little_endian::Load32(header + offsetof(PCAPNG_BlockHeader, blockTotalLength));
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
    std::memcpy(block.BufferPtr(), header, sizeof(header));
    const size_t bodyLength = totalLength - sizeof(header);
    const size_t bodyRead = mFile.ReadFromFile(block.BufferPtr() + sizeof(header), bodyLength);
    if (bodyRead < bodyLength) {
        block.SetDataLength(sizeof(header) + bodyRead);
        QXLOG_FN(logger::Global, QXERROR, "read incomplete block with {} bytes, exp. {} bytes",
                 sizeof(header) + bodyRead, totalLength);
        return QXSTATUS_INVALID_FILE;
    }
    block.SetDataLength(totalLength);

    const uint32_t trailerLength = little_endian::Load32(block.BufferPtr() + totalLength - PCAPNG_BlockTrailerSize);
    if (trailerLength != totalLength) {
        QXLOG_FN(logger::Global, QXERROR, "trailer length {} differs from header length {}", trailerLength,
                 totalLength);
        return QXSTATUS_INVALID_FILE;
    }
    mReadPosition += totalLength;
    return QXSTATUS_SUCCESS;
}

namespace {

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

bool PcapNgFile::IsPlausibleBlockAt(uint64_t offset, const unsigned char* header)
{
    const uint32_t type = little_endian::Load32(header);
    const uint32_t length = little_endian::Load32(header + offsetof(PCAPNG_BlockHeader, blockTotalLength));
    if (!IsKnownBlockType(type) || length < sizeof(PCAPNG_BlockHeader) + PCAPNG_BlockTrailerSize ||
        length > MaxReadBlockLength || offset + length > mFileSize) {
        return false;
    }
    unsigned char trailer[PCAPNG_BlockTrailerSize];
    if (mFile.Seek(static_cast<long>(offset + length - sizeof(trailer)), SEEK_SET) != QXSTATUS_SUCCESS ||
        mFile.ReadFromFile(trailer, sizeof(trailer)) != sizeof(trailer)) {
        return false;
    }
    return little_endian::Load32(trailer) == length;
}

QXSTATUS PcapNgFile::SkipDamagedBlock()
{
    if (!mFile.IsValid()) {
        QXLOG_FN(logger::Global, QXERROR, "no file open");
        return QXSTATUS_NOT_OPENED;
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

    constexpr size_t cWindow = 4096;
    unsigned char window[cWindow];
    uint64_t windowStart = mRefusedBlockStart + 1;
    while (windowStart + sizeof(PCAPNG_BlockHeader) <= mFileSize) {
        st = mFile.Seek(static_cast<long>(windowStart), SEEK_SET);
        if (st != QXSTATUS_SUCCESS) {
            return st;
        }
        const size_t got = mFile.ReadFromFile(window, cWindow);
        if (got < sizeof(PCAPNG_BlockHeader)) {
            break;
        }
        for (size_t i = 0; i + sizeof(PCAPNG_BlockHeader) <= got; ++i) {
            if (IsPlausibleBlockAt(windowStart + i, window + i)) {
                mReadPosition = windowStart + i;
                st = mFile.Seek(static_cast<long>(mReadPosition), SEEK_SET);
                if (st != QXSTATUS_SUCCESS) {
                    return st;
                }
                QXLOG_FN(logger::Global, QXWARN, "skipped {} damaged bytes", mReadPosition - mRefusedBlockStart);
                return QXSTATUS_SUCCESS;
            }
        }
        windowStart += got - (sizeof(PCAPNG_BlockHeader) - 1);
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
    if (mFile.IsValid()) {
        mFile.Rewind();
    }
    mReadPosition = 0;
    mRefusedBlockStart = 0;
}
