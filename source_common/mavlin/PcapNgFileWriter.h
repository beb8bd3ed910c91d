// Writes the frames a device receives into pcap-ng files on a worker thread of its own, so
// that the capture loop never waits for the disk.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "inc/TelluraDevice.h"
#include "inc/tellura_defs.h"
#include "libpcapng/PcapNgEnhPacketBlock.h"
#include "libpcapng/PcapNgFile.h"
#include "libpcapng/PcapNgInterfaceDescBlock.h"
#include "libpcapng/PcapNgSectionHeaderBlock.h"
#include "libqxos/QXOsThreadMutex.h"
#include "libqxos/QXOsWaitableQueue.h"
#include "libqxos/QXOsWorkerThread.h"
#include "libqxrt/qxrt_unichar.h"
#include "libqxrt/qxstatus_codes.h"
#include "libqxtb/GenUtils/QXGenericLock.h"
#include "libqxtb/GenUtils/QXThreadAnnotations.h"
#include "libqxtb/QXBufferReference.h"
#include "libqxtb/QXCounter.h"
#include "mavlin/CmdLine.h"
#include "mavlin/RawFrame.h"
#include "mavlin/RawFramePool.h"
#include "mavlin/TriggerMarkerFrame.h"

// Every frame starts with the device's 16-byte application header (time stamp and sequence
// number, header type 2). Data frames become Enhanced Packet Blocks of the Ethernet frame
// behind the header; external trigger events become a 28-byte marker frame; losses (sequence
// gaps, short frames, pool shortage, failed blocks) become the drop count of the next block.
//
// Threads: the capture loop calls GetRawFrame, CheckRawFrame, WriteRawFrame, ReleaseRawFrame,
// PoolUnderflowOccurred and QuerryStatistics; the worker writes. Start and Stop belong to the
// owner's thread. Not copyable, not movable.
class PcapNgFileWriter final {
public:
    // The marker of the frame that stands for an external trigger event (big-endian on the wire).
    static constexpr uint32_t TriggerEthernetFrameMagic = TriggerMarkerFrame::Magic;
    // Bytes of the marker frame.
    static constexpr size_t TriggerEthernetFrameSize = TriggerMarkerFrame::Size;

    // Longest time a written frame waits in memory before it goes to the file (unless the write
    // buffer fills first). With the device's own hold on received frames for capture (at most
    // 50 ms in a kernel block) a crash or power loss costs at most a quarter of a second.
    static constexpr std::chrono::milliseconds DefaultFlushDelay{200};

    // Each counter is counted by one thread at a time: the capture loop (the losses it sees,
    // the ignored frames) or the worker (what reaches the file, what the file refuses); frames
    // left when the worker has ended are counted by the thread that finds them.
    struct Statistics {
        quarnix::QXCounter infFramesWritten{}; // packet blocks in the file (buffered ones count once flushed)
        quarnix::QXCounter infIgnoredFrames{}; // checked frames of type Unknown or Idle, not written
        quarnix::QXCounter errMissingFrames{}; // frames missing by gaps in the sequence numbers
        quarnix::QXCounter errPoolUnderflow{}; // received frames discarded for lack of a free frame
        quarnix::QXCounter errWriteFileFailed{}; // frames whose block could not be written
        quarnix::QXCounter errInvalidFrameSize{}; // received frames too short for their type
        quarnix::QXCounter errInitPacketBlock{}; // frames whose packet block could not be built
        quarnix::QXCounter errInvalidTimestamp{}; // frames written with time stamp 0 instead of an invalid one
        quarnix::QXCounter errFrameTooLong{}; // received frames longer than the frame buffer, not written

        // Every frame that did not reach the file (frames with an invalid time stamp did).
        uint64_t TotolFramesDropped() const
        {
            return errMissingFrames + errPoolUnderflow + errWriteFileFailed + errInvalidFrameSize + errInitPacketBlock +
                   errFrameTooLong;
        }
    };

    PcapNgFileWriter();
    // Stops a running worker (writing what is queued) and releases file, pool and queue.
    ~PcapNgFileWriter();
    PcapNgFileWriter(const PcapNgFileWriter&) = delete;
    PcapNgFileWriter& operator=(const PcapNgFileWriter&) = delete;

    // Sets how long a frame may wait in the write buffer; call before StartFileWriter.
    void SetFlushDelay(std::chrono::milliseconds delay) { mFlushDelay = delay; }

