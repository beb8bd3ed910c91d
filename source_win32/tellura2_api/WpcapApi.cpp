#include "WpcapApi.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace zmt {
namespace {

// The capture driver installs its wpcap.dll (and the Packet.dll it needs) in a folder of its
// own below the system folder; a full path with the altered search order lets that DLL find
// its neighbour. Without it, the usual search (the program's folder, then the system folder
// of an install that is compatible with the older driver) decides.
HMODULE LoadWpcapModule()
{
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
        std::wstring path(system, length);
        path += L"\\Npcap\\wpcap.dll";
        if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
            HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
            if (module != nullptr) {
                return module;
            }
        }
    }
    // No message box for a missing DLL: its absence is an answer, not an error.
    const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryW(L"wpcap.dll");
    SetErrorMode(previous);
    return module;
}

template <typename F>
bool Bind(HMODULE module, const char* name, F& function)
{
    // GetProcAddress returns a generic function pointer; the declaration above is the
    // documented signature of the export.
    function = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return function != nullptr;
}

std::mutex gLoadMutex;
std::weak_ptr<const Wpcap> gLoaded;

} // namespace

QXSTATUS StatusForPcapActivate(int rc)
{
    switch (rc) {
    case PCAP_ERROR_NO_SUCH_DEVICE:
        return QXSTATUS_DEVICE_REMOVED;
    case PCAP_ERROR_PERM_DENIED:
    case PCAP_ERROR_PROMISC_PERM_DENIED:
        return QXSTATUS_NOT_ALLOWED;
    case PCAP_ERROR_IFACE_NOT_UP:
        return QXSTATUS_NOT_AVAILABLE;
    default:
        return QXSTATUS_NOT_OPENED;
    }
}

Wpcap::~Wpcap()
{
    if (mModule != nullptr) {
        FreeLibrary(mModule);
    }
}

bool Wpcap::Load()
{
    mModule = LoadWpcapModule();
    if (mModule == nullptr) {
        return false;
    }
    // Wine marks the DLLs it builds in by a text where the DOS stub program would be.
    static constexpr char cWineBuiltin[] = "Wine builtin DLL";
    const auto* image = reinterpret_cast<const char*>(mModule);
    mHasWindowsExtensions = std::memcmp(image + 0x40, cWineBuiltin, sizeof(cWineBuiltin) - 1) != 0;
    bool ok = true;
    ok &= Bind(mModule, "pcap_findalldevs", mFn.findalldevs);
    ok &= Bind(mModule, "pcap_freealldevs", mFn.freealldevs);
    ok &= Bind(mModule, "pcap_create", mFn.create);
    ok &= Bind(mModule, "pcap_set_snaplen", mFn.set_snaplen);
    ok &= Bind(mModule, "pcap_set_promisc", mFn.set_promisc);
    ok &= Bind(mModule, "pcap_set_timeout", mFn.set_timeout);
    ok &= Bind(mModule, "pcap_activate", mFn.activate);
    ok &= Bind(mModule, "pcap_setnonblock", mFn.setnonblock);
    ok &= Bind(mModule, "pcap_next_ex", mFn.next_ex);
    ok &= Bind(mModule, "pcap_sendqueue_alloc", mFn.sendqueue_alloc);
    ok &= Bind(mModule, "pcap_sendqueue_destroy", mFn.sendqueue_destroy);
    ok &= Bind(mModule, "pcap_sendqueue_queue", mFn.sendqueue_queue);
    ok &= Bind(mModule, "pcap_sendqueue_transmit", mFn.sendqueue_transmit);
    ok &= Bind(mModule, "pcap_sendpacket", mFn.sendpacket);
    ok &= Bind(mModule, "pcap_getevent", mFn.getevent);
    ok &= Bind(mModule, "pcap_geterr", mFn.geterr);
    ok &= Bind(mModule, "pcap_close", mFn.close);
    (void)Bind(mModule, "pcap_set_buffer_size", mFn.set_buffer_size);
    (void)Bind(mModule, "pcap_set_immediate_mode", mFn.set_immediate_mode);
    (void)Bind(mModule, "pcap_set_tstamp_precision", mFn.set_tstamp_precision);
    (void)Bind(mModule, "pcap_setdirection", mFn.setdirection);
    (void)Bind(mModule, "pcap_stats", mFn.stats);
    return ok;
}

std::shared_ptr<const Wpcap> Wpcap::Acquire()
{
    try {
        std::lock_guard<std::mutex> guard(gLoadMutex);
        std::shared_ptr<const Wpcap> loaded = gLoaded.lock();
        if (loaded) {
            return loaded;
        }
        std::shared_ptr<Wpcap> fresh(new Wpcap());
        if (!fresh->Load()) {
            return nullptr;
        }
        gLoaded = fresh;
        return fresh;
    } catch (const std::exception&) {
        return nullptr;
    }
}

} // namespace zmt
