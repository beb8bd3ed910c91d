#include "mavlin/PcapNgFileWriter.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "libpcapng/PcapNgEnhPacketBlock.h"
#include "libpcapng/PcapNgInterfaceStatsBlock.h"
#include "libpcapng/PcapNgOption.h"
#include "libqxspec/qx_byteorder.h"
#include "libqxtb/QXFormatter.h"
#include "libqxtb/QXLogging.h"
#include "libqxtb/qxtb_memory.h"
#include "mavlin/CaptureFileName.h"
#include "mavlin/TriggerMarkerFrame.h"
#include "mavlin/logging.h"

using quarnix::QXAutoLockT;
using quarnix::QXConstBufferReference;
using quarnix::QXOsThreadMutex;
using quarnix::QXOsWorkerThreadState;
using quarnix::logger::Global;

namespace {

// Offsets of the application header of type 2 in front of every received frame.
constexpr size_t cAppHeaderSize = sizeof(ZMTRawAppHeaderType_2);
constexpr size_t cOffsetSeconds = offsetof(ZMTRawAppHeaderType_2, Timestamp) + offsetof(ZMT_PTPTimestamp, Seconds);
constexpr size_t cOffsetNanoseconds =
    offsetof(ZMTRawAppHeaderType_2, Timestamp) + offsetof(ZMT_PTPTimestamp, Nanoseconds);
constexpr size_t cOffsetSequenceNumber = offsetof(ZMTRawAppHeaderType_2, SequenceNumber);

// Payload of a trigger event: event number (8), source (1), type (1).
constexpr size_t cTriggerDataSize = sizeof(ZMTRawExternalTriggerData);
static_assert(cTriggerDataSize == 10);

constexpr uint64_t cNanosecondsPerSecond = 1'000'000'000;
// Frames the capture loop may queue before the worker is woken without a hand-over: a kernel
// block of 64-byte frames (about 7,000) then costs the worker two wake-ups, not seven.
constexpr unsigned int cMaxWakeBatch = 4096;
// The capture file's write buffer: one write call per this many bytes of blocks. Small writes
// cost a system call per 4 KiB and capped the writer far below the speed of memory file systems.
constexpr size_t cFileBufferBytes = 256 * 1024;
// Frames the worker takes from the queue under one lock.
constexpr size_t cDrainBatch = 64;
// Packet blocks the write buffer can hold at most: blocks of empty packets without options.
constexpr size_t cMaxBufferedBlocks =
    cFileBufferBytes / (PcapNgEnhPacketBlock::MinLength + sizeof(PCAPNG_OptionHeader));
constexpr unsigned int cMacAddressSize = 6;
// Frames between the one being written and the one whose buffer is fetched ahead.
constexpr size_t cPrefetchAhead = 3;

// The application header and the start of the packet: all of a small frame, and the part of a
// big one that is read first.
void PrefetchFrame(const RawFrame& frame)
{
#if defined(__GNUC__)
    const unsigned char* p = frame.mFrameBuffer.Ptr();
    __builtin_prefetch(p);
    __builtin_prefetch(p + 64);
#else
    (void)frame;
#endif
}

// Why a file operation failed, in the words of the system ("No space left on device").
std::string FileErrorText(int writeError, QXSTATUS st)
{
    if (writeError == 0 && (st & 0xFFFF0000u) == QXSTATUS_LINUX_ERRNO_BASE) {
        writeError = static_cast<int>(st & 0xFFFFu);
    }
    if (writeError != 0) {
        return std::strerror(writeError);
    }
    return QXStringForStatusCode(st);
}

// Nanoseconds since the epoch, the resolution the interface block announces.
uint64_t WallClockNanoseconds()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

// The folder a file is to be created in, when it does not exist; empty otherwise.
std::string MissingFolderOf(const std::string& file)
{
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::path(file).parent_path();
    if (folder.empty()) {
        return {};
    }
    if (std::filesystem::exists(folder, ec) || ec) {
        return {};
    }
    return folder.string();
}

} // namespace

PcapNgFileWriter::PcapNgFileWriter()
    : mPendingFrames(&RawFrame::mListEntry)
{ }

PcapNgFileWriter::~PcapNgFileWriter()
{
    StopFileWriter();
}

