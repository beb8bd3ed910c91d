// The source of the ts2av command: reads a transport stream file of 188-byte packets, gives every
// packet a deliver time from the stream's program clock references, and hands each packet to
// its sink when its time has come.
#pragma once

#include <cstdint>
#include <memory>

#include "libqxos/QXOsWorkerThread.h"
#include "libqxrt/qxstatus_codes.h"
#include "libqxtb/Network/QXStdFileStream.h"
#include "libqxtb/PoolBase/QXPoolBase.h"
#include "mavlin/SinkBase.h"
#include "mavlin/SourceBase.h"
#include "mavlin/TSPacket.h"
#include "mavlin/TSPacketQueue.h"

// Reading ahead and delivering run on one worker thread. The file is read into a fixed pool of
// packets; each packet is always in exactly one place: the pool, the read queue (packets waiting
// for the next PCR), the deliver queue (packets with a deliver time, in time order), or for the
// length of one call in the hands of the fill or delivery step.
//
// Pacing: between two PCR packets the packets are spread evenly over the PCR difference. The
// first PCR of a start is due mInitialOffset after it was read; after a rewind the first PCR of
// the new pass is due mLoopbackOffset after the last deliver time of the previous pass.
class TSFileSource : public SourceBase {
public:
    static constexpr uint32_t cDefaultNumberOfPackets = 10000;

    // Counters; written by the worker, read by any thread (whole 64-bit atomic values).
    struct Statistics {
        uint64_t infTsPacketsDelivered = 0; // packets the sink accepted
    };

    TSFileSource();
    // Stops a worker that still runs, then frees the pool and closes the file.
    ~TSFileSource() override;
    TSFileSource(const TSFileSource&) = delete;
    TSFileSource& operator=(const TSFileSource&) = delete;

    // Opens filename for binary reading and allocates numberOfPackets packets. The sink is lent,
    // not owned: it must outlive the running source. Called once, before StartSource.
    QXSTATUS CreateTSFileSource(const char* filename, SinkBase& sink, bool rewindFile,
                                uint32_t numberOfPackets = cDefaultNumberOfPackets);

    // SourceBase. StartSource fills the deliver queue once on the caller's thread, then starts
    // the worker; a file that can never deliver anything in loop mode fails here with
    // QXSTATUS_INVALID_FILE. StopSource returns once the worker has ended.
    QXSTATUS StartSource() override;
    void StopSource() override;

    // True when the file has been read to its end, looping is off and every packet that was
    // given a deliver time has been delivered. Safe to call from any thread.
    bool IsEndOfFileReached() const;

    void QuerryStatistics(Statistics& stats) const;
    void ResetStatistics();

private:
    QXSTATUS FillDeliverQueue();
    QXSTATUS RewindFile();
    QXSTATUS DeliverPackets(TSPacketTimePoint currentTime);
    void ThreadRoutine();
    void ClearQueues();
    void PublishDeliverCount();

    std::unique_ptr<char[]> mReadBuffer; // the file's stream buffer: must outlive mFile
    quarnix::QXStdFileStream mFile;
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
    mutable Statistics mStats; // read through atomic_ref from any thread
    bool mPCRTimeOffsetValid = false;
    bool mAddInitialOffset = false;
    bool mRewindFile = false;

    // Packets given a deliver time since the last rewind: a pass through a looped file that
    // yields none would make the fill step rewind and read forever.
    uint64_t mPacketsScheduledInPass = 0;
    // Copy of the deliver queue's count for readers on other threads.
    mutable uint32_t mDeliverCount = 0; // accessed through atomic_ref
};
