// The stand-in library: the ZMT_ functions over one global, mutex-guarded state.
#include "support/fake_tellura/FakeTellura.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "inc/tellura_api.h"

namespace fake_tellura {
namespace {

// One entry of the receive queue: a frame, or with mIsStatus set a bare status that
// ZMT_GetReceivedRawFrame returns in place of a frame. A frame without mHasTimestamp gets its time
// from mClockNs when it is taken off the queue, not when it is queued.
struct RxItem {
    bool mIsStatus = false;
    QXSTATUS mStatus = QXSTATUS_SUCCESS;
    ZMTRawFrameType mType = ZMTRawFrameType_Data;
    Bytes mPayload;
    bool mHasTimestamp = false;
    int64_t mSeconds = 0;
    uint32_t mNanoseconds = 0;
};

// 1000 s in nanoseconds. Every frame taken off moves the clock on by 1000 ns, so the first two
// frames without a time of their own are stamped 1000 s + 0 ns and 1000 s + 1000 ns.
constexpr int64_t cClockStartNs = 1000LL * 1000000000LL;

// Every field is read and written under mMutex; mChanged is notified when the receive queue or
// mRxEnabled changes. mQueued and mQueuedLaunch must be changed together, entry for entry, and so
// must mSent and mSentLaunch. The four mSubmitted lists each gain one entry per accepted submit,
// so one index describes the same frame in all of them.
struct State {
    std::mutex mMutex;
    std::condition_variable mChanged;

    uint16_t mMajor = ZMT_API_VERSION_MAJOR;
    uint16_t mMinor = ZMT_API_VERSION_MINOR;
    QXSTATUS mEnumerateStatus = QXSTATUS_SUCCESS;
    std::vector<FakeDevice> mDevices;
    std::vector<OpenRecord> mOpens;
    // Shared by enumerations and devices and raised before use, so the first handle is 1. Reset()
    // leaves it alone: a handle kept from before a reset then matches nothing opened later and is
    // answered with QXSTATUS_INVALID_HANDLE.
    uint32_t mLastHandle = 0;
    // Used as a set: the key's presence means the enumeration is open, and the value is never
    // read.
    std::map<uint32_t, bool> mEnumerations;
    std::map<uint32_t, OpenRecord> mOpenDevices;

    uint32_t mQueueCapacity = 64;
    uint32_t mMaxFrameSize = 1522;
    // In each script one answer is used up per call, oldest first; with an empty script the
    // function works out its own answer.
    std::deque<QXSTATUS> mCheckScript;
    std::deque<QXSTATUS> mSubmitScript;
    std::deque<QXSTATUS> mSendScript;
    std::deque<QXSTATUS> mWaitTxScript;
    std::deque<QXSTATUS> mFlushScript;
    uint64_t mTxDropped = 0;
    std::vector<Bytes> mQueued;
    std::vector<int64_t> mQueuedLaunch; // beside mQueued: launch time of each (header type 2)
    std::vector<Bytes> mSubmitted;
    std::vector<int64_t> mSubmittedLaunch;
    std::vector<int64_t> mSubmittedAt; // monotonic nanoseconds of each submit
    std::vector<uint64_t> mSubmittedAfterCounterReads; // ZMT_GetRawTxCounters calls before each submit
    std::vector<Bytes> mSent;
    std::vector<int64_t> mSentLaunch;
    std::vector<size_t> mBatches;
    std::vector<std::pair<uint32_t, int32_t>> mWaitTxCalls;
    std::vector<uint32_t> mLaunchWindows;
    uint32_t mNextFrameId = 0;

    bool mRxEnabled = false;
    std::deque<RxItem> mRx;
    std::deque<QXSTATUS> mWaitRxScript;
    // Number of the next delivered frame. It counts up whether or not the handle's header type
    // shows it to the caller.
    uint32_t mSequenceNumber = 0;
    int64_t mClockNs = cClockStartNs;
    bool mRxMergesFrames = false;

