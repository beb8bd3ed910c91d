#include "mavlin/PcapNgFileReader.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <cstring>
#include <limits>

#include "libpcapng/PcapNgSectionHeaderBlock.h"
#include "libqxos/QXOsUtilities.h"
#include "libqxspec/qx_byteorder.h"
#include "libqxtb/QXLogging.h"
#include "libqxtb/qxtb_memory.h"
#include "mavlin/CaptureFileName.h"
#include "mavlin/TriggerMarkerFrame.h"
#include "mavlin/logging.h"

using namespace quarnix;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t cFactorMicroseconds = 1000;
constexpr uint32_t cFactorNanoseconds = 1;
// Room around the largest usable frame in a packet block as the capture writer writes it: the
// fixed part and trailer, padding, a drop count option and the end-of-options marker.
constexpr size_t cDropCountOptionLength = sizeof(PCAPNG_OptionHeader) + sizeof(uint64_t);
constexpr size_t EnhPacketBlockLength(size_t frameSize)
{
    return PcapNgEnhPacketBlock::MinLength + PCAPNG_Pad4(frameSize) + cDropCountOptionLength +
           sizeof(PCAPNG_OptionHeader);
}
constexpr size_t cBlockBufferGranularity = 1024;
// A device that stays without transmit resources this long, sending and dropping nothing, is
// treated as failing.
constexpr int32_t cTxResourcesTimeoutMs = 1000;
// One wait for transmit resources; the worker looks at the device's progress in between.
constexpr int32_t cTxProgressPollMs = 10;
// Blocks read between two looks at the send queue: well under a millisecond of reading.
constexpr uint32_t cBlocksPerReadAheadStep = 256;
// Frames submitted in a row before the device is told to take them: a pass hands over thousands
// at the highest rates, and submitting them takes a millisecond or more beside a transmit
// thread that sends every few microseconds; released only at the end, the device would run out
// of frames meanwhile.
constexpr uint64_t cFramesPerRelease = 256;
// Rounds of "queue full, send, ask again" before a device is treated as failing.
constexpr unsigned int cMaxSubmitAttempts = 16;
// How long the end of a replay (or a stop) waits for the device to send what it still holds;
// whatever is left then is dropped by the device and counted.
constexpr int32_t cFinalFlushTimeoutMs = 1000;

// A FIFO, socket or terminal: read as it comes, once. Opening a FIFO waits for its writer, so
// this is asked of the name before the open.
bool IsStreamPath(const char* path)
{
    std::error_code ec;
    const std::filesystem::file_type type = std::filesystem::status(path, ec).type();
    return !ec && (type == std::filesystem::file_type::fifo || type == std::filesystem::file_type::socket ||
                   type == std::filesystem::file_type::character);
}

void LogLoopNeedsFile(const char* name)
{
    QXLOG(logger::Cons, QXERROR,
          "'{}' is a pipe, which cannot be read again from its start: -l (loop) needs a regular file.",
          qxfmt::AsStr(name));
}

RawFrameTimePoint MonotonicNow()
{
    return std::chrono::time_point_cast<RawFrameTimeDuration>(std::chrono::steady_clock::now());
}

// factor * units nanoseconds, held at the largest representable value instead of wrapping:
// a timestamp jump that large only means "never", and a wrapped value would send at once.
RawFrameTimeDuration ScaledDuration(uint64_t units, uint32_t factor)
{
    constexpr uint64_t cMax = std::numeric_limits<uint64_t>::max();
    if (factor != 0 && units > cMax / factor) {
        return RawFrameTimeDuration(cMax);
    }
    return RawFrameTimeDuration(units * factor);
}

RawFrameTimePoint SaturatingAdd(RawFrameTimePoint t, RawFrameTimeDuration d)
{
    const uint64_t base = t.time_since_epoch().count();
    const uint64_t add = d.count();
    if (add > std::numeric_limits<uint64_t>::max() - base) {
        return RawFrameTimePoint(RawFrameTimeDuration(std::numeric_limits<uint64_t>::max()));
    }
    return t + d;
}

} // namespace

uint64_t PcapNgFileReader::Statistics::TotalErrorsOccurred() const
{
    return errInvalidFile + errReadFileFailed + errSendFramesFailed + errInvalidSectionHeader + errUnsupportedVersion +
           errInvalidInterfaceDesc + errInvalidLinkType + errInvalidEnhPacket + errPacketTruncated +
           errInvalidFrameLength + errFrameBufferTooSmall + errInvalidOption + errUnsupportedTimestampResolution +
           errInvalidTimestamp;
}

PcapNgFileReader::PcapNgFileReader()
    : mInitialOffset(500ms)
    , mLoopbackOffset(100ms)
{ }

PcapNgFileReader::~PcapNgFileReader()
{
    StopFileReader();
}

const char* PcapNgFileReader::StrForState(State state)
{
    switch (state) {
    case ExpSectionHeader:
        return "ExpSectionHeader";
    case ExpInterfaceDesc:
        return "ExpInterfaceDesc";
    case ReadPacket:
        return "ReadPacket";
    case Done:
        return "Done";
    case Error:
        return "Error";
    }
    return "???";
}

void PcapNgFileReader::SetState(State state)
{
    const State old = mCurrentState.load(std::memory_order_relaxed);
    if (old == state) {
        return;
    }
    QXLOG_FN(logger::Global, QXVERBOSE, "{} --> {}", qxfmt::AsStr(StrForState(old)), qxfmt::AsStr(StrForState(state)));
    mCurrentState.store(state, std::memory_order_release);
}

