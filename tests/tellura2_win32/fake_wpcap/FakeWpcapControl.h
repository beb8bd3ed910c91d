// Control exports of the stand-in wpcap.dll that the Windows device library tests load in place
// of the capture driver's: the tests script its adapters, the frames it receives and its
// failures, and read back what it was asked to send. Loaded by name at run time.
#pragma once

#include <cstdint>

extern "C" {
// Forget every adapter, frame, failure and record; handles still open stay usable.
typedef void (*FakeWpcap_Reset_t)(void);
// One more adapter in pcap_findalldevs, in the order added.
typedef void (*FakeWpcap_AddDevice_t)(const char* name, const char* description);
// Whether pcap_set_tstamp_precision takes nanoseconds (initially yes).
typedef void (*FakeWpcap_SetNanoSupported_t)(int supported);
// The next `times` calls (0: none from now on) of the named function fail with `result`: the
// return code, or for
// pcap_create a null handle, or for pcap_sendqueue_transmit the byte count it reports.
typedef void (*FakeWpcap_Fail_t)(const char* function, int result, int times);
// A frame the adapter receives (caplen bytes of a frame of len bytes on the wire), delivered
// to every activated handle of the device. Returns the number of handles that got it.
typedef int (*FakeWpcap_Deliver_t)(const char* device, const void* data, uint32_t caplen, uint32_t len, int64_t seconds,
                                   uint32_t nanoseconds);
// Frames the driver lost, added to the drop counter of every handle of the device.
typedef void (*FakeWpcap_AddDrops_t)(const char* device, uint32_t drops);
// Frames sent so far (by any call), and one of them: its length, copied into buffer up to size.
typedef uint32_t (*FakeWpcap_SentCount_t)(void);
typedef uint32_t (*FakeWpcap_Sent_t)(uint32_t index, void* buffer, uint32_t size);
// Steady-clock nanoseconds at which frame `index` was handed to the fake.
typedef int64_t (*FakeWpcap_SentAtNs_t)(uint32_t index);
// Calls of pcap_sendqueue_transmit and of pcap_sendpacket so far.
typedef uint32_t (*FakeWpcap_TransmitCalls_t)(void);
typedef uint32_t (*FakeWpcap_SendPacketCalls_t)(void);
// Handles created and not yet closed.
typedef uint32_t (*FakeWpcap_OpenHandles_t)(void);
// Settings of the last handle activated on the device; false when there is none.
struct FakeWpcapSettings {
    int mPrecision;
    int mPromisc;
    int mImmediate;
    int mNonblock;
    int mDirection;
    int mSnaplen;
};
typedef int (*FakeWpcap_LastSettings_t)(const char* device, FakeWpcapSettings* settings);
}
