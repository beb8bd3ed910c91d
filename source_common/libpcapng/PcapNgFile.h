// Buffered access to a pcap-ng file by whole blocks: writing through a 4 KiB buffer, reading
// one raw block at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libpcapng/PcapNgBlockBase.h"
#include "libpcapng/PcapNgInterfaceDescBlock.h"
#include "libpcapng/PcapNgSectionHeaderBlock.h"
#include "libqxrt/qxstatus_codes.h"
#include "libqxtb/Network/QXStdFileStream.h"
#include "libqxtb/QXBufferBlock.h"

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
    // without flushing what it had buffered.
    QXSTATUS OpenForWrite(const T_UNICHAR* path, const PcapNgSectionHeaderBlock& shb,
                          const PcapNgInterfaceDescBlock& idb);

    // Appends one block through the write buffer; FileSize() counts it at once. After a failure
    // the file may hold a partial block. QXSTATUS_NOT_OPENED when no file is open.
    QXSTATUS WriteBlock(const PcapNgBlockBase& block);

    // Flushes (a failure is only logged), closes, and resets FileSize(). Safe on a closed file.
    void CloseFile();

    // Writing: bytes of the file so far, buffered bytes included. Reading: the size at open.
    uint64_t FileSize() const { return mFileSize; }

    // Opens an existing file at its start. An empty file fails with QXSTATUS_NO_DATA (it stays
    // open).
    QXSTATUS OpenForRead(const T_UNICHAR* path);

    // Replaces the content of block with the next whole block (header to trailer).
    // QXSTATUS_NO_DATA at the end of the file, also when 1 to 7 stray bytes were left there.
    // QXSTATUS_INVALID_FILE when the file ends inside a block or a header's length cannot
    // frame a block (below 12, not a multiple of 4, above MaxReadBlockLength, or not repeated
    // in the trailer). The block's type is not looked at.
    QXSTATUS ReadNextBlock(quarnix::QXBufferBlock& block);

    // Back to the start of the file being read.
    void RewindFile();

private:
    QXSTATUS FlushFileBuffer();

    quarnix::QXStdFileStream mFile;
    quarnix::QXBufferBlock mFileBuffer;
    uint64_t mFileSize = 0;
};
