#include "mavlin/TSFileSource.h"

#include <cstdio>
#include <new>

#include <atomic>
#include <chrono>

#include "libqxos/QXOsUtilities.h"
#include "libqxtb/QXLogging.h"
#include "mavlin/TSPackelLayout.h"

using namespace quarnix;
using namespace std::chrono_literals;

namespace {

// A PCR difference of this much or more between two PCR packets is a jump, not a gap to pace.
constexpr TSPacketDuration cMaxPCRInterval = 1s;
constexpr size_t cReadBufferBytes = 64 * 1024;

TSPacketTimePoint MonotonicNow()
{
    return std::chrono::time_point_cast<TSPacketDuration>(std::chrono::steady_clock::now());
}

TSPacketDuration PCRAsDuration(const TSPacket& packet)
{
    return ConvertPCRTimePointToTSPacketTimePoint(TSPacketLayout(packet.PacketData()).PCR()).time_since_epoch();
}

bool HasPCR(const TSPacket* packet)
{
    return packet != nullptr && TSPacketLayout(packet->PacketData()).HasPCR();
}

} // namespace

TSFileSource::TSFileSource() : mPacketPool(QXMemType{}), mInitialOffset(500ms), mLoopbackOffset(100ms) {}

TSFileSource::~TSFileSource()
{
    StopSource();
    // The queues do not give their packets back by themselves; the pool frees only what it holds.
    ClearQueues();
}

QXSTATUS TSFileSource::CreateTSFileSource(const char* filename, SinkBase& sink, bool rewindFile, uint32_t numberOfPackets)
{
    QXSTATUS st = mFile.OpenFile(filename, "rb");
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(logger::Global, QXERROR, "OpenFile failed, st={}", qxfmt::AsStatus(st));
        return st;
    }
    // Packets are read one at a time; a larger stream buffer turns the standard 4 KiB reads (a
    // system call every 22 packets, several per pass) into one every few passes. The C library
    // takes a size only together with a buffer, so the buffer is ours; it outlives the stream
    // (declared before it) and is reused by a later open. Should it not be had, the standard
    // buffer serves.
    if (mReadBuffer == nullptr) {
        mReadBuffer.reset(new (std::nothrow) char[cReadBufferBytes]);
    }
    if (mReadBuffer != nullptr) {
        (void)std::setvbuf(mFile.Handle(), mReadBuffer.get(), _IOFBF, cReadBufferBytes);
    }
    st = mPacketPool.AllocatePool(numberOfPackets);
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(logger::Global, QXERROR, "AllocatePool failed, st={}", qxfmt::AsStatus(st));
        return st;
    }
    mSink = &sink;
    mRewindFile = rewindFile;
    return QXSTATUS_SUCCESS;
}

QXSTATUS TSFileSource::StartSource()
{
    if (mThread.IsThreadCreated()) {
        // The fill step must not run here while the worker uses the pool and queues: let the
        // worker layer refuse the second start before anything is touched.
        const QXSTATUS st = mThread.CreateThread<TSFileSource, &TSFileSource::ThreadRoutine>(this);
        QXLOG_FN(logger::Global, QXERROR, "CreateThread failed, st={}", qxfmt::AsStatus(st));
        return st;
    }

    mPCRTimeOffsetValid = false;
    mAddInitialOffset = true;
    ResetStatistics();

    QXSTATUS st = FillDeliverQueue();
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(logger::Global, QXERROR, "FillDeliverQueue failed, st={}", qxfmt::AsStatus(st));
        return st;
    }

    st = mThread.CreateThread<TSFileSource, &TSFileSource::ThreadRoutine>(this);
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(logger::Global, QXERROR, "CreateThread failed, st={}", qxfmt::AsStatus(st));
        return st;
    }
    return QXSTATUS_SUCCESS;
}

void TSFileSource::StopSource()
{
    mThread.RequestTermination();
    mThread.WaitForTerminationAndDestroy(QXTimeoutInfinite);
}

bool TSFileSource::IsEndOfFileReached() const
{
    if (mRewindFile || !mFile.IsEndOfFile()) {
        return false;
    }
    return std::atomic_ref<uint32_t>(mDeliverCount).load(std::memory_order_acquire) == 0;
}

