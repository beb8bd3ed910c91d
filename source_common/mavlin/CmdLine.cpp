/*
 * Turns argv into the fields of a CmdLine and logs the help text and the usage hint.
 * ParseCommandLine builds a parser for one call, lets DefineCommandLine tie the options to fields,
 * then runs it, so a field whose option is absent keeps the default from its declaration. Option
 * names are therefore spelled twice, once in the definitions and once as plain text in the help,
 * and both must change together; the command words come from gCommands in either case.
 */
#include "mavlin/CmdLine.h"

#include "mavlin/global.h"
#include "mavlin/logging.h"

using quarnix::logger::Cons;

// Const objects at namespace scope are local to their file by default; the extern declaration in
// the header is what lets the other files link to this one.
const Commands gCommands;
CmdLine gCmdLine;

QXSTATUS CmdLine::ParseCommandLine(int argc, const char* const* argv)
{
    // The parser holds the address of mArgs and, after the next step, ties to the other fields;
    // being local, it cannot outlive the object it writes to.
    quarnix::QXCmdLineParserT<char> parser(cProgramName, &mArgs, &quarnix::QXCmdLineParserT<char>::DefaultPrintError);
    parser.SetIgnoreUnknownOptions(false);
    parser.SetIgnoreExtraArguments(false);
    // Must come before the parse: with unknown options not ignored, an option that is not yet
    // defined would end it with an error.
    DefineCommandLine(parser);
    const QXSTATUS st = parser.ParseCommandLine(argc, argv);
    // -h wins over the command word: "pcap cap -h" ends with mCommand "help" and "cap" still in
    // mArgs. After a failed parse the word stays as it was, and the caller has the status to act
    // on.
    if (st == QXSTATUS_SUCCESS && mShowHelp) {
        mCommand = gCommands.help;
    }
    return st;
}

void CmdLine::DefineCommandLine(quarnix::QXCmdLineParserT<char>& parser)
{
    typedef quarnix::QXCmdLineParserT<char>::OptionDesc Opt;

    // Takes the first non-option word only: "pcap cap" gives mCommand "pcap" and mArgs[0] "cap".
    parser.DefineArgument(mCommand, quarnix::QXCmdLineParserT<char>::ArgumentDesc{false}, nullptr);

    parser.DefineOption(mShowHelp, Opt{"h", "help", false}, nullptr);
    parser.DefineOption(mVerbose, Opt{"v", "verbose", false}, nullptr);
    parser.DefineOption(mRewindFile, Opt{"l", "loop", false}, nullptr);
    parser.DefineOption(mReplaceSourceMacAddr, Opt{"flsm", "force_local_source_mac", false}, nullptr);
    // Kept as text here; the command turns it into an address and reports a malformed one.
    parser.DefineOptionWithValue(mMacAddress, Opt{"m", "mac_address", false}, nullptr);
    parser.DefineOptionWithValue(mFriendlyName, Opt{"n", "friendly_name", false}, nullptr);
    // The flag tells "-u 0" from no -u at all, since mUniqueId is 0 in both cases; av2rtp filters
    // by ID only when the flag is set.
    parser.DefineOptionWithValue(mUniqueId, Opt{"u", "unique_id", false}, &mUniqueIdPresent);
    parser.DefineOptionWithValue(mDeviceIndex, Opt{"d", "device_instance", false}, nullptr);
    // The field is wider than a port, so 70000 (0x11170) can arrive here whole and av2rtp can
    // refuse it as above 0xFFFF instead of using a truncated number.
    parser.DefineOptionWithValue(mPortNumber, Opt{"p", "port_number", false}, nullptr);
    parser.DefineOptionWithValue(mFrameCount, Opt{"fbs", "frame_buffer_size", false}, nullptr);
    // Both size options may parse together; it is pcap that refuses them when both are nonzero.
    parser.DefineOptionWithValue(mMaxFileSizeKB, Opt{"maxkb", "max_file_size_KB", false}, nullptr);
    parser.DefineOptionWithValue(mMaxFileSizeMB, Opt{"maxmb", "max_file_size_MB", false}, nullptr);
    parser.DefineOptionWithValue(mVlanTCI, Opt{"vtci", "vlan_tci", false}, nullptr);
    // The default index is 1, so "-i 1" leaves the value unchanged and only the flag shows that a
    // file set was asked for.
    parser.DefineOptionWithValue(mStartFileIndex, Opt{"i", "index", false}, &mStartFileIndexPresent);
}