bool PcapNgFileReader::IsFinalState() const
{
    const State state = CurrentState();
    return state == Done || state == Error;
}

void PcapNgFileReader::QuerryStatistics(Statistics& stats) const
{
    stats = mStats;
}

void PcapNgFileReader::ResetStatistics()
{
    mStats = Statistics{};
}

bool PcapNgFileReader::AreAllFramesSent() const
{
    return AreAllFilesRead() && mQueuedFrameCount.load(std::memory_order_acquire) == 0 &&
           mTxSettled.load(std::memory_order_acquire);
}

bool PcapNgFileReader::IsInErrorState() const
{
    return CurrentState() == Error;
}

void PcapNgFileReader::PublishQueueLength()
{
    mQueuedFrameCount.store(mQueueLength, std::memory_order_release);
}

QXSTATUS PcapNgFileReader::StartFileReader(const T_UNICHAR* filename, unsigned int startFileIndex,
                                           TelluraDevice& device, unsigned int frameCount, unsigned int frameSize,
                                           bool replaceSourceMacAddr, bool readFileSet, bool loopMode)
{
    if (mThread.IsThreadCreated()) {
        // File, pool and queue belong to the running worker: refuse before touching them.
        QXLOG_FN(logger::Global, QXERROR, "already created");
        QXLOG_FN(logger::Global, QXERROR, "CreateThread failed, st={}", qxfmt::AsStatus(QXSTATUS_ALREADY_DONE));
        return QXSTATUS_ALREADY_DONE;
    }
    if (filename == nullptr || frameCount == 0 || frameSize == 0) {
        // Without a single frame buffer nothing is ever read, and the worker would wait forever.
        QXLOG_FN(logger::Global, QXERROR, "invalid parameter, frameCount={}, frameSize={}", frameCount, frameSize);
        return QXSTATUS_INVALID_PARAMETER;
    }

    mDeviceMacAddress = QNET_EthernetMacAddress{};
    unsigned int bytesReturned = 0;
    QXSTATUS st = device.GetDevicePropertyBinary(ZMT_PROPERTY_MAC_ADDRESS, mDeviceMacAddress.mac,
                                                 sizeof(mDeviceMacAddress.mac), bytesReturned);
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(logger::Global, QXERROR, "GetDevicePropertyBinary failed, st={}", qxfmt::AsStatus(st));
        return st;
    }
    if (bytesReturned != QNET_EthernetMacAddress::Size) {
        QXLOG_FN(logger::Global, QXERROR, "MAC address size mismatch, got {}, exp. {}", bytesReturned,
                 QNET_EthernetMacAddress::Size);
        return QXSTATUS_LENGTH_MISMATCH;
    }

    // The device's counters run from its open; the replay counts from here.
    mTxBase = ZMTRawTxCounters{};
    mTxCountersKnown = device.GetRawTxCounters(mTxBase) == QXSTATUS_SUCCESS;
    if (!mTxCountersKnown) {
        QXLOG_FN(logger::Global, QXWARN, "device has no transmit counters, frames handed over are counted as sent");
    }
    mFramesSubmitted = 0;
    mFramesNotTaken = 0;
    mAnyFrameQueued = false;
    mLinkDown = false;
    mTxSettled.store(false, std::memory_order_release);

    mFileName = filename;
    mStartFileIndex = startFileIndex;
    mFileNumber = startFileIndex;
    mDevice = &device;
    mReplaceSrcMacAddr = replaceSourceMacAddr;
    mReadFileSet = readFileSet;
    mLoopMode = loopMode;
    ResetStatistics();
    mLastReadTimestampValid = false;
    mAddInitialOffset = true;
    mTimestampFactor = 1;
    mInterfaceCount = 0;
    mCurrentState.store(ExpSectionHeader, std::memory_order_release);

    // The user's messages below go to the console, without the function header of class code.
    const bool standardInput = PcapNgFile::IsStandardInput(filename);
    if (readFileSet && standardInput) {
        QXLOG(logger::Cons, QXERROR, "Standard input cannot be read as a numbered file set: leave out -i to read it.");
        return QXSTATUS_NOT_SUPPORTED;
    }
    if (readFileSet && IsStreamPath(filename)) {
        QXLOG(logger::Cons, QXERROR,
              "'{}' is a pipe, but -i reads a numbered file set (name_00001.pcapng, ...): leave out -i to read it.",
              qxfmt::AsStr(filename));
        return QXSTATUS_NOT_SUPPORTED;
    }
    st = CreateNextFilePath();
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    if (!standardInput && !mCurrentFilePath.Exists()) {
        QXLOG(logger::Cons, QXERROR, "File '{}' does not exist.", mCurrentFilePath);
        return QXSTATUS_NOT_PRESENT;
    }
    if (loopMode && !standardInput && IsStreamPath(mCurrentFilePath.c_str())) {
        LogLoopNeedsFile(mCurrentFilePath.c_str());
        return QXSTATUS_NOT_SUPPORTED;
    }
    st = OpenFileOfSet();
    if (st == QXSTATUS_FORMAT_NOT_SUPPORTED) {
        QXLOG(logger::Cons, QXERROR, "File '{}' is not a pcap-ng or pcap capture: it is {}.",
              qxfmt::AsStr(standardInput ? "standard input" : mCurrentFilePath.c_str()),
              mFile.ReadFormat().description);
        // The status of every other file without a frame to replay.
        st = QXSTATUS_INVALID_FILE;
    }
    if (st == QXSTATUS_SUCCESS && loopMode && !mFile.IsSeekable()) {
        // Standard input from a pipe.
        LogLoopNeedsFile("standard input");
        st = QXSTATUS_NOT_SUPPORTED;
    }
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(logger::Global, QXERROR, "OpenFileOfSet failed, st={}", qxfmt::AsStatus(st));
        ReleaseResources();
        return st;
    }
    // A pool the machine cannot hold is refused before it is asked for: the zero-filled pages
    // would be granted lazily and end the process later.
    if (!QXIsAllocationPlausible(uint64_t{frameCount} * frameSize)) {
        QXLOG_FN(logger::Global, QXERROR, "{} frames of {} bytes exceed the memory of this machine", frameCount,
                 frameSize);
        st = QXSTATUS_NO_MEMORY;
    } else {
        try {
            st = mFramePool.AllocateFramePool(frameCount, frameSize);
        } catch (const std::bad_alloc&) {
            mFramePool.FreeFramePool();
            st = QXSTATUS_NO_MEMORY;
        }
    }
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(logger::Global, QXERROR, "AllocateFramePool failed, st={}", qxfmt::AsStatus(st));
        ReleaseResources();
        return st;
    }
    const size_t blockCapacity = (EnhPacketBlockLength(frameSize) + cBlockBufferGranularity - 1) /
                                 cBlockBufferGranularity * cBlockBufferGranularity;
    st = mBlockData.AllocateBuffer(blockCapacity);
    if (st == QXSTATUS_SUCCESS && DeviceKeepsLaunchTimes()) {
        st = mLaunchFrame.AllocateBuffer(static_cast<size_t>(frameSize) + sizeof(ZMTRawAppHeaderType_2));
    }
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(logger::Global, QXERROR, "AllocateBuffer failed, st={}", qxfmt::AsStatus(st));
        ReleaseResources();
        return st;
    }

    st = FillSendQueue();
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(logger::Global, QXERROR, "FillSendQueue failed, st={}", qxfmt::AsStatus(st));
        if (st == QXSTATUS_INVALID_FILE && !mReadFileSet) {
            // Say what was found, so that a file of another kind or version is recognised as such.
            QXLOG(logger::Cons, QXERROR, "File '{}' holds no frame that can be replayed: it is {}.",
                  qxfmt::AsStr(standardInput ? "standard input" : mCurrentFilePath.c_str()),
                  mFile.ReadFormat().description);
            if (mStats.errInvalidLinkType != 0) {
                // The usual cause: a capture on a pseudo-interface ("any") or a tunnel.
                QXLOG(logger::Cons, QXERROR, "Its packets are of link type {}, not Ethernet (1).",
                      mLastRefusedLinkType);
            }
        }
        ReleaseResources();
        return st;
    }

    st = mThread.CreateThread<PcapNgFileReader, &PcapNgFileReader::ThreadRoutine>(this);
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(logger::Global, QXERROR, "CreateThread failed, st={}", qxfmt::AsStatus(st));
        ReleaseResources();
        return st;
    }
    return QXSTATUS_SUCCESS;
}

