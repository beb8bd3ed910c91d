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

// Discontinuities. A multiplexer must send a PCR at least every 100 ms (ISO/IEC 13818-1,
// 2.7.2), so consecutive PCRs of one timeline differ by 0 to 100 ms. A difference of 1 s or more
// (ten times that bound, room for careless multiplexers) or any step back cannot be paced: it is
// a cut (two streams joined, an edit) or the 33-bit base wrapping around. A wrap whose difference
// modulo 2^33 lies within the bound goes on as if there were none; anything else starts a new
// timeline, so that nothing waits for the jump and nothing leaves in one burst.
constexpr TSPacketDuration cMaxPCRInterval = 1s;
// The rate of packets that no PCR interval has paced yet (a discontinuity at the first PCR
// interval of a file): the longest PCR spacing the standard allows, so that they are sent no
// faster than they can have been encoded.
constexpr TSPacketDuration cAssumedPCRInterval = 100ms;
// The PCR base counts 33 bits of 90 kHz ticks and wraps around after about 26.5 hours.
constexpr int64_t cPCRBaseModulus = int64_t{1} << 33;
// How far ahead a sink that keeps deliver times gets its packets. This thread is an ordinary
// one: on a busy machine it waits for a processor for tens of milliseconds at times, and every
// packet that falls due meanwhile and has not been handed over leaves late, in a burst. Ten
// passes ride out such waits; the device holds them (190 frames at 20 Mbit/s, 7,000 at 750) and
// makes a faster stream wait for room instead.
constexpr TSPacketDuration cDeliverLead = 100ms;

TSPacketTimePoint MonotonicNow()
{
    return std::chrono::time_point_cast<TSPacketDuration>(std::chrono::steady_clock::now());
}

int64_t PCRTicks(const TSPacket& packet)
{
    return TSPacketLayout(packet.PacketData()).PCR().time_since_epoch().count();
}

TSPacketDuration PCRAsDuration(const TSPacket& packet)
{
    return ConvertPCRTimePointToTSPacketTimePoint(TSPacketLayout(packet.PacketData()).PCR()).time_since_epoch();
}

TSPacketDuration TicksAsDuration(int64_t ticks)
{
    return ConvertPCRTimePointToTSPacketTimePoint(PCRTimePoint(PCRDuration(ticks))).time_since_epoch();
}

int64_t Microseconds(TSPacketDuration d)
{
    return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
}

} // namespace

TSFileSource::TSFileSource()
    : mPacketPool(QXMemType{})
    , mInitialOffset(500ms)
    , mLoopbackOffset(100ms)
{ }

TSFileSource::~TSFileSource()
{
    // Both sources stop only a worker that exists: a source that is not running must not touch
    // what it borrowed, since its owner may have released that already.
    if (mThread.IsThreadCreated()) {
        StopSource();
    }
    // The queues do not give their packets back by themselves; the pool frees only what it holds.
    ClearQueues();
}

QXSTATUS TSFileSource::CreateTSFileSource(const char* filename, SinkBase& sink, bool rewindFile,
                                          uint32_t numberOfPackets)
{
    QXSTATUS st = mFile.OpenFile(filename, "rb");
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(logger::Global, QXERROR, "OpenFile failed, st={}", qxfmt::AsStatus(st));
        return st;
    }
    // The reader reads large chunks into its own buffer; the stream's buffer would only add a copy.
    (void)std::setvbuf(mFile.Handle(), nullptr, _IONBF, 0);
    st = mReader.Create(mFile);
    if (st != QXSTATUS_SUCCESS) {
        return st;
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
    std::atomic_ref<QXSTATUS>(mWorkerStatus).store(QXSTATUS_SUCCESS, std::memory_order_release);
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
    (void)mThread.WaitForTerminationAndDestroy(QXTimeoutInfinite); // a failed join is logged; a stop goes on
}

bool TSFileSource::IsEndOfFileReached() const
{
    if (mRewindFile || !std::atomic_ref<bool>(mAllRead).load(std::memory_order_acquire)) {
        return false;
    }
    if (std::atomic_ref<uint32_t>(mDeliverCount).load(std::memory_order_acquire) != 0) {
        return false;
    }
    // A worker that failed empties the deliver queue on its way out: that is not the end.
    return SourceStatus() == QXSTATUS_SUCCESS;
}

QXSTATUS TSFileSource::SourceStatus() const
{
    return std::atomic_ref<QXSTATUS>(mWorkerStatus).load(std::memory_order_acquire);
}

void TSFileSource::QuerryStatistics(Statistics& stats) const
{
    stats = mStats;
}