    // Describes the device in the interface block, opens the first file, allocates frameCount
    // frames of frameSize bytes (application header included) and starts the worker.
    // maxFileSize in bytes: 0 writes filename + ".pcapng"; otherwise a numbered set
    // filename_00001.pcapng, ... each closed after the block that takes it above the limit.
    // A pool that can hold nothing (frameCount 0, frameSize below the header) is refused with
    // QXSTATUS_INVALID_PARAMETER; one that does not fit in memory with QXSTATUS_NO_MEMORY.
    // After a failure, call StopFileWriter (or destroy the writer) to release what was set up.
    [[nodiscard]] QXSTATUS StartFileWriter(const T_UNICHAR* filename, TelluraDevice& device, unsigned int frameCount,
                                           unsigned int frameSize, uint64_t maxFileSize);

    // Ends the worker after it has written every queued frame, writes the buffer and an
    // Interface Statistics Block, closes the file and frees the pool. Every frame handed out by
    // GetRawFrame must have come back first. Safe to repeat.
    void StopFileWriter();

    // A free frame for the next reception, owned by the caller; null when the pool is empty.
    RawFrame* GetRawFrame();
    // Up to count free frames at once (one lock for all) into frames; returns how many.
    size_t GetRawFrames(RawFrame** frames, size_t count);

    // Checks one received frame (header, sequence number, type): true when it is to be written.
    // Call it for every frame the device delivers, in order, also for frames received into a
    // scratch buffer for lack of a pool frame, so that no sequence gap goes unnoticed.
    bool CheckRawFrame(ZMTRawFrameType frameType, quarnix::QXConstBufferReference frameData);

    // Queues a checked frame (mFrameSize and mFrameType set) for the worker; the writer owns it
    // from now on, also when the worker has ended by an error (QXSTATUS_NOT_POSSIBLE). A frame
    // that is still linked into a list is refused with QXSTATUS_INTERNAL_ERROR and not touched.
    [[nodiscard]] QXSTATUS WriteRawFrame(RawFrame* rawFrame);

    // Queues like WriteRawFrame, but the frame waits on the capture loop's side until a few have
    // gathered (cStagedFrames, or a quarter of a small pool) and goes to the worker with them
    // under one lock; the worker is woken only once a batch has gathered (a quarter of the
    // pool, at most 4096 frames) or at HandOverQueuedFrames: the capture loop queues a whole
    // burst from the device and hands it over with one wake-up. A failure of the worker or a
    // linked frame is reported by the call that hands the frames over.
    [[nodiscard]] QXSTATUS QueueRawFrame(RawFrame* rawFrame);

    // Hands the frames queued by QueueRawFrame to the worker and wakes it.
    void HandOverQueuedFrames();
    // The same, with the answer WriteRawFrame would give: QXSTATUS_NOT_POSSIBLE when the worker
    // has ended, also with no frame queued (queued frames are then counted as not written and
    // back in the pool).
    [[nodiscard]] QXSTATUS SubmitQueuedFrames();

    // Returns a frame that is not to be written.
    void ReleaseRawFrame(RawFrame* rawFrame);
    // Returns count frames (null entries are skipped) under one lock.
    void ReleaseRawFrames(RawFrame* const* frames, size_t count);

    // Counts a received frame that was discarded because the pool was empty.
    void PoolUnderflowOccurred();
    // Counts a received frame that was longer than the frame buffer; like every loss its
    // count goes on the next packet written.
    void FrameTooLongOccurred();

    // A snapshot of the counters; taken without a lock, so they need not agree with each other.
    void QuerryStatistics(Statistics& stats) const;
    void ResetStatistics();

private:
    // Moves the frames queued on the capture loop's side to the worker's queue.
    [[nodiscard]] QXSTATUS HandOverStagedFrames(bool wakeWorker);
    void ThreadRoutine();
    [[nodiscard]] QXSTATUS WriteAllFramesToFile();
    // One frame into the file's buffer as a packet block, carrying the losses since the last
    // block; a frame that cannot become a block, or that the file refuses, is counted as lost.
    void WriteFrameToFile(RawFrame& rawFrame);
    // Its steps: the time stamp of the application header in nanoseconds (0 for an invalid
    // one); the packet a frame stands for (false for one that is not written, the marker frame
    // of a trigger event built into triggerFrame); the block with the drop count; the block into
    // the buffer, flushed first when it would not fit.
    uint64_t CaptureTimestamp(const unsigned char* appHeader);
    bool PacketOfFrame(ZMTRawFrameType frameType, quarnix::QXConstBufferReference frame,
                       unsigned char (&triggerFrame)[TriggerEthernetFrameSize],
                       quarnix::QXConstBufferReference& packet);
    bool BuildPacketBlock(quarnix::QXConstBufferReference packet, uint64_t timestamp, PcapNgEnhPacketBlock& block);
    void BufferPacketBlock(const PcapNgEnhPacketBlock& block);
    // Counts a frame that got no block as lost, on the next block's drop count too.
    void DropFrameWithoutBlock();
    // Puts the buffered packet blocks into the file and counts them as written; those the file
    // refuses (a full disk) are dropped and counted, so that nothing waits for space unseen.
    [[nodiscard]] QXSTATUS FlushCaptureFile();
    // Flushes once the oldest buffered block has waited the flush delay.
    void FlushWhenDue();
    // How long the worker may sleep before a flush is due.
    quarnix::QXTimeoutInterval TimeUntilFlush() const;
    // The user's word, once per spell of refused writes.
    void ReportWriteFailure(QXSTATUS st);
    // Ends a file with the counts of the whole capture so far, so that losses after its last
    // packet are in it too.
    void WriteStatisticsBlock();
    // Opens a file of the capture and names it to the user; a failure is explained to the user
    // and leaves no empty file behind.
    [[nodiscard]] QXSTATUS OpenCaptureFile(bool firstFile);
    // Closes a file that has passed the size limit and opens the next of the set.
    [[nodiscard]] QXSTATUS StartNextFileWhenFull();
    quarnix::QXUnicodeString CreateNextFileName();
    void DescribeInterface(TelluraDevice& device);
    // The pool's allocation with memory exhaustion as a status instead of an exception.
    [[nodiscard]] QXSTATUS AllocateFramePool(unsigned int frameCount, unsigned int frameSize) QX_REQUIRES(mMutex);
    // Puts frames the worker can no longer write back into the pool, counted as not written.
    void ReclaimPendingFrames();
    // Writes what is buffered and the statistics block, and closes the file. A next file of a
    // set that no packet reached because the disk refused them is removed.
    void CloseCaptureFile();

