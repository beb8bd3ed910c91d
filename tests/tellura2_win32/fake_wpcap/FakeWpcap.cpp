// A stand-in wpcap.dll for the tests of the Windows device library: the libpcap functions the
// library binds, over adapters, frames and failures the test scripts through the control
// exports of FakeWpcapControl.h.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "FakeWpcapControl.h"

// Plays the capture driver in memory: what the tests script and what the library sends are kept in
// globals guarded by gMutex. A handle goes through pcap_create, its settings and pcap_activate in
// that order, since settings such as the precision are refused afterwards. FakeWpcap_Deliver then
// queues a copy of a frame on the handle and sets its event; pcap_next_ex takes the frame off and
// resets the event once the queue is empty. Sent frames end in gSent with the time they came in. A
// scripted failure is used up by the next calls of the function it names.
#define FAKE_EXPORT extern "C" __declspec(dllexport)

namespace {

// The caller walks this list through its own declaration of the type, so the order and types of
// the fields must stay those of libpcap.
struct pcap_if {
    pcap_if* next;
    char* name;
    char* description;
    void* addresses;
    uint32_t flags;
};

// Windows has a 32-bit long, so timeval takes 8 bytes and the whole header 16. The same 16 bytes
// precede each frame in a send queue.
struct pcap_pkthdr {
    timeval ts;
    uint32_t caplen;
    uint32_t len;
};

struct pcap_send_queue {
    unsigned int maxlen;
    unsigned int len;
    char* buffer;
};

struct pcap_stat {
    unsigned int ps_recv;
    unsigned int ps_drop;
    unsigned int ps_ifdrop;
    unsigned int ps_capt;
};

// These cross the DLL boundary as plain numbers and must keep libpcap's values.
constexpr int cErrorActivated = -4;
constexpr int cErrorNotActivated = -3;
constexpr int cErrorNoSuchDevice = -5;
constexpr int cErrorPrecisionNotSupported = -12;

// mData holds the captured bytes, mLength the length on the wire; the two differ for a frame that
// was cut.
struct Frame {
    std::vector<uint8_t> mData;
    uint32_t mLength = 0;
    int64_t mSeconds = 0;
    uint32_t mNanoseconds = 0;
};

struct SentFrame {
    std::vector<uint8_t> mData;
    int64_t mAtNs = 0;
};

} // namespace

struct pcap {
    std::string mDevice;
    bool mActivated = false;
    // The -1 is mPromisc: it tells a handle whose promiscuous mode was never set from one where it
    // was set to 0.
    FakeWpcapSettings mSettings{0, -1, 0, 0, 0, 0};
    HANDLE mEvent = nullptr;
    std::deque<Frame> mFrames;
    // Owns the bytes that pcap_next_ex last handed out, so the caller's pointers hold until the
    // next frame is fetched or the handle is closed.
    Frame mCurrent;
    pcap_pkthdr mHeader{};
    uint32_t mReceived = 0;
    uint32_t mDrops = 0;
    char mError[256] = "";
};

