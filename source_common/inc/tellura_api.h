// Functions of the Tellura device library (tellura2_api).
//
// Every function returns a QXSTATUS (0 = success) unless stated otherwise; results travel
// through pointer parameters, which are written only on success. Order of use: enumerate,
// open a device from the enumeration, transmit or receive, close.
//
// Threads: handles may be used from any thread. A raw transmit handle is meant to be driven by
// one thread at a time. On a raw receive handle ZMT_DisableRawRx may be called from another
// thread while one thread waits in ZMT_WaitForRawFrame; the waiter then returns
// QXSTATUS_NOT_ENABLED. The library prints nothing.
#ifndef TELLURA_API_H
#define TELLURA_API_H

#include "inc/tellura_defs.h"

// A status that is dropped hides a failure: compilers warn about every call that ignores one.
#if defined(__cplusplus)
#define ZMT_NODISCARD [[nodiscard]]
#elif defined(__GNUC__)
#define ZMT_NODISCARD __attribute__((warn_unused_result))
#else
#define ZMT_NODISCARD
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Non-zero when the library serves the interface version major.minor: same major version and
// a minor version at least as high as requested.
int ZMT_CheckApiVersion(uint32_t major, uint32_t minor);

// Interface version of the library: major << 16 | minor.
uint32_t ZMT_GetApiVersion(void);

// Takes a snapshot of the devices of the given type (ZMT_DEVICE_TYPE_ANY or
// ZMT_DEVICE_TYPE_ETHERNET) in the calling thread's network namespace. Devices are numbered
// from 0 in the order of their interface index. The snapshot stays as it is until
// ZMT_CloseEnumeration, whatever happens to the devices meanwhile.
ZMT_NODISCARD QXSTATUS ZMT_EnumerateDevices(int32_t deviceType, ZMTEnumerationHandle* enumeration,
                                            uint32_t* deviceCount);
ZMT_NODISCARD QXSTATUS ZMT_CloseEnumeration(ZMTEnumerationHandle enumeration);

// Opens device `index` of an enumeration for control: properties only. Never busy.
// QXSTATUS_INVALID_INDEX for an index beyond the snapshot, QXSTATUS_DEVICE_REMOVED when the
// device has gone since the snapshot.
ZMT_NODISCARD QXSTATUS ZMT_OpenControlDevice(ZMTEnumerationHandle enumeration, uint32_t index, ZMTDeviceHandle* device);

// Opens device `index` for raw transmission. bufferCount is the capacity of the submit queue in
// frames (0: 256 with header type none, 8192 with header type 2). flags must be 0.
// headerType ZMTRawHeaderType_None: frames go out as ZMT_SendRawFrames pushes them.
// headerType ZMTRawHeaderType_2: every frame given to ZMT_SubmitRawFrame is preceded by a
// ZMTRawAppHeaderType_2 whose Timestamp is the frame's launch time on the monotonic clock
// (CLOCK_MONOTONIC; Seconds -1: as soon as possible); its SequenceNumber is ignored. Every frame
// length given to the transmit calls then counts these 16 bytes as well. ZMT_SendRawFrames
// hands the queued frames to the device, which sends each at its launch time, in the order of
// submission; a frame whose time has passed (or that waits behind such a one) leaves at once.
// A full queue makes ZMT_SendRawFrames wait until its first frame has left. Frames the link
// has not taken a few milliseconds after their launch time make ZMT_CheckSubmitRawFrame answer
// QXSTATUS_NO_RESOURCES until they are out. Counts, link and length rules are those of header
// type none; a frame the link refuses later is reported by the next ZMT_SendRawFrames or
// ZMT_FlushRawFrames, and FramesQueued includes frames waiting for their time.
// QXSTATUS_IN_USE while another handle (of any process) transmits on the device,
// QXSTATUS_NOT_ALLOWED without the right to open raw sockets. Only a process with that right
// can hold the device, so a user who may not open it cannot block it either.
ZMT_NODISCARD QXSTATUS ZMT_OpenRawTxDevice(ZMTEnumerationHandle enumeration, uint32_t index, uint32_t bufferCount,
                                           ZMTRawHeaderType headerType, ZMTDeviceHandle* device, uint32_t flags);