void PcapNgFileWriter::DescribeInterface(TelluraDevice& device)
{
    char text[ZMT_PROPERTY_STRING_MAX_CHARS] = {};
    QXSTATUS st = device.GetDevicePropertyString(ZMT_PROPERTY_FRIENDLY_NAME, text, sizeof(text));
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(Global, QXERROR, "GetDevicePropertyString(friendly name) failed, st={}", qxfmt::AsStatus(st));
    } else {
        text[sizeof(text) - 1] = '\0'; // the library's termination is outside input
        if (text[0] != '\0') {
            PcapNgOption option;
            st = option.CreateStringOption(PCAPNG_OptionCode_IfName, text);
            if (st != QXSTATUS_SUCCESS) {
                QXLOG_FN(Global, QXERROR, "CreateStringOption(device name) failed, st={}", qxfmt::AsStatus(st));
            } else {
                mIfDescriptionBlock.AddOption(std::move(option));
            }
        }
    }

    std::memset(text, 0, sizeof(text));
    st = device.GetDevicePropertyString(ZMT_PROPERTY_PRODUCT_STRING, text, sizeof(text));
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(Global, QXERROR, "GetDevicePropertyString(product string) failed, st={}", qxfmt::AsStatus(st));
    } else {
        // An empty description is still written: it says the device has none.
        text[sizeof(text) - 1] = '\0';
        PcapNgOption option;
        st = option.CreateStringOption(PCAPNG_OptionCode_IfDescription, text);
        if (st != QXSTATUS_SUCCESS) {
            QXLOG_FN(Global, QXERROR, "CreateStringOption(description) failed, st={}", qxfmt::AsStatus(st));
        } else {
            mIfDescriptionBlock.AddOption(std::move(option));
        }
    }

    unsigned char mac[cMacAddressSize] = {};
    unsigned int macSize = 0;
    st = device.GetDevicePropertyBinary(ZMT_PROPERTY_MAC_ADDRESS, mac, sizeof(mac), macSize);
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(Global, QXERROR, "GetDevicePropertyBinary(MAC address) failed, st={}", qxfmt::AsStatus(st));
    } else if (macSize != cMacAddressSize) {
        QXLOG_FN(Global, QXERROR, "MAC address size mismatch, got {}, exp. {}", macSize, cMacAddressSize);
    } else {
        PcapNgOption option;
        st = option.CreateOption(PCAPNG_OptionCode_IfMacAddr, QXConstBufferReference(mac, sizeof(mac)));
        if (st != QXSTATUS_SUCCESS) {
            QXLOG_FN(Global, QXERROR, "CreateOption(MAC address) failed, st={}", qxfmt::AsStatus(st));
        } else {
            mIfDescriptionBlock.AddOption(std::move(option));
        }
    }
}

QXSTATUS PcapNgFileWriter::StartFileWriter(const T_UNICHAR* filename, TelluraDevice& device, unsigned int frameCount,
                                           unsigned int frameSize, uint64_t maxFileSize)
{
    if (filename == nullptr || filename[0] == '\0') {
        QXLOG_FN(Global, QXERROR, "no file name");
        return QXSTATUS_INVALID_PARAMETER;
    }
    // Such a pool would take no frame at all, and every received frame would be lost.
    if (frameCount == 0 || frameSize < cAppHeaderSize) {
        QXLOG_FN(Global, QXERROR, "frame pool of {} frames of {} bytes cannot hold a frame", frameCount, frameSize);
        return QXSTATUS_INVALID_PARAMETER;
    }
    if (mThread.IsThreadCreated()) {
        QXLOG_FN(Global, QXERROR, "already created");
        return QXSTATUS_ALREADY_DONE;
    }

    mSectionHeaderBlock.InitSectionHeaderBlock();
    mIfDescriptionBlock.InitInterfaceDescBlock(PCAPNG_LinkType_Ethernet,
                                               PCAPNG_InterfaceDescriptionLayout::SnapLenNoLimit);
    DescribeInterface(device);
    {
        PcapNgOption option;
        const QXSTATUS st = option.CreateNumericOption(PCAPNG_OptionCode_IfTsResol, PCAPNG_TsResol_Nanoseconds);
        if (st != QXSTATUS_SUCCESS) {
            QXLOG_FN(Global, QXERROR, "CreateNumericOption(timestamp) failed, st={}", qxfmt::AsStatus(st));
            return st;
        }
        mIfDescriptionBlock.AddOption(std::move(option));
    }

    mFramesDropped = 0;
    mCaptureFramesDropped = 0;
    mSequenceNumber = 0;
    mSequenceNumberValid = false;
    ResetStatistics();

    mFileBaseName = filename;
    mMaxFileSize = maxFileSize;
    mFileNumber = 0;

    mCaptureStartTime = WallClockNanoseconds();
    try {
        mBufferedDrops.clear();
        mBufferedDrops.reserve(cMaxBufferedBlocks);
    } catch (const std::bad_alloc&) {
        QXLOG_FN(Global, QXERROR, "AllocateBuffer failed, st={}", qxfmt::AsStatus(QXSTATUS_NO_MEMORY));
        return QXSTATUS_NO_MEMORY;
    }
    QXSTATUS st = OpenCaptureFile(true);
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(Global, QXERROR, "OpenForWrite failed, st={}", qxfmt::AsStatus(st));
        return st;
    }

    {
        QXAutoLockT<QXOsThreadMutex> lock(mMutex);
        st = AllocateFramePool(frameCount, frameSize);
        if (st == QXSTATUS_SUCCESS) {
            mPendingDrops.reset(new (std::nothrow) uint64_t[frameCount]);
            if (!mPendingDrops) {
                mFramePool.FreeFramePool();
                st = QXSTATUS_NO_MEMORY;
            }
        }
        if (st != QXSTATUS_SUCCESS) {
            QXLOG_FN(Global, QXERROR, "AllocateFramePool failed, st={}", qxfmt::AsStatus(st));
            return st;
        }
        mPendingDropsCapacity = frameCount;
        mPendingDropsHead = 0;
        mPendingDropsCount = 0;
        // Never more than a quarter of the pool waits unannounced, so a sleeping worker cannot
        // be the cause of a pool shortage.
        mQueuedUnannounced = 0;
        mWakeBatch = std::clamp(frameCount / 4, 1u, cMaxWakeBatch);
        mStageLimit = std::min(mWakeBatch, cStagedFrames);
        mStagedCount = 0;

        st = mPendingFrames.InitQueue();
        if (st != QXSTATUS_SUCCESS) {
            QXLOG_FN(Global, QXERROR, "InitQueue failed, st={}", qxfmt::AsStatus(st));
            return st;
        }
        // The worker sleeps on the queue until frames arrive or the stop disables the wait.
        mPendingFrames.EnableWait();
    }

    st = mThread.CreateThread<PcapNgFileWriter, &PcapNgFileWriter::ThreadRoutine>(this);
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(Global, QXERROR, "CreateThread failed, st={}", qxfmt::AsStatus(st));
        return st;
    }
    return QXSTATUS_SUCCESS;
}

