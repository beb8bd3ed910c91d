// The exported functions of the device library: handle bookkeeping around zmt::Device.
// Windows build: the devices are the capture driver's Ethernet adapters.
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "ZmtDevice.h"
#include "ZmtAdapters.h"
#include "WpcapApi.h"
#include "inc/tellura_api.h"
#include "libqxtb/GenUtils/QXStdMutex.h"

// C linkage keeps the exported names unmangled, so a caller can find them by plain name; in return
// these functions cannot be overloaded.
#define ZMT_EXPORT extern "C" __declspec(dllexport)

namespace {

// A snapshot of the adapters, and the capture library it was taken with (none when it is not
// installed: then there are no devices).
struct Enumeration {
    // Keeps the library loaded while this snapshot exists; OpenDevice passes the same pointer on
    // to the device it opens.
    std::shared_ptr<const zmt::Wpcap> mWpcap;
    // The index given to the open functions is a position in this list. The table holds the
    // snapshot as const, so an index means the same adapter for as long as the enumeration handle
    // is open.
    std::vector<zmt::AdapterId> mAdapters;
};

// How long closing a transmit handle lets its queued frames leave.
constexpr int32_t cCloseFlushMs = 1000;

// Handles of both kinds come from one counter, so a device handle is never mistaken for an
// enumeration handle. Calls copy the shared pointer and leave the table lock at once, so a
// close from another thread never frees an object that a call is still using.
class HandleTable {
public:
    uint32_t AddEnumeration(std::shared_ptr<const Enumeration> enumeration)
    {
        quarnix::QXStdLock lock(mMutex);
        // Picking the number and inserting it happen under one lock; otherwise two threads could
        // choose the same free handle and the second emplace would insert nothing.
        const uint32_t handle = NextHandle();
        mEnumerations.emplace(handle, std::move(enumeration));
        return handle;
    }
    uint32_t AddDevice(std::shared_ptr<zmt::Device> device)
    {
        quarnix::QXStdLock lock(mMutex);
        const uint32_t handle = NextHandle();
        mDevices.emplace(handle, std::move(device));
        return handle;
    }
    std::shared_ptr<const Enumeration> FindEnumeration(uint32_t handle)
    {
        quarnix::QXStdLock lock(mMutex);
        const auto it = mEnumerations.find(handle);
        return it == mEnumerations.end() ? nullptr : it->second;
    }
    std::shared_ptr<zmt::Device> FindDevice(uint32_t handle)
    {
        quarnix::QXStdLock lock(mMutex);
        const auto it = mDevices.find(handle);
        return it == mDevices.end() ? nullptr : it->second;
    }
    // Drops only the table's reference: an OpenDevice that has already done its lookup keeps the
    // snapshot until it returns. A second close of the same handle erases nothing and yields
    // false.
    bool RemoveEnumeration(uint32_t handle)
    {
        quarnix::QXStdLock lock(mMutex);
        return mEnumerations.erase(handle) != 0;
    }
    // Moves the reference out to the caller instead of dropping it under the lock, so
    // ZMT_CloseDevice can flush for a while without holding up lookups of other handles.
    std::shared_ptr<zmt::Device> RemoveDevice(uint32_t handle)
    {
        quarnix::QXStdLock lock(mMutex);
        const auto it = mDevices.find(handle);
        if (it == mDevices.end()) {
            return nullptr;
        }
        std::shared_ptr<zmt::Device> device = std::move(it->second);
        mDevices.erase(it);
        return device;
    }

private:
    uint32_t NextHandle() QX_REQUIRES(mMutex)
    {
        // Zero is skipped, so it is never a valid handle, and after a wrap-around numbers still
        // open are passed over. With 1 and 2 open and the counter at 0xFFFFFFFF, the loop steps
        // over 0, 1 and 2 and returns 3.
        do {
            ++mLastHandle;
        } while (mLastHandle == 0 || mEnumerations.count(mLastHandle) != 0 || mDevices.count(mLastHandle) != 0);
        return mLastHandle;
    }