// Opens device `index` for raw reception. bufferCount sizes the reception buffer in units of
// 2 KiB (0: 64 MiB); headerType is ZMTRawHeaderType_None or ZMTRawHeaderType_2; flags must be 0.
// Reception starts with ZMT_EnableRawRx. QXSTATUS_IN_USE while another handle receives on the
// device, QXSTATUS_NOT_ALLOWED without the right to capture.
ZMT_NODISCARD QXSTATUS ZMT_OpenRawRxDevice(ZMTEnumerationHandle enumeration, uint32_t index, uint32_t bufferCount,
                                           ZMTRawHeaderType headerType, ZMTDeviceHandle* device, uint32_t flags);

// Closes a device handle of any kind; a thread waiting on it returns QXSTATUS_NOT_ENABLED.
// Frames still queued on a transmit handle get up to about a second to leave; the rest are
// dropped unreported. Callers that report counts call ZMT_FlushRawFrames and
// ZMT_GetRawTxCounters first.
ZMT_NODISCARD QXSTATUS ZMT_CloseDevice(ZMTDeviceHandle device);

// Copies a string property, NUL-terminated, into buffer (bufferSize characters, NUL included).
// QXSTATUS_BUFFER_TOO_SMALL when it does not fit, QXSTATUS_NOT_SUPPORTED for an unknown
// property, QXSTATUS_INVALID_TYPE for a binary one.
ZMT_NODISCARD QXSTATUS ZMT_GetDevicePropertyString(ZMTDeviceHandle device, uint32_t propertyId, char* buffer,
                                                   uint32_t bufferSize);

// Copies a binary property into buffer and its size into *bytesReturned. When the buffer is too
// small: QXSTATUS_BUFFER_TOO_SMALL and the size needed in *bytesReturned.
ZMT_NODISCARD QXSTATUS ZMT_GetDevicePropertyBinary(ZMTDeviceHandle device, uint32_t propertyId, void* buffer,
                                                   uint32_t bufferSize, uint32_t* bytesReturned);

// Says whether a frame of frameLength bytes can be submitted now:
// QXSTATUS_INVALID_LENGTH below 14 bytes or above the device's largest frame (MTU + 18, the
// MTU as the interface has it now, never more than at open);
// QXSTATUS_NO_RESOURCES while frames a ZMT_SendRawFrames could not hand over are still queued
// (wait with ZMT_WaitForTxResources, or drop the frame);
// QXSTATUS_NO_SPACE when the submit queue is full (call ZMT_SendRawFrames first);
// QXSTATUS_NOT_AVAILABLE while the link is down (administratively or without carrier); the
// frames queued meanwhile are dropped and counted, none leaves as a stale burst later. The link
// is looked at again every few milliseconds; once it is back the answers are as before.
// QXSTATUS_DEVICE_REMOVED once the interface has gone (from every transmit call from then on).
ZMT_NODISCARD QXSTATUS ZMT_CheckSubmitRawFrame(ZMTDeviceHandle device, uint32_t frameLength);

// Copies a whole Ethernet frame (no frame check sequence) into the submit queue; the caller may
// reuse its buffer at once. *frameId (optional) receives a running number of the frame.
// An untagged frame may be at most MTU + 14 bytes, a VLAN-tagged one MTU + 18.
// QXSTATUS_NOT_AVAILABLE while the link is down, QXSTATUS_DEVICE_REMOVED once it has gone:
// the frame is not taken.
ZMT_NODISCARD QXSTATUS ZMT_SubmitRawFrame(ZMTDeviceHandle device, const void* frame, uint32_t frameLength,
                                          uint32_t* frameId);

