// Reads transport stream packets from a file and keeps to their grid: finds the first packet
// behind leading bytes, finds the grid again after junk inside the file, and takes 192-byte
// packets (a 4-byte prefix before each 188-byte packet) as well as plain 188-byte ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "libqxrt/qxstatus_codes.h"
#include "libqxtb/Network/QXStdFileStream.h"

// The file is read in large chunks into a buffer allocated once by Create; each packet costs one
// 188-byte copy. One thread at a time uses a reader.
//
// The grid: a packet starts with the sync byte 0x47, and packets follow each other every 188
// bytes (or every 192 bytes, the prefixed form). Where the grid is not known (at the start, or
// after a byte that breaks it), a position counts as a packet start only when the sync byte
// repeats at the next two grid positions, so that a 0x47 inside a payload is not taken for one.
// A single packet whose sync byte is bad while the grid holds around it is dropped on its own;
// junk that begins with the sync byte value right where a packet is expected is told apart from
// a packet by where the grid starts again.
class TSPacketReader {
public:
    static constexpr size_t cPacketSize = 188;
    static constexpr size_t cPrefixedPacketSize = 192;

    enum class Result {
        Packet, // out holds the next 188-byte packet
        EndOfFile, // no further packet; a partial packet at the end was dropped
        Error, // the file could not be read (logged)
    };

    // What a pass through the file found, for the report on a file with nothing to deliver.
    struct PassFigures {
        uint64_t bytesRead = 0;
        uint64_t packets = 0;
        uint64_t bytesSkipped = 0; // junk outside the grid, and packets with a bad sync byte
    };

    TSPacketReader() = default;
    TSPacketReader(const TSPacketReader&) = delete;
    TSPacketReader& operator=(const TSPacketReader&) = delete;

    // Lends the (open) file, which must outlive the reader's use, and allocates the buffer:
    // QXSTATUS_NO_MEMORY when it cannot be had.
    [[nodiscard]] QXSTATUS Create(quarnix::QXStdFileStream& file);

    // The next packet into out (188 bytes).
    Result ReadPacket(uint8_t* out);

    // Back to the start of the file for another pass; forgets the grid and the figures.
    void Rewind();

    const PassFigures& Figures() const { return mFigures; }
    // Distance of packet starts in the current grid: 188 or 192 (0 before the first packet).
    size_t Stride() const { return mStride; }

private:
    // Makes at least want bytes available from mPos on, as far as the file has them; false on a
    // read error.
    bool Fill(size_t want);
    bool IsSyncAt(size_t pos) const { return pos < mEnd && mBuffer[pos] == 0x47; }
    // Whether pos starts a packet of a grid with the given stride: sync bytes at pos and at the
    // next two grid positions, as far as the data reaches (a packet at the very end of the
    // file needs no successor).
    bool GridAt(size_t pos, size_t stride) const;
    // Whether a packet grid starts at a position in [from, to).
    bool GridStartsWithin(size_t from, size_t to) const;
    // Searches from mPos for the next packet start; leaves mPos at it with mStride set, or at the
    // end of the data. False on a read error.
    bool Resync();
    // Logs and counts the bytes skipped before the packet at mPos.
    void ReportSkipped(uint64_t skipped, uint64_t offset);

    quarnix::QXStdFileStream* mFile = nullptr;
    std::unique_ptr<uint8_t[]> mBuffer;
    size_t mPos = 0; // next byte to look at
    size_t mEnd = 0; // end of the valid data in mBuffer
    uint64_t mBufferOffset = 0; // file offset of mBuffer[0]
    bool mEndOfFile = false; // the file has no more bytes beyond mEnd
    size_t mStride = 0; // 0: grid unknown
    PassFigures mFigures;
};