    // Covers both maps as well as the counter; each public method takes it before touching them,
    // and NextHandle expects it to be held already.
    quarnix::QXStdMutex mMutex;
    uint32_t mLastHandle QX_GUARDED_BY(mMutex) = 0;
    std::unordered_map<uint32_t, std::shared_ptr<const Enumeration>> mEnumerations;
    std::unordered_map<uint32_t, std::shared_ptr<zmt::Device>> mDevices;
};

HandleTable& Handles()
{
    // Never destroyed: handles still open at process exit would otherwise be closed while the
    // loader detaches the DLLs, calling into a wpcap.dll that may be detached already. The
    // system takes back what they hold.
    static HandleTable* const table = new HandleTable();
    return *table;
}

// Common path of the three open functions. The handle is created only after Open() succeeds, so a
// failed open leaves nothing in the table and *device untouched.
QXSTATUS OpenDevice(ZMTEnumerationHandle enumeration, uint32_t index, zmt::DeviceKind kind, uint32_t bufferCount,
                    ZMTRawHeaderType headerType, ZMTDeviceHandle* device)
{
    if (device == nullptr) {
        return QXSTATUS_INVALID_PARAMETER;
    }
    const std::shared_ptr<const Enumeration> devices = Handles().FindEnumeration(enumeration);
    if (!devices) {
        return QXSTATUS_INVALID_HANDLE;
    }
    // With two adapters, 0 and 1 pass and 2 is refused; an empty enumeration refuses every index,
    // 0 included.
    if (index >= devices->mAdapters.size()) {
        return QXSTATUS_INVALID_INDEX;
    }
    // No allocation failure in here may cross the C interface as an exception, so it becomes a
    // status. If AddDevice is what fails, unwinding releases the device that was just opened.
    try {
        auto opened = std::make_shared<zmt::Device>();
        const QXSTATUS st = opened->Open(devices->mWpcap, devices->mAdapters[index], kind, bufferCount, headerType);
        if (st != QXSTATUS_SUCCESS) {
            return st;
        }
        *device = Handles().AddDevice(std::move(opened));
        return QXSTATUS_SUCCESS;
    } catch (const std::bad_alloc&) {
        return QXSTATUS_NO_MEMORY;
    }
}

// The device behind a handle if it is open for `kind`.
QXSTATUS FindDevice(ZMTDeviceHandle handle, zmt::DeviceKind kind, std::shared_ptr<zmt::Device>& device)
{
    device = Handles().FindDevice(handle);
    if (!device) {
        return QXSTATUS_INVALID_HANDLE;
    }
    // The transmit and receive functions use Tx() or Rx() without a null check once this succeeds,
    // so they depend on the kind test: a receive handle given to a transmit function ends here
    // with QXSTATUS_INVALID_MODE.
    return device->Kind() == kind ? QXSTATUS_SUCCESS : QXSTATUS_INVALID_MODE;
}

} // namespace

ZMT_EXPORT int ZMT_CheckApiVersion(uint32_t major, uint32_t minor)
{
    // The major version must match exactly, and the caller's minor may not be newer than the
    // library's. A library at 2.3 would accept 2.1 and 2.3 but refuse 2.4 and 3.0.
    return (major == ZMT_API_VERSION_MAJOR && minor <= ZMT_API_VERSION_MINOR) ? 1 : 0;
}

ZMT_EXPORT uint32_t ZMT_GetApiVersion(void)
{
    // Major in the upper 16 bits, minor in the lower: 2.3 would be 0x00020003.
    return (uint32_t{ZMT_API_VERSION_MAJOR} << 16) | ZMT_API_VERSION_MINOR;
}

