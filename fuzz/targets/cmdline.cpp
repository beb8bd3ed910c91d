// The program's command line, parsed from fuzzed argv, checked against a small model of the
// parser: which arguments are options, which take the next one as value, where the
// positional ones go.
#include <cstring>
#include <string>
#include <vector>

#include "mavlin/CmdLine.h"
#include "targets/FuzzSupport.h"
#include "targets/FuzzTargets.h"

namespace mavlin_fuzz {

namespace {

struct ModelOption {
    const char* shortName;
    const char* longName;
    bool hasValue;
};

constexpr ModelOption cOptions[] = {
    {"h", "help", false},
    {"v", "verbose", false},
    {"l", "loop", false},
    {"flsm", "force_local_source_mac", false},
    {"m", "mac_address", true},
    {"n", "friendly_name", true},
    {"u", "unique_id", true},
    {"d", "device_instance", true},
    {"p", "port_number", true},
    {"fbs", "frame_buffer_size", true},
    {"maxkb", "max_file_size_KB", true},
    {"maxmb", "max_file_size_MB", true},
    {"vtci", "vlan_tci", true},
    {"i", "index", true},
};

bool IsAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsOptionCandidate(const std::string& a)
{
    if (a.size() < 2 || a[0] != '-') {
        return false;
    }
    return IsAlpha(a[1]) || (a[1] == '-' && a.size() > 2 && IsAlpha(a[2]));
}

const ModelOption* FindOption(const std::string& a)
{
    if (a.size() > 2 && a[1] == '-') {
        for (const ModelOption& o : cOptions) {
            if (a.compare(2, std::string::npos, o.longName) == 0) {
                return &o;
            }
        }
    }
    for (const ModelOption& o : cOptions) {
        if (a.compare(1, std::string::npos, o.shortName) == 0) {
            return &o;
        }
    }
    return nullptr;
}

} // namespace

bool Run_cmdline(const uint8_t* data, size_t size)
{
    constexpr size_t cMaxArgs = 64;
    std::vector<std::string> args{"mavlin"};
    std::string current;
    for (size_t i = 0; i < size && args.size() < cMaxArgs; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (args.size() < cMaxArgs) {
        args.push_back(current);
    }
    std::vector<const char*> argv;
    for (const std::string& a : args) {
        argv.push_back(a.c_str());
    }

    CmdLine cmdLine;
    const QXSTATUS st = cmdLine.ParseCommandLine(static_cast<int>(argv.size()), argv.data());

    // The model: the status and, on success, the positional arguments.
    // The model's isalpha is the "C" locale's, as the program never sets another.
    QXSTATUS expected = QXSTATUS_SUCCESS;
    std::vector<std::string> positional;
    bool showHelp = false;
    for (size_t i = 1; i < args.size() && expected == QXSTATUS_SUCCESS; ++i) {
        const std::string& a = args[i];
        if (!IsOptionCandidate(a)) {
            positional.push_back(a);
            continue;
        }
        const ModelOption* o = FindOption(a);
        if (o == nullptr) {
            expected = QXSTATUS_UNKNOWN_OPTION;
        } else if (o->hasValue) {
            if (i + 1 >= args.size()) {
                expected = QXSTATUS_MISSING_VALUE;
            } else {
                ++i; // the value; its conversion may still fail, which the model leaves open
            }
        } else if (std::strcmp(o->shortName, "h") == 0) {
            showHelp = true;
        }
    }

    // Every field has a definite value whatever happened.
    FUZZ_CHECK(cmdLine.mFrameSize == 1522);
    if (expected != QXSTATUS_SUCCESS) {
        // A failed number conversion may come first; otherwise the model's failure.
        FUZZ_CHECK(st == expected || st == QXSTATUS_INVALID_FORMAT);
        return true;
    }
    FUZZ_CHECK(st == QXSTATUS_SUCCESS || st == QXSTATUS_INVALID_FORMAT);
    if (st != QXSTATUS_SUCCESS) {
        return true;
    }
    FUZZ_CHECK(cmdLine.mShowHelp == showHelp);
    if (positional.empty()) {
        FUZZ_CHECK(cmdLine.mCommand == (showHelp ? "help" : ""));
        FUZZ_CHECK(cmdLine.mArgs.empty());
    } else {
        FUZZ_CHECK(cmdLine.mCommand == (showHelp ? std::string("help") : positional[0]));
        FUZZ_CHECK(cmdLine.mArgs.size() == positional.size() - 1);
        for (size_t i = 1; i < positional.size(); ++i) {
            FUZZ_CHECK(cmdLine.mArgs[i - 1] == positional[i]);
        }
    }
    return true;
}

} // namespace mavlin_fuzz