void TSFileSource::QuerryStatistics(Statistics& stats) const
{
    stats.infTsPacketsDelivered = std::atomic_ref<uint64_t>(mStats.infTsPacketsDelivered).load(std::memory_order_relaxed);
}

void TSFileSource::ResetStatistics()
{
    std::atomic_ref<uint64_t>(mStats.infTsPacketsDelivered).store(0, std::memory_order_relaxed);
}

void TSFileSource::PublishDeliverCount()
{
    std::atomic_ref<uint32_t>(mDeliverCount).store(mPacketsToDeliver.PacketCount(), std::memory_order_release);
}

void TSFileSource::ClearQueues()
{
    mReadPackets.ClearPacketQueue();
    mPacketsToDeliver.ClearPacketQueue();
    PublishDeliverCount();
}

QXSTATUS TSFileSource::RewindFile()
{
    if (mPacketsScheduledInPass == 0) {
        // A whole pass gave no packet a deliver time (an empty file, fewer than two PCRs, or
        // only PCR jumps): rewinding again would read the same nothing forever.
        QXLOG_FN(logger::Global, QXERROR, "no packet to deliver in a whole pass through the file, stop looping");
        return QXSTATUS_INVALID_FILE;
    }
    mFile.Rewind();
    QXLOG_FN(logger::Global, QXINFO, "rewind done");
    mPCRTimeOffsetValid = false;
    mPacketsScheduledInPass = 0;
    // The packets behind the last PCR of the pass have no deliver time and never will.
    mReadPackets.ClearPacketQueue();
    return QXSTATUS_SUCCESS;
}

QXSTATUS TSFileSource::FillDeliverQueue()
{
    for (;;) {
        TSPacket* packet = mPacketPool.GetItem();
        if (packet == nullptr) {
            if (mPacketsToDeliver.PacketCount() == 0 && mReadPackets.PacketCount() != 0) {
                // Every packet of the pool waits for a second PCR that cannot be read any more:
                // nothing would ever be delivered again.
                QXLOG_FN(logger::Global, QXERROR, "no PCR within {} packets, the packet pool is too small for this stream",
                         mReadPackets.PacketCount());
                return QXSTATUS_BUFFER_TOO_SMALL;
            }
            return QXSTATUS_SUCCESS;
        }

        if (mFile.ReadFromFile(packet->PacketData(), TSPacket::cPacketSize) != TSPacket::cPacketSize) {
            packet->ReleaseToPool();
            if (!mFile.IsEndOfFile()) {
                QXLOG_FN(logger::Global, QXERROR, "ReadFromFile failed");
                return QXSTATUS_READ_FILE_FAILED;
            }
            if (!mRewindFile) {
                // The incomplete last packet and the packets behind the file's last PCR stay
                // undelivered.
                return QXSTATUS_SUCCESS;
            }
            const QXSTATUS st = RewindFile();
            if (st != QXSTATUS_SUCCESS) {
                return st;
            }
            continue;
        }

        const TSPacketLayout layout(packet->PacketData());
        if (!layout.IsSyncByteValid()) {
            // The file is read in fixed 188-byte steps; there is no search for the next sync byte.
            QXLOG_FN(logger::Global, QXWARN, "ignore invalid TS packet");
            packet->ReleaseToPool();
            continue;
        }

        if (!mPCRTimeOffsetValid) {
            if (!layout.HasPCR()) {
                // Before the first PCR of a pass there is nothing to pace by.
                packet->ReleaseToPool();
                continue;
            }
            mPCRTimeOffsetValid = true;
            TSPacketTimePoint baseTime;
            if (mAddInitialOffset) {
                mAddInitialOffset = false;
                baseTime = MonotonicNow() + mInitialOffset;
            } else {
                baseTime = mLastDeliverTime + mLoopbackOffset;
            }
            mPCRTimeOffset = baseTime.time_since_epoch() - PCRAsDuration(*packet);
            mReadPackets.PutPacket(packet);
            continue;
        }

        mReadPackets.PutPacket(packet);
        const uint32_t n = mReadPackets.PacketCount();
        if (n < 2 || !HasPCR(mReadPackets.Head()) || !HasPCR(mReadPackets.Tail())) {
            continue;
        }

        const TSPacketTimePoint startTime(PCRAsDuration(*mReadPackets.Head()) + mPCRTimeOffset);
        const TSPacketTimePoint endTime(PCRAsDuration(*mReadPackets.Tail()) + mPCRTimeOffset);
        const TSPacketDuration timeDiff = endTime - startTime;

        if (timeDiff >= cMaxPCRInterval) {
            // The offset stays as it is, so a forward jump becomes a pause of the same length.
            QXLOG_FN(logger::Global, QXERROR, "unexpected timeDiff {} ({} us)", static_cast<int64_t>(timeDiff.count()),
                     static_cast<int64_t>(std::chrono::duration_cast<std::chrono::microseconds>(timeDiff).count()));
            while (mReadPackets.PacketCount() > 1) {
                mReadPackets.GetPacket()->ReleaseToPool();
            }
            continue;
        }

        // The divisor is the full count, tail included: the tail keeps its own PCR time as head
        // of the next interval, so the last gap of an interval is about two steps. A PCR that
        // goes backwards gives a negative step and the interval leaves in one burst.
        const TSPacketDuration step = timeDiff / static_cast<int64_t>(n);
        for (int64_t i = 0; mReadPackets.PacketCount() > 1; ++i) {
            TSPacket* head = mReadPackets.GetPacket();
            const TSPacketTimePoint deliverTime = startTime + i * step;
            head->SetDeliverTime(deliverTime);
            mLastDeliverTime = deliverTime;
            mPacketsToDeliver.PutPacket(head);
            ++mPacketsScheduledInPass;
        }
        PublishDeliverCount();
    }
}