ZMT_EXPORT QXSTATUS ZMT_EnumerateDevices(int32_t deviceType, ZMTEnumerationHandle* enumeration, uint32_t* deviceCount)
{
    if (enumeration == nullptr || deviceCount == nullptr) {
        return QXSTATUS_INVALID_PARAMETER;
    }
    // Both accepted types lead to the same adapter list.
    if (deviceType != ZMT_DEVICE_TYPE_ANY && deviceType != ZMT_DEVICE_TYPE_ETHERNET) {
        return QXSTATUS_INVALID_TYPE;
    }
    try {
        auto devices = std::make_shared<Enumeration>();
        // Without the capture library the program still runs: it finds no device.
        devices->mWpcap = zmt::Wpcap::Acquire();
        if (devices->mWpcap) {
            const QXSTATUS st = zmt::ListEthernetAdapters(*devices->mWpcap, devices->mAdapters);
            if (st != QXSTATUS_SUCCESS) {
                return st;
            }
        }
        // Read before the move below, which leaves devices null. A count of 0 is still a success
        // and still creates an enumeration handle that has to be closed.
        const uint32_t count = static_cast<uint32_t>(devices->mAdapters.size());
        *enumeration = Handles().AddEnumeration(std::move(devices));
        *deviceCount = count;
        return QXSTATUS_SUCCESS;
    } catch (const std::bad_alloc&) {
        return QXSTATUS_NO_MEMORY;
    }
}

ZMT_EXPORT QXSTATUS ZMT_CloseEnumeration(ZMTEnumerationHandle enumeration)
{
    // Devices opened from this enumeration have their own handles in the other map and stay open.
    return Handles().RemoveEnumeration(enumeration) ? QXSTATUS_SUCCESS : QXSTATUS_INVALID_HANDLE;
}

ZMT_EXPORT QXSTATUS ZMT_OpenControlDevice(ZMTEnumerationHandle enumeration, uint32_t index, ZMTDeviceHandle* device)
{
    // A control device moves no raw frames, so it gets no buffers and no raw header.
    return OpenDevice(enumeration, index, zmt::DeviceKind::Control, 0, ZMTRawHeaderType_None, device);
}

ZMT_EXPORT QXSTATUS ZMT_OpenRawTxDevice(ZMTEnumerationHandle enumeration, uint32_t index, uint32_t bufferCount,
                                        ZMTRawHeaderType headerType, ZMTDeviceHandle* device, uint32_t flags)
{
    if (flags != 0) {
        return QXSTATUS_INVALID_PARAMETER;
    }
    // Tested before the enumeration handle and index, so an unsupported header type is reported
    // even when those are wrong too.
    if (headerType != ZMTRawHeaderType_None && headerType != ZMTRawHeaderType_2) {
        return QXSTATUS_NOT_SUPPORTED;
    }
    return OpenDevice(enumeration, index, zmt::DeviceKind::RawTx, bufferCount, headerType, device);
}

ZMT_EXPORT QXSTATUS ZMT_OpenRawRxDevice(ZMTEnumerationHandle enumeration, uint32_t index, uint32_t bufferCount,
                                        ZMTRawHeaderType headerType, ZMTDeviceHandle* device, uint32_t flags)
{
    if (flags != 0) {
        return QXSTATUS_INVALID_PARAMETER;
    }
    if (headerType != ZMTRawHeaderType_None && headerType != ZMTRawHeaderType_2) {
        return QXSTATUS_NOT_SUPPORTED;
    }
    return OpenDevice(enumeration, index, zmt::DeviceKind::RawRx, bufferCount, headerType, device);
}

ZMT_EXPORT QXSTATUS ZMT_CloseDevice(ZMTDeviceHandle device)
{
    // Taking the handle out first stops new calls from reaching the device, while calls already
    // under way keep their own reference.
    const std::shared_ptr<zmt::Device> closed = Handles().RemoveDevice(device);
    if (!closed) {
        return QXSTATUS_INVALID_HANDLE;
    }
    // Frames still queued get a bounded time to leave; what is left then is dropped. Callers
    // that report counts flush and read the counters before they close.
    {
        // Transmit calls hold this mutex until they return, so closing first waits for one in
        // progress. The reference in closed is declared outside this block, so the mutex outlives
        // the lock.
        quarnix::QXStdLock lock(closed->TxMutex());
        // Closing accepts any kind of device, hence the null checks on Tx() and Rx() that the
        // kind-specific functions do without.
        if (closed->Tx() != nullptr) {
            (void)closed->Tx()->Flush(cCloseFlushMs);
        }
    }
    // A thread still waiting on the handle wakes up; the last call to return frees the device.
    if (closed->Rx() != nullptr) {
        (void)closed->Rx()->Disable();
    }
    return QXSTATUS_SUCCESS;
}