QXSTATUS PcapNgFileWriter::AllocateFramePool(unsigned int frameCount, unsigned int frameSize)
{
    // The pool zero-fills its buffers: memory the machine does not have would be granted
    // lazily and then end the process, so such a size is refused before it is asked for.
    const uint64_t totalBytes = uint64_t{frameCount} * frameSize;
    if (!quarnix::QXIsAllocationPlausible(totalBytes)) {
        QXLOG_FN(Global, QXERROR, "{} frames of {} bytes exceed the memory of this machine", frameCount, frameSize);
        return QXSTATUS_NO_MEMORY;
    }
    try {
        return mFramePool.AllocateFramePool(frameCount, frameSize);
    } catch (const std::bad_alloc&) {
        mFramePool.FreeFramePool();
        QXLOG_FN(Global, QXERROR, "cannot allocate {} frames of {} bytes", frameCount, frameSize);
        return QXSTATUS_NO_MEMORY;
    }
}

void PcapNgFileWriter::StopFileWriter()
{
    // Frames still on the capture loop's side are the writer's: they go to the worker first
    // (or, with the worker ended, back to the pool counted as not written).
    (void)HandOverStagedFrames(true);
    mThread.RequestTermination();
    mPendingFrames.DisableWait();
    // The worker writes what is still queued before it ends.
    (void)mThread.WaitForTerminationAndDestroy(quarnix::QXTimeoutInfinite); // a failed join is logged; a stop goes on

    ReclaimPendingFrames();
    CloseCaptureFile();
    QXAutoLockT<QXOsThreadMutex> lock(mMutex);
    mFramePool.FreeFramePool();
    mPendingDrops.reset();
    mPendingDropsCapacity = 0;
    mPendingDropsHead = 0;
    mPendingDropsCount = 0;
    if (mPendingFrames.IsInitialized()) {
        mPendingFrames.DestroyQueue();
    }
}

void PcapNgFileWriter::ReclaimPendingFrames()
{
    // Only frames of a worker that ended by an error are left; they never reach the file.
    QXAutoLockT<QXOsThreadMutex> lock(mMutex);
    while (RawFrame* frame = mPendingFrames.GetItem()) {
        mStats.errWriteFileFailed.Add();
        mFramePool.PutRawFrame(frame);
    }
    mPendingDropsHead = 0;
    mPendingDropsCount = 0;
}

RawFrame* PcapNgFileWriter::GetRawFrame()
{
    QXAutoLockT<QXOsThreadMutex> lock(mMutex);
    return mFramePool.GetRawFrame();
}

