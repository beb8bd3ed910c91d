// The source of the ts2av command: reads a transport stream file of 188-byte packets, gives every
// packet a deliver time from the stream's program clock references, and hands each packet to
// its sink when its time has come.
#pragma once

#include <cstdint>
#include <memory>

#include "libqxos/QXOsWorkerThread.h"
#include "libqxrt/qxstatus_codes.h"
#include "libqxtb/Network/QXStdFileStream.h"
#include "libqxtb/QXCounter.h"
#include "libqxtb/PoolBase/QXPoolBase.h"
#include "mavlin/SinkBase.h"
#include "mavlin/SourceBase.h"
#include "mavlin/TSPacket.h"
#include "mavlin/TSPacketQueue.h"
#include "mavlin/TSPacketReader.h"

// Reading ahead and delivering run on one worker thread. The file is read into a fixed pool of
// packets; each packet is always in exactly one place: the pool, the read queue (packets waiting
// for the next PCR), the deliver queue (packets with a deliver time, in time order), or for the
// length of one call in the hands of the fill or delivery step.
//
// Pacing: between two PCR packets the packets are spread evenly over the PCR difference. The
// first PCR of a start is due mInitialOffset after it was read; after a rewind the first PCR of
// the new pass is due mLoopbackOffset after the last deliver time of the previous pass. Every
// packet of the file leaves: those before the first PCR packet together with it (just before
// it), those behind the last PCR packet at the rate of the last interval. A PCR that steps back
// or jumps far ahead starts a new timeline (see cMaxPCRInterval); a PCR that wraps around its
// 33 bits goes on as if it had not.
class TSFileSource final : public SourceBase {
public:
    static constexpr uint32_t cDefaultNumberOfPackets = 10000;

    // Counted by the worker (by the caller's thread during StartSource), read by any thread.
    struct Statistics {
        quarnix::QXCounter infTsPacketsDelivered{}; // packets the sink accepted
        quarnix::QXCounter infPcrDiscontinuities{}; // new timelines started inside a pass
        quarnix::QXCounter errBytesSkipped{}; // bytes outside the packet grid, bad packets included
    };

    TSFileSource();
    // Stops a worker that still runs (through StopSource, and only then), then frees the pool
    // and closes the file.
    ~TSFileSource() override;
    TSFileSource(const TSFileSource&) = delete;
    TSFileSource& operator=(const TSFileSource&) = delete;

    // Opens filename for binary reading and allocates numberOfPackets packets. The sink is lent,
    // not owned: it must outlive the running source. Called once, before StartSource.
    QXSTATUS CreateTSFileSource(const char* filename, SinkBase& sink, bool rewindFile,
                                uint32_t numberOfPackets = cDefaultNumberOfPackets);

    // SourceBase. StartSource fills the deliver queue once on the caller's thread, then starts
    // the worker; a file with nothing to pace (no two PCRs of one timeline), looped or not, fails
    // with QXSTATUS_INVALID_FILE, here if it is read to its end by the first fill, otherwise in
    // the worker (see SourceStatus). StopSource returns once the worker has ended.
    QXSTATUS StartSource() override;
    void StopSource() override;

    // True when the file has been read to its end, looping is off and every packet of it has
    // been delivered. False after a failure ended the worker, even if the file was read to its
    // end. Safe to call from any thread.
    bool IsEndOfFileReached() const;

    // QXSTATUS_SUCCESS while the worker runs or after it ended normally (end of the file, a stop
    // request); otherwise the failure that ended it (the sink's status for a failed send, the
    // file's for a read error or a file with nothing to deliver). Safe to call from any thread.
    QXSTATUS SourceStatus() const;

    void QuerryStatistics(Statistics& stats) const;
    void ResetStatistics();

private:
    // Reads and schedules packets until the pool is empty or the file is read to its end
    // without looping; fails on a read error, a pass with nothing to pace, or a pool that every
    // packet waits in for a PCR.
    QXSTATUS FillDeliverQueue();
    // Its steps: one packet read and queued for pacing, or the end of a pass; the status when
    // the pool has run dry; the bytes the reader skipped counted; a read packet queued, and
    // paced once it closes an interval; a timeline anchored at its first PCR packet; the end
    // of the file, where the pass ends and the file rewinds or is marked read.
    QXSTATUS ReadAndSchedulePacket(TSPacket& packet);
    QXSTATUS PoolExhaustedStatus() const;
    void CountSkippedBytes();
    void QueueReadPacket(TSPacket& packet);
    void StartTimeline(const TSPacket& pcrPacket);
    QXSTATUS ReachEndOfFile();
    QXSTATUS EndPass();
    QXSTATUS RewindFile();
    void ScheduleInterval();
    // Gives the packets of mReadPackets but the last `keep` the deliver times start + i * step.
    void ScheduleReadPackets(TSPacketTimePoint start, TSPacketDuration step, uint32_t keep);
    void LogNothingToDeliver() const;
    QXSTATUS DeliverPackets(TSPacketTimePoint currentTime);
    void ThreadRoutine();
    void ClearQueues();
    void PublishDeliverCount();

    quarnix::QXStdFileStream mFile;
    TSPacketReader mReader; // reads mFile
    quarnix::QXOsWorkerThread mThread;
    quarnix::QXPoolT<TSPacket, quarnix::QXEmptyLock, quarnix::QXHeapMemAllocator> mPacketPool;
    TSPacketQueue mReadPackets;
    TSPacketQueue mPacketsToDeliver;
    TSPacketDuration mPCRTimeOffset{0};
    TSPacketDuration mInitialOffset;
    TSPacketTimePoint mLastDeliverTime{};
    TSPacketDuration mLoopbackOffset;
    uint32_t mBlockDelay = 10;
    SinkBase* mSink = nullptr;
    Statistics mStats;
    bool mPCRTimeOffsetValid = false;
    bool mAddInitialOffset = false;
    bool mRewindFile = false;

    // Per-packet spacing of the last interval paced by two PCRs; the rate for packets that no
    // later PCR closes (the file's tail, the packets before a discontinuity).
    TSPacketDuration mLastStep{0};
    bool mLastStepValid = false;
    // Intervals paced by two PCRs since the last rewind: a pass without any cannot be paced, and
    // a looped file without any would make the fill step rewind and read forever.
    uint64_t mPacedIntervalsInPass = 0;
    uint64_t mPCRPacketsInPass = 0;
    uint64_t mSkippedCounted = 0; // of the reader's skipped bytes in this pass, those in mStats
    // The file has been read to its end without looping and every packet has a deliver time.
    mutable bool mAllRead = false; // accessed through atomic_ref
    // The failure that ended the worker; success otherwise.
    mutable QXSTATUS mWorkerStatus = QXSTATUS_SUCCESS; // accessed through atomic_ref
    // Copy of the deliver queue's count for readers on other threads.
    mutable uint32_t mDeliverCount = 0; // accessed through atomic_ref
};