// Puts the queued frames on the wire, in order. QXSTATUS_NO_DATA when nothing is queued.
// Returns within a few milliseconds of its start, however slow the link: frames the link did
// not take by then stay queued and go out with a later call (or ZMT_CheckSubmitRawFrame,
// ZMT_WaitForTxResources, ZMT_FlushRawFrames); meanwhile ZMT_CheckSubmitRawFrame answers
// QXSTATUS_NO_RESOURCES.
// A frame the link refuses as too long (its MTU was lowered after the frame was queued) is
// dropped and counted, the rest still go, the new limit applies from then on, and the answer
// is QXSTATUS_INVALID_LENGTH. With the link down every queued frame is dropped and counted and
// the answer is QXSTATUS_NOT_AVAILABLE; once the interface has gone, QXSTATUS_DEVICE_REMOVED.
ZMT_NODISCARD QXSTATUS ZMT_SendRawFrames(ZMTDeviceHandle device);

// Waits up to timeoutMs (negative: no limit, 0: just look) until the device takes frames again
// (flags: ZMT_WAIT_TX_RESOURCES): the frames left queued by ZMT_SendRawFrames are handed over
// meanwhile. QXSTATUS_TIMEOUT when it still refuses them, QXSTATUS_NOT_AVAILABLE when the link
// is still down at the end, QXSTATUS_DEVICE_REMOVED once the interface has gone.
ZMT_NODISCARD QXSTATUS ZMT_WaitForTxResources(ZMTDeviceHandle device, uint32_t flags, int32_t timeoutMs);

// Extensions of this library (interface 2.20 plus): exact transmit accounting.

// Copies the transmit counters of a raw transmit handle (see ZMTRawTxCounters). Answers also
// after the link went down or the interface went away, so that a caller can report its loss.
// FramesSent counts frames the operating system took for the wire: a frame still in the
// interface's queueing discipline when the carrier is lost can be lost uncounted there.
ZMT_NODISCARD QXSTATUS ZMT_GetRawTxCounters(ZMTDeviceHandle device, ZMTRawTxCounters* counters);

// Sends every queued frame, waiting up to timeoutMs (negative: no limit) for the link to take
// them (with header type 2: for their launch times to come and the link to take them). Frames still queued when the time is up are discarded and counted in FramesDropped;
// the answer is then QXSTATUS_TIMEOUT. QXSTATUS_SUCCESS when the queue is empty;
// QXSTATUS_INVALID_LENGTH, QXSTATUS_NOT_AVAILABLE and QXSTATUS_DEVICE_REMOVED as for
// ZMT_SendRawFrames (the queue is empty afterwards in all three cases).
ZMT_NODISCARD QXSTATUS ZMT_FlushRawFrames(ZMTDeviceHandle device, int32_t timeoutMs);

// Extension of this library: how close to its launch time a frame of a raw transmit handle of
// header type 2 must leave. windowNs 0 (the default after open): each frame leaves as close to
// its launch time as the machine allows; where frames are dense the device spends processor
// time waiting for each one. windowNs above 0: the caller accepts frames up to windowNs early.
// The device wakes near the launch time of the first frame due, without waiting actively (that
// frame may leave as late as the machine's wake-up, typically tens of microseconds), and sends
// it in one batch with every frame queued behind it whose launch time lies within windowNs of
// that moment. No frame leaves earlier than its launch time minus windowNs, and the device wakes
// at most about once per window instead of once per frame. Applies to the frames that leave from
// the call on; it may be called at any time. QXSTATUS_NOT_SUPPORTED on a handle of header type
// none, QXSTATUS_INVALID_PARAMETER above ZMT_MAX_RAW_TX_LAUNCH_WINDOW_NS.
#define ZMT_MAX_RAW_TX_LAUNCH_WINDOW_NS 1000000000u
ZMT_NODISCARD QXSTATUS ZMT_SetRawTxLaunchWindow(ZMTDeviceHandle device, uint32_t windowNs);