size_t PcapNgFileWriter::GetRawFrames(RawFrame** frames, size_t count)
{
    QXAutoLockT<QXOsThreadMutex> lock(mMutex);
    size_t taken = 0;
    while (taken < count) {
        RawFrame* frame = mFramePool.GetRawFrame();
        if (frame == nullptr) {
            break;
        }
        frames[taken++] = frame;
    }
    return taken;
}

void PcapNgFileWriter::ReleaseRawFrames(RawFrame* const* frames, size_t count)
{
    // Usually every frame has gone to the worker: then the writer's lock is not taken at all.
    while (count != 0 && frames[count - 1] == nullptr) {
        --count;
    }
    if (count == 0) {
        return;
    }
    QXAutoLockT<QXOsThreadMutex> lock(mMutex);
    for (size_t i = 0; i < count; ++i) {
        if (frames[i] != nullptr) {
            mFramePool.PutRawFrame(frames[i]);
        }
    }
}

void PcapNgFileWriter::ReleaseRawFrame(RawFrame* rawFrame)
{
    if (rawFrame == nullptr) {
        return;
    }
    QXAutoLockT<QXOsThreadMutex> lock(mMutex);
    mFramePool.PutRawFrame(rawFrame);
}

void PcapNgFileWriter::PoolUnderflowOccurred()
{
    ++mCaptureFramesDropped;
    mStats.errPoolUnderflow.Add();
}

void PcapNgFileWriter::FrameTooLongOccurred()
{
    ++mCaptureFramesDropped;
    mStats.errFrameTooLong.Add();
}

bool PcapNgFileWriter::CheckRawFrame(ZMTRawFrameType frameType, QXConstBufferReference frameData)
{
    const size_t length = frameData.ByteCount();
    if (length < cAppHeaderSize) {
        QXLOG_FN(Global, QXWARN, "invalid frame size {}", length);
        ++mCaptureFramesDropped;
        mStats.errInvalidFrameSize.Add();
        return false;
    }

    const uint32_t received = quarnix::little_endian::Load32(frameData.Ptr() + cOffsetSequenceNumber);
    if (mSequenceNumberValid) {
        if (received != mSequenceNumber) {
            QXLOG_FN(Global, QXWARN, "sequence number mismatch, got {}, exp. {}", received, mSequenceNumber);
            const uint32_t gap = received - mSequenceNumber; // modulo 2^32
            mCaptureFramesDropped += gap;
            mStats.errMissingFrames.Add(gap);
        }
    } else {
        mSequenceNumberValid = true;
    }
    mSequenceNumber = received + 1;

    switch (frameType) {
    case ZMTRawFrameType_Data:
        return true;
    case ZMTRawFrameType_ExternalTrigger:
        // The marker frame is built from the event data; without it there is nothing to write.
        if (length < cAppHeaderSize + cTriggerDataSize) {
            QXLOG_FN(Global, QXWARN, "invalid frame size {}", length);
            ++mCaptureFramesDropped;
            mStats.errInvalidFrameSize.Add();
            return false;
        }
        return true;
    default:
        mStats.infIgnoredFrames.Add();
        return false;
    }
}

QXSTATUS PcapNgFileWriter::WriteRawFrame(RawFrame* rawFrame)
{
    const QXSTATUS st = QueueRawFrame(rawFrame);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    return HandOverStagedFrames(true);
}

QXSTATUS PcapNgFileWriter::QueueRawFrame(RawFrame* rawFrame)
{
    if (rawFrame == nullptr) {
        return QXSTATUS_INVALID_PARAMETER;
    }
    // The losses seen so far belong before this frame, wherever it waits.
    mStaged[mStagedCount] = rawFrame;
    mStagedDrops[mStagedCount] = mCaptureFramesDropped;
    mCaptureFramesDropped = 0;
    ++mStagedCount;
    if (mStagedCount >= mStageLimit) {
        return HandOverStagedFrames(false);
    }
    return QXSTATUS_SUCCESS;
}

void PcapNgFileWriter::HandOverQueuedFrames()
{
    (void)HandOverStagedFrames(true); // a failure is counted; SubmitQueuedFrames reports it
}

QXSTATUS PcapNgFileWriter::SubmitQueuedFrames()
{
    return HandOverStagedFrames(true);
}

