// The Windows device library against a real peer: run under wine with wine's own wpcap.dll
// (over the host's capture library) inside a network namespace that run_wine_peer.sh makes,
// on one end of a veth pair. Sends frames the far end captures, and receives the frames the
// far end sends. Exit status 0 when everything came through, 1 otherwise.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "inc/tellura_api.h"

namespace {

constexpr uint32_t cFrames = 5;
constexpr uint8_t cMarker = 0x5A; // byte 20 of every frame of this test, both ways
constexpr uint8_t cPeerMac[6] = {0x02, 0, 0, 0, 0, 2};

int Fail(const char* what, QXSTATUS st)
{
    std::printf("FAIL %s st=0x%08X\n", what, st);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::printf("usage: WinePeerProbe <interface>\n");
        return 2;
    }
    const std::string want = argv[1];
    ZMTEnumerationHandle enumeration = 0;
    uint32_t count = 0;
    QXSTATUS st = ZMT_EnumerateDevices(ZMT_DEVICE_TYPE_ANY, &enumeration, &count);
    if (st != QXSTATUS_SUCCESS) {
        return Fail("EnumerateDevices", st);
    }
    int index = -1;
    uint8_t ownMac[6] = {};
    for (uint32_t i = 0; i < count; ++i) {
        ZMTDeviceHandle device = 0;
        if (ZMT_OpenControlDevice(enumeration, i, &device) != QXSTATUS_SUCCESS) {
            continue;
        }
        char name[ZMT_PROPERTY_STRING_MAX_CHARS] = {};
        uint8_t mac[6] = {};
        uint32_t returned = 0;
        (void)ZMT_GetDevicePropertyString(device, ZMT_PROPERTY_FRIENDLY_NAME, name, sizeof(name));
        (void)ZMT_GetDevicePropertyBinary(device, ZMT_PROPERTY_MAC_ADDRESS, mac, sizeof(mac), &returned);
        std::printf("device %u: %s %02x:%02x:%02x:%02x:%02x:%02x\n", i, name, mac[0], mac[1], mac[2], mac[3], mac[4],
                    mac[5]);
        if (want == name) {
            index = static_cast<int>(i);
            std::memcpy(ownMac, mac, sizeof(ownMac));
        }
        (void)ZMT_CloseDevice(device);
    }
    if (index < 0) {
        return Fail("no device of that name", QXSTATUS_NOT_FOUND);
    }
    ZMTDeviceHandle rx = 0;
    ZMTDeviceHandle tx = 0;
    if ((st = ZMT_OpenRawRxDevice(enumeration, index, 0, ZMTRawHeaderType_2, &rx, 0)) != QXSTATUS_SUCCESS) {
        return Fail("OpenRawRxDevice", st);
    }
    if ((st = ZMT_OpenRawTxDevice(enumeration, index, 0, ZMTRawHeaderType_None, &tx, 0)) != QXSTATUS_SUCCESS) {
        return Fail("OpenRawTxDevice", st);
    }
    if ((st = ZMT_EnableRawRx(rx)) != QXSTATUS_SUCCESS) {
        return Fail("EnableRawRx", st);
    }
    std::vector<uint8_t> frame(100, 0);
    std::memcpy(frame.data(), cPeerMac, 6);
    std::memcpy(frame.data() + 6, ownMac, 6);
    frame[12] = 0x22;
    frame[13] = 0xF0;
    frame[20] = cMarker;
    for (uint32_t i = 0; i < cFrames; ++i) {
        frame[21] = static_cast<uint8_t>(i);
        if ((st = ZMT_SubmitRawFrame(tx, frame.data(), static_cast<uint32_t>(frame.size()), nullptr)) !=
            QXSTATUS_SUCCESS) {
            return Fail("SubmitRawFrame", st);
        }
    }
    if ((st = ZMT_SendRawFrames(tx)) != QXSTATUS_SUCCESS) {
        return Fail("SendRawFrames", st);
    }
    ZMTRawTxCounters counters{};
    (void)ZMT_GetRawTxCounters(tx, &counters);
    std::printf("sent %llu dropped %llu queued %u\n", static_cast<unsigned long long>(counters.FramesSent),
                static_cast<unsigned long long>(counters.FramesDropped), counters.FramesQueued);
    if (counters.FramesSent != cFrames) {
        return Fail("FramesSent", QXSTATUS_FAILED);
    }
    std::printf("READY\n");
    std::fflush(stdout);

    // The far end's frames, in order, each with its time stamp and the next sequence number.
    uint32_t got = 0;
    uint32_t lastSequence = 0;
    const DWORD until = GetTickCount() + 30000;
    std::vector<uint8_t> buffer(4096);
    while (got < cFrames && GetTickCount() < until) {
        st = ZMT_WaitForRawFrame(rx, 500);
        if (st == QXSTATUS_TIMEOUT) {
            continue;
        }
        if (st != QXSTATUS_SUCCESS) {
            return Fail("WaitForRawFrame", st);
        }
        uint32_t length = 0;
        while (ZMT_GetReceivedRawFrame(rx, nullptr, buffer.data(), static_cast<uint32_t>(buffer.size()), &length) ==
               QXSTATUS_SUCCESS) {
            ZMTRawAppHeaderType_2 header{};
            std::memcpy(&header, buffer.data(), sizeof(header));
            const uint8_t* data = buffer.data() + sizeof(header);
            if (got != 0 && header.SequenceNumber != lastSequence + 1) {
                return Fail("sequence step", header.SequenceNumber);
            }
            lastSequence = header.SequenceNumber;
            if (std::memcmp(data + 6, cPeerMac, 6) != 0 || data[20] != cMarker) {
                continue; // the host's own traffic on the link
            }
            std::printf("received %u bytes at %lld.%09u sequence %u\n", length,
                        static_cast<long long>(header.Timestamp.Seconds), header.Timestamp.Nanoseconds,
                        header.SequenceNumber);
            if (data[21] != got || length != sizeof(header) + 60 || header.Timestamp.Seconds < 1600000000 ||
                header.Timestamp.Nanoseconds >= 1000000000u) {
                return Fail("received frame", data[21]);
            }
            ++got;
        }
    }
    if (got != cFrames) {
        return Fail("frames from the far end", got);
    }
    (void)ZMT_CloseDevice(tx);
    (void)ZMT_CloseDevice(rx);
    (void)ZMT_CloseEnumeration(enumeration);
    std::printf("PASS\n");
    return 0;
}
