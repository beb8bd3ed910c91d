// Replays the Ethernet frames of a pcap-ng file, or of a numbered file set as the capture
// writer names it, through a device with the time spacing recorded in the capture.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "inc/TelluraDevice.h"
#include "libpcapng/PcapNgEnhPacketBlock.h"
#include "libpcapng/PcapNgFile.h"
#include "libpcapng/PcapNgInterfaceDescBlock.h"
#include "libqxos/QXOsWorkerThread.h"
#include "libqxrt/qxrt_unichar.h"
#include "libqxrt/qxstatus_codes.h"
#include "libqxspec/net/qnet_ethernet.h"
#include "libqxtb/Network/QXStdPath.h"
#include "libqxtb/QXBufferBlock.h"
#include "libqxtb/QXCounter.h"
#include "mavlin/RawFrame.h"
#include "mavlin/RawFramePool.h"

// One worker thread reads blocks ahead into a bounded send queue, gives every frame an
// absolute send time on the monotonic clock, and hands the frames that are due to the device
// once per pass. Before the worker starts, StartFileReader uses file, pool and queue on the
// caller's thread; afterwards only the worker touches them. The state, the length of the send
// queue and the counters are published for other threads as atomics.
class PcapNgFileReader final {
public:
    enum State : uint32_t {
        ExpSectionHeader = 0,
        ExpInterfaceDesc = 1,
        ReadPacket = 2,
        Done = 3,
        Error = 4,
    };

    // Counted by the worker (by the caller's thread during StartFileReader), read by any thread.
    struct Statistics {
        quarnix::QXCounter infFramesSent{};
        quarnix::QXCounter errInvalidFile{};
        quarnix::QXCounter errReadFileFailed{};
        quarnix::QXCounter errSendFramesFailed{};
        quarnix::QXCounter errInvalidSectionHeader{};
        quarnix::QXCounter errUnsupportedVersion{};
        quarnix::QXCounter errInvalidInterfaceDesc{};
        quarnix::QXCounter errInvalidLinkType{};
        quarnix::QXCounter errInvalidEnhPacket{};
        quarnix::QXCounter errPacketTruncated{};
        quarnix::QXCounter errInvalidFrameLength{};
        quarnix::QXCounter errFrameBufferTooSmall{};
        quarnix::QXCounter errInvalidOption{};
        quarnix::QXCounter errUnsupportedTimestampResolution{};
        quarnix::QXCounter errInvalidTimestamp{};

        // Sum of every counter except infFramesSent.
        uint64_t TotalErrorsOccurred() const;
    };

    PcapNgFileReader();
    // Stops a worker that still runs and releases file, pool and buffers.
    ~PcapNgFileReader();
    PcapNgFileReader(const PcapNgFileReader&) = delete;
    PcapNgFileReader& operator=(const PcapNgFileReader&) = delete;

    // Reads the device's MAC address, opens the first file (filename, with ".pcapng" added when
    // it has no extension; with readFileSet the file numbered startFileIndex), allocates
    // frameCount frames of frameSize bytes, reads ahead once on the caller's thread and starts
    // the worker. A file without a single usable frame fails here (QXSTATUS_INVALID_FILE). The
    // device is lent: it must outlive the running reader and is used only by the worker.
    // frameCount and frameSize must not be 0 (QXSTATUS_INVALID_PARAMETER). On failure
    // everything acquired is released again.
    [[nodiscard]] QXSTATUS StartFileReader(const T_UNICHAR* filename, unsigned int startFileIndex,
                                           TelluraDevice& device, unsigned int frameCount, unsigned int frameSize,
                                           bool replaceSourceMacAddr, bool readFileSet, bool loopMode);

    // Ends the worker (waiting without limit), drops the frames still queued, closes the file
    // and frees the pool and the block buffer. Safe when nothing was started.
    void StopFileReader();

    // True when everything has been read (state Done), every frame has been handed to the
    // device and the device's own queue has been flushed, so that the statistics are final.
    // Never true in loop mode. Any thread.
    bool AreAllFramesSent() const;
    // True once the reader gave up (state Error). Any thread.
    bool IsInErrorState() const;

    // infFramesSent counts the frames the device reports as really sent, errSendFramesFailed
    // the frames it dropped (link down, refused by the link, not sent within the final flush)
    // and those it did not take.
    void QuerryStatistics(Statistics& stats) const;
    void ResetStatistics();