QXSTATUS PcapNgFileWriter::HandOverStagedFrames(bool wakeWorker)
{
    const uint32_t staged = mStagedCount;
    mStagedCount = 0;
    QXAutoLockT<QXOsThreadMutex> lock(mMutex);
    const QXSTATUS threadStatus = mThread.ThreadStatusCode();
    if (threadStatus != QXSTATUS_SUCCESS || !mPendingFrames.IsInitialized()) {
        // Also with nothing to hand over: the caller learns that the writer has ended even
        // when no frame has come since.
        QXLOG_FN(Global, QXERROR, "internal thread terminates with status {}", qxfmt::AsStatus(threadStatus));
        // Received frames that no file will take: lost, and counted like the worker's losses
        // (the worker has ended, so no update of this counter races with it).
        for (uint32_t i = 0; i < staged; ++i) {
            mStats.errWriteFileFailed.Add();
            mFramePool.PutRawFrame(mStaged[i]);
        }
        return QXSTATUS_NOT_POSSIBLE;
    }
    QXSTATUS result = QXSTATUS_SUCCESS;
    for (uint32_t i = 0; i < staged; ++i) {
        RawFrame* frame = mStaged[i];
        // At most every frame of the pool is queued, so the ring cannot overflow; a frame queued
        // twice or from elsewhere would break that, so it is refused and left alone, and the
        // losses before it go on the next frame.
        if (frame->mListEntry.IsLinked() || mPendingDropsCount >= mPendingDropsCapacity) {
            QXLOG_FN(Global, QXFATAL, "more frames queued than the pool holds");
            if (i + 1 < staged) {
                mStagedDrops[i + 1] += mStagedDrops[i];
            } else {
                mCaptureFramesDropped += mStagedDrops[i];
            }
            result = QXSTATUS_INTERNAL_ERROR;
            continue;
        }
        // Head and count are each below the capacity: one wrap at most, without a division.
        uint32_t tail = mPendingDropsHead + mPendingDropsCount;
        if (tail >= mPendingDropsCapacity) {
            tail -= mPendingDropsCapacity;
        }
        mPendingDrops[tail] = mStagedDrops[i];
        ++mPendingDropsCount;
        mPendingFrames.PutItemQuietly(*frame);
        ++mQueuedUnannounced;
    }
    if (mQueuedUnannounced != 0 && (wakeWorker || mQueuedUnannounced >= mWakeBatch)) {
        mPendingFrames.WakeConsumer();
        mQueuedUnannounced = 0;
    }
    return result;
}

void PcapNgFileWriter::ThreadRoutine()
{
    mThread.SetState(QXOsWorkerThreadState::Running, QXSTATUS_SUCCESS);
    QXSTATUS status = QXSTATUS_SUCCESS;
    for (;;) {
        if (mThread.IsTerminationRequested()) {
            // The capture loop has stopped feeding: what is queued now is all there is. The
            // stop writes the buffer when it closes the file.
            (void)WriteAllFramesToFile();
            break;
        }
        // Asleep no longer than a buffered frame may wait, so that a quiet capture is in the
        // file within the flush delay and not only once the buffer is full.
        (void)mPendingFrames.WaitOnQueue(TimeUntilFlush());
        const QXSTATUS st = WriteAllFramesToFile();
        if (st != QXSTATUS_SUCCESS) {
            QXLOG_FN(Global, QXFATAL, "WriteAllFramesToFile failed, st={}, terminate thread", qxfmt::AsStatus(st));
            status = st;
            break;
        }
        FlushWhenDue();
    }
    mThread.SetState(QXOsWorkerThreadState::Stopping, status);
}

quarnix::QXTimeoutInterval PcapNgFileWriter::TimeUntilFlush() const
{
    if (mFramesInBuffer == 0) {
        return quarnix::QXTimeoutInfinite;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(mFlushDue - std::chrono::steady_clock::now());
    return static_cast<quarnix::QXTimeoutInterval>(std::clamp<int64_t>(left.count(), 0, mFlushDelay.count()));
}

void PcapNgFileWriter::FlushWhenDue()
{
    if (mFramesInBuffer == 0 || std::chrono::steady_clock::now() < mFlushDue) {
        return;
    }
    (void)FlushCaptureFile();
}

QXSTATUS PcapNgFileWriter::FlushCaptureFile()
{
    if (mFramesInBuffer == 0) {
        return QXSTATUS_SUCCESS;
    }
    const QXSTATUS st = mFile.Flush();
    // A refused flush has put a leading part of the blocks into the file; the rest are dropped
    // now rather than kept for a disk that may never have room, so that every frame is either
    // in the file or counted as lost at once.
    const uint64_t refused = st == QXSTATUS_SUCCESS ? 0 : std::min(mFile.DiscardBufferedBlocks(), mFramesInBuffer);
    const uint64_t reached = mFramesInBuffer - refused;
    mStats.infFramesWritten.Add(reached);
    mFramesInFile += reached;
    mFramesInBuffer = 0;
    // The refused blocks are the last ones; the losses they carried go to the next block.
    uint64_t carried = 0;
    for (size_t i = static_cast<size_t>(reached); i < mBufferedDrops.size(); ++i) {
        carried += mBufferedDrops[i];
    }
    mBufferedDrops.clear();
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(Global, QXERROR, "FlushFileBuffer failed, st={}", qxfmt::AsStatus(st));
        mFramesDropped += carried + refused;
        mStats.errWriteFileFailed.Add(refused);
        ReportWriteFailure(st);
        return st;
    }
    if (mWriteFailing) {
        QXLOG(quarnix::logger::Cons, QXINFO, "Writing to file '{}' goes on.", mFileName);
        mWriteFailing = false;
    }
    return QXSTATUS_SUCCESS;
}

