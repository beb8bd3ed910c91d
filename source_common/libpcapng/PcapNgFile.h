// Buffered access to a pcap-ng file by whole blocks: writing through a 4 KiB buffer, reading
// one raw block at a time. Reading also takes big-endian pcap-ng sections and classic pcap
// files, handed out as the little-endian pcap-ng blocks they stand for (CaptureFileFormat.h),
// from regular files, FIFOs and standard input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libpcapng/CaptureFileFormat.h"
#include "libpcapng/PcapNgBlockBase.h"
#include "libpcapng/PcapNgInterfaceDescBlock.h"
#include "libpcapng/PcapNgSectionHeaderBlock.h"
#include "libqxrt/qxrt_unichar.h"
#include "libqxrt/qxstatus_codes.h"
#include "libqxtb/Network/QXStdFileStream.h"
#include "libqxtb/QXBufferBlock.h"

// The stream of a file being read, which may also be a duplicate of standard input.
class PcapNgInputStream : public quarnix::QXStdFileStream {
public:
    // Takes ownership of an open stream, closing the one held before.
    void Adopt(FILE* stream) { RetainHandle(stream); }
};

// One object writes or reads one file at a time; it is not synchronised.
class PcapNgFile {
public:
    // Minimum capacity of the write buffer; a larger block grows it once and the capacity stays.
    static constexpr size_t FileBufferSize = 4096;
    // Largest block ReadNextBlock accepts. Refusing larger lengths before allocating keeps a
    // damaged or hostile length field from reserving gigabytes; real packet blocks stay far
    // below it.
    static constexpr uint32_t MaxReadBlockLength = 16 * 1024 * 1024;

    PcapNgFile() = default;
    ~PcapNgFile();
    PcapNgFile(const PcapNgFile&) = delete;
    PcapNgFile& operator=(const PcapNgFile&) = delete;

    // Creates or truncates path and writes the section header and interface description
    // blocks; both are in the file when this returns. A stream still open is closed first,
    // without flushing what it had buffered. The write buffer holds at least FileBufferSize
    // bytes, or bufferCapacity when that is larger: a writer of a fast stream asks for more, so
    // that it pays one write call per many blocks.
    [[nodiscard]] QXSTATUS OpenForWrite(const T_UNICHAR* path, const PcapNgSectionHeaderBlock& shb,
                                        const PcapNgInterfaceDescBlock& idb, size_t bufferCapacity = FileBufferSize);

    // Appends one block through the write buffer; FileSize() counts it at once. A flush that the
    // file system takes only in part (a full disk) cuts the file back to its last whole block and
    // keeps the rest buffered for the next flush, so the file holds whole blocks only. Until a
    // flush succeeds again, every block first tries that flush and is refused when it fails.
    // QXSTATUS_NOT_OPENED when no file is open.
    [[nodiscard]] QXSTATUS WriteBlock(const PcapNgBlockBase& block);

    // Flushes (a failure is only logged), closes, and resets FileSize(). Safe on a closed file.
    // Whole blocks that the flush could not write are lost; UnwrittenBlockCount() tells how many.
    void CloseFile();

    // The errno of the last write that the file system refused in part or whole (ENOSPC for a
    // full disk), EIO when the stream gave no reason; 0 while the last flush succeeded.
    int LastWriteError() const { return mLastWriteError; }

    // Blocks that WriteBlock had taken (and FileSize() counted) but the last CloseFile could not
    // write; they are not in the file. 0 after a close that wrote everything, and after an open.
    uint64_t UnwrittenBlockCount() const { return mUnwrittenBlocks; }

    // Writes what the buffer holds now, so that a writer can bound how long a block waits in
    // memory. A refusal by the file system is handled as in WriteBlock: the file keeps whole
    // blocks and the rest stays buffered. Success without a write when nothing is buffered.
    [[nodiscard]] QXSTATUS Flush() { return FlushFileBuffer(); }

    // Bytes taken by WriteBlock that are not in the file yet.
    size_t BufferedByteCount() const { return mFileBuffer.DataLength(); }

    // Drops the whole blocks that a refused flush left in the buffer and returns how many, so
    // that the next block goes to the file right behind the last whole block in it; FileSize()
    // no longer counts them. Nothing is dropped while the file ends inside a block whose rest
    // the buffer holds: that rest must follow it.
    uint64_t DiscardBufferedBlocks()
    {
        if (!mBufferAligned) {
            return 0;
        }
        uint64_t count = 0;
        const size_t bytes = WholeBlockBytes(mFileBuffer.DataLength(), &count);
        mFileSize -= bytes < mFileSize ? bytes : mFileSize;
        (void)mFileBuffer.SetDataLength(0); // a length of 0 always fits
        return count;
    }

    // Writing: bytes of the file so far, buffered bytes included. Reading: the size at open.
    uint64_t FileSize() const { return mFileSize; }

