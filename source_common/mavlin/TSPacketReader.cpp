#include "mavlin/TSPacketReader.h"

#include <cstring>
#include <new>

#include "libqxtb/QXLogging.h"

using namespace quarnix;

namespace {

constexpr uint8_t cSyncByte = 0x47;
// Large reads: one system call every few hundred packets.
constexpr size_t cBufferBytes = 64 * 1024;
// Bytes that must be at hand from a candidate packet start on (unless the file ends first):
// the candidate and three further grid positions of the longer stride.
constexpr size_t cLookahead = 4 * TSPacketReader::cPrefixedPacketSize;
// The bytes that precede each packet in the prefixed form.
constexpr size_t cPrefixBytes = TSPacketReader::cPrefixedPacketSize - TSPacketReader::cPacketSize;

} // namespace

QXSTATUS TSPacketReader::Create(QXStdFileStream& file)
{
    mFile = &file;
    if (mBuffer == nullptr) {
        mBuffer.reset(new (std::nothrow) uint8_t[cBufferBytes]);
        if (mBuffer == nullptr) {
            QXLOG_FN(logger::Global, QXERROR, "no memory for a read buffer of {} bytes", cBufferBytes);
            return QXSTATUS_NO_MEMORY;
        }
    }
    Rewind();
    return QXSTATUS_SUCCESS;
}

void TSPacketReader::Rewind()
{
    if (mFile != nullptr) {
        mFile->Rewind();
    }
    mPos = 0;
    mEnd = 0;
    mBufferOffset = 0;
    mEndOfFile = false;
    mStride = 0;
    mFigures = PassFigures{};
}

bool TSPacketReader::Fill(size_t want)
{
    if (mEnd - mPos >= want || mEndOfFile) {
        return true;
    }
    // Keep the unread bytes and read behind them.
    if (mPos != 0) {
        std::memmove(mBuffer.get(), mBuffer.get() + mPos, mEnd - mPos);
        mBufferOffset += mPos;
        mEnd -= mPos;
        mPos = 0;
    }
    while (mEnd < want) {
        const size_t room = cBufferBytes - mEnd;
        const size_t got = mFile->ReadFromFile(mBuffer.get() + mEnd, room);
        mEnd += got;
        mFigures.bytesRead += got;
        if (got < room) {
            if (!mFile->IsEndOfFile()) {
                QXLOG_FN(logger::Global, QXERROR, "ReadFromFile failed");
                return false;
            }
            mEndOfFile = true;
            return true;
        }
    }
    return true;
}

bool TSPacketReader::GridAt(size_t pos, size_t stride) const
{
    if (!IsSyncAt(pos) || mEnd - pos < cPacketSize) {
        return false;
    }
    for (size_t k = 1; k <= 2; ++k) {
        const size_t next = pos + k * stride;
        if (next >= mEnd) {
            break; // the file ends here: nothing contradicts the grid
        }
        if (mBuffer[next] != cSyncByte) {
            return false;
        }
    }
    return true;
}

bool TSPacketReader::GridStartsWithin(size_t from, size_t to) const
{
    for (size_t pos = from; pos < to && pos < mEnd; ++pos) {
        if (mBuffer[pos] == cSyncByte && (GridAt(pos, cPacketSize) || GridAt(pos, cPrefixedPacketSize))) {
            return true;
        }
    }
    return false;
}

void TSPacketReader::ReportSkipped(uint64_t skipped, uint64_t offset)
{
    if (skipped == 0) {
        return;
    }
    mFigures.bytesSkipped += skipped;
    QXLOG_FN(logger::Global, QXWARN, "skipped {} bytes outside the TS packet grid at file offset {}", skipped, offset);
}

bool TSPacketReader::Resync()
{
    uint64_t startOffset = mBufferOffset + mPos;
    uint64_t skipped = 0;
    if (mStride == cPrefixedPacketSize) {
        // The grid had us past the prefix that the packet here lacks: those bytes are junk too.
        startOffset -= cPrefixBytes;
        skipped = cPrefixBytes;
    }
    // The stride in use is tried first, so that a junk run inside a file keeps its form.
    const size_t first = mStride != 0 ? mStride : cPacketSize;
    const size_t second = first == cPacketSize ? cPrefixedPacketSize : cPacketSize;
    mStride = 0;
    for (;;) {
        if (!Fill(cLookahead)) {
            return false;
        }
        if (mPos >= mEnd) {
            ReportSkipped(skipped, startOffset);
            return true; // no packet in the rest of the file
        }
        const void* sync = std::memchr(mBuffer.get() + mPos, cSyncByte, mEnd - mPos);
        if (sync == nullptr) {
            skipped += mEnd - mPos;
            mPos = mEnd;
            continue;
        }
        const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(sync) - mBuffer.get());
        skipped += at - mPos;
        mPos = at;
        // The candidate's grid must be in the buffer (Fill keeps cLookahead bytes at hand).
        if (!Fill(cLookahead)) {
            return false;
        }
        for (const size_t stride : {first, second}) {
            if (GridAt(mPos, stride)) {
                // A prefix that starts with the sync byte value (the arrival time stamp's top
                // bits change slowly, so it can for hundreds of packets) repeats at the same
                // stride: the packet's own sync byte is the one behind the prefix.
                if (stride == cPrefixedPacketSize && GridAt(mPos + cPrefixBytes, stride)) {
                    mPos += cPrefixBytes;
                    skipped += cPrefixBytes;
                }
                mStride = stride;
                // The prefix of a prefixed packet belongs to it and is not junk.
                const uint64_t junk =
                    stride == cPrefixedPacketSize && skipped >= cPrefixBytes ? skipped - cPrefixBytes : skipped;
                ReportSkipped(junk, startOffset);
                return true;
            }
        }
        ++mPos;
        ++skipped;
    }
}

TSPacketReader::Result TSPacketReader::ReadPacket(uint8_t* out)
{
    for (;;) {
        if (!Fill(cLookahead)) {
            return Result::Error;
        }
        if (mStride == 0) {
            if (!Resync()) {
                return Result::Error;
            }
            if (mStride == 0) {
                return Result::EndOfFile;
            }
        }
        if (mPos >= mEnd) {
            return Result::EndOfFile;
        }
        if (mEnd - mPos < cPacketSize) {
            // A packet cut by the end of the file.
            mFigures.bytesSkipped += mEnd - mPos;
            mPos = mEnd;
            return Result::EndOfFile;
        }
        // A sync byte where the grid expects one is a packet, unless the grid does not go on
        // behind it and starts again less than a packet further on: then the sync byte value
        // is the first byte of junk, and the packet starts behind it. (Junk after a packet
        // breaks the grid too, but the packet before it is good.)
        const bool syncHere = IsSyncAt(mPos);
        const size_t next = mPos + mStride;
        if (syncHere && next < mEnd && !IsSyncAt(next) && GridStartsWithin(mPos + 1, next)) {
            if (!Resync()) {
                return Result::Error;
            }
            continue;
        }
        if (syncHere) {
            std::memcpy(out, mBuffer.get() + mPos, cPacketSize);
            mPos = next <= mEnd ? next : mEnd;
            ++mFigures.packets;
            return Result::Packet;
        }
        if (!syncHere && next < mEnd && GridAt(next, mStride)) {
            // One packet with a bad sync byte inside an intact grid.
            QXLOG_FN(logger::Global, QXWARN, "ignore invalid TS packet");
            mFigures.bytesSkipped += mStride;
            mPos = next;
            continue;
        }
        // The grid is lost: search for it again from here.
        if (!Resync()) {
            return Result::Error;
        }
    }
}