void PcapNgFileReader::StopFileReader()
{
    mThread.RequestTermination();
    (void)mThread.WaitForTerminationAndDestroy(QXTimeoutInfinite); // a failed join is logged; a stop goes on
    ReleaseResources();
}

void PcapNgFileReader::ReleaseResources()
{
    // Queued frames go back first, so that the pool is freed complete.
    ClearSendQueue();
    mFile.CloseFile();
    mFramePool.FreeFramePool();
    mBlockData.FreeBuffer();
    mLaunchFrame.FreeBuffer();
}

QXSTATUS PcapNgFileReader::CreateNextFilePath()
{
    if (mReadFileSet) {
        // The capture writer's name for the same argument, so that a set replays by the name it
        // was captured under.
        mCurrentFilePath = QXStdPath(CaptureFileName(mFileName, mFileNumber));
        ++mFileNumber;
        return QXSTATUS_SUCCESS;
    }
    QXStdPath path(mFileName);
    if (PcapNgFile::IsStandardInput(mFileName.c_str())) {
        mCurrentFilePath = path;
        return QXSTATUS_SUCCESS;
    }
    if (path.Extension().IsEmpty()) {
        path.Concat(cCaptureFileExtension);
    }
    if (!path.Exists()) {
        // A name with another dot ("cap.1") that the capture writer extended.
        const QXStdPath written(CaptureFileName(mFileName, 0));
        const QXStdPath given(mFileName);
        if (written.Exists()) {
            path = written;
        } else if (given.Exists()) {
            // A file or FIFO named without an extension, as other tools write them.
            path = given;
        }
    }
    mCurrentFilePath = path;
    return QXSTATUS_SUCCESS;
}