namespace {

// Not recursive: TakeFailure takes no lock itself and must be called with this one held.
std::mutex gMutex;
std::vector<std::pair<std::string, std::string>> gDevices;
std::map<std::string, std::pair<int, int>> gFailures; // function -> result, times left
bool gNanoSupported = true;
std::vector<pcap*> gHandles;
// Copies by device name, so the settings can still be read after the handle is closed.
std::map<std::string, FakeWpcapSettings> gLastSettings;
std::vector<SentFrame> gSent;
uint32_t gTransmitCalls = 0;
uint32_t gSendPacketCalls = 0;

// The scripted result for this call of `function`, if one is due.
bool TakeFailure(const char* function, int& result)
{
    const auto it = gFailures.find(function);
    // A script with a count of 0 is never due, which is how FakeWpcap_Fail cancels an earlier one.
    // `result` is left as it was.
    if (it == gFailures.end() || it->second.second <= 0) {
        return false;
    }
    result = it->second.first;
    // With a count of 2, the first call leaves 1, the second reaches 0 and removes the entry, and
    // the third call runs normally.
    if (--it->second.second == 0) {
        gFailures.erase(it);
    }
    return true;
}

int64_t SteadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

char* CopyText(const std::string& text)
{
    // Room for the terminator too; pcap_freealldevs releases the copy with delete[].
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

} // namespace

// --- the libpcap functions ---

FAKE_EXPORT int pcap_findalldevs(pcap_if** list, char* error)
{
    std::lock_guard<std::mutex> guard(gMutex);
    int result = 0;
    if (TakeFailure("pcap_findalldevs", result)) {
        std::strcpy(error, "scripted failure");
        return result;
    }
    pcap_if* head = nullptr;
    // Points at the link to fill next, first the head itself, so the order of gDevices is kept and
    // no devices at all give a null list with success.
    pcap_if** tail = &head;
    for (const auto& device : gDevices) {
        auto* entry = new pcap_if{};
        entry->name = CopyText(device.first);
        entry->description = CopyText(device.second);
        *tail = entry;
        tail = &entry->next;
    }
    *list = head;
    return 0;
}

FAKE_EXPORT void pcap_freealldevs(pcap_if* list)
{
    while (list != nullptr) {
        // Read before the entry is deleted, as the link goes with it.
        pcap_if* next = list->next;
        delete[] list->name;
        delete[] list->description;
        delete list;
        list = next;
    }
}

FAKE_EXPORT pcap* pcap_create(const char* device, char* error)
{
    std::lock_guard<std::mutex> guard(gMutex);
    int result = 0;
    // The scripted number is not used here: a due failure gives a null handle whatever its result.
    if (TakeFailure("pcap_create", result)) {
        std::strcpy(error, "scripted failure");
        return nullptr;
    }
    auto* p = new pcap();
    // The name is not checked against gDevices yet; an unknown device fails in pcap_activate.
    p->mDevice = device;
    // Manual reset, initially unset: it stays signalled while frames wait, however many waits it
    // has ended.
    p->mEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    gHandles.push_back(p);
    return p;
}

FAKE_EXPORT int pcap_set_snaplen(pcap* p, int value)
{
    std::lock_guard<std::mutex> guard(gMutex);
    if (p->mActivated) {
        return cErrorActivated;
    }
    p->mSettings.mSnaplen = value;
    return 0;
}

FAKE_EXPORT int pcap_set_promisc(pcap* p, int value)
{
    std::lock_guard<std::mutex> guard(gMutex);
    if (p->mActivated) {
        return cErrorActivated;
    }
    p->mSettings.mPromisc = value;
    return 0;
}

// The value is dropped, but the rule that it must come before activation is kept.
FAKE_EXPORT int pcap_set_timeout(pcap* p, int)
{
    std::lock_guard<std::mutex> guard(gMutex);
    return p->mActivated ? cErrorActivated : 0;
}

FAKE_EXPORT int pcap_set_buffer_size(pcap* p, int)
{
    std::lock_guard<std::mutex> guard(gMutex);
    return p->mActivated ? cErrorActivated : 0;
}

FAKE_EXPORT int pcap_set_immediate_mode(pcap* p, int value)
{
    std::lock_guard<std::mutex> guard(gMutex);
    if (p->mActivated) {
        return cErrorActivated;
    }
    p->mSettings.mImmediate = value;
    return 0;
}

FAKE_EXPORT int pcap_set_tstamp_precision(pcap* p, int precision)
{
    std::lock_guard<std::mutex> guard(gMutex);
    if (p->mActivated) {
        return cErrorActivated;
    }
    // A refusal leaves mPrecision as it was, 0 on a new handle, so pcap_next_ex then reports
    // microseconds.
    if (precision == 1 && !gNanoSupported) {
        return cErrorPrecisionNotSupported;
    }
    p->mSettings.mPrecision = precision;
    return 0;
}

FAKE_EXPORT int pcap_activate(pcap* p)
{
    std::lock_guard<std::mutex> guard(gMutex);
    int result = 0;
    // Comes before the device check, so the scripted code wins, and the handle stays unactivated
    // until it is closed or tried again.
    if (TakeFailure("pcap_activate", result)) {
        return result;
    }
    const bool known =
        std::any_of(gDevices.begin(), gDevices.end(), [&](const auto& device) { return device.first == p->mDevice; });
    if (!known) {
        return cErrorNoSuchDevice;
    }
    p->mActivated = true;
    gLastSettings[p->mDevice] = p->mSettings;
    return 0;
}

FAKE_EXPORT int pcap_setdirection(pcap* p, int direction)
{
    std::lock_guard<std::mutex> guard(gMutex);
    p->mSettings.mDirection = direction;
    // Refreshes the copy made at activation; without this a direction set later would not show in
    // FakeWpcap_LastSettings.
    gLastSettings[p->mDevice] = p->mSettings;
    return 0;
}

FAKE_EXPORT int pcap_setnonblock(pcap* p, int value, char*)
{
    std::lock_guard<std::mutex> guard(gMutex);
    p->mSettings.mNonblock = value;
    gLastSettings[p->mDevice] = p->mSettings;
    return 0;
}

// The event still belongs to the handle and is closed by pcap_close.
FAKE_EXPORT HANDLE pcap_getevent(pcap* p)
{
    return p->mEvent;
}

FAKE_EXPORT int pcap_next_ex(pcap* p, pcap_pkthdr** header, const unsigned char** data)
{
    std::lock_guard<std::mutex> guard(gMutex);
    if (!p->mActivated) {
        return cErrorNotActivated;
    }
    int result = 0;
    // The queue and the event stay untouched, so a frame that was waiting is still there for the
    // next call.
    if (TakeFailure("pcap_next_ex", result)) {
        std::strcpy(p->mError, "scripted failure");
        return result;
    }
    if (p->mFrames.empty()) {
        // Done under gMutex, so that no delivery can set the event between the check for an empty
        // queue and this reset.
        ResetEvent(p->mEvent);
        return 0;
    }
    p->mCurrent = std::move(p->mFrames.front());
    p->mFrames.pop_front();
    if (p->mFrames.empty()) {
        ResetEvent(p->mEvent);
    }
    const bool nano = p->mSettings.mPrecision == 1;
    // A long has 32 bits here: 4000000000 arrives as -294967296, and a reader gets the seconds
    // back by taking them as unsigned.
    p->mHeader.ts.tv_sec = static_cast<long>(p->mCurrent.mSeconds);
    // The field carries nanoseconds or microseconds by the handle's precision: 123456789 stays as
    // it is or becomes 123456.
    p->mHeader.ts.tv_usec = static_cast<long>(nano ? p->mCurrent.mNanoseconds : p->mCurrent.mNanoseconds / 1000);
    p->mHeader.caplen = static_cast<uint32_t>(p->mCurrent.mData.size());
    p->mHeader.len = p->mCurrent.mLength;
    *header = &p->mHeader;
    *data = p->mCurrent.mData.data();
    return 1;
}

FAKE_EXPORT int pcap_stats(pcap* p, pcap_stat* stats)
{
    std::lock_guard<std::mutex> guard(gMutex);
    stats->ps_recv = p->mReceived;
    stats->ps_drop = p->mDrops;
    stats->ps_ifdrop = 0;
    return 0;
}

FAKE_EXPORT int pcap_sendpacket(pcap* p, const unsigned char* data, int length)
{
    std::lock_guard<std::mutex> guard(gMutex);
    if (!p->mActivated || length < 0) {
        return -1;
    }
    ++gSendPacketCalls;
    gSent.push_back({std::vector<uint8_t>(data, data + length), SteadyNs()});
    return 0;
}

FAKE_EXPORT pcap_send_queue* pcap_sendqueue_alloc(unsigned int bytes)
{
    auto* queue = new pcap_send_queue{};
    queue->maxlen = bytes;
    queue->buffer = new char[bytes];
    return queue;
}

FAKE_EXPORT void pcap_sendqueue_destroy(pcap_send_queue* queue)
{
    delete[] queue->buffer;
    delete queue;
}

FAKE_EXPORT int pcap_sendqueue_queue(pcap_send_queue* queue, const pcap_pkthdr* header, const unsigned char* data)
{
    // The record header counts against the capacity: a frame of 100 bytes needs 116, so 232 bytes
    // hold exactly two. A refused frame leaves the queue unchanged.
    if (queue->len + sizeof(pcap_pkthdr) + header->caplen > queue->maxlen) {
        return -1;
    }
    std::memcpy(queue->buffer + queue->len, header, sizeof(pcap_pkthdr));
    std::memcpy(queue->buffer + queue->len + sizeof(pcap_pkthdr), data, header->caplen);
    queue->len += static_cast<unsigned int>(sizeof(pcap_pkthdr) + header->caplen);
    return 0;
}

FAKE_EXPORT unsigned int pcap_sendqueue_transmit(pcap* p, pcap_send_queue* queue, int)
{
    std::lock_guard<std::mutex> guard(gMutex);
    if (!p->mActivated) {
        return 0;
    }
    // Counted before the script is looked at, so calls that the driver refuses count as well.
    ++gTransmitCalls;
    unsigned int limit = queue->len;
    int result = 0;
    if (TakeFailure("pcap_sendqueue_transmit", result)) {
        // The scripted result is the number of bytes the driver will take, held between 0 and the
        // queue's length.
        limit = std::min(limit, static_cast<unsigned int>(std::max(result, 0)));
        std::strcpy(p->mError, "scripted failure");
    }
    unsigned int at = 0;
    // One time for the whole call: equal times in gSent mark frames of one batch.
    const int64_t now = SteadyNs();
    // Takes whole records only. With 100-byte frames and a limit of 282, records end at 116, 232
    // and 348, so two are sent and 232 is returned. The queue itself is not changed; the caller
    // has to work out what is left.
    while (at + sizeof(pcap_pkthdr) <= limit) {
        pcap_pkthdr header;
        std::memcpy(&header, queue->buffer + at, sizeof(header));
        const unsigned int next = at + static_cast<unsigned int>(sizeof(pcap_pkthdr)) + header.caplen;
        if (next > limit) {
            break;
        }
        const auto* data = reinterpret_cast<const uint8_t*>(queue->buffer + at + sizeof(pcap_pkthdr));
        gSent.push_back({std::vector<uint8_t>(data, data + header.caplen), now});
        at = next;
    }
    return at;
}

FAKE_EXPORT char* pcap_geterr(pcap* p)
{
    return p->mError;
}

FAKE_EXPORT void pcap_close(pcap* p)
{
    std::lock_guard<std::mutex> guard(gMutex);
    // Taken off the list under the lock before it is deleted, so that a later delivery cannot
    // reach a freed handle.
    gHandles.erase(std::remove(gHandles.begin(), gHandles.end(), p), gHandles.end());
    CloseHandle(p->mEvent);
    delete p;
}

// --- control ---

FAKE_EXPORT void FakeWpcap_Reset(void)
{
    std::lock_guard<std::mutex> guard(gMutex);
    // gHandles is not cleared, so FakeWpcap_OpenHandles goes on counting handles from before the
    // reset.
    gDevices.clear();
    gFailures.clear();
    gNanoSupported = true;
    gLastSettings.clear();
    gSent.clear();
    gTransmitCalls = 0;
    gSendPacketCalls = 0;
}

FAKE_EXPORT void FakeWpcap_AddDevice(const char* name, const char* description)
{
    std::lock_guard<std::mutex> guard(gMutex);
    gDevices.emplace_back(name, description);
}

FAKE_EXPORT void FakeWpcap_SetNanoSupported(int supported)
{
    std::lock_guard<std::mutex> guard(gMutex);
    gNanoSupported = supported != 0;
}

FAKE_EXPORT void FakeWpcap_Fail(const char* function, int result, int times)
{
    std::lock_guard<std::mutex> guard(gMutex);
    // Replaces an earlier script for the same function. A name has an effect only if that function
    // asks TakeFailure, as pcap_activate does and pcap_sendpacket does not.
    gFailures[function] = {result, times};
}

FAKE_EXPORT int FakeWpcap_Deliver(const char* device, const void* data, uint32_t caplen, uint32_t len, int64_t seconds,
                                  uint32_t nanoseconds)
{
    std::lock_guard<std::mutex> guard(gMutex);
    int reached = 0;
    for (pcap* p : gHandles) {
        if (p->mDevice != device || !p->mActivated) {
            continue;
        }
        Frame frame;
        const auto* bytes = static_cast<const uint8_t*>(data);
        frame.mData.assign(bytes, bytes + caplen);
        frame.mLength = len;
        frame.mSeconds = seconds;
        frame.mNanoseconds = nanoseconds;
        p->mFrames.push_back(std::move(frame));
        ++p->mReceived;
        // Set after the frame is queued and with the lock still held, so a woken reader finds the
        // frame.
        SetEvent(p->mEvent);
        ++reached;
    }
    return reached;
}

FAKE_EXPORT void FakeWpcap_AddDrops(const char* device, uint32_t drops)
{
    std::lock_guard<std::mutex> guard(gMutex);
    for (pcap* p : gHandles) {
        if (p->mDevice == device) {
            p->mDrops += drops;
        }
    }
}

FAKE_EXPORT uint32_t FakeWpcap_SentCount(void)
{
    std::lock_guard<std::mutex> guard(gMutex);
    return static_cast<uint32_t>(gSent.size());
}

FAKE_EXPORT uint32_t FakeWpcap_Sent(uint32_t index, void* buffer, uint32_t size)
{
    std::lock_guard<std::mutex> guard(gMutex);
    if (index >= gSent.size()) {
        return 0;
    }
    const auto& frame = gSent[index].mData;
    std::memcpy(buffer, frame.data(), std::min<size_t>(size, frame.size()));
    // The full length even when less was copied, so the caller can see that its buffer was too
    // small.
    return static_cast<uint32_t>(frame.size());
}

FAKE_EXPORT int64_t FakeWpcap_SentAtNs(uint32_t index)
{
    std::lock_guard<std::mutex> guard(gMutex);
    return index < gSent.size() ? gSent[index].mAtNs : -1;
}

FAKE_EXPORT uint32_t FakeWpcap_TransmitCalls(void)
{
    std::lock_guard<std::mutex> guard(gMutex);
    return gTransmitCalls;
}

FAKE_EXPORT uint32_t FakeWpcap_SendPacketCalls(void)
{
    std::lock_guard<std::mutex> guard(gMutex);
    return gSendPacketCalls;
}

FAKE_EXPORT uint32_t FakeWpcap_OpenHandles(void)
{
    std::lock_guard<std::mutex> guard(gMutex);
    return static_cast<uint32_t>(gHandles.size());
}

FAKE_EXPORT int FakeWpcap_LastSettings(const char* device, FakeWpcapSettings* settings)
{
    std::lock_guard<std::mutex> guard(gMutex);
    const auto it = gLastSettings.find(device);
    if (it == gLastSettings.end()) {
        return 0;
    }
    *settings = it->second;
    return 1;
}
