// A scriptable stand-in for the Tellura device library, for the unit tests of the components.
// Link the static library `tellura_fake` instead of `tellura2_api`: it defines every ZMT_
// function (so TelluraDevice and TelluraEnumerator work unchanged) and this control API, which
// sets up devices, scripts the device's answers and records what was transmitted.
//
// The state is global (the library's functions are free functions); call Reset() at the start
// of each test. All functions are thread-safe: components may call the library from their
// worker threads while the test scripts and inspects from its own.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "inc/tellura_defs.h"

namespace fake_tellura {

using Bytes = std::vector<uint8_t>;

// One device of the enumeration and the answers it gives to opens and property reads.
struct FakeDevice {
    std::string mFriendlyName = "fake0"; // property 0x8118
    std::string mProductString = "Fake Tellura"; // property 0x0106
    std::array<uint8_t, 6> mMacAddress = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01}; // property 0x8110
    uint32_t mMacAddressSize = 6; // bytes the MAC property reports (to play a size mismatch)
    QXSTATUS mOpenControlStatus = QXSTATUS_SUCCESS; // e.g. QXSTATUS_IN_USE
    QXSTATUS mOpenRawTxStatus = QXSTATUS_SUCCESS;
    QXSTATUS mOpenRawRxStatus = QXSTATUS_SUCCESS;
    QXSTATUS mFriendlyNameStatus = QXSTATUS_SUCCESS;
    QXSTATUS mProductStringStatus = QXSTATUS_SUCCESS;
    QXSTATUS mMacAddressStatus = QXSTATUS_SUCCESS;
};

// How often each library function was called since Reset().
struct CallCounts {
    uint32_t mEnumerate = 0;
    uint32_t mOpen = 0; // opens of any kind that succeeded
    uint32_t mClose = 0;
    uint32_t mCheckSubmit = 0;
    uint32_t mSubmit = 0;
    uint32_t mSend = 0;
    uint32_t mWaitForTxResources = 0;
    uint32_t mFlush = 0;
    uint32_t mGetTxCounters = 0;
    uint32_t mEnableRx = 0;
    uint32_t mDisableRx = 0;
    uint32_t mWaitForRawFrame = 0;
    uint32_t mGetReceivedRawFrame = 0;
};

// What an open was asked for.
struct OpenRecord {
    char mKind = 'c'; // 'c' control, 't' raw transmit, 'r' raw receive
    uint32_t mIndex = 0;
    uint32_t mBufferCount = 0;
    ZMTRawHeaderType mHeaderType = ZMTRawHeaderType_None;
    uint32_t mFlags = 0;
};

class FakeTellura {
public:
    // No devices, empty scripts and records, version 2.20, reception disabled.
    static void Reset();

    // --- enumeration and opening ---
    static void SetApiVersion(uint16_t major, uint16_t minor);
    // Answer of ZMT_EnumerateDevices (a failure returns no handle).
    static void SetEnumerateStatus(QXSTATUS status);
    // Appends a device; returns its index.
    static uint32_t AddDevice(const FakeDevice& device = FakeDevice());
    // Every successful open, in order.
    static std::vector<OpenRecord> Opens();
    // Handles (device and enumeration) not closed yet.
    static uint32_t OpenHandleCount();