QXSTATUS PcapNgFileReader::OpenFileOfSet()
{
    for (;;) {
        if (mLoopMode && mReadFileSet && IsStreamPath(mCurrentFilePath.c_str())) {
            // Opening it would wait for a writer, and the loop would read it a second time.
            LogLoopNeedsFile(mCurrentFilePath.c_str());
            return QXSTATUS_NOT_SUPPORTED;
        }
        const QXSTATUS st = mFile.OpenForRead(mCurrentFilePath.c_str());
        if (st == QXSTATUS_SUCCESS) {
            return st;
        }
        if (st != QXSTATUS_NO_DATA || !mReadFileSet) {
            QXLOG_FN(logger::Global, QXERROR, "OpenForRead failed, st={}", qxfmt::AsStatus(st));
            return st;
        }
        // A capture that ended (a full disk) just as it began the next file leaves it empty;
        // the files around it are whole.
        QXLOG_FN(logger::Global, QXWARN, "ignore empty file '{}'", mCurrentFilePath);
        const uint32_t emptyFileNumber = mFileNumber - 1;
        (void)CreateNextFilePath();
        if (!mCurrentFilePath.Exists()) {
            // The empty file ends the set; the caller's end-of-file handling decides what follows.
            mFileNumber = emptyFileNumber;
            (void)CreateNextFilePath();
            return QXSTATUS_SUCCESS;
        }
    }
}

QXSTATUS PcapNgFileReader::OpenNextFile()
{
    // Frames that the device dropped still prove the file usable; what counts is whether any
    // frame was ever queued for sending.
    const bool nothingSent = !mAnyFrameQueued;
    if (!mReadFileSet) {
        if (nothingSent) {
            QXLOG_FN(logger::Global, QXERROR, "file does not contain any valid frames");
            return QXSTATUS_INVALID_FILE;
        }
        if (!mLoopMode) {
            SetState(Done);
            return QXSTATUS_SUCCESS;
        }
        mFile.RewindFile();
        mLastReadTimestampValid = false;
        SetState(ExpSectionHeader);
        return QXSTATUS_SUCCESS;
    }

    QXSTATUS st = CreateNextFilePath();
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    if (!mCurrentFilePath.Exists()) {
        if (nothingSent) {
            QXLOG_FN(logger::Global, QXERROR, "file(s) does not contain any valid frames");
            return QXSTATUS_INVALID_FILE;
        }
        if (!mLoopMode) {
            SetState(Done);
            return QXSTATUS_SUCCESS;
        }
        mFileNumber = mStartFileIndex;
        st = CreateNextFilePath();
        if (st != QXSTATUS_SUCCESS) {
            return st;
        }
        mLastReadTimestampValid = false;
    }
    st = OpenFileOfSet();
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    SetState(ExpSectionHeader);
    return QXSTATUS_SUCCESS;
}

void PcapNgFileReader::BlockThread()
{
    (void)QXOsSleep(mBlockDelay); // a shorter sleep only means an earlier look
}

void PcapNgFileReader::ThreadRoutine()
{
    mThread.SetState(QXOsWorkerThreadState::Running, QXSTATUS_SUCCESS);
    while (!mThread.IsTerminationRequested()) {
        const State state = CurrentState();
        if (state == Done && mFramesToSent.IsEmpty()) {
            QXLOG_FN(logger::Global, QXINFO, "all frames are sent, stop thread");
            break;
        }
        if (state == Error) {
            QXLOG_FN(logger::Global, QXWARN, "unrecoverable error occurred, stop thread");
            break;
        }
        if (!SendAndReadAhead()) {
            break;
        }
        BlockThread();
    }
    ClearSendQueue();
    SettleTransmission();
    mThread.SetState(QXOsWorkerThreadState::Stopping, QXSTATUS_SUCCESS);
}

bool PcapNgFileReader::SendAndReadAhead()
{
    // The read-ahead goes in steps with the frames that fell due sent in between: refilling a
    // whole pool from a dense capture takes tens of milliseconds, which would otherwise hold
    // back every frame due meanwhile and tear a gap into the schedule.
    do {
        if (!SendFramesDue()) {
            return false;
        }
        const QXSTATUS st = FillSendQueue(cBlocksPerReadAheadStep);
        if (st != QXSTATUS_SUCCESS) {
            QXLOG_FN(logger::Global, QXERROR, "FillSendQueue failed, st={}, stop thread", qxfmt::AsStatus(st));
            SetState(Error);
            return false;
        }
        // Behind a dense schedule every step frees as many frames as it reads; a stop must
        // still end the pass.
    } while (CanReadAhead() && !mThread.IsTerminationRequested());
    // What the last step read may be due before the next pass: the end of the file (the
    // last frames of a dense capture would otherwise all leave a pass late), or a pool that
    // has just filled behind a schedule it can barely keep.
    if (!SendFramesDue()) {
        return false;
    }
    UpdateTxStatistics();
    return true;
}

bool PcapNgFileReader::SendFramesDue()
{
    const QXSTATUS st = SendFrames(MonotonicNow() + SendLead());
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(logger::Global, QXERROR, "SendFrames failed, st={}, stop thread", qxfmt::AsStatus(st));
        ++mFramesNotTaken;
        UpdateTxStatistics();
        SetState(Error);
        return false;
    }
    return true;
}

bool PcapNgFileReader::CanReadAhead() const
{
    return !IsFinalState() && mFramePool.CurrentCount() != 0;
}