void PcapNgFileWriter::ReportWriteFailure(QXSTATUS st)
{
    if (mWriteFailing) {
        return;
    }
    // Once per spell of failures: a full disk fails every frame until space comes back.
    QXLOG(quarnix::logger::Cons, QXERROR,
          "Cannot write to file '{}': {}. Received frames are dropped and counted until the file takes data again.",
          mFileName, FileErrorText(mFile.LastWriteError(), st));
    mWriteFailing = true;
}

QXSTATUS PcapNgFileWriter::WriteAllFramesToFile()
{
    // Frames are taken from the queue and given back to the pool a batch at a time: one lock per
    // batch instead of two per frame keeps the capture loop from waiting on the mutex.
    RawFrame* batch[cDrainBatch];
    uint64_t dropsBefore[cDrainBatch];
    for (;;) {
        size_t count = 0;
        {
            QXAutoLockT<QXOsThreadMutex> lock(mMutex);
            while (count < cDrainBatch) {
                RawFrame* frame = mPendingFrames.GetItem();
                if (frame == nullptr) {
                    break;
                }
                batch[count] = frame;
                dropsBefore[count] = mPendingDrops[mPendingDropsHead];
                if (++mPendingDropsHead == mPendingDropsCapacity) {
                    mPendingDropsHead = 0;
                }
                --mPendingDropsCount;
                ++count;
            }
        }
        if (count == 0) {
            return QXSTATUS_SUCCESS;
        }

        QXSTATUS st = QXSTATUS_SUCCESS;
        size_t written = 0;
        while (written < count && st == QXSTATUS_SUCCESS) {
            if (written + cPrefetchAhead < count) {
                // The capture thread filled these buffers on another core: asking for the
                // frame a few blocks ahead hides the wait for its cache lines.
                PrefetchFrame(*batch[written + cPrefetchAhead]);
            }
            mFramesDropped += dropsBefore[written];
            WriteFrameToFile(*batch[written]);
            ++written;
            st = StartNextFileWhenFull();
        }
        // A steady stream never lets the worker fall idle; the delay still holds for it.
        FlushWhenDue();

        QXAutoLockT<QXOsThreadMutex> lock(mMutex);
        for (size_t i = 0; i < count; ++i) {
            if (i >= written) {
                // Taken from the queue, but no file to take them: lost like the queued ones.
                mStats.errWriteFileFailed.Add();
            }
            mFramePool.PutRawFrame(batch[i]);
        }
        if (st != QXSTATUS_SUCCESS) {
            return st;
        }
    }
}

QXSTATUS PcapNgFileWriter::StartNextFileWhenFull()
{
    if (mMaxFileSize == 0 || mFile.FileSize() <= mMaxFileSize) {
        return QXSTATUS_SUCCESS;
    }
    CloseCaptureFile();
    const QXSTATUS st = OpenCaptureFile(false);
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(Global, QXFATAL, "OpenForWrite(file='{}') failed, st={}", mFileName, qxfmt::AsStatus(st));
    }
    return st;
}

QXSTATUS PcapNgFileWriter::OpenCaptureFile(bool firstFile)
{
    mFileName = CreateNextFileName();
    mWriteFailing = false;
    mFramesInBuffer = 0;
    mFramesInFile = 0;
    const QXSTATUS st =
        mFile.OpenForWrite(mFileName.c_str(), mSectionHeaderBlock, mIfDescriptionBlock, cFileBufferBytes);
    if (st == QXSTATUS_SUCCESS) {
        mFileOpen = true;
        QXLOG(quarnix::logger::Cons, QXINFO, "Capture file '{}' opened.", mFileName);
        return QXSTATUS_SUCCESS;
    }
    const int writeError = mFile.LastWriteError();
    // The header blocks that did not reach the disk are no frames: they are dropped uncounted,
    // and a file that was created but holds nothing whole is not left behind.
    (void)mFile.DiscardBufferedBlocks();
    mFile.CloseFile();
    if (writeError != 0) {
        std::error_code ec;
        std::filesystem::remove(std::filesystem::path(mFileName), ec);
    }
    mFileOpen = false;

    // The library's logger has no place the user sees; this is the user's word.
    std::string why = FileErrorText(writeError, st);
    const std::string folder = st == QXStatusFromErrno(ENOENT) ? MissingFolderOf(mFileName) : std::string();
    if (!folder.empty()) {
        why = "the directory '" + folder + "' does not exist";
    }
    if (firstFile) {
        QXLOG(quarnix::logger::Cons, QXERROR, "Cannot create the capture file '{}': {}.", mFileName, why);
    } else {
        QXLOG(quarnix::logger::Cons, QXERROR,
              "Cannot create the next capture file '{}': {}. The capture ends; the files before it are complete.",
              mFileName, why);
    }
    return st;
}