    CallCounts mCalls;
};

// The state is built on the first call, so it is ready even for code that runs during static
// initialisation.
State& S()
{
    static State state;
    return state;
}

// Takes the next scripted answer, or gives automatic when none is left. The caller holds the state
// lock.
QXSTATUS PopScript(std::deque<QXSTATUS>& script, QXSTATUS automatic)
{
    if (script.empty()) {
        return automatic;
    }
    const QXSTATUS st = script.front();
    script.pop_front();
    return st;
}

// What the library does with its queue when the link goes down: drop it, counted.
void DropQueueLocked(State& s)
{
    // Counted before the clear, which would leave a size of 0 to add.
    s.mTxDropped += s.mQueued.size();
    s.mQueued.clear();
    s.mQueuedLaunch.clear();
}

// Puts the whole queue "on the wire" as one batch.
void SendQueueLocked(State& s)
{
    // An empty queue leaves no entry, so mBatches never holds a zero. ZMT_FlushRawFrames relies on
    // this, as it calls here without looking at the queue.
    if (s.mQueued.empty()) {
        return;
    }
    s.mBatches.push_back(s.mQueued.size());
    for (Bytes& frame : s.mQueued) {
        s.mSent.push_back(std::move(frame));
    }
    // Same order as the frames moved above, so that entry i of mSentLaunch stays the launch time
    // of entry i of mSent.
    s.mSentLaunch.insert(s.mSentLaunch.end(), s.mQueuedLaunch.begin(), s.mQueuedLaunch.end());
    s.mQueued.clear();
    s.mQueuedLaunch.clear();
}

// Bytes a transmit handle takes in front of each frame: the launch header with type 2.
uint32_t TxHeaderSize(const OpenRecord& record)
{
    return record.mHeaderType == ZMTRawHeaderType_2 ? sizeof(ZMTRawAppHeaderType_2) : 0;
}

// Writes the lowest byte first whatever the byte order of the host: value 0x0102 with bytes = 4
// becomes 02 01 00 00. bytes may be 8 at most, since a shift by 64 is undefined.
void PutLe(uint8_t* p, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        p[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Takes the state lock itself, so it must not be called with the lock held: std::mutex is not
// recursive.
void QueueRx(RxItem item)
{
    State& s = S();
    {
        std::lock_guard<std::mutex> lock(s.mMutex);
        s.mRx.push_back(std::move(item));
    }
    // All waiters are woken because ZMT_WaitForRawFrame and WaitUntilRxDrained share the condition
    // variable; waking just one could pick the thread that waits for an empty queue.
    s.mChanged.notify_all();
}

// Opens device record.mIndex of the enumeration; needs the state lock.
QXSTATUS OpenLocked(State& s, ZMTEnumerationHandle enumeration, const OpenRecord& record, ZMTDeviceHandle* device)
{
    if (device == nullptr) {
        return QXSTATUS_INVALID_PARAMETER;
    }
    if (s.mEnumerations.count(enumeration) == 0) {
        return QXSTATUS_INVALID_HANDLE;
    }
    // Checked against the devices present now, not those at the time of the enumeration, so a
    // device added later can be opened through an older enumeration handle. The check also keeps
    // the index used by FindLocked in range, because mDevices only grows until Reset() clears it
    // along with the open handles.
    if (record.mIndex >= s.mDevices.size()) {
        return QXSTATUS_INVALID_INDEX;
    }
    const FakeDevice& dev = s.mDevices[record.mIndex];
    // Every kind other than 'c' and 't' is treated as a receive open.
    const QXSTATUS st = record.mKind == 'c'   ? dev.mOpenControlStatus
                        : record.mKind == 't' ? dev.mOpenRawTxStatus
                                              : dev.mOpenRawRxStatus;
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    // Reached by successful opens only: a refused one adds no record, uses up no handle and leaves
    // *device untouched.
    s.mOpens.push_back(record);
    *device = ++s.mLastHandle;
    s.mOpenDevices[*device] = record;
    ++s.mCalls.mOpen;
    return QXSTATUS_SUCCESS;
}

// The device behind an open handle, or null; needs the state lock.
const FakeDevice* FindLocked(State& s, ZMTDeviceHandle handle, OpenRecord* record = nullptr)
{
    // An unknown, closed or pre-reset handle is not in the map and gives null, which the callers
    // turn into QXSTATUS_INVALID_HANDLE.
    const auto it = s.mOpenDevices.find(handle);
    if (it == s.mOpenDevices.end()) {
        return nullptr;
    }
    if (record != nullptr) {
        *record = it->second;
    }
    // Points into mDevices, which AddDevice may reallocate, so the pointer must not be used after
    // the lock is released.
    return &s.mDevices[it->second.mIndex];
}

// Returns a copy of a state field made under the lock. The argument is only bound as a reference
// before the lock is taken, and the copy is complete before the lock is released.
template <typename T>
T Locked(const T& value)
{
    std::lock_guard<std::mutex> lock(S().mMutex);
    return value;
}

// Adds behind answers that are still unused: scripting {A, B} and then {C} answers the next three
// calls with A, B and C.
void AppendScript(std::deque<QXSTATUS>& script, std::initializer_list<QXSTATUS> answers)
{
    std::lock_guard<std::mutex> lock(S().mMutex);
    script.insert(script.end(), answers);
}

} // namespace

// Puts everything except mLastHandle back to its starting value. A new field of State needs a line
// here as well, or its value leaks from one test into the next.
void FakeTellura::Reset()
{
    State& s = S();
    {
        std::lock_guard<std::mutex> lock(s.mMutex);
        s.mMajor = ZMT_API_VERSION_MAJOR;
        s.mMinor = ZMT_API_VERSION_MINOR;
        s.mEnumerateStatus = QXSTATUS_SUCCESS;
        s.mDevices.clear();
        s.mOpens.clear();
        s.mEnumerations.clear();
        s.mOpenDevices.clear();
        s.mQueueCapacity = 64;
        s.mMaxFrameSize = 1522;
        s.mCheckScript.clear();
        s.mSubmitScript.clear();
        s.mSendScript.clear();
        s.mFlushScript.clear();
        s.mTxDropped = 0;
        s.mWaitTxScript.clear();
        s.mQueued.clear();
        s.mQueuedLaunch.clear();
        s.mSubmitted.clear();
        s.mSubmittedLaunch.clear();
        s.mSubmittedAt.clear();
        s.mSubmittedAfterCounterReads.clear();
        s.mSent.clear();
        s.mSentLaunch.clear();
        s.mBatches.clear();
        s.mWaitTxCalls.clear();
        s.mLaunchWindows.clear();
        s.mNextFrameId = 0;
        s.mRxEnabled = false;
        s.mRx.clear();
        s.mWaitRxScript.clear();
        s.mSequenceNumber = 0;
        s.mClockNs = cClockStartNs;
        s.mRxMergesFrames = false;
        s.mCalls = CallCounts();
    }
    // A thread blocked in ZMT_WaitForRawFrame wakes, finds receiving disabled and returns
    // QXSTATUS_NOT_ENABLED; WaitUntilRxDrained finds the queue empty and returns true.
    s.mChanged.notify_all();
}

// Both halves change under one lock, so a concurrent version check cannot see the new major number
// with the old minor one.
void FakeTellura::SetApiVersion(uint16_t major, uint16_t minor)
{
    std::lock_guard<std::mutex> lock(S().mMutex);
    S().mMajor = major;
    S().mMinor = minor;
}

// Stays in force for every later enumeration until it is set again or reset, unlike a scripted
// answer, which is used once.
void FakeTellura::SetEnumerateStatus(QXSTATUS status)
{
    std::lock_guard<std::mutex> lock(S().mMutex);
    S().mEnumerateStatus = status;
}

// The result is the index to pass to the ZMT_Open functions; the first device after a reset has
// index 0.
uint32_t FakeTellura::AddDevice(const FakeDevice& device)
{
    std::lock_guard<std::mutex> lock(S().mMutex);
    S().mDevices.push_back(device);
    return static_cast<uint32_t>(S().mDevices.size() - 1);
}

// Keeps records of devices closed since; only Reset() empties the list.
std::vector<OpenRecord> FakeTellura::Opens()
{
    return Locked(S().mOpens);
}

// Open devices and open enumerations together, so 0 means that the code under test has closed both
// kinds.
uint32_t FakeTellura::OpenHandleCount()
{
    std::lock_guard<std::mutex> lock(S().mMutex);
    return static_cast<uint32_t>(S().mOpenDevices.size() + S().mEnumerations.size());
}

// Frames already queued stay even when they exceed the new limit; further submits get
// QXSTATUS_NO_SPACE until the queue is below it. A capacity of 0 refuses every frame.
void FakeTellura::SetSubmitQueueCapacity(uint32_t frames)
{
    std::lock_guard<std::mutex> lock(S().mMutex);
    S().mQueueCapacity = frames;
}

// The limit is for the frame alone: on a handle with launch headers the header's length is allowed
// on top.
void FakeTellura::SetMaxFrameSize(uint32_t bytes)
{
    std::lock_guard<std::mutex> lock(S().mMutex);
    S().mMaxFrameSize = bytes;
}

// A scripted answer, success included, replaces the length and space checks of
// ZMT_CheckSubmitRawFrame. QXSTATUS_NOT_AVAILABLE also drops the queue, as when the link goes
// down.
void FakeTellura::ScriptCheckSubmit(std::initializer_list<QXSTATUS> answers)
{
    AppendScript(S().mCheckScript, answers);
}

// A scripted success lets the submit go on to the usual checks; any other answer refuses the frame
// before it is recorded.
void FakeTellura::ScriptSubmit(std::initializer_list<QXSTATUS> answers)
{
    AppendScript(S().mSubmitScript, answers);
}

// QXSTATUS_NOT_AVAILABLE drops the queued frames; other failures keep them for the next send. A
// scripted success still ends in QXSTATUS_NO_DATA when nothing is queued.
void FakeTellura::ScriptSend(std::initializer_list<QXSTATUS> answers)
{
    AppendScript(S().mSendScript, answers);
}

void FakeTellura::ScriptWaitForTxResources(std::initializer_list<QXSTATUS> answers)
{
    AppendScript(S().mWaitTxScript, answers);
}

// QXSTATUS_TIMEOUT and QXSTATUS_NOT_AVAILABLE drop the queue, other failures leave it as it is,
// and success sends it.
void FakeTellura::ScriptFlush(std::initializer_list<QXSTATUS> answers)
{
    AppendScript(S().mFlushScript, answers);
}

// Removes the oldest frames first but raises the drop counter by the full number asked for: with 3
// frames queued, a call with 5 empties the queue and adds 5.
void FakeTellura::DropQueuedFrames(uint32_t frames)
{
    auto& s = S();
    std::lock_guard<std::mutex> lock(s.mMutex);
    const size_t fromQueue = std::min<size_t>(frames, s.mQueued.size());
    s.mQueued.erase(s.mQueued.begin(), s.mQueued.begin() + static_cast<std::ptrdiff_t>(fromQueue));
    s.mQueuedLaunch.erase(s.mQueuedLaunch.begin(), s.mQueuedLaunch.begin() + static_cast<std::ptrdiff_t>(fromQueue));
    s.mTxDropped += frames;
}

// Takes the state lock, so callers must not hold it. FramesSent is the length of the record of
// sent frames and so counts from the last reset.
ZMTRawTxCounters FakeTellura::TxCounters()
{
    auto& s = S();
    std::lock_guard<std::mutex> lock(s.mMutex);
    ZMTRawTxCounters counters{};
    counters.FramesSent = s.mSent.size();
    counters.FramesDropped = s.mTxDropped;
    counters.FramesQueued = static_cast<uint32_t>(s.mQueued.size());
    return counters;
}

// Accepted frames without their launch header, including those dropped later; SentFrames() has
// only the ones that went out.
std::vector<Bytes> FakeTellura::SubmittedFrames()
{
    return Locked(S().mSubmitted);
}

std::vector<Bytes> FakeTellura::SentFrames()
{
    return Locked(S().mSent);
}

std::vector<uint32_t> FakeTellura::LaunchWindows()
{
    return Locked(S().mLaunchWindows);
}

// One entry per entry of SubmittedFrames(), in nanoseconds, with -1 for a frame to be sent at once
// or submitted without a launch header.
std::vector<int64_t> FakeTellura::SubmittedLaunchTimes()
{
    return Locked(S().mSubmittedLaunch);
}

std::vector<int64_t> FakeTellura::SubmitTimes()
{
    return Locked(S().mSubmittedAt);
}

// Entry i is the number of ZMT_GetRawTxCounters calls made before frame i was accepted, which
// shows whether the sender looked at the counters between two submits.
std::vector<uint64_t> FakeTellura::SubmitCounterReads()
{
    return Locked(S().mSubmittedAfterCounterReads);
}

std::vector<int64_t> FakeTellura::SentLaunchTimes()
{
    return Locked(S().mSentLaunch);
}

// One entry per send or flush that had frames to put out; the entries add up to the size of
// SentFrames().
std::vector<size_t> FakeTellura::SendBatchSizes()
{
    return Locked(S().mBatches);
}

// Pairs of flags and timeout in call order, including calls made with an invalid handle.
std::vector<std::pair<uint32_t, int32_t>> FakeTellura::WaitForTxResourcesCalls()
{
    return Locked(S().mWaitTxCalls);
}

void FakeTellura::QueueDataFrame(const Bytes& frame)
{
    QueueFrame(ZMTRawFrameType_Data, frame);
}

void FakeTellura::QueueDataFrame(const Bytes& frame, int64_t seconds, uint32_t nanoseconds)
{
    RxItem item;
    item.mType = ZMTRawFrameType_Data;
    item.mPayload = frame;
    item.mHasTimestamp = true;
    item.mSeconds = seconds;
    item.mNanoseconds = nanoseconds;
    QueueRx(std::move(item));
}

void FakeTellura::QueueIdleFrame()
{
    QueueFrame(ZMTRawFrameType_Idle, Bytes());
}

// Lays the payload out byte by byte: the event number in bytes 0 to 7, lowest first, the source in
// byte 8 and the type in byte 9. Anything behind them stays zero.
void FakeTellura::QueueTriggerFrame(uint64_t eventNumber, uint8_t eventSource, uint8_t eventType)
{
    Bytes payload(sizeof(ZMTRawExternalTriggerData));
    PutLe(payload.data(), eventNumber, 8);
    payload[8] = eventSource;
    payload[9] = eventType;
    QueueFrame(ZMTRawFrameType_ExternalTrigger, payload);
}

void FakeTellura::QueueFrame(ZMTRawFrameType type, const Bytes& payload)
{
    RxItem item;
    item.mType = type;
    item.mPayload = payload;
    QueueRx(std::move(item));
}

// The status keeps its place among the frames: queued after two frames, it is the outcome of the
// third read. It uses up neither a sequence number nor clock time.
void FakeTellura::QueueRxStatus(QXSTATUS status)
{
    RxItem item;
    item.mIsStatus = true;
    item.mStatus = status;
    QueueRx(std::move(item));
}

// Only changes what ZMT_PROPERTY_RX_MERGES_FRAMES reports; frames are delivered as before.
void FakeTellura::SetRxMergesFrames(bool merges)
{
    std::lock_guard<std::mutex> lock(S().mMutex);
    S().mRxMergesFrames = merges;
}

// Makes a gap as if frames had been lost: after a frame numbered 4, skipping 3 gives the next
// delivered frame number 8.
void FakeTellura::SkipSequenceNumbers(uint32_t count)
{
    std::lock_guard<std::mutex> lock(S().mMutex);
    S().mSequenceNumber += count;
}

// A scripted answer is returned without waiting and without a look at the queue or at whether
// receiving is enabled.
void FakeTellura::ScriptWaitForRawFrame(std::initializer_list<QXSTATUS> answers)
{
    AppendScript(S().mWaitRxScript, answers);
}

bool FakeTellura::IsRxEnabled()
{
    return Locked(S().mRxEnabled);
}

// Queued statuses count as well as frames.
size_t FakeTellura::PendingRxItems()
{
    std::lock_guard<std::mutex> lock(S().mMutex);
    return S().mRx.size();
}

// True as soon as the queue is empty, also when it was empty from the start. The last item has
// then been taken off, but the receiving thread may still be working on it.
bool FakeTellura::WaitUntilRxDrained(std::chrono::milliseconds timeout)
{
    State& s = S();
    std::unique_lock<std::mutex> lock(s.mMutex);
    return s.mChanged.wait_for(lock, timeout, [&] { return s.mRx.empty(); });
}

CallCounts FakeTellura::Calls()
{
    return Locked(S().mCalls);
}

} // namespace fake_tellura

using fake_tellura::Bytes;
using fake_tellura::OpenRecord;

extern "C" {

// The major numbers must be equal and the minor one asked for must not be newer: after
// SetApiVersion(3, 4), 3.2 gives 1 while 3.5 and 2.4 give 0.
int ZMT_CheckApiVersion(uint32_t major, uint32_t minor)
{
    auto& s = fake_tellura::S();
    std::lock_guard<std::mutex> lock(s.mMutex);
    return (major == s.mMajor && minor <= s.mMinor) ? 1 : 0;
}

uint32_t ZMT_GetApiVersion(void)
{
    auto& s = fake_tellura::S();
    std::lock_guard<std::mutex> lock(s.mMutex);
    // Major number in the high 16 bits, minor in the low ones: 3.4 reads as 0x00030004.
    return (uint32_t{s.mMajor} << 16) | s.mMinor;
}

QXSTATUS ZMT_EnumerateDevices(int32_t deviceType, ZMTEnumerationHandle* enumeration, uint32_t* deviceCount)
{
    auto& s = fake_tellura::S();
    std::lock_guard<std::mutex> lock(s.mMutex);
    // Counted ahead of the checks, so Calls() includes failed calls; the other counted ZMT_
    // functions do the same, and only mOpen counts successes alone.
    ++s.mCalls.mEnumerate;
    if (enumeration == nullptr || deviceCount == nullptr) {
        return QXSTATUS_INVALID_PARAMETER;
    }
    if (deviceType != ZMT_DEVICE_TYPE_ANY && deviceType != ZMT_DEVICE_TYPE_ETHERNET) {
        return QXSTATUS_INVALID_TYPE;
    }
    if (s.mEnumerateStatus != QXSTATUS_SUCCESS) {
        return s.mEnumerateStatus;
    }
    *enumeration = ++s.mLastHandle;
    s.mEnumerations[*enumeration] = true;
    *deviceCount = static_cast<uint32_t>(s.mDevices.size());
    return QXSTATUS_SUCCESS;
}

// Devices opened through the enumeration stay open. Closing the same handle twice gives
// QXSTATUS_INVALID_HANDLE the second time.
QXSTATUS ZMT_CloseEnumeration(ZMTEnumerationHandle enumeration)
{
    auto& s = fake_tellura::S();
    std::lock_guard<std::mutex> lock(s.mMutex);
    return s.mEnumerations.erase(enumeration) != 0 ? QXSTATUS_SUCCESS : QXSTATUS_INVALID_HANDLE;
}

QXSTATUS ZMT_OpenControlDevice(ZMTEnumerationHandle enumeration, uint32_t index, ZMTDeviceHandle* device)
{
    auto& s = fake_tellura::S();
    std::lock_guard<std::mutex> lock(s.mMutex);
    return fake_tellura::OpenLocked(s, enumeration, OpenRecord{'c', index, 0, ZMTRawHeaderType_None, 0}, device);
}

// bufferCount and flags have no effect beyond the OpenRecord; headerType decides later whether
// each submitted frame starts with a launch header.
QXSTATUS ZMT_OpenRawTxDevice(ZMTEnumerationHandle enumeration, uint32_t index, uint32_t bufferCount,
                             ZMTRawHeaderType headerType, ZMTDeviceHandle* device, uint32_t flags)
{
    auto& s = fake_tellura::S();
    std::lock_guard<std::mutex> lock(s.mMutex);
    return fake_tellura::OpenLocked(s, enumeration, OpenRecord{'t', index, bufferCount, headerType, flags}, device);
}

QXSTATUS ZMT_OpenRawRxDevice(ZMTEnumerationHandle enumeration, uint32_t index, uint32_t bufferCount,
                             ZMTRawHeaderType headerType, ZMTDeviceHandle* device, uint32_t flags)
{
    auto& s = fake_tellura::S();
    std::lock_guard<std::mutex> lock(s.mMutex);
    return fake_tellura::OpenLocked(s, enumeration, OpenRecord{'r', index, bufferCount, headerType, flags}, device);
}

QXSTATUS ZMT_CloseDevice(ZMTDeviceHandle device)
{
    auto& s = fake_tellura::S();
    {
        std::lock_guard<std::mutex> lock(s.mMutex);
        ++s.mCalls.mClose;
        OpenRecord record;
        if (fake_tellura::FindLocked(s, device, &record) == nullptr) {
            return QXSTATUS_INVALID_HANDLE;
        }
        // Closing a receive handle ends receiving, so that a thread blocked in ZMT_WaitForRawFrame
        // returns with QXSTATUS_NOT_ENABLED once it is woken below.
        if (record.mKind == 'r') {
            s.mRxEnabled = false;
        }
        s.mOpenDevices.erase(device);
    }
    s.mChanged.notify_all();
    return QXSTATUS_SUCCESS;
}

QXSTATUS ZMT_GetDevicePropertyString(ZMTDeviceHandle device, uint32_t propertyId, char* buffer, uint32_t bufferSize)
{
    auto& s = fake_tellura::S();
    std::lock_guard<std::mutex> lock(s.mMutex);
    const fake_tellura::FakeDevice* dev = fake_tellura::FindLocked(s, device);
    if (dev == nullptr) {
        return QXSTATUS_INVALID_HANDLE;
    }
    if (buffer == nullptr || bufferSize == 0) {
        return QXSTATUS_INVALID_PARAMETER;
    }
    const std::string* text = nullptr;
    QXSTATUS st = QXSTATUS_SUCCESS;
    if (propertyId == ZMT_PROPERTY_FRIENDLY_NAME) {
        text = &dev->mFriendlyName;
        st = dev->mFriendlyNameStatus;
    } else if (propertyId == ZMT_PROPERTY_PRODUCT_STRING) {
        text = &dev->mProductString;
        st = dev->mProductStringStatus;
    } else if (propertyId == ZMT_PROPERTY_MAC_ADDRESS) {
        // A known property of the wrong kind gives QXSTATUS_INVALID_TYPE, an unknown one
        // QXSTATUS_NOT_SUPPORTED; ZMT_GetDevicePropertyBinary draws the same line from its side.
        return QXSTATUS_INVALID_TYPE;
    } else {
        return QXSTATUS_NOT_SUPPORTED;
    }
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    // The terminating null needs room too: a name of 4 characters takes a buffer of 5 bytes. A
    // text that does not fit is not copied in part.
    if (text->size() + 1 > bufferSize) {
        return QXSTATUS_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, text->c_str(), text->size() + 1);
    return QXSTATUS_SUCCESS;
}

QXSTATUS ZMT_GetDevicePropertyBinary(ZMTDeviceHandle device, uint32_t propertyId, void* buffer, uint32_t bufferSize,
                                     uint32_t* bytesReturned)
{
    auto& s = fake_tellura::S();
    std::lock_guard<std::mutex> lock(s.mMutex);
    const fake_tellura::FakeDevice* dev = fake_tellura::FindLocked(s, device);
    if (dev == nullptr) {
        return QXSTATUS_INVALID_HANDLE;
    }
    // A null buffer is accepted with size 0, which lets a caller ask for the needed size first.
    if (bytesReturned == nullptr || (buffer == nullptr && bufferSize != 0)) {
        return QXSTATUS_INVALID_PARAMETER;
    }
    if (propertyId == ZMT_PROPERTY_FRIENDLY_NAME || propertyId == ZMT_PROPERTY_PRODUCT_STRING) {
        return QXSTATUS_INVALID_TYPE;
    }
    if (propertyId == ZMT_PROPERTY_RX_MERGES_FRAMES) {
        const uint32_t merges = s.mRxMergesFrames ? 1 : 0;
        *bytesReturned = sizeof(merges);
        if (bufferSize < sizeof(merges)) {
            return QXSTATUS_BUFFER_TOO_SMALL;
        }
        std::memcpy(buffer, &merges, sizeof(merges));
        return QXSTATUS_SUCCESS;
    }
    if (propertyId != ZMT_PROPERTY_MAC_ADDRESS) {
        return QXSTATUS_NOT_SUPPORTED;
    }
    if (dev->mMacAddressStatus != QXSTATUS_SUCCESS) {
        return dev->mMacAddressStatus;
    }
    // Capped at 6 bytes, the length of a MAC address, whatever size the test has set; a smaller
    // size is reported as it is.
    const uint32_t size = std::min<uint32_t>(dev->mMacAddressSize, 6);
    if (bufferSize < size) {
        *bytesReturned = size;
        return QXSTATUS_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, dev->mMacAddress.data(), size);
    *bytesReturned = size;
    return QXSTATUS_SUCCESS;
}

QXSTATUS ZMT_CheckSubmitRawFrame(ZMTDeviceHandle device, uint32_t frameLength)
{
    auto& s = fake_tellura::S();
    std::lock_guard<std::mutex> lock(s.mMutex);
    ++s.mCalls.mCheckSubmit;
    fake_tellura::OpenRecord record;
    if (fake_tellura::FindLocked(s, device, &record) == nullptr) {
        return QXSTATUS_INVALID_HANDLE;
    }
    const uint32_t headerSize = fake_tellura::TxHeaderSize(record);
    // Looked at before the length checks, so a script can answer for a frame of any length. The
    // empty test matters: without it a scripted success could not be told from no script.
    if (!s.mCheckScript.empty()) {
        const QXSTATUS scripted = fake_tellura::PopScript(s.mCheckScript, QXSTATUS_SUCCESS);
        if (scripted == QXSTATUS_NOT_AVAILABLE) {
            fake_tellura::DropQueueLocked(s);
        }
        return scripted;
    }
    // frameLength includes the launch header, so both limits move up by its size.
    if (frameLength < ZMT_MIN_RAW_FRAME_SIZE + headerSize || frameLength > s.mMaxFrameSize + headerSize) {
        return QXSTATUS_INVALID_LENGTH;
    }
    return s.mQueued.size() >= s.mQueueCapacity ? QXSTATUS_NO_SPACE : QXSTATUS_SUCCESS;
}

QXSTATUS ZMT_SubmitRawFrame(ZMTDeviceHandle device, const void* frame, uint32_t frameLength, uint32_t* frameId)
{
    auto& s = fake_tellura::S();
    std::lock_guard<std::mutex> lock(s.mMutex);
    ++s.mCalls.mSubmit;
    fake_tellura::OpenRecord record;
    if (fake_tellura::FindLocked(s, device, &record) == nullptr) {
        return QXSTATUS_INVALID_HANDLE;
    }
    const uint32_t headerSize = fake_tellura::TxHeaderSize(record);
    // Taken after the handle check, so a call with a bad handle does not use up a scripted answer.
    const QXSTATUS scripted = fake_tellura::PopScript(s.mSubmitScript, QXSTATUS_SUCCESS);
    if (scripted != QXSTATUS_SUCCESS) {
        return scripted;
    }
    if (frame == nullptr) {
        return QXSTATUS_INVALID_PARAMETER;
    }
    if (frameLength < ZMT_MIN_RAW_FRAME_SIZE + headerSize || frameLength > s.mMaxFrameSize + headerSize) {
        return QXSTATUS_INVALID_LENGTH;
    }
    if (s.mQueued.size() >= s.mQueueCapacity) {
        return QXSTATUS_NO_SPACE;
    }
    // The frames are recorded without the launch header; its time goes to a list of its own
    // (Seconds -1, "at once", as -1).
    int64_t launch = -1;
    if (headerSize != 0) {
        ZMTRawAppHeaderType_2 header;
        // Copied out because the caller's bytes need not be aligned for the header type.
        std::memcpy(&header, frame, sizeof(header));
        if (header.Timestamp.Seconds != -1) {
            if (header.Timestamp.Seconds < 0 || header.Timestamp.Nanoseconds >= 1000000000u) {
                return QXSTATUS_INVALID_PARAMETER;
            }
            // One number in nanoseconds: 2 s and 500 ns become 2000000500.
            launch = header.Timestamp.Seconds * 1000000000LL + header.Timestamp.Nanoseconds;
        }
    }
    // From here on only the frame itself counts: the header is cut from the pointer and the length
    // alike.
    const uint8_t* bytes = static_cast<const uint8_t*>(frame) + headerSize;
    const uint32_t length = frameLength - headerSize;
    s.mQueued.emplace_back(bytes, bytes + length);
    s.mQueuedLaunch.push_back(launch);
    s.mSubmitted.emplace_back(bytes, bytes + length);
    s.mSubmittedLaunch.push_back(launch);
    // The steady clock never goes backwards, so differences between entries are real intervals.
    s.mSubmittedAt.push_back(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
    s.mSubmittedAfterCounterReads.push_back(s.mCalls.mGetTxCounters);
    if (frameId != nullptr) {
        *frameId = s.mNextFrameId;
    }
    // Moves on even when the caller passes no frameId, so ids keep matching the order of accepted
    // frames, starting at 0 after a reset.
    ++s.mNextFrameId;
    return QXSTATUS_SUCCESS;
}

QXSTATUS ZMT_SendRawFrames(ZMTDeviceHandle device)
{
    auto& s = fake_tellura::S();
    std::lock_guard<std::mutex> lock(s.mMutex);
    ++s.mCalls.mSend;
    if (fake_tellura::FindLocked(s, device) == nullptr) {
        return QXSTATUS_INVALID_HANDLE;
    }
    const QXSTATUS scripted = fake_tellura::PopScript(s.mSendScript, QXSTATUS_SUCCESS);
    if (scripted == QXSTATUS_NOT_AVAILABLE) {
        fake_tellura::DropQueueLocked(s);
    }
    if (scripted != QXSTATUS_SUCCESS) {
        return scripted;
    }
    // Comes after the script, so a scripted failure is returned for an empty queue too.
    if (s.mQueued.empty()) {
        return QXSTATUS_NO_DATA;
    }
    fake_tellura::SendQueueLocked(s);
    return QXSTATUS_SUCCESS;
}

QXSTATUS ZMT_WaitForTxResources(ZMTDeviceHandle device, uint32_t flags, int32_t timeoutMs)
{
    auto& s = fake_tellura::S();
    std::lock_guard<std::mutex> lock(s.mMutex);
    ++s.mCalls.mWaitForTxResources;
    s.mWaitTxCalls.emplace_back(flags, timeoutMs);
    if (fake_tellura::FindLocked(s, device) == nullptr) {
        return QXSTATUS_INVALID_HANDLE;
    }
    return fake_tellura::PopScript(s.mWaitTxScript, QXSTATUS_SUCCESS);
}

QXSTATUS ZMT_GetRawTxCounters(ZMTDeviceHandle device, ZMTRawTxCounters* counters)
{
    {
        // The lock lives in this inner block only: TxCounters() below locks the same mutex and
        // would deadlock if it were still held.
        auto& s = fake_tellura::S();
        std::lock_guard<std::mutex> lock(s.mMutex);
        ++s.mCalls.mGetTxCounters;
        if (fake_tellura::FindLocked(s, device) == nullptr) {
            return QXSTATUS_INVALID_HANDLE;
        }
        if (counters == nullptr) {
            return QXSTATUS_INVALID_PARAMETER;
        }
    }
    *counters = fake_tellura::FakeTellura::TxCounters();
    return QXSTATUS_SUCCESS;
}

QXSTATUS ZMT_FlushRawFrames(ZMTDeviceHandle device, int32_t /*timeoutMs*/)
{
    auto& s = fake_tellura::S();
    std::lock_guard<std::mutex> lock(s.mMutex);
    ++s.mCalls.mFlush;
    if (fake_tellura::FindLocked(s, device) == nullptr) {
        return QXSTATUS_INVALID_HANDLE;
    }
    const QXSTATUS scripted = fake_tellura::PopScript(s.mFlushScript, QXSTATUS_SUCCESS);
    if (scripted == QXSTATUS_TIMEOUT || scripted == QXSTATUS_NOT_AVAILABLE) {
        fake_tellura::DropQueueLocked(s);
        return scripted;
    }
    if (scripted != QXSTATUS_SUCCESS) {
        return scripted;
    }
    // Nothing queued is still a success here, whereas ZMT_SendRawFrames answers QXSTATUS_NO_DATA.
    fake_tellura::SendQueueLocked(s);
    return QXSTATUS_SUCCESS;
}

// The window is only recorded. It does not delay or reorder anything: a send puts out the whole
// queue whatever the launch times are.
QXSTATUS ZMT_SetRawTxLaunchWindow(ZMTDeviceHandle device, uint32_t windowNs)
{
    auto& s = fake_tellura::S();
    std::lock_guard<std::mutex> lock(s.mMutex);
    fake_tellura::OpenRecord record;
    if (fake_tellura::FindLocked(s, device, &record) == nullptr) {
        return QXSTATUS_INVALID_HANDLE;
    }
    if (record.mKind != 't') {
        return QXSTATUS_INVALID_MODE;
    }
    if (record.mHeaderType != ZMTRawHeaderType_2) {
        return QXSTATUS_NOT_SUPPORTED;
    }
    if (windowNs > ZMT_MAX_RAW_TX_LAUNCH_WINDOW_NS) {
        return QXSTATUS_INVALID_PARAMETER;
    }
    s.mLaunchWindows.push_back(windowNs);
    return QXSTATUS_SUCCESS;
}

QXSTATUS ZMT_EnableRawRx(ZMTDeviceHandle device)
{
    auto& s = fake_tellura::S();
    {
        std::lock_guard<std::mutex> lock(s.mMutex);
        ++s.mCalls.mEnableRx;
        if (fake_tellura::FindLocked(s, device) == nullptr) {
            return QXSTATUS_INVALID_HANDLE;
        }
        s.mRxEnabled = true;
    }
    // Wakes waiters so that they test their condition again with receiving enabled.
    s.mChanged.notify_all();
    return QXSTATUS_SUCCESS;
}

QXSTATUS ZMT_DisableRawRx(ZMTDeviceHandle device)
{
    auto& s = fake_tellura::S();
    {
        std::lock_guard<std::mutex> lock(s.mMutex);
        ++s.mCalls.mDisableRx;
        if (fake_tellura::FindLocked(s, device) == nullptr) {
            return QXSTATUS_INVALID_HANDLE;
        }
        // Items still queued are kept and can be read once receiving is enabled again.
        s.mRxEnabled = false;
    }
    s.mChanged.notify_all();
    return QXSTATUS_SUCCESS;
}

QXSTATUS ZMT_WaitForRawFrame(ZMTDeviceHandle device, int32_t timeoutMs)
{
    auto& s = fake_tellura::S();
    std::unique_lock<std::mutex> lock(s.mMutex);
    ++s.mCalls.mWaitForRawFrame;
    if (fake_tellura::FindLocked(s, device) == nullptr) {
        return QXSTATUS_INVALID_HANDLE;
    }
    if (!s.mWaitRxScript.empty()) {
        return fake_tellura::PopScript(s.mWaitRxScript, QXSTATUS_SUCCESS);
    }
    // Disabled receiving also ends the wait; otherwise a thread waiting without a time limit could
    // not be stopped by ZMT_DisableRawRx or ZMT_CloseDevice. It also means that a call made while
    // disabled returns at once.
    const auto ready = [&] { return !s.mRxEnabled || !s.mRx.empty(); };
    // A negative timeout waits without limit; 0 only checks the condition.
    if (timeoutMs < 0) {
        s.mChanged.wait(lock, ready);
    } else if (!s.mChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
        return QXSTATUS_TIMEOUT;
    }
    return s.mRxEnabled ? QXSTATUS_SUCCESS : QXSTATUS_NOT_ENABLED;
}

QXSTATUS ZMT_GetReceivedRawFrame(ZMTDeviceHandle device, ZMTRawFrameType* frameType, void* buffer, uint32_t bufferSize,
                                 uint32_t* frameLength)
{
    auto& s = fake_tellura::S();
    QXSTATUS result = QXSTATUS_NO_DATA;
    {
        std::lock_guard<std::mutex> lock(s.mMutex);
        ++s.mCalls.mGetReceivedRawFrame;
        OpenRecord record;
        if (fake_tellura::FindLocked(s, device, &record) == nullptr) {
            return QXSTATUS_INVALID_HANDLE;
        }
        if (buffer == nullptr || frameLength == nullptr) {
            return QXSTATUS_INVALID_PARAMETER;
        }
        if (!s.mRxEnabled) {
            return QXSTATUS_NOT_ENABLED;
        }
        const uint32_t headerSize = record.mHeaderType == ZMTRawHeaderType_2 ? sizeof(ZMTRawAppHeaderType_2) : 0;
        // Takes one item at most, since every path through the body ends in a break. With an empty
        // queue the result stays QXSTATUS_NO_DATA.
        while (!s.mRx.empty()) {
            fake_tellura::RxItem item = std::move(s.mRx.front());
            s.mRx.pop_front();
            if (item.mIsStatus) {
                result = item.mStatus;
                break;
            }
            // The clock moves before the size check, so a frame too large for the buffer uses up
            // its 1000 ns although it gets no sequence number.
            const int64_t stampNs = s.mClockNs;
            s.mClockNs += 1000;
            if (headerSize + item.mPayload.size() > bufferSize) {
                // Never delivered cut: taken off and named with the length it needs, without a
                // sequence number, like the real library.
                *frameLength = headerSize + static_cast<uint32_t>(item.mPayload.size());
                result = QXSTATUS_BUFFER_TOO_SMALL;
                break;
            }
            const uint32_t sequenceNumber = s.mSequenceNumber++;
            uint8_t* out = static_cast<uint8_t*>(buffer);
            if (headerSize != 0) {
                // Without a time of its own the frame gets the clock split in two: 1000000001000
                // ns gives 1000 s and 1000 ns.
                const int64_t seconds = item.mHasTimestamp ? item.mSeconds : stampNs / 1000000000;
                const uint32_t nanoseconds =
                    item.mHasTimestamp ? item.mNanoseconds : static_cast<uint32_t>(stampNs % 1000000000);
                // Header layout as written here: seconds in bytes 0 to 7, nanoseconds in 8 to 11,
                // sequence number in 12 to 15, lowest byte first.
                fake_tellura::PutLe(out, static_cast<uint64_t>(seconds), 8);
                fake_tellura::PutLe(out + 8, nanoseconds, 4);
                fake_tellura::PutLe(out + 12, sequenceNumber, 4);
            }
            if (!item.mPayload.empty()) {
                std::memcpy(out + headerSize, item.mPayload.data(), item.mPayload.size());
            }
            *frameLength = headerSize + static_cast<uint32_t>(item.mPayload.size());
            if (frameType != nullptr) {
                *frameType = item.mType;
            }
            result = QXSTATUS_SUCCESS;
            break;
        }
    }
    // Lets WaitUntilRxDrained look at the queue again after an item has been taken.
    s.mChanged.notify_all();
    return result;
}

// Frame by frame through the call above, so that scripts work unchanged; a scripted answer
// other than a frame comes alone, as the first slot's outcome, never behind frames.
QXSTATUS ZMT_GetReceivedRawFrames(ZMTDeviceHandle device, ZMTRawFrameSlot* slots, uint32_t slotCount,
                                  uint32_t* slotsFilled)
{
    if (slotsFilled == nullptr || (slots == nullptr && slotCount != 0)) {
        return QXSTATUS_INVALID_PARAMETER;
    }
    *slotsFilled = 0;
    // All buffers are checked before the first frame is taken, so a null buffer in a later slot
    // loses no frames.
    for (uint32_t i = 0; i < slotCount; ++i) {
        if (slots[i].Buffer == nullptr) {
            return QXSTATUS_INVALID_PARAMETER;
        }
    }
    auto& s = fake_tellura::S();
    for (uint32_t i = 0; i < slotCount; ++i) {
        // From the second slot on, stop at an empty queue or a status, which then waits for the
        // next call. The lock is released again before ZMT_GetReceivedRawFrame takes it.
        if (i != 0) {
            std::lock_guard<std::mutex> lock(s.mMutex);
            if (s.mRx.empty() || s.mRx.front().mIsStatus) {
                break;
            }
        }
        ZMTRawFrameSlot& slot = slots[i];
        slot.FrameType = ZMTRawFrameType_Unknown;
        slot.FrameLength = 0;
        const QXSTATUS st =
            ZMT_GetReceivedRawFrame(device, &slot.FrameType, slot.Buffer, slot.BufferSize, &slot.FrameLength);
        // A frame too large for its slot is that slot's outcome, with the needed length in
        // FrameLength, and the following slots are still filled.
        if (st != QXSTATUS_SUCCESS && st != QXSTATUS_BUFFER_TOO_SMALL) {
            // A failure after the first slot, such as receiving being disabled in between, is not
            // reported now, because the caller must still get the frames already filled in.
            return i == 0 ? st : QXSTATUS_SUCCESS;
        }
        slot.Status = st;
        *slotsFilled = i + 1;
    }
    // *slotsFilled is 0 here only when slotCount is 0; otherwise the first slot has been filled or
    // its status already returned.
    return *slotsFilled != 0 ? QXSTATUS_SUCCESS : QXSTATUS_NO_DATA;
}

} // extern "C"