QXSTATUS PcapNgFileReader::FillSendQueue(uint32_t maxBlocks)
{
    if (IsFinalState()) {
        return QXSTATUS_SUCCESS;
    }
    // Every block processed takes at most one frame, so a free frame here is one for the block.
    for (uint32_t blocks = 0; blocks < maxBlocks && mFramePool.CurrentCount() != 0; ++blocks) {
        QXSTATUS st = mFile.ReadNextBlock(mBlockData);
        if (st != QXSTATUS_SUCCESS && st != QXSTATUS_NO_DATA) {
            QXLOG_FN(logger::Global, QXERROR, "ReadNextBlock failed, st={}", qxfmt::AsStatus(st));
            mStats.errReadFileFailed.Add();
            // A damaged block costs that block only: reading goes on where the file frames blocks
            // again, and a file cut inside its last block (a crash) simply ends there.
            st = mFile.SkipDamagedBlock();
            if (st != QXSTATUS_SUCCESS && st != QXSTATUS_NO_DATA) {
                QXLOG_FN(logger::Global, QXERROR, "SkipDamagedBlock failed, st={}", qxfmt::AsStatus(st));
                PublishQueueLength();
                return st;
            }
            if (st == QXSTATUS_SUCCESS) {
                continue;
            }
        }
        if (st == QXSTATUS_NO_DATA) {
            const QXSTATUS stNext = OpenNextFile();
            if (stNext != QXSTATUS_SUCCESS) {
                QXLOG_FN(logger::Global, QXERROR, "OpenNextFile failed, st={}", qxfmt::AsStatus(stNext));
                mStats.errInvalidFile.Add();
                PublishQueueLength();
                return stNext;
            }
        } else {
            ProcessBlock();
        }
        if (IsFinalState()) {
            break;
        }
    }
    PublishQueueLength();
    return QXSTATUS_SUCCESS;
}

bool PcapNgFileReader::IsFrameLevelTxFailure(QXSTATUS st)
{
    // A frame too long for the link and a link that is down cost the frames concerned, which
    // are counted; the replay goes on and resumes when the link is back.
    return st == QXSTATUS_INVALID_LENGTH || st == QXSTATUS_NOT_AVAILABLE;
}

void PcapNgFileReader::NoteLinkState(QXSTATUS st)
{
    const bool down = st == QXSTATUS_NOT_AVAILABLE;
    if (down != mLinkDown) {
        mLinkDown = down;
        // Once per change: a link that stays down would otherwise log every frame.
        if (down) {
            QXLOG_FN(logger::Global, QXWARN, "link not available, frames are dropped until it is back");
        } else {
            QXLOG_FN(logger::Global, QXINFO, "link available again");
        }
    }
}

bool PcapNgFileReader::WaitForTxProgress(TxWait& wait)
{
    // The device is only failing when it makes no progress at all for a while: a slow link
    // keeps frames queued for seconds while it takes them one by one.
    const auto now = std::chrono::steady_clock::now();
    ZMTRawTxCounters counters{};
    const bool known = mTxCountersKnown && mDevice->GetRawTxCounters(counters) == QXSTATUS_SUCCESS;
    const uint64_t done = counters.FramesSent + counters.FramesDropped;
    if (!wait.started || (known && done != wait.framesDone)) {
        wait.started = true;
        wait.since = now;
        wait.framesDone = done;
    } else if (now - wait.since >= std::chrono::milliseconds(cTxResourcesTimeoutMs)) {
        return false;
    }
    // What the device still holds goes on towards the link meanwhile.
    const QXSTATUS stSend = mDevice->SendRawFrames();
    if (IsFrameLevelTxFailure(stSend)) {
        NoteLinkState(stSend);
    }
    const QXSTATUS st = mDevice->WaitForTxResources(ZMT_WAIT_TX_RESOURCES, cTxProgressPollMs);
    if (st != QXSTATUS_SUCCESS && st != QXSTATUS_TIMEOUT) {
        QXLOG_FN(logger::Global, QXERROR, "WaitForTxResources failed, st={}", qxfmt::AsStatus(st));
        return false;
    }
    if (st == QXSTATUS_SUCCESS && wait.rounds++ != 0) {
        // A device that says "ready" while the next check still refuses must not make this spin.
        (void)QXOsSleep(1); // a shorter pause only means an earlier look
    }
    return true;
}

bool PcapNgFileReader::DeviceKeepsLaunchTimes() const
{
    return mDevice != nullptr && mDevice->TxHeaderType() == ZMTRawHeaderType_2;
}

RawFrameTimeDuration PcapNgFileReader::SendLead() const
{
    return DeviceKeepsLaunchTimes() ? RawFrameTimeDuration(std::chrono::milliseconds(2 * mBlockDelay))
                                    : RawFrameTimeDuration(0);
}