ZMT_EXPORT QXSTATUS ZMT_GetDevicePropertyString(ZMTDeviceHandle device, uint32_t propertyId, char* buffer,
                                                uint32_t bufferSize)
{
    // Properties can be read from any kind of device, so this uses the plain table lookup without
    // a kind test.
    const std::shared_ptr<zmt::Device> dev = Handles().FindDevice(device);
    if (!dev) {
        return QXSTATUS_INVALID_HANDLE;
    }
    return dev->GetPropertyString(propertyId, buffer, bufferSize);
}

ZMT_EXPORT QXSTATUS ZMT_GetDevicePropertyBinary(ZMTDeviceHandle device, uint32_t propertyId, void* buffer,
                                                uint32_t bufferSize, uint32_t* bytesReturned)
{
    const std::shared_ptr<zmt::Device> dev = Handles().FindDevice(device);
    if (!dev) {
        return QXSTATUS_INVALID_HANDLE;
    }
    return dev->GetPropertyBinary(propertyId, buffer, bufferSize, bytesReturned);
}

// The answer holds only while the lock does: another thread may submit between this call and
// ZMT_SubmitRawFrame.
ZMT_EXPORT QXSTATUS ZMT_CheckSubmitRawFrame(ZMTDeviceHandle device, uint32_t frameLength)
{
    std::shared_ptr<zmt::Device> dev;
    const QXSTATUS st = FindDevice(device, zmt::DeviceKind::RawTx, dev);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    // Transmit calls on one device run one at a time. The lock is declared after dev and so
    // released before it, which matters when a concurrent close has made dev the last reference.
    quarnix::QXStdLock lock(dev->TxMutex());
    return dev->Tx()->CheckSubmit(frameLength);
}

ZMT_EXPORT QXSTATUS ZMT_SubmitRawFrame(ZMTDeviceHandle device, const void* frame, uint32_t frameLength,
                                       uint32_t* frameId)
{
    std::shared_ptr<zmt::Device> dev;
    const QXSTATUS st = FindDevice(device, zmt::DeviceKind::RawTx, dev);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    quarnix::QXStdLock lock(dev->TxMutex());
    return dev->Tx()->Submit(frame, frameLength, frameId);
}

ZMT_EXPORT QXSTATUS ZMT_SendRawFrames(ZMTDeviceHandle device)
{
    std::shared_ptr<zmt::Device> dev;
    const QXSTATUS st = FindDevice(device, zmt::DeviceKind::RawTx, dev);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    quarnix::QXStdLock lock(dev->TxMutex());
    return dev->Tx()->Send();
}

ZMT_EXPORT QXSTATUS ZMT_WaitForTxResources(ZMTDeviceHandle device, uint32_t flags, int32_t timeoutMs)
{
    // The flag has to be set and nothing beside it. Were it 0x1, then 0 would fail the first test
    // and 0x3 the second.
    if ((flags & ZMT_WAIT_TX_RESOURCES) == 0 || (flags & ~ZMT_WAIT_TX_RESOURCES) != 0) {
        return QXSTATUS_INVALID_PARAMETER;
    }
    std::shared_ptr<zmt::Device> dev;
    const QXSTATUS st = FindDevice(device, zmt::DeviceKind::RawTx, dev);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    quarnix::QXStdLock lock(dev->TxMutex());
    // The lock is held across the wait, so other transmit calls on this device, and its close,
    // wait too.
    return dev->Tx()->WaitForResources(timeoutMs);
}