// Switch reception on and off. Only frames received after ZMT_EnableRawRx are delivered.
ZMT_NODISCARD QXSTATUS ZMT_EnableRawRx(ZMTDeviceHandle device);
ZMT_NODISCARD QXSTATUS ZMT_DisableRawRx(ZMTDeviceHandle device);

// Waits up to timeoutMs (negative: no limit) until a received frame is ready.
// QXSTATUS_TIMEOUT when none came; QXSTATUS_NOT_ENABLED when reception is off, also as soon
// as another thread disables it during the wait. A link that goes down is waited through like
// silence, and reception resumes by itself when it comes back; QXSTATUS_DEVICE_REMOVED once
// the interface has been deleted (no frame will come again).
ZMT_NODISCARD QXSTATUS ZMT_WaitForRawFrame(ZMTDeviceHandle device, int32_t timeoutMs);

// Fetches one received frame without waiting: the header chosen at open, then the whole frame
// as it was on the wire (VLAN tag included, no frame check sequence). *frameLength receives the
// bytes written, *frameType (optional) the kind of frame. A frame longer than bufferSize is
// never delivered cut: the call answers QXSTATUS_BUFFER_TOO_SMALL with the length it would
// need in *frameLength, and the frame is taken off (the next call returns the next frame). Such
// a frame is not counted in the sequence numbers of header type 2; the caller has been told
// and counts it where it came. QXSTATUS_NO_DATA when no frame is ready, QXSTATUS_NOT_ENABLED
// when reception is off.
//
// Frames the device could not keep (its reception buffer was full) make a step in the sequence
// numbers of header type 2, on the first frame received after the loss. Frames are told to
// belong before ZMT_EnableRawRx by the device's own order of reception, never by their time
// stamps, so a step of the wall clock loses nothing.
ZMT_NODISCARD QXSTATUS ZMT_GetReceivedRawFrame(ZMTDeviceHandle device, ZMTRawFrameType* frameType, void* buffer,
                                               uint32_t bufferSize, uint32_t* frameLength);

// One frame of ZMT_GetReceivedRawFrames: the caller's buffer goes in, the frame comes out.
typedef struct ZMTRawFrameSlot {
    void* Buffer; // in: where the frame goes
    uint32_t BufferSize; // in: bytes at Buffer
    uint32_t FrameLength; // out: bytes written; for QXSTATUS_BUFFER_TOO_SMALL the length needed
    ZMTRawFrameType FrameType; // out: the kind of frame
    QXSTATUS Status; // out: QXSTATUS_SUCCESS or QXSTATUS_BUFFER_TOO_SMALL
} ZMTRawFrameSlot;

// Fetches up to slotCount received frames without waiting, in order, into the slots: the
// same frames, bytes, lengths and sequence numbers as that many ZMT_GetReceivedRawFrame calls,
// for one call. A frame too long for its slot's buffer is taken off and reported in its slot
// (Status QXSTATUS_BUFFER_TOO_SMALL, FrameLength the length needed) as ZMT_GetReceivedRawFrame
// reports it. *slotsFilled receives the number of slots filled, from the first; fewer than
// slotCount means no more frames were ready. QXSTATUS_SUCCESS when at least one slot was
// filled; QXSTATUS_NO_DATA when no frame was ready, QXSTATUS_NOT_ENABLED when reception is off,
// QXSTATUS_INVALID_PARAMETER for a slot without a buffer (nothing is taken off then).
ZMT_NODISCARD QXSTATUS ZMT_GetReceivedRawFrames(ZMTDeviceHandle device, ZMTRawFrameSlot* slots, uint32_t slotCount,
                                                uint32_t* slotsFilled);

// Binary property (ZMT_GetDevicePropertyBinary) of a raw receive handle: a uint32_t, 1 when the
// interface merges received frames (receive offload such as GRO or LRO) and that could not be
// switched off for the reception, 0 otherwise. Opening for reception switches such merging off
// where allowed and closing the handle gives the setting back.
#define ZMT_PROPERTY_RX_MERGES_FRAMES 0x8120u

#ifdef __cplusplus
}
#endif

#endif // TELLURA_API_H
