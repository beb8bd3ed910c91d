// Types, constants and wire structures of the Tellura device library (tellura2_api).
// Usable from C and C++. All structures are packed and little-endian, as the device delivers them.
#ifndef TELLURA_DEFS_H
#define TELLURA_DEFS_H

#ifdef __cplusplus
#include <cstdint>
#include "libqxrt/qxstatus_codes.h"
#else
#include <stdint.h>
typedef uint32_t QXSTATUS;
#endif

// Interface version this header describes: ZMT_GetApiVersion() returns major << 16 | minor.
#define ZMT_API_VERSION_MAJOR 2
#define ZMT_API_VERSION_MINOR 20

// Handles; 0 is never a valid handle.
typedef uint32_t ZMTEnumerationHandle;
typedef uint32_t ZMTDeviceHandle;

// Device types for ZMT_EnumerateDevices.
#define ZMT_DEVICE_TYPE_ANY (-1) // every device the library can drive
#define ZMT_DEVICE_TYPE_ETHERNET 1 // Ethernet devices (the only kind there is)

// Layout of the bytes a raw receive handle puts in front of each received frame, and that the
// caller puts in front of each frame it submits to a raw transmit handle.
typedef enum ZMTRawHeaderType {
    ZMTRawHeaderType_None = 0, // the frame alone
    ZMTRawHeaderType_1 = 1, // reserved; not supported by this library
    ZMTRawHeaderType_2 = 2 // ZMTRawAppHeaderType_2 (16 bytes), then the frame
} ZMTRawHeaderType;

// Kind of a received raw frame.
typedef enum ZMTRawFrameType {
    ZMTRawFrameType_Unknown = 0,
    ZMTRawFrameType_Data = 1, // an Ethernet frame received from the wire
    ZMTRawFrameType_Idle = 2, // the device had nothing to report
    ZMTRawFrameType_ExternalTrigger = 3 // payload: ZMTRawExternalTriggerData
} ZMTRawFrameType;

// Device properties.
#define ZMT_PROPERTY_PRODUCT_STRING 0x0106u // string: product description
#define ZMT_PROPERTY_MAC_ADDRESS 0x8110u // binary: 6-byte MAC address
#define ZMT_PROPERTY_FRIENDLY_NAME 0x8118u // string: name by which the user selects the device
#define ZMT_PROPERTY_STRING_MAX_CHARS 256u // longest string property, terminating NUL included
#define ZMT_MAC_ADDRESS_SIZE 6u

// Flags of ZMT_WaitForTxResources.
#define ZMT_WAIT_TX_RESOURCES 0x1u // wait until frames can be submitted again

// Shortest frame that can be transmitted: an Ethernet header.
#define ZMT_MIN_RAW_FRAME_SIZE 14u

#pragma pack(push, 1)

// Capture time of a frame: seconds and nanoseconds since 1970-01-01 00:00:00.
// Seconds == -1 marks an invalid time stamp.
typedef struct ZMT_PTPTimestamp {
    int64_t Seconds;
    uint32_t Nanoseconds;
} ZMT_PTPTimestamp;

// Put in front of every frame received by a handle opened with ZMTRawHeaderType_2.
// SequenceNumber counts every frame the device received, lost ones included, so a loss
// shows as a gap from one delivered frame to the next.
// In front of every frame submitted to a transmit handle opened with ZMTRawHeaderType_2:
// Timestamp is the frame's launch time on the monotonic clock (not the calendar time), Seconds
// -1 asks for "as soon as possible"; SequenceNumber is not used.
typedef struct ZMTRawAppHeaderType_2 {
    ZMT_PTPTimestamp Timestamp;
    uint32_t SequenceNumber;
} ZMTRawAppHeaderType_2;

// Payload of a ZMTRawFrameType_ExternalTrigger frame.
typedef struct ZMTRawExternalTriggerData {
    uint64_t EventNumber;
    uint8_t EventSource;
    uint8_t EventType;
} ZMTRawExternalTriggerData;

#pragma pack(pop)

// Transmit counters of one raw transmit handle, from its open on (ZMT_GetRawTxCounters).
// Every frame ZMT_SubmitRawFrame took ends in exactly one of FramesSent and FramesDropped, or
// is still counted in FramesQueued.
typedef struct ZMTRawTxCounters {
    uint64_t FramesSent; // handed to the operating system for the wire
    uint64_t FramesDropped; // taken but never sent: refused by the link as too long (MTU
        // lowered after submit), queued while the link went down or the
        // interface went away, or still queued when a flush ran out of time
    uint32_t FramesQueued; // taken and waiting to be sent
} ZMTRawTxCounters;

#ifdef __cplusplus
static_assert(sizeof(ZMT_PTPTimestamp) == 12, "ZMT_PTPTimestamp is 12 bytes");
static_assert(sizeof(ZMTRawAppHeaderType_2) == 16, "ZMTRawAppHeaderType_2 is 16 bytes");
static_assert(sizeof(ZMTRawExternalTriggerData) == 10, "ZMTRawExternalTriggerData is 10 bytes");
#endif

#endif // TELLURA_DEFS_H