    quarnix::QXOsWorkerThread mThread;

    quarnix::QXOsThreadMutexAutoCreate mMutex;
    RawFramePool mFramePool QX_GUARDED_BY(mMutex);
    // The list is guarded by mMutex; the worker sleeps on its event without the mutex.
    quarnix::QXOsWaitableQueue<RawFrame, quarnix::QXEmptyLock> mPendingFrames;
    // Losses the capture loop saw before each queued frame, in the order of mPendingFrames: a
    // ring of as many entries as the pool has frames, since no more frames can be queued.
    std::unique_ptr<uint64_t[]> mPendingDrops QX_GUARDED_BY(mMutex);
    uint32_t mPendingDropsCapacity QX_GUARDED_BY(mMutex) = 0;
    uint32_t mPendingDropsHead QX_GUARDED_BY(mMutex) = 0;
    uint32_t mPendingDropsCount QX_GUARDED_BY(mMutex) = 0;
    // Frames queued since the worker was last woken, and how many may gather before it is.
    uint32_t mQueuedUnannounced QX_GUARDED_BY(mMutex) = 0;
    uint32_t mWakeBatch QX_GUARDED_BY(mMutex) = 1;

    // Worker only while it runs.
    quarnix::QXUnicodeString mFileBaseName;
    quarnix::QXUnicodeString mFileName; // of the file being written, for the user's messages
    bool mWriteFailing = false; // the last block was refused by the file
    bool mFileOpen = false;
    std::chrono::milliseconds mFlushDelay = DefaultFlushDelay; // set by the owner before the start
    std::chrono::steady_clock::time_point mFlushDue; // when the oldest buffered block must go
    uint64_t mFramesInBuffer = 0; // packet blocks the file buffer took, not yet in the file
    // The drop count each of them carries, in buffer order: a block the disk refuses gives its
    // count back. Capacity reserved at the start for a full buffer of the smallest blocks.
    std::vector<uint64_t> mBufferedDrops;
    uint64_t mFramesInFile = 0; // packet blocks in the current file
    uint64_t mCaptureStartTime = 0; // ns since the epoch, the start of the statistics
    uint64_t mMaxFileSize = 0;
    uint32_t mFileNumber = 0;
    PcapNgSectionHeaderBlock mSectionHeaderBlock;
    PcapNgInterfaceDescBlock mIfDescriptionBlock;
    PcapNgFile mFile;
    // Frames lost since the last block that reached the file: the next block's drop count.
    uint64_t mFramesDropped = 0;
    // The block of the frame being written, set up anew for each (its option list keeps its
    // memory, so a drop count costs no allocation after the first).
    PcapNgEnhPacketBlock mPacketBlock;

    // Capture loop only.
    static constexpr uint32_t cStagedFrames = 32;
    uint64_t mCaptureFramesDropped = 0; // losses not yet attached to a queued frame
    // Frames queued but not yet handed to the worker, with the losses before each.
    RawFrame* mStaged[cStagedFrames] = {};
    uint64_t mStagedDrops[cStagedFrames] = {};
    uint32_t mStagedCount = 0;
    uint32_t mStageLimit = 1; // staged frames that make a hand-over
    uint32_t mSequenceNumber = 0;
    bool mSequenceNumberValid = false;

    Statistics mStats;
};