    // The name of a state for messages; "???" for a value that is none.
    static const char* StrForState(State state);

private:
    void SetState(State state);
    State CurrentState() const { return mCurrentState.load(std::memory_order_acquire); }
    bool AreAllFilesRead() const { return CurrentState() == Done; }
    bool IsFinalState() const;
    [[nodiscard]] QXSTATUS CreateNextFilePath();
    [[nodiscard]] QXSTATUS OpenNextFile();
    void BlockThread();
    void ThreadRoutine();
    // One pass of the worker: sends what is due and reads ahead; false after a failure, which
    // has set the state Error.
    bool SendAndReadAhead();
    // Submits the frames due before the next pass ends; false after a failure, as above.
    bool SendFramesDue();
    // Reads ahead while a frame is free, at most maxBlocks blocks.
    [[nodiscard]] QXSTATUS FillSendQueue(uint32_t maxBlocks = UINT32_MAX);
    // True while the read-ahead could take another block.
    bool CanReadAhead() const;
    // Tells the device to take what was submitted; a link that is down or slow is noted, not
    // a failure.
    [[nodiscard]] QXSTATUS ReleaseSubmittedFrames();
    [[nodiscard]] QXSTATUS SubmitFrame(RawFrame& frame);
    struct TxWait {
        std::chrono::steady_clock::time_point since{};
        uint64_t framesDone = 0; // sent and dropped by the device when progress was last seen
        uint32_t rounds = 0;
        bool started = false;
    };
    // One wait for the device to take frames again; false once it has made no progress for
    // too long (or the wait itself fails).
    bool WaitForTxProgress(TxWait& wait);
    // Whether a status of the device's transmit path costs frames but not the replay.
    static bool IsFrameLevelTxFailure(QXSTATUS st);
    void NoteLinkState(QXSTATUS st);
    // Copies the device's transmit counters (since the start) into the statistics; final counts
    // frames the device still holds as failed.
    void UpdateTxStatistics(bool final = false);
    // Gives the device a bounded time to send what it still holds, then takes the final counts.
    void SettleTransmission();
    // Goes on after a block the file could not frame; false after a failure that ends reading.
    [[nodiscard]] QXSTATUS SkipDamagedBlock();
    // Opens mCurrentFilePath; in a file set an empty file is passed over for the next one.
    [[nodiscard]] QXSTATUS OpenFileOfSet();
    [[nodiscard]] QXSTATUS SendFrames(RawFrameTimePoint now);
    // How far ahead of their send times frames go to the device: up to the end of the next
    // pass where the device sends each at its time, none where it sends what it is given.
    RawFrameTimeDuration SendLead() const;
    bool DeviceKeepsLaunchTimes() const;
    void ClearSendQueue();
    void ReleaseResources();
    void ProcessBlock();
    void OnExpSectionHeaderState(uint32_t blockType);
    void OnExpInterfaceDescState(uint32_t blockType);
    void OnReadPacket(uint32_t blockType);
    void ParseSectionHeader(State stateOnFailure);
    void ParseInterfaceDescription(State stateOnFailure);
    void ProcessSectionHeader(uint16_t majorVersion, uint16_t minorVersion);
    void ProcessInterfaceDescription(const PcapNgInterfaceDescBlock& idb);
    void ProcessEnhancedPacket(const PcapNgEnhPacketBlock& epb);
    void PatchRawFrameData(RawFrame& frame);
    void AdvanceSendTime(uint64_t timestamp, uint32_t factor);
    // Notes the next interface of the section with its nanoseconds per timestamp unit, 0 when
    // its packets are not to be replayed.
    void RecordInterface(uint32_t factor);
    void PublishQueueLength();

    quarnix::QXOsWorkerThread mThread;
    quarnix::QXUnicodeString mFileName;
    uint32_t mStartFileIndex = 0;
    uint32_t mFileNumber = 0;
    quarnix::QXStdPath mCurrentFilePath;
    PcapNgFile mFile;
    quarnix::QXBufferBlock mBlockData;
    // A frame behind its launch header, for a device that keeps launch times (else unused).
    quarnix::QXBufferBlock mLaunchFrame;
    std::atomic<State> mCurrentState{ExpSectionHeader};
    RawFramePool mFramePool;
    RawFrameList mFramesToSent;
    RawFrameTimePoint mCurSendTime{};
    RawFrameTimeDuration mInitialOffset;
    RawFrameTimeDuration mLoopbackOffset;
    uint64_t mLastReadTimestamp = 0; // in nanoseconds: sections and interfaces may differ in resolution
    uint32_t mTimestampFactor = 1;
    // Per interface of the current section (a merged capture has several, each with its own
    // resolution): nanoseconds per timestamp unit, 0 for an interface that was refused. A
    // packet of a refused interface or one beyond the table uses mTimestampFactor, that of the
    // last accepted interface.
    static constexpr uint32_t cMaxInterfaces = 64;
    uint32_t mInterfaceFactors[cMaxInterfaces] = {};
    uint32_t mInterfaceCount = 0;
    TelluraDevice* mDevice = nullptr;
    QNET_EthernetMacAddress mDeviceMacAddress{};
    uint32_t mBlockDelay = 10;
    // The link type of the last interface refused for it, for the user's message.
    uint16_t mLastRefusedLinkType = 0;
    Statistics mStats;
    bool mLastReadTimestampValid = false;
    bool mAddInitialOffset = false;
    bool mReplaceSrcMacAddr = false;
    bool mLoopMode = false;
    bool mReadFileSet = false;

    // Frames in mFramesToSent (worker only), and its copy for readers on other threads. Lowered only after the device
    // has been asked to send, so that an empty queue at Done means the replay is through.
    uint32_t mQueueLength = 0;
    std::atomic<uint32_t> mQueuedFrameCount{0};

    // Transmit accounting (worker only, but for the start): the device's counters at the start,
    // whether it has them, frames handed over and frames it refused to take.
    ZMTRawTxCounters mTxBase{};
    bool mTxCountersKnown = false;
    uint64_t mFramesSubmitted = 0;
    uint64_t mFramesNotTaken = 0;
    bool mAnyFrameQueued = false;
    bool mLinkDown = false;
    // Set by the worker once the device's queue has been flushed at the end of the replay.
    std::atomic<bool> mTxSettled{false};
};