QXSTATUS PcapNgFileReader::SubmitFrame(RawFrame& frame)
{
    const unsigned int size = frame.mFrameSize;
    // The device's lengths count the launch header where it takes one.
    const void* data = frame.mFrameBuffer.Ptr();
    unsigned int submitSize = size;
    if (DeviceKeepsLaunchTimes()) {
        PutLaunchHeader(mLaunchFrame.BufferPtr(), static_cast<int64_t>(frame.SendTime().time_since_epoch().count()));
        std::memcpy(mLaunchFrame.BufferPtr() + sizeof(ZMTRawAppHeaderType_2), data, size);
        data = mLaunchFrame.BufferPtr();
        submitSize += sizeof(ZMTRawAppHeaderType_2);
    }
    QXSTATUS st = QXSTATUS_SUCCESS;
    TxWait wait;
    for (unsigned int attempt = 0;;) {
        st = mDevice->CheckSubmitRawFrame(submitSize);
        if (st == QXSTATUS_SUCCESS || IsFrameLevelTxFailure(st)) {
            break;
        }
        if (st == QXSTATUS_NO_RESOURCES) {
            if (mThread.IsTerminationRequested()) {
                // A stop does not wait for a slow link; the frame is left unsent like the rest
                // of the send queue.
                return QXSTATUS_SUCCESS;
            }
            if (WaitForTxProgress(wait)) {
                continue;
            }
            QXLOG_FN(logger::Global, QXERROR, "CheckSubmitRawFrame failed, st={}", qxfmt::AsStatus(st));
            return st;
        }
        if (++attempt >= cMaxSubmitAttempts) {
            QXLOG_FN(logger::Global, QXERROR, "CheckSubmitRawFrame failed, st={}", qxfmt::AsStatus(st));
            return st;
        }
        if (st == QXSTATUS_NO_SPACE) {
            // The frames submitted so far must leave before another one fits. NO_DATA means
            // nothing was queued after all, which is no reason to give up.
            st = mDevice->SendRawFrames();
            if (st != QXSTATUS_SUCCESS && st != QXSTATUS_NO_DATA && !IsFrameLevelTxFailure(st)) {
                QXLOG_FN(logger::Global, QXERROR, "SendRawFrames failed, st={}", qxfmt::AsStatus(st));
                return st;
            }
            continue;
        }
        QXLOG_FN(logger::Global, QXERROR, "CheckSubmitRawFrame failed, st={}", qxfmt::AsStatus(st));
        return st;
    }

    if (st == QXSTATUS_SUCCESS) {
        st = mDevice->SubmitRawFrame(data, submitSize, nullptr);
    }
    if (st == QXSTATUS_INVALID_LENGTH) {
        // Longer than the link takes (a frame of a host with segmentation offload, or a lowered
        // MTU): this frame only.
        QXLOG_FN(logger::Global, QXWARN, "ignore frame with invalid length {}", size);
        mStats.errInvalidFrameLength.Add();
        return QXSTATUS_SUCCESS;
    }
    NoteLinkState(st);
    if (st == QXSTATUS_NOT_AVAILABLE) {
        ++mFramesNotTaken;
        return QXSTATUS_SUCCESS;
    }
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(logger::Global, QXERROR, "SubmitRawFrame failed, st={}", qxfmt::AsStatus(st));
        return st;
    }
    ++mFramesSubmitted;
    return QXSTATUS_SUCCESS;
}

QXSTATUS PcapNgFileReader::SendFrames(RawFrameTimePoint now)
{
    uint64_t releasedUpTo = mFramesSubmitted;
    for (RawFrame* frame = mFramesToSent.Head(); frame != nullptr && frame->SendTime() <= now;
         frame = mFramesToSent.Head()) {
        mFramesToSent.RemoveHead();
        --mQueueLength;
        QXSTATUS st = SubmitFrame(*frame);
        mFramePool.PutRawFrame(frame);
        if (st != QXSTATUS_SUCCESS) {
            QXLOG_FN(logger::Global, QXERROR, "SubmitFrame failed, st={}", qxfmt::AsStatus(st));
            return st;
        }
        if (mFramesSubmitted - releasedUpTo >= cFramesPerRelease) {
            releasedUpTo = mFramesSubmitted;
            st = ReleaseSubmittedFrames();
            if (st != QXSTATUS_SUCCESS) {
                return st;
            }
        }
    }
    if (mFramesSubmitted != releasedUpTo) {
        const QXSTATUS st = ReleaseSubmittedFrames();
        if (st != QXSTATUS_SUCCESS) {
            return st;
        }
    }
    PublishQueueLength();
    return QXSTATUS_SUCCESS;
}

QXSTATUS PcapNgFileReader::ReleaseSubmittedFrames()
{
    const QXSTATUS st = mDevice->SendRawFrames();
    // Frames that a link refuses or that wait for a slow link stay in the device's counts:
    // dropped ones are counted as failed, queued ones leave with a later send or the flush.
    if (IsFrameLevelTxFailure(st)) {
        NoteLinkState(st);
    } else if (st != QXSTATUS_SUCCESS && st != QXSTATUS_NO_RESOURCES && st != QXSTATUS_NO_DATA) {
        QXLOG_FN(logger::Global, QXERROR, "SendRawFrames failed, st={}", qxfmt::AsStatus(st));
        return st;
    }
    return QXSTATUS_SUCCESS;
}

void PcapNgFileReader::UpdateTxStatistics(bool final)
{
    uint64_t sent = mFramesSubmitted;
    uint64_t failed = mFramesNotTaken;
    ZMTRawTxCounters counters{};
    if (mTxCountersKnown && mDevice->GetRawTxCounters(counters) == QXSTATUS_SUCCESS) {
        sent = counters.FramesSent - mTxBase.FramesSent;
        failed += counters.FramesDropped - mTxBase.FramesDropped;
        if (final) {
            // A device that could not even flush keeps them, and they never leave.
            failed += counters.FramesQueued;
        }
    }
    mStats.infFramesSent.Set(sent);
    mStats.errSendFramesFailed.Set(failed);
}

