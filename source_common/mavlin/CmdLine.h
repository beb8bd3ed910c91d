// The command line of mavlin: the command words, the parsed options, the help text and the
// usage hint.
//
// main parses the command line once into gCmdLine; the commands read it afterwards and
// check the value ranges themselves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libqxrt/qxrt_unichar.h"
#include "libqxrt/qxstatus_codes.h"
#include "libqxtb/CmdLine/QXCmdLineParser.h"

// The command words, compared case-sensitively with the first non-option argument.
struct Commands {
    std::string help = "help";
    std::string ts2av = "ts2av";
    std::string av2rtp = "av2rtp";
    std::string pcap = "pcap";
    std::string playpcap = "playpcap";
};

extern const Commands gCommands;

class CmdLine {
public:
    // Parses argv into this object. On success with -h the command word becomes "help".
    // On failure the parser has already written its message (prefixed with "mavlin: ") to
    // standard error; the status is the parser's (QXSTATUS_UNKNOWN_OPTION,
    // QXSTATUS_MISSING_VALUE, QXSTATUS_INVALID_FORMAT, ...). Fields set before the error keep
    // their values. Call once per object: further arguments append to mArgs.
    QXSTATUS ParseCommandLine(int argc, const char* const* argv);

    // Binds the command word, then the fourteen options, to the fields below.
    void DefineCommandLine(quarnix::QXCmdLineParserT<char>& parser);

    std::string mCommand; // first non-option argument
    bool mShowHelp = false; // -h
    bool mVerbose = false; // -v
    bool mRewindFile = false; // -l
    bool mUniqueIdPresent = false; // -u given
    bool mReplaceSourceMacAddr = false; // -flsm
    bool mStartFileIndexPresent = false; // -i given
    std::vector<std::string> mArgs; // further non-option arguments, in order
    std::string mMacAddress; // -m
    quarnix::QXUnicodeString mFriendlyName; // -n
    uint32_t mUniqueId = 0; // -u
    uint32_t mDeviceIndex = 0; // -d
    uint32_t mPortNumber = 5000; // -p
    uint32_t mFrameSize = 1522; // bytes per frame buffer; no option sets it
    uint32_t mFrameCount = 20000; // -fbs: frames in the frame pool
    uint32_t mMaxFileSizeKB = 0; // -maxkb
    uint32_t mMaxFileSizeMB = 0; // -maxmb
    uint32_t mVlanTCI = 0; // -vtci
    uint32_t mStartFileIndex = 1; // -i
};

extern CmdLine gCmdLine;

// Logs the help text on the logger Cons at QXINFO, one message per line. The defaults shown
// are those of a fresh CmdLine, never the values of the current command line.
void PrintHelp();

// Logs "For usage information, run mavlin help." on Cons at QXERROR.
void PrintUsageHint();
