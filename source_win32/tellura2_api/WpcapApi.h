// The part of the libpcap interface of wpcap.dll that the device library uses, declared here
// and bound at run time: the program has to start (and say that no device is connected) on
// a machine where the capture driver is not installed.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <memory>

#include "libqxrt/qxstatus_codes.h"

namespace zmt {

// Opaque handles and the structures the library reads or fills, laid out as the documented
// Windows build of the interface has them (struct timeval of two 32-bit longs).
struct pcap;
using pcap_t = pcap;
struct pcap_addr;

struct pcap_if {
    pcap_if* next;
    char* name;
    char* description;
    pcap_addr* addresses;
    uint32_t flags;
};

struct pcap_pkthdr {
    timeval ts; // with nanosecond precision tv_usec carries nanoseconds
    uint32_t caplen;
    uint32_t len;
};

struct pcap_send_queue {
    unsigned int maxlen; // bytes the buffer holds
    unsigned int len; // bytes queued: a pcap_pkthdr, then the frame, for each frame
    char* buffer;
};

// Windows builds append fields of their own; room is kept for them.
struct pcap_stat {
    unsigned int ps_recv;
    unsigned int ps_drop;
    unsigned int ps_ifdrop;
    unsigned int reserved[5];
};

constexpr int PCAP_ERRBUF_SIZE = 256;
constexpr int PCAP_ERROR = -1;
constexpr int PCAP_ERROR_NO_SUCH_DEVICE = -5;
constexpr int PCAP_ERROR_PERM_DENIED = -8;
constexpr int PCAP_ERROR_IFACE_NOT_UP = -9;
constexpr int PCAP_ERROR_PROMISC_PERM_DENIED = -11;
constexpr int PCAP_ERROR_TSTAMP_PRECISION_NOTSUP = -12;
constexpr int PCAP_TSTAMP_PRECISION_MICRO = 0;
constexpr int PCAP_TSTAMP_PRECISION_NANO = 1;
constexpr int PCAP_D_IN = 1;

// The functions of one loaded wpcap.dll. Entries marked optional are missing from older
// releases; every other one is required for the library to count as present.
struct WpcapFunctions {
    int (*findalldevs)(pcap_if**, char*);
    void (*freealldevs)(pcap_if*);
    pcap_t* (*create)(const char*, char*);
    int (*set_snaplen)(pcap_t*, int);
    int (*set_promisc)(pcap_t*, int);
    int (*set_timeout)(pcap_t*, int);
    int (*activate)(pcap_t*);
    int (*setnonblock)(pcap_t*, int, char*);
    int (*next_ex)(pcap_t*, pcap_pkthdr**, const unsigned char**);
    pcap_send_queue* (*sendqueue_alloc)(unsigned int);
    void (*sendqueue_destroy)(pcap_send_queue*);
    int (*sendqueue_queue)(pcap_send_queue*, const pcap_pkthdr*, const unsigned char*);
    unsigned int (*sendqueue_transmit)(pcap_t*, pcap_send_queue*, int);
    int (*sendpacket)(pcap_t*, const unsigned char*, int);
    HANDLE (*getevent)(pcap_t*);
    char* (*geterr)(pcap_t*);
    void (*close)(pcap_t*);
    // optional
    int (*set_buffer_size)(pcap_t*, int);
    int (*set_immediate_mode)(pcap_t*, int);
    int (*set_tstamp_precision)(pcap_t*, int);
    int (*setdirection)(pcap_t*, int);
    int (*stats)(pcap_t*, pcap_stat*);
};

// Status for a failed pcap_activate.
QXSTATUS StatusForPcapActivate(int rc);

// One load of wpcap.dll, unloaded when the last enumeration or device that uses it is gone.
class Wpcap {
public:
    ~Wpcap();
    Wpcap(const Wpcap&) = delete;
    Wpcap& operator=(const Wpcap&) = delete;

    // The library as loaded now, loading it when nothing holds it; null when it is not
    // installed or lacks a required function. Never throws.
    static std::shared_ptr<const Wpcap> Acquire();

    const WpcapFunctions& Fn() const { return mFn; }
    // False when pcap_getevent and the packet-queue calls cannot be called: the wpcap.dll that
    // wine builds in exports them as stubs that end the process. Waiting then looks for frames
    // every millisecond, and frames are sent one by one.
    bool HasWindowsExtensions() const { return mHasWindowsExtensions; }

private:
    Wpcap() = default;
    bool Load();

    HMODULE mModule = nullptr;
    WpcapFunctions mFn{};
    bool mHasWindowsExtensions = true;
};

} // namespace zmt