void PcapNgFileReader::SettleTransmission()
{
    if (mDevice != nullptr) {
        const QXSTATUS st = mDevice->FlushRawFrames(cFinalFlushTimeoutMs);
        if (st == QXSTATUS_TIMEOUT) {
            QXLOG_FN(logger::Global, QXWARN, "frames not sent within {} ms are dropped", cFinalFlushTimeoutMs);
        } else if (st != QXSTATUS_SUCCESS && !IsFrameLevelTxFailure(st)) {
            QXLOG_FN(logger::Global, QXERROR, "FlushRawFrames failed, st={}", qxfmt::AsStatus(st));
        }
        UpdateTxStatistics(true);
    }
    mTxSettled.store(true, std::memory_order_release);
}

void PcapNgFileReader::ClearSendQueue()
{
    while (RawFrame* frame = mFramesToSent.RemoveHead()) {
        mFramePool.PutRawFrame(frame);
    }
    mQueueLength = 0;
    mQueuedFrameCount.store(0, std::memory_order_release);
}

void PcapNgFileReader::ProcessBlock()
{
    const uint32_t blockType = little_endian::Load32(mBlockData.BufferPtr());
    switch (CurrentState()) {
    case ExpSectionHeader:
        OnExpSectionHeaderState(blockType);
        break;
    case ExpInterfaceDesc:
        OnExpInterfaceDescState(blockType);
        break;
    case ReadPacket:
        OnReadPacket(blockType);
        break;
    case Done:
    case Error:
        break;
    }
}

void PcapNgFileReader::ParseSectionHeader(State stateOnFailure)
{
    PcapNgSectionHeaderBlock shb;
    const QXSTATUS st = shb.InitSectionHeaderBlock(mBlockData.DataReference());
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(logger::Global, QXERROR, "InitSectionHeaderBlock failed, st={}", qxfmt::AsStatus(st));
        mStats.errInvalidSectionHeader.Add();
        SetState(stateOnFailure);
        return;
    }
    ProcessSectionHeader(shb.MajorVersion(), shb.MinorVersion());
}

void PcapNgFileReader::ParseInterfaceDescription(State stateOnFailure)
{
    PcapNgInterfaceDescBlock idb;
    const QXSTATUS st = idb.InitInterfaceDescBlock(mBlockData.DataReference());
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(logger::Global, QXERROR, "InitInterfaceDescBlock failed, st={}", qxfmt::AsStatus(st));
        mStats.errInvalidInterfaceDesc.Add();
        RecordInterface(0);
        SetState(stateOnFailure);
        return;
    }
    ProcessInterfaceDescription(idb);
}

void PcapNgFileReader::OnExpSectionHeaderState(uint32_t blockType)
{
    if (blockType == PCAPNG_BlockType_SectionHeader) {
        ParseSectionHeader(ExpSectionHeader);
    }
}

void PcapNgFileReader::OnExpInterfaceDescState(uint32_t blockType)
{
    if (blockType == PCAPNG_BlockType_InterfaceDescription) {
        ParseInterfaceDescription(ExpInterfaceDesc);
    } else if (blockType == PCAPNG_BlockType_SectionHeader) {
        ParseSectionHeader(ExpSectionHeader);
    }
}

void PcapNgFileReader::OnReadPacket(uint32_t blockType)
{
    switch (blockType) {
    case PCAPNG_BlockType_EnhancedPacket: {
        PcapNgEnhPacketBlock epb;
        const QXSTATUS st = epb.InitEnhPacketBlock(mBlockData.DataReference());
        if (st != QXSTATUS_SUCCESS) {
            QXLOG_FN(logger::Global, QXERROR, "InitEnhPacketBlock failed, st={}", qxfmt::AsStatus(st));
            mStats.errInvalidEnhPacket.Add();
            return;
        }
        ProcessEnhancedPacket(epb);
        break;
    }
    case PCAPNG_BlockType_SectionHeader:
        ParseSectionHeader(ExpSectionHeader);
        break;
    case PCAPNG_BlockType_InterfaceDescription:
        ParseInterfaceDescription(ExpInterfaceDesc);
        break;
    default:
        // Simple packets, name resolution, statistics, custom blocks: not replayed.
        break;
    }
}

void PcapNgFileReader::RecordInterface(uint32_t factor)
{
    if (mInterfaceCount < cMaxInterfaces) {
        mInterfaceFactors[mInterfaceCount] = factor;
    }
    if (mInterfaceCount != UINT32_MAX) {
        ++mInterfaceCount;
    }
}

void PcapNgFileReader::ProcessSectionHeader(uint16_t majorVersion, uint16_t minorVersion)
{
    // Interface numbers start again with every section.
    mInterfaceCount = 0;
    if (majorVersion == PCAPNG_SectioHeaderLayout::MajorVersionValue &&
        minorVersion == PCAPNG_SectioHeaderLayout::MinorVersionValue) {
        SetState(ExpInterfaceDesc);
        return;
    }
    QXLOG_FN(logger::Global, QXWARN, "ignore section with unsupported version {}.{}", majorVersion, minorVersion);
    mStats.errUnsupportedVersion.Add();
    SetState(ExpSectionHeader);
}