void PrintHelp()
{
    using qxfmt::AsStr;
    // Not gCmdLine, which is already parsed by now: "help -p 6000" must still show 5000 as the
    // default port.
    const CmdLine defaults;
    const char* const name = cProgramName;

    QXLOG(Cons, QXINFO, "");
    // The minor version is padded to two digits, so 3 prints as 03. Date and time are those of
    // compiling this file, and stay the same when only other files are rebuilt.
    QXLOG(Cons, QXINFO, "mavlin v{}.{:02}.{} ({} {})", cVersionMajor, cVersionMinor, cVersionBuild, AsStr(__DATE__),
          AsStr(__TIME__));
    QXLOG(Cons, QXINFO, "");
    QXLOG(Cons, QXINFO, "Usage:");
    QXLOG(Cons, QXINFO, "");
    QXLOG(Cons, QXINFO, "  {} {}", AsStr(name), gCommands.help);
    QXLOG(Cons, QXINFO, "    Display this help text and exit.");
    QXLOG(Cons, QXINFO, "");
    QXLOG(Cons, QXINFO,
          "  {} {} <ts-file> [-l] [-m <desination_mac_address>] [-vtci <number>] [-u <unique_id>] [-d <index> | -n "
          "<name>]",
          AsStr(name), gCommands.ts2av);
    QXLOG(Cons, QXINFO,
          "    Open the specified H.264/H.265 TS file and send contents as IEEE P1722 AVTP compliant stream.");
    QXLOG(Cons, QXINFO, "    Option -m defines destination MAC address in the generated Ethernet header.");
    QXLOG(Cons, QXINFO,
          "    Option -u defines the 16-bit Unique ID field of the StreamID in the generated AVTP header.");
    QXLOG(Cons, QXINFO, "");
    QXLOG(Cons, QXINFO,
          "  {} {} <destination_host> [-p <port_number>] [-m <source_mac_address>] [-u <unique_id>] [-d <index> | -n "
          "<name>]",
          AsStr(name), gCommands.av2rtp);
    QXLOG(Cons, QXINFO,
          "    Receive an IEEE P1722 AVTP compliant stream, convert it to an RTP/UDP stream, and forward it to the "
          "specified host.");
    QXLOG(Cons, QXINFO, "    Option -m activates filtering by source MAC address in Ethernet header.");
    QXLOG(Cons, QXINFO,
          "    Option -u activates filtering by 16-bit Unique ID field of the StreamID in the AVTP header.");
    QXLOG(Cons, QXINFO, "");
    QXLOG(Cons, QXINFO, "  {} {} <filename> [-fbs <frames>] [-maxkb <size> | -maxmb <size>] [-d <index> | -n <name>]",
          AsStr(name), gCommands.pcap);
    QXLOG(Cons, QXINFO,
          "    Capture Ethernet frames and write them to a pcap-ng file. Suffix .pcapng will be appended to the "
          "specified filename.");
    QXLOG(Cons, QXINFO, "");
    QXLOG(Cons, QXINFO, "  {} {} <filename> [-l] [-flsm] [-i] [-fbs <frames>] [-d <index> | -n <name>]", AsStr(name),
          gCommands.playpcap);
    QXLOG(Cons, QXINFO, "    Replay Ethernet frames from the specified pcap-ng file or a file set.");
    QXLOG(Cons, QXINFO,
          "    Option -i activates playback of a file set and specifies the index of the first file in the file set.");
    QXLOG(Cons, QXINFO, "");
    QXLOG(Cons, QXINFO, "Options:");
    QXLOG(Cons, QXINFO, "  -h --help");
    QXLOG(Cons, QXINFO, "    Display this help text and exit.");
    QXLOG(Cons, QXINFO, "  -v --verbose");
    QXLOG(Cons, QXINFO, "    Enable verbose mode.");
    QXLOG(Cons, QXINFO, "  -d --device_instance");
    QXLOG(Cons, QXINFO, "    Zero-based index of the device instance to use, default {}.", defaults.mDeviceIndex);
    QXLOG(Cons, QXINFO, "  -n --friendly_name");
    QXLOG(Cons, QXINFO, "    Friendly name of the device instance to use.");
    QXLOG(Cons, QXINFO, "  -u --unique_id <ID>");
    QXLOG(Cons, QXINFO, "    Unique ID (16 bits) used in the IEEE 802.1Qat StreamID, default {}.", defaults.mUniqueId);
    QXLOG(Cons, QXINFO, "  -m --mac_address <MAC address>");
    QXLOG(Cons, QXINFO,
          "    Source/destination MAC address specified as string with 12 characters (e.g. '112233445566').");
    QXLOG(Cons, QXINFO, "    Defaults to FF-FF-FF-FF-FF-FF (the broadcast address) if this option is not specified.");
    QXLOG(Cons, QXINFO, "  -vtci --vlan_tci <number>");
    // This default is written out in words, not read from defaults; a new initial value of
    // mVlanTCI needs a new text here. The same holds for the two file size limits below.
    QXLOG(Cons, QXINFO,
          "    Specifies the VLAN tag control information (TCI) for the sent Ethernet frames, zero for no VLAN "
          "(default).");
    QXLOG(Cons, QXINFO, "  -l --loop");
    QXLOG(Cons, QXINFO, "    Rewind the file to the beginning when end of file is reached.");
    QXLOG(Cons, QXINFO, "  -p --port_number <number>");
    QXLOG(Cons, QXINFO, "    Port number to be used, default {}.", defaults.mPortNumber);
    QXLOG(Cons, QXINFO, "  -fbs --frame_buffer_size <frames>");
    QXLOG(Cons, QXINFO, "    Size of the intermediate buffer in frames, default {} frames.", defaults.mFrameCount);
    QXLOG(Cons, QXINFO, "  -maxkb --max_file_size_KB <size>");
    // Decimal units, matching the factors pcap applies: -maxkb 64 means 64,000 bytes, not 65,536.
    QXLOG(Cons, QXINFO, "    Max size of a pcap-ng file in kilobytes (1'000 bytes), zero for no limit (default).");
    QXLOG(Cons, QXINFO, "  -maxmb --max_file_size_MB <size>");
    QXLOG(Cons, QXINFO, "    Max size of a pcap-ng file in megabytes (1'000'000 bytes), zero for no limit (default).");
    QXLOG(Cons, QXINFO, "  -flsm --force_local_source_mac");
    QXLOG(Cons, QXINFO, "    In each Ethernet frame, replace the source MAC address with the one of the local device.");
    QXLOG(Cons, QXINFO, "  -i --index");
    QXLOG(Cons, QXINFO, "    Index of the first file in the file set, default {}.", defaults.mStartFileIndex);
    QXLOG(Cons, QXINFO, "");
}

// Meant to follow an error message, as in pcap when both size limits are given, hence the error
// level where the help text itself uses QXINFO.
void PrintUsageHint()
{
    QXLOG(Cons, QXERROR, "For usage information, run {} {}.", qxfmt::AsStr(cProgramName), gCommands.help);
}