void TSFileSource::ResetStatistics()
{
    mStats = Statistics{};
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

void TSFileSource::LogNothingToDeliver() const
{
    const TSPacketReader::PassFigures& figures = mReader.Figures();
    if (figures.bytesRead == 0) {
        QXLOG_FN(logger::Global, QXERROR, "the file is empty, nothing to deliver");
    } else if (figures.packets == 0) {
        QXLOG_FN(logger::Global, QXERROR,
                 "no TS packet (sync byte 0x47 every 188 or 192 bytes) in {} bytes, nothing to deliver",
                 figures.bytesRead);
    } else if (mPCRPacketsInPass == 0) {
        QXLOG_FN(logger::Global, QXERROR, "no PCR in {} TS packets, nothing to pace them by", figures.packets);
    } else {
        QXLOG_FN(logger::Global, QXERROR,
                 "no two PCRs of one timeline in {} TS packets ({} with a PCR), nothing to pace them by",
                 figures.packets, mPCRPacketsInPass);
    }
}

void TSFileSource::ScheduleReadPackets(TSPacketTimePoint start, TSPacketDuration step, uint32_t keep)
{
    for (int64_t i = 0; mReadPackets.PacketCount() > keep; ++i) {
        TSPacket* head = mReadPackets.GetPacket();
        const TSPacketTimePoint deliverTime = start + i * step;
        head->SetDeliverTime(deliverTime);
        mLastDeliverTime = deliverTime;
        mPacketsToDeliver.PutPacket(head);
    }
    PublishDeliverCount();
}

QXSTATUS TSFileSource::EndPass()
{
    if (mPacedIntervalsInPass == 0) {
        LogNothingToDeliver();
        if (mRewindFile) {
            QXLOG_FN(logger::Global, QXERROR, "no packet to deliver in a whole pass through the file, stop looping");
        }
        return QXSTATUS_INVALID_FILE;
    }
    // The tail, from the last PCR packet on, at the rate of the last interval.
    if (mPCRTimeOffsetValid && mReadPackets.PacketCount() != 0) {
        const TSPacketTimePoint start(PCRAsDuration(*mReadPackets.Head()) + mPCRTimeOffset);
        ScheduleReadPackets(start, mLastStep, 0);
    }
    return QXSTATUS_SUCCESS;
}

QXSTATUS TSFileSource::RewindFile()
{
    mReader.Rewind();
    QXLOG_FN(logger::Global, QXINFO, "rewind done");
    mPCRTimeOffsetValid = false;
    mPacedIntervalsInPass = 0;
    mPCRPacketsInPass = 0;
    mSkippedCounted = 0;
    return QXSTATUS_SUCCESS;
}

void TSFileSource::ScheduleInterval()
{
    // The head and the tail of mReadPackets carry a PCR, the packets between them none.
    const TSPacket& head = *mReadPackets.Head();
    const TSPacket& tail = *mReadPackets.Tail();
    const uint32_t n = mReadPackets.PacketCount();
    const TSPacketTimePoint startTime(PCRAsDuration(head) + mPCRTimeOffset);
    const TSPacketTimePoint endTime(PCRAsDuration(tail) + mPCRTimeOffset);
    TSPacketDuration timeDiff = endTime - startTime;

    if (timeDiff < TSPacketDuration::zero() || timeDiff >= cMaxPCRInterval) {
        const int64_t forward =
            ((PCRTicks(tail) - PCRTicks(head)) % cPCRBaseModulus + cPCRBaseModulus) % cPCRBaseModulus;
        const TSPacketDuration wrapped = TicksAsDuration(forward);
        if (timeDiff < TSPacketDuration::zero() && wrapped > TSPacketDuration::zero() && wrapped < cMaxPCRInterval) {
            // The base wrapped around: the timeline goes on, re-anchored on the tail's PCR.
            QXLOG_FN(logger::Global, QXINFO, "PCR wrapped around from {} to {}", PCRTicks(head), PCRTicks(tail));
            timeDiff = wrapped;
            mPCRTimeOffset = (startTime + timeDiff).time_since_epoch() - PCRAsDuration(tail);
        } else {
            // A cut: the packets since the last PCR keep the rate they had, and the tail starts
            // a new timeline one step behind them.
            QXLOG_FN(logger::Global, QXERROR, "unexpected timeDiff {} ({} us)", static_cast<int64_t>(timeDiff.count()),
                     Microseconds(timeDiff));
            const TSPacketDuration step = mLastStepValid ? mLastStep : cAssumedPCRInterval / static_cast<int64_t>(n);
            const TSPacketTimePoint tailTime = startTime + static_cast<int64_t>(n - 1) * step;
            QXLOG_FN(logger::Global, QXWARN, "PCR discontinuity from {} to {}: new timeline from this PCR on",
                     PCRTicks(head), PCRTicks(tail));
            mStats.infPcrDiscontinuities.Add();
            ScheduleReadPackets(startTime, step, 1);
            mPCRTimeOffset = tailTime.time_since_epoch() - PCRAsDuration(tail);
            return;
        }
    }

    // The divisor is the full count, tail included: the tail keeps its own PCR time as head of
    // the next interval, so the last gap of an interval is about two steps.
    const TSPacketDuration step = timeDiff / static_cast<int64_t>(n);
    mLastStep = step;
    mLastStepValid = true;
    ++mPacedIntervalsInPass;
    ScheduleReadPackets(startTime, step, 1);
}

void TSFileSource::StartTimeline(const TSPacket& pcrPacket)
{
    mPCRTimeOffsetValid = true;
    TSPacketTimePoint baseTime;
    if (mAddInitialOffset) {
        mAddInitialOffset = false;
        baseTime = MonotonicNow() + mInitialOffset;
    } else {
        baseTime = mLastDeliverTime + mLoopbackOffset;
    }
    mPCRTimeOffset = baseTime.time_since_epoch() - PCRAsDuration(pcrPacket);
    // The packets before the first PCR (the tables a decoder needs first) go out together
    // with it, just before it.
    ScheduleReadPackets(baseTime, TSPacketDuration::zero(), 1);
}

void TSFileSource::QueueReadPacket(TSPacket& packet)
{
    const bool hasPCR = TSPacketLayout(packet.PacketData()).HasPCR();
    mReadPackets.PutPacket(&packet);
    if (!hasPCR) {
        return;
    }
    ++mPCRPacketsInPass;
    if (mPCRTimeOffsetValid) {
        ScheduleInterval();
    } else {
        StartTimeline(packet);
    }
}

void TSFileSource::CountSkippedBytes()
{
    const uint64_t skipped = mReader.Figures().bytesSkipped;
    if (skipped != mSkippedCounted) {
        mStats.errBytesSkipped.Add(skipped - mSkippedCounted);
        mSkippedCounted = skipped;
    }
}

QXSTATUS TSFileSource::ReachEndOfFile()
{
    const QXSTATUS st = EndPass();
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    if (mRewindFile) {
        return RewindFile();
    }
    std::atomic_ref<bool>(mAllRead).store(true, std::memory_order_release);
    return QXSTATUS_SUCCESS;
}

QXSTATUS TSFileSource::ReadAndSchedulePacket(TSPacket& packet)
{
    const TSPacketReader::Result result = mReader.ReadPacket(packet.PacketData());
    CountSkippedBytes();
    if (result == TSPacketReader::Result::Packet) {
        QueueReadPacket(packet);
        return QXSTATUS_SUCCESS;
    }
    packet.ReleaseToPool();
    if (result == TSPacketReader::Result::Error) {
        return QXSTATUS_READ_FILE_FAILED;
    }
    return ReachEndOfFile();
}

QXSTATUS TSFileSource::PoolExhaustedStatus() const
{
    if (mPacketsToDeliver.PacketCount() == 0 && mReadPackets.PacketCount() != 0) {
        // Every packet of the pool waits for a PCR that cannot be read any more: nothing would
        // ever be delivered again.
        QXLOG_FN(logger::Global, QXERROR, "no PCR within {} packets, the packet pool is too small for this stream",
                 mReadPackets.PacketCount());
        return QXSTATUS_BUFFER_TOO_SMALL;
    }
    // Delivering gives packets back to the pool; the next fill goes on from here.
    return QXSTATUS_SUCCESS;
}

QXSTATUS TSFileSource::FillDeliverQueue()
{
    while (!std::atomic_ref<bool>(mAllRead).load(std::memory_order_relaxed)) {
        TSPacket* packet = mPacketPool.GetItem();
        if (packet == nullptr) {
            return PoolExhaustedStatus();
        }
        const QXSTATUS st = ReadAndSchedulePacket(*packet);
        if (st != QXSTATUS_SUCCESS) {
            return st;
        }
    }
    return QXSTATUS_SUCCESS;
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
        mStats.infTsPacketsDelivered.Add();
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

    QXSTATUS failure = QXSTATUS_SUCCESS;
    while (!mThread.IsTerminationRequested()) {
        if (IsEndOfFileReached()) {
            QXLOG_FN(logger::Global, QXINFO, "all packets from file delivered, stop thread");
            break;
        }
        // A sink that keeps deliver times gets what falls due within cDeliverLead, so that its
        // device sends each packet at its time instead of a pass's worth at once.
        const TSPacketDuration lead = mSink->KeepsDeliverTimes() ? cDeliverLead : TSPacketDuration(0);
        QXSTATUS st = DeliverPackets(MonotonicNow() + lead);
        if (st != QXSTATUS_SUCCESS) {
            QXLOG_FN(logger::Global, QXERROR, "DeliverPackets failed, st={}, stop thread", qxfmt::AsStatus(st));
            failure = st;
            break;
        }
        st = FillDeliverQueue();
        if (st != QXSTATUS_SUCCESS) {
            QXLOG_FN(logger::Global, QXERROR, "FillDeliverQueue failed, st={}, stop thread", qxfmt::AsStatus(st));
            failure = st;
            break;
        }
        (void)QXOsSleep(mBlockDelay); // a shorter sleep only means an earlier look
    }

    // The failure is published before the queues are emptied, so that no reader takes the empty
    // deliver queue for the end of the file.
    std::atomic_ref<QXSTATUS>(mWorkerStatus).store(failure, std::memory_order_release);
    ClearQueues();
    mThread.SetState(QXOsWorkerThreadState::Stopping, failure);
}