void PcapNgFileWriter::DropFrameWithoutBlock()
{
    ++mFramesDropped;
    mStats.errInitPacketBlock.Add();
}

uint64_t PcapNgFileWriter::CaptureTimestamp(const unsigned char* appHeader)
{
    const int64_t seconds = static_cast<int64_t>(quarnix::little_endian::Load64(appHeader + cOffsetSeconds));
    if (seconds == -1) {
        QXLOG_FN(quarnix::logger::Cons, QXWARN, "Ignore invalid timestamp, set timestamp to zero.");
        mStats.errInvalidTimestamp.Add();
        return 0;
    }
    return static_cast<uint64_t>(seconds) * cNanosecondsPerSecond +
           quarnix::little_endian::Load32(appHeader + cOffsetNanoseconds);
}

bool PcapNgFileWriter::PacketOfFrame(ZMTRawFrameType frameType, QXConstBufferReference frame,
                                     unsigned char (&triggerFrame)[TriggerEthernetFrameSize],
                                     QXConstBufferReference& packet)
{
    switch (frameType) {
    case ZMTRawFrameType_Data:
        packet = QXConstBufferReference(frame.Ptr() + cAppHeaderSize, frame.ByteCount() - cAppHeaderSize);
        return true;
    case ZMTRawFrameType_ExternalTrigger: {
        if (frame.ByteCount() < cAppHeaderSize + cTriggerDataSize) {
            QXLOG_FN(Global, QXERROR, "invalid frame size {}", frame.ByteCount());
            DropFrameWithoutBlock();
            return false;
        }
        TriggerMarkerFrame::Build(frame.Ptr() + cAppHeaderSize, triggerFrame);
        packet = QXConstBufferReference(triggerFrame, sizeof(triggerFrame));
        return true;
    }
    default:
        return false;
    }
}

bool PcapNgFileWriter::BuildPacketBlock(QXConstBufferReference packet, uint64_t timestamp, PcapNgEnhPacketBlock& block)
{
    QXSTATUS st = block.InitEnhPacketBlock(packet, timestamp, 0);
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(Global, QXERROR, "InitEnhPacketBlock failed, st={}.", qxfmt::AsStatus(st));
        DropFrameWithoutBlock();
        return false;
    }
    if (mFramesDropped != 0) {
        PcapNgOption option;
        st = option.CreateNumericOption(PCAPNG_OptionCode_EpbDropCount, mFramesDropped);
        if (st != QXSTATUS_SUCCESS) {
            QXLOG_FN(Global, QXERROR, "CreateNumericOption(drop count) failed, st={}", qxfmt::AsStatus(st));
        } else {
            block.AddOption(std::move(option));
        }
    }
    return true;
}

void PcapNgFileWriter::BufferPacketBlock(const PcapNgEnhPacketBlock& block)
{
    // The writer flushes before the buffer would overflow, so that it knows which blocks are
    // in the file; the file's own flush inside WriteBlock then never happens.
    const bool bufferFull = mFile.BufferedByteCount() + block.TotalBlockLength() > cFileBufferBytes ||
                            mBufferedDrops.size() == mBufferedDrops.capacity();
    if (bufferFull) {
        (void)FlushCaptureFile();
    }
    const QXSTATUS st = mFile.WriteBlock(block);
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(Global, QXERROR, "WriteBlock failed, st={}.", qxfmt::AsStatus(st));
        ReportWriteFailure(st);
        ++mFramesDropped;
        mStats.errWriteFileFailed.Add();
        return;
    }
    // The drop count now travels with this block; should the file refuse the block, the flush
    // adds it back together with the block itself.
    mBufferedDrops.push_back(mFramesDropped);
    mFramesDropped = 0;
    if (mFramesInBuffer == 0) {
        mFlushDue = std::chrono::steady_clock::now() + mFlushDelay;
    }
    ++mFramesInBuffer;
    if (mWriteFailing) {
        // While the file refuses data each block is tried at once: it is dropped or the file
        // takes data again, and no block waits in memory for a disk without room.
        (void)FlushCaptureFile();
    }
}