    // Opens an existing file at its start; the path "-" reads standard input (through a
    // duplicate of its descriptor, so that closing leaves standard input open). An empty file
    // fails with QXSTATUS_NO_DATA (it stays open). A file that is neither pcap-ng nor classic
    // pcap fails with QXSTATUS_FORMAT_NOT_SUPPORTED; ReadFormat() then names what it is. A FIFO
    // or pipe is read as it comes: nothing is looked at twice, and its size stays unknown (0).
    [[nodiscard]] QXSTATUS OpenForRead(const T_UNICHAR* path);

    // The path that OpenForRead takes as standard input.
    static bool IsStandardInput(const T_UNICHAR* path);

    // What the file being read was found to be at open (also after a refused open).
    const CaptureFileFormat& ReadFormat() const { return mReadFormat; }

    // False for a pipe, FIFO or terminal being read: no rewind, no search past a damaged block.
    bool IsSeekable() const { return mSeekable; }

    // Replaces the content of block with the next whole block (header to trailer), in
    // little-endian order whatever the file's order. In a classic pcap file the first two
    // blocks are the section header and interface description that stand for its file header,
    // and every record is an enhanced packet block on interface 0; a record whose captured
    // length cannot be real (above MaxReadBlockLength) or that the file ends inside is refused
    // as a damaged block is.
    // QXSTATUS_NO_DATA at the end of the file, also when 1 to 7 stray bytes were left there.
    // QXSTATUS_INVALID_FILE when the file ends inside a block or a header's length cannot
    // frame a block (below 12, above MaxReadBlockLength, or not repeated in the trailer); a
    // length need not be a multiple of 4. The block's type is not looked at.
    [[nodiscard]] QXSTATUS ReadNextBlock(quarnix::QXBufferBlock& block);

    // After ReadNextBlock refused a block: positions the file at the next place after that
    // block's start where a block plausibly begins (a known block type, a length ReadNextBlock
    // accepts, the same length in the trailer), so that one damaged block does not cost the
    // rest of the file. QXSTATUS_NO_DATA when no such place is left: a file cut inside its last
    // block ends there. In a classic file the search is for a record header whose lengths and
    // time fit the file and that the next record header (or the end of the file) follows. A
    // stream that cannot be searched ends at the damaged block (QXSTATUS_NO_DATA).
    [[nodiscard]] QXSTATUS SkipDamagedBlock();

    // Back to the start of the file being read (a classic file's first record follows its two
    // stand-in blocks again). Does nothing on a stream that cannot be positioned.
    void RewindFile();

private:
    [[nodiscard]] QXSTATUS FlushFileBuffer();
    // Bytes of the whole blocks among the first byteCount bytes of the buffer, which starts at a
    // block boundary; adds their number to *blockCount when given.
    size_t WholeBlockBytes(size_t byteCount, uint64_t* blockCount = nullptr) const;
    // Moves the end of the file back by byteCount bytes just written; false when the stream
    // cannot be positioned (then nothing changed).
    bool CutFileBack(size_t byteCount);
    // Whether a whole plausible block begins at offset (see SkipDamagedBlock).
    bool IsPlausibleBlockAt(uint64_t offset, const unsigned char* header);
    // The same for a record of a classic file.
    bool IsPlausibleRecordAt(uint64_t offset, const unsigned char* header);
    // Reads up to n bytes: first those the format detection of a stream kept, then the file's.
    size_t ReadBytes(unsigned char* buffer, size_t n);
    [[nodiscard]] QXSTATUS OpenStandardInput();
    [[nodiscard]] QXSTATUS ReadClassicBlock(quarnix::QXBufferBlock& block);
    // A 32-bit field of the current pcap-ng section, in its byte order.
    uint32_t SectionLoad32(const unsigned char* p) const;

    PcapNgInputStream mFile;
    quarnix::QXBufferBlock mFileBuffer;
    uint64_t mFileSize = 0;
    // The buffer starts at a block boundary: true unless a cut back failed, until the buffer
    // is empty again.
    bool mBufferAligned = true;
    int mLastWriteError = 0;
    uint64_t mUnwrittenBlocks = 0;
    // Reading: the offset of the next block, and of the block ReadNextBlock refused last.
    uint64_t mReadPosition = 0;
    uint64_t mRefusedBlockStart = 0;
    CaptureFileFormat mReadFormat;
    bool mSeekable = true;
    // The section being read is big-endian (pcap-ng), until the next section header says.
    bool mSectionBigEndian = false;
    // Classic pcap: the file header, how many of the two stand-in blocks are still to come, and
    // the time of the last record read (for the search past a damaged record).
    ClassicPcapFileHeader mClassicHeader;
    uint32_t mClassicBlocksPending = 0;
    uint32_t mLastRecordSeconds = 0;
    bool mAnyRecordRead = false;
    // The first bytes of a stream, read to tell its format and handed out again by ReadBytes.
    unsigned char mProbe[cCaptureFormatProbeLength] = {};
    size_t mProbeLength = 0;
    size_t mProbePosition = 0;
};