QXSTATUS TSFileSource::DeliverPackets(TSPacketTimePoint currentTime)
{
    // The count is published only once the batch is through, so that a reader who sees an
    // empty deliver queue at the end of the file knows the last packets have reached the sink.
    struct PublishOnExit {
        TSFileSource& source;
        ~PublishOnExit() { source.PublishDeliverCount(); }
    } publish{*this};

    uint32_t delivered = 0;
    for (TSPacket* packet = mPacketsToDeliver.Head(); packet != nullptr && packet->DeliverTime() <= currentTime;
         packet = mPacketsToDeliver.Head()) {
        mPacketsToDeliver.GetPacket();
        // The sink copies what it needs before it returns; the packet goes back whatever it says.
        const QXSTATUS st = mSink->DeliverTSPacket(*packet);
        packet->ReleaseToPool();
        if (st != QXSTATUS_SUCCESS) {
            QXLOG_FN(logger::Global, QXERROR, "DeliverTSPacket failed, st={}", qxfmt::AsStatus(st));
            return st;
        }
        std::atomic_ref<uint64_t> counter(mStats.infTsPacketsDelivered);
        counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        ++delivered;
    }

    if (delivered != 0) {
        const QXSTATUS st = mSink->SendDeliveredPackets();
        if (st != QXSTATUS_SUCCESS) {
            QXLOG_FN(logger::Global, QXERROR, "SendDeliveredPackets failed, st={}", qxfmt::AsStatus(st));
            return st;
        }
    }
    return QXSTATUS_SUCCESS;
}

void TSFileSource::ThreadRoutine()
{
    mThread.SetState(QXOsWorkerThreadState::Running, QXSTATUS_SUCCESS);

    while (!mThread.IsTerminationRequested()) {
        if (IsEndOfFileReached()) {
            QXLOG_FN(logger::Global, QXINFO, "all packets from file delivered, stop thread");
            break;
        }
        QXSTATUS st = DeliverPackets(MonotonicNow());
        if (st != QXSTATUS_SUCCESS) {
            QXLOG_FN(logger::Global, QXERROR, "DeliverPackets failed, st={}, stop thread", qxfmt::AsStatus(st));
            break;
        }
        st = FillDeliverQueue();
        if (st != QXSTATUS_SUCCESS) {
            QXLOG_FN(logger::Global, QXERROR, "FillDeliverQueue failed, st={}, stop thread", qxfmt::AsStatus(st));
            break;
        }
        QXOsSleep(mBlockDelay);
    }

    ClearQueues();
    mThread.SetState(QXOsWorkerThreadState::Stopping, QXSTATUS_SUCCESS);
}