    // --- transmission ---
    // ZMT_CheckSubmitRawFrame and ZMT_SubmitRawFrame answer QXSTATUS_NO_SPACE once this many
    // frames are queued since the last ZMT_SendRawFrames (default 64).
    static void SetSubmitQueueCapacity(uint32_t frames);
    // Largest frame the checks accept (default 1522); shorter than 14 bytes is always refused.
    static void SetMaxFrameSize(uint32_t bytes);
    // Answers for the next calls, in order, before the automatic ones resume. A scripted
    // failure of Submit does not queue the frame; a scripted failure of Send keeps the queue,
    // except QXSTATUS_NOT_AVAILABLE (link down): as the library does, a scripted
    // QXSTATUS_NOT_AVAILABLE of CheckSubmit or Send drops the queue and counts it as dropped.
    static void ScriptCheckSubmit(std::initializer_list<QXSTATUS> answers);
    static void ScriptSubmit(std::initializer_list<QXSTATUS> answers);
    static void ScriptSend(std::initializer_list<QXSTATUS> answers);
    // ZMT_WaitForTxResources answers these in order, then QXSTATUS_SUCCESS.
    static void ScriptWaitForTxResources(std::initializer_list<QXSTATUS> answers);
    // ZMT_FlushRawFrames answers these in order, then sends the queue and answers success. A
    // scripted QXSTATUS_TIMEOUT discards the queue and counts it as dropped; another scripted
    // failure keeps the queue.
    static void ScriptFlush(std::initializer_list<QXSTATUS> answers);
    // Counts frames as dropped by the device (as a link that refused them would), taken from
    // the front of the submit queue; beyond the queue they are counted only.
    static void DropQueuedFrames(uint32_t frames);
    // What ZMT_GetRawTxCounters answers now.
    static ZMTRawTxCounters TxCounters();
    // Every frame taken by ZMT_SubmitRawFrame, in order. A handle opened with header type 2
    // takes each frame behind a ZMTRawAppHeaderType_2 (lengths count it, the length limits
    // apply to the frame alone); the frame is recorded without it.
    static std::vector<Bytes> SubmittedFrames();
    // Every frame put "on the wire" by ZMT_SendRawFrames, in order, and the size of each batch.
    static std::vector<Bytes> SentFrames();
    // Launch time (monotonic nanoseconds) of every submitted / sent frame, beside the frames
    // above: the header's time stamp, -1 for "at once" and for handles without header.
    static std::vector<int64_t> SubmittedLaunchTimes();
    static std::vector<int64_t> SentLaunchTimes();
    // When each frame was submitted (monotonic nanoseconds), beside SubmittedFrames.
    static std::vector<int64_t> SubmitTimes();
    // How many ZMT_GetRawTxCounters calls came before each submit, beside SubmittedFrames: the
    // replay reader reads the counters once at the end of every pass.
    static std::vector<uint64_t> SubmitCounterReads();
    static std::vector<size_t> SendBatchSizes();
    // Arguments of the ZMT_WaitForTxResources calls: flags and time-out.
    static std::vector<std::pair<uint32_t, int32_t>> WaitForTxResourcesCalls();
    // Every window ZMT_SetRawTxLaunchWindow took, in order (it refuses handles of header type
    // none with QXSTATUS_NOT_SUPPORTED and windows above the largest, as the library does).
    static std::vector<uint32_t> LaunchWindows();

    // --- reception ---
    // Frames the device receives, delivered in order by ZMT_GetReceivedRawFrame while reception
    // is enabled (frames queued before ZMT_EnableRawRx are delivered after it). With header
    // type 2 each gets the 16-byte header: the time stamp (given, or a clock that starts at
    // 1000 s and advances 1 us per frame) and the next sequence number. A frame longer than the
    // caller's buffer is taken off with QXSTATUS_BUFFER_TOO_SMALL and the length it needs, and
    // gets no sequence number, as the real library does.
    static void QueueDataFrame(const Bytes& frame);
    static void QueueDataFrame(const Bytes& frame, int64_t seconds, uint32_t nanoseconds);
    static void QueueIdleFrame();
    static void QueueTriggerFrame(uint64_t eventNumber, uint8_t eventSource, uint8_t eventType);
    // Any type with the given payload behind the header.
    static void QueueFrame(ZMTRawFrameType type, const Bytes& payload);
    // The next queued item makes ZMT_GetReceivedRawFrame answer this status instead of a frame.
    static void QueueRxStatus(QXSTATUS status);
    // What ZMT_PROPERTY_RX_MERGES_FRAMES answers: the interface merges received frames and
    // that could not be switched off (0 until set).
    static void SetRxMergesFrames(bool merges);
    // Frames "lost by the device": the sequence number jumps by count before the next frame.
    static void SkipSequenceNumbers(uint32_t count);
    // ZMT_WaitForRawFrame answers these in order first; afterwards it waits for a queued frame,
    // a disable or its time-out, like the real one.
    static void ScriptWaitForRawFrame(std::initializer_list<QXSTATUS> answers);
    static bool IsRxEnabled();
    // Frames and statuses not yet fetched.
    static size_t PendingRxItems();
    // Waits until every queued item has been fetched; false on time-out.
    static bool WaitUntilRxDrained(std::chrono::milliseconds timeout);

    static CallCounts Calls();
};

} // namespace fake_tellura