void PcapNgFileWriter::WriteFrameToFile(RawFrame& rawFrame)
{
    // The size comes from the capture loop; never read past the frame's own buffer.
    const QXConstBufferReference frame(rawFrame.mFrameBuffer.Ptr(),
                                       std::min<size_t>(rawFrame.mFrameSize, rawFrame.mFrameBuffer.ByteCount()));
    if (frame.ByteCount() < cAppHeaderSize) {
        // CheckRawFrame has let the frame through, so the caller's size is wrong.
        QXLOG_FN(Global, QXERROR, "invalid frame size {}", frame.ByteCount());
        DropFrameWithoutBlock();
        return;
    }
    const uint64_t timestamp = CaptureTimestamp(frame.Ptr());
    unsigned char triggerFrame[TriggerEthernetFrameSize];
    QXConstBufferReference packet;
    if (!PacketOfFrame(rawFrame.mFrameType, frame, triggerFrame, packet)) {
        return;
    }
    if (BuildPacketBlock(packet, timestamp, mPacketBlock)) {
        BufferPacketBlock(mPacketBlock);
    }
}

void PcapNgFileWriter::CloseCaptureFile()
{
    if (!mFileOpen) {
        return;
    }
    const uint64_t failedBefore = mStats.errWriteFileFailed;
    const uint64_t buffered = mFramesInBuffer;
    if (FlushCaptureFile() != QXSTATUS_SUCCESS) {
        const uint64_t lost = std::min(buffered, mStats.errWriteFileFailed - failedBefore);
        QXLOG(quarnix::logger::Cons, QXERROR, "{} frames buffered for file '{}' could not be written: {}.", lost,
              mFileName, FileErrorText(mFile.LastWriteError(), QXSTATUS_WRITE_FILE_FAILED));
    }
    WriteStatisticsBlock();
    mFile.CloseFile();
    mFileOpen = false;
    if (mFramesInFile == 0 && mFileNumber > 1 && mWriteFailing) {
        // A next file of a set that took no packet holds nothing to replay; a reader would only
        // stumble over it.
        std::error_code ec;
        std::filesystem::remove(std::filesystem::path(mFileName), ec);
    }
}

void PcapNgFileWriter::WriteStatisticsBlock()
{
    // Counts of the whole capture so far, as every file of a set is read on its own.
    Statistics stats;
    QuerryStatistics(stats);
    const uint64_t dropped = stats.TotolFramesDropped();
    const uint64_t now = WallClockNanoseconds();
    PcapNgInterfaceStatsBlock block;
    block.InitInterfaceStatsBlock(0, now);
    QXSTATUS st = block.AddTimeOption(PCAPNG_OptionCode_IsbStartTime, mCaptureStartTime);
    if (st == QXSTATUS_SUCCESS) {
        st = block.AddTimeOption(PCAPNG_OptionCode_IsbEndTime, now);
    }
    if (st == QXSTATUS_SUCCESS) {
        st = block.AddCounterOption(PCAPNG_OptionCode_IsbIfRecv, stats.infFramesWritten + dropped);
    }
    if (st == QXSTATUS_SUCCESS) {
        st = block.AddCounterOption(PCAPNG_OptionCode_IsbIfDrop, dropped);
    }
    if (st == QXSTATUS_SUCCESS) {
        st = block.AddCounterOption(PCAPNG_OptionCode_IsbUsrDeliv, stats.infFramesWritten);
    }
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(Global, QXERROR, "CreateOption(statistics) failed, st={}", qxfmt::AsStatus(st));
        return;
    }
    st = mFile.WriteBlock(block);
    if (st == QXSTATUS_SUCCESS) {
        st = mFile.Flush();
    }
    if (st != QXSTATUS_SUCCESS) {
        // No frame is lost with it; the file still ends with its last whole block.
        (void)mFile.DiscardBufferedBlocks();
        QXLOG_FN(Global, QXERROR, "WriteBlock(statistics) failed, st={}", qxfmt::AsStatus(st));
    }
}

quarnix::QXUnicodeString PcapNgFileWriter::CreateNextFileName()
{
    // The replay reader finds the files under the same name through the same function.
    if (mMaxFileSize != 0) {
        ++mFileNumber;
        return CaptureFileName(mFileBaseName, mFileNumber);
    }
    return CaptureFileName(mFileBaseName, 0);
}

void PcapNgFileWriter::QuerryStatistics(Statistics& stats) const
{
    stats = mStats;
}

void PcapNgFileWriter::ResetStatistics()
{
    mStats = Statistics{};
}