void PcapNgFileReader::ProcessInterfaceDescription(const PcapNgInterfaceDescBlock& idb)
{
    if (idb.LinkType() != PCAPNG_LinkType_Ethernet) {
        QXLOG_FN(logger::Global, QXWARN, "ignore invalid linkType {}", idb.LinkType());
        mStats.errInvalidLinkType.Add();
        mLastRefusedLinkType = idb.LinkType();
        RecordInterface(0);
        SetState(ExpInterfaceDesc);
        return;
    }
    const PcapNgOption* option = idb.LookupOptionByCode(PCAPNG_OptionCode_IfTsResol);
    if (option == nullptr) {
        mTimestampFactor = cFactorMicroseconds;
        RecordInterface(mTimestampFactor);
        SetState(ReadPacket);
        return;
    }
    uint8_t resolution = 0;
    const QXSTATUS st = option->GetNumericValue(resolution);
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(logger::Global, QXWARN, "GetNumericValue failed, st={} (ignore option)", qxfmt::AsStatus(st));
        mStats.errInvalidOption.Add();
        mTimestampFactor = cFactorMicroseconds;
        RecordInterface(mTimestampFactor);
        SetState(ReadPacket);
        return;
    }
    if (resolution == PCAPNG_TsResol_Microseconds) {
        mTimestampFactor = cFactorMicroseconds;
    } else if (resolution == PCAPNG_TsResol_Nanoseconds) {
        mTimestampFactor = cFactorNanoseconds;
    } else {
        QXLOG_FN(logger::Global, QXWARN, "unsupported timestamp resolution {}", resolution);
        mStats.errUnsupportedTimestampResolution.Add();
        RecordInterface(0);
        SetState(ExpInterfaceDesc);
        return;
    }
    RecordInterface(mTimestampFactor);
    SetState(ReadPacket);
}

void PcapNgFileReader::AdvanceSendTime(uint64_t timestamp, uint32_t factor)
{
    // Compared in nanoseconds: a merged capture or a second section may count in other units.
    const uint64_t timestampNs = ScaledDuration(timestamp, factor).count();
    if (mLastReadTimestampValid) {
        if (timestampNs < mLastReadTimestamp) {
            // Merged captures of several interfaces have these routinely, and captures put one
            // after the other. The frame goes out right after its predecessor, and the chain
            // goes on from its timestamp, so that the frames after it keep their own spacing.
            QXLOG_FN(logger::Global, QXWARN, "invalid timestamp lies before timestamp of last packet");
            mStats.errInvalidTimestamp.Add();
        } else {
            mCurSendTime = SaturatingAdd(mCurSendTime, RawFrameTimeDuration(timestampNs - mLastReadTimestamp));
        }
    } else {
        mLastReadTimestampValid = true;
        if (mAddInitialOffset) {
            mAddInitialOffset = false;
            mCurSendTime = MonotonicNow() + mInitialOffset;
        } else {
            mCurSendTime = SaturatingAdd(mCurSendTime, mLoopbackOffset);
        }
    }
    mLastReadTimestamp = timestampNs;
}

void PcapNgFileReader::ProcessEnhancedPacket(const PcapNgEnhPacketBlock& epb)
{
    const QXConstBufferReference packet = epb.PacketData();
    if (epb.IsPacketDataTruncated()) {
        QXLOG_FN(logger::Global, QXWARN, "ignore truncated packet");
        mStats.errPacketTruncated.Add();
        return;
    }
    if (packet.ByteCount() < QNET_EthernetHeader::HeaderSize) {
        QXLOG_FN(logger::Global, QXWARN, "ignore frame with invalid length {}", packet.ByteCount());
        mStats.errInvalidFrameLength.Add();
        return;
    }
    if (TriggerMarkerFrame::IsMarker(packet)) {
        QXLOG_FN(logger::Global, QXINFO, "ignore dummy Ethernet frame for external trigger event");
        return;
    }
    // The resolution of the packet's own interface; where that is unknown or was refused, the
    // last accepted interface's, as for files whose packets do not name their interface right.
    const uint32_t interface = epb.InterfaceID();
    uint32_t factor = interface < mInterfaceCount && interface < cMaxInterfaces ? mInterfaceFactors[interface] : 0;
    if (factor == 0) {
        factor = mTimestampFactor;
    }
    AdvanceSendTime(epb.Timestamp(), factor);

    RawFrame* frame = mFramePool.GetRawFrame();
    if (frame == nullptr) {
        // FillSendQueue reads a block only while a frame is free.
        QXLOG_FN(logger::Global, QXFATAL, "no free frame");
        return;
    }
    if (frame->mFrameBuffer.ByteCount() < packet.ByteCount()) {
        QXLOG_FN(logger::Global, QXWARN, "franme buffer too small, got {}, req. {}", frame->mFrameBuffer.ByteCount(),
                 packet.ByteCount());
        mStats.errFrameBufferTooSmall.Add();
        mFramePool.PutRawFrame(frame);
        return;
    }
    std::memcpy(frame->mFrameBuffer.Ptr(), packet.Ptr(), packet.ByteCount());
    frame->mFrameSize = static_cast<uint32_t>(packet.ByteCount());
    if (mReplaceSrcMacAddr) {
        PatchRawFrameData(*frame);
    }
    frame->SetSendTime(mCurSendTime);
    mFramesToSent.InsertTail(frame);
    ++mQueueLength;
    mAnyFrameQueued = true;
}

void PcapNgFileReader::PatchRawFrameData(RawFrame& frame)
{
    std::memcpy(frame.mFrameBuffer.Ptr() + QNET_EthernetHeader::SrcMacOffset, mDeviceMacAddress.mac,
                QNET_EthernetMacAddress::Size);
}