ZMT_EXPORT QXSTATUS ZMT_GetRawTxCounters(ZMTDeviceHandle device, ZMTRawTxCounters* counters)
{
    if (counters == nullptr) {
        return QXSTATUS_INVALID_PARAMETER;
    }
    std::shared_ptr<zmt::Device> dev;
    const QXSTATUS st = FindDevice(device, zmt::DeviceKind::RawTx, dev);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    // Copying under the lock keeps another transmit call on this device from running halfway
    // through the copy.
    quarnix::QXStdLock lock(dev->TxMutex());
    *counters = dev->Tx()->Counters();
    return QXSTATUS_SUCCESS;
}

ZMT_EXPORT QXSTATUS ZMT_FlushRawFrames(ZMTDeviceHandle device, int32_t timeoutMs)
{
    std::shared_ptr<zmt::Device> dev;
    const QXSTATUS st = FindDevice(device, zmt::DeviceKind::RawTx, dev);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    quarnix::QXStdLock lock(dev->TxMutex());
    // The caller chooses the time limit here, whereas ZMT_CloseDevice flushes with the fixed
    // cCloseFlushMs.
    return dev->Tx()->Flush(timeoutMs);
}

ZMT_EXPORT QXSTATUS ZMT_SetRawTxLaunchWindow(ZMTDeviceHandle device, uint32_t windowNs)
{
    std::shared_ptr<zmt::Device> dev;
    const QXSTATUS st = FindDevice(device, zmt::DeviceKind::RawTx, dev);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    quarnix::QXStdLock lock(dev->TxMutex());
    return dev->Tx()->SetLaunchWindow(windowNs);
}

// Receive calls take no lock here, unlike the transmit ones. One thread may be blocked in
// ZMT_WaitForRawFrame while another calls Disable() to wake it; a shared lock would hold that call
// up until the wait ended.
ZMT_EXPORT QXSTATUS ZMT_EnableRawRx(ZMTDeviceHandle device)
{
    std::shared_ptr<zmt::Device> dev;
    const QXSTATUS st = FindDevice(device, zmt::DeviceKind::RawRx, dev);
    return st != QXSTATUS_SUCCESS ? st : dev->Rx()->Enable();
}

ZMT_EXPORT QXSTATUS ZMT_DisableRawRx(ZMTDeviceHandle device)
{
    std::shared_ptr<zmt::Device> dev;
    const QXSTATUS st = FindDevice(device, zmt::DeviceKind::RawRx, dev);
    return st != QXSTATUS_SUCCESS ? st : dev->Rx()->Disable();
}

ZMT_EXPORT QXSTATUS ZMT_WaitForRawFrame(ZMTDeviceHandle device, int32_t timeoutMs)
{
    std::shared_ptr<zmt::Device> dev;
    const QXSTATUS st = FindDevice(device, zmt::DeviceKind::RawRx, dev);
    // The local reference keeps the receiver alive during the wait, even if ZMT_CloseDevice
    // removes the handle meanwhile.
    return st != QXSTATUS_SUCCESS ? st : dev->Rx()->Wait(timeoutMs);
}

ZMT_EXPORT QXSTATUS ZMT_GetReceivedRawFrame(ZMTDeviceHandle device, ZMTRawFrameType* frameType, void* buffer,
                                            uint32_t bufferSize, uint32_t* frameLength)
{
    std::shared_ptr<zmt::Device> dev;
    const QXSTATUS st = FindDevice(device, zmt::DeviceKind::RawRx, dev);
    return st != QXSTATUS_SUCCESS ? st : dev->Rx()->Get(frameType, buffer, bufferSize, frameLength);
}

ZMT_EXPORT QXSTATUS ZMT_GetReceivedRawFrames(ZMTDeviceHandle device, ZMTRawFrameSlot* slots, uint32_t slotCount,
                                             uint32_t* slotsFilled)
{
    std::shared_ptr<zmt::Device> dev;
    const QXSTATUS st = FindDevice(device, zmt::DeviceKind::RawRx, dev);
    // One handle lookup serves the whole batch of slots, where ZMT_GetReceivedRawFrame needs one
    // for each frame.
    return st != QXSTATUS_SUCCESS ? st : dev->Rx()->GetMany(slots, slotCount, slotsFilled);
}
