// The help text as the user must see it, line by line; line 2 (index 1) holds the build
// stamp and is checked by pattern.
#pragma once

#include <string>
#include <vector>

// A static inside an inline function gives one list for all source files that include this header.
// It is built at the first call and lives until the process ends, so callers may keep the
// reference. Tests address single entries by index, which makes the order and number of the lines
// part of the contract.
inline const std::vector<std::string>& ExpectedHelpLines()
{
    // One element is one output line without its newline. Long lines are split into neighbouring
    // literals that the compiler joins, so the two pieces of the ts2av usage are a single element.
    // A comma forgotten between two elements would join them in the same way and shift all later
    // indexes; the check for 56 lines catches that. The empty first and last elements are real
    // blank lines of the output.
    static const std::vector<std::string> lines = {
        "",
        "<version line>",
        "",
        "Usage:",
        "",
        "  mavlin help",
        "    Display this help text and exit.",
        "",
        "  mavlin ts2av <ts-file> [-l] [-m <desination_mac_address>] [-vtci <number>] [-u <unique_id>] [-d <index> | "
        "-n <name>]",
        "    Open the specified H.264/H.265 TS file and send contents as IEEE P1722 AVTP compliant stream.",
        "    Option -m defines destination MAC address in the generated Ethernet header.",
        "    Option -u defines the 16-bit Unique ID field of the StreamID in the generated AVTP header.",
        "",
        "  mavlin av2rtp <destination_host> [-p <port_number>] [-m <source_mac_address>] [-u <unique_id>] [-d <index> "
        "| -n <name>]",
        "    Receive an IEEE P1722 AVTP compliant stream, convert it to an RTP/UDP stream, and forward it to the "
        "specified host.",
        "    Option -m activates filtering by source MAC address in Ethernet header.",
        "    Option -u activates filtering by 16-bit Unique ID field of the StreamID in the AVTP header.",
        "",
        "  mavlin pcap <filename> [-fbs <frames>] [-maxkb <size> | -maxmb <size>] [-d <index> | -n <name>]",
        "    Capture Ethernet frames and write them to a pcap-ng file. Suffix .pcapng will be appended to the "
        "specified filename.",
        "",
        "  mavlin playpcap <filename> [-l] [-flsm] [-i] [-fbs <frames>] [-d <index> | -n <name>]",
        "    Replay Ethernet frames from the specified pcap-ng file or a file set.",
        "    Option -i activates playback of a file set and specifies the index of the first file in the file set.",
        "",
        "Options:",
        "  -h --help",
        "    Display this help text and exit.",
        "  -v --verbose",
        "    Enable verbose mode.",
        "  -d --device_instance",
        "    Zero-based index of the device instance to use, default 0.",
        "  -n --friendly_name",
        "    Friendly name of the device instance to use.",
        "  -u --unique_id <ID>",
        "    Unique ID (16 bits) used in the IEEE 802.1Qat StreamID, default 0.",
        "  -m --mac_address <MAC address>",
        "    Source/destination MAC address specified as string with 12 characters (e.g. '112233445566').",
        "    Defaults to FF-FF-FF-FF-FF-FF (the broadcast address) if this option is not specified.",
        "  -vtci --vlan_tci <number>",
        "    Specifies the VLAN tag control information (TCI) for the sent Ethernet frames, zero for no VLAN "
        "(default).",
        "  -l --loop",
        "    Rewind the file to the beginning when end of file is reached.",
        "  -p --port_number <number>",
        "    Port number to be used, default 5000.",
        "  -fbs --frame_buffer_size <frames>",
        "    Size of the intermediate buffer in frames, default 20000 frames.",
        "  -maxkb --max_file_size_KB <size>",
        "    Max size of a pcap-ng file in kilobytes (1'000 bytes), zero for no limit (default).",
        "  -maxmb --max_file_size_MB <size>",
        "    Max size of a pcap-ng file in megabytes (1'000'000 bytes), zero for no limit (default).",
        "  -flsm --force_local_source_mac",
        "    In each Ethernet frame, replace the source MAC address with the one of the local device.",
        "  -i --index",
        "    Index of the first file in the file set, default 1.",
        "",
    };
    return lines;
}

// True for "mavlin v1.16.0 (Mmm dd yyyy hh:mm:ss)", the build date and time as the compiler
// spells them (a one-digit day is padded with a space).
inline bool IsVersionLine(const std::string& line)
{
    // The version number is spelled out here and in the samples of VersionLineShapeIsRecognised,
    // so a new version means changing both.
    const std::string prefix = "mavlin v1.16.0 (";
    // "Mmm dd yyyy hh:mm:ss)": M month letter, D digit or space, 9 digit, : and ) literal.
    const std::string shape = "Mmm D9 9999 99:99:99)";
    // The prefix has 16 characters and the shape 21, so only a line of exactly 37 can match. The
    // length is checked first because the loop below indexes the stamp by positions of the shape.
    // It also rejects a missing closing bracket or a one-digit hour, both of which give 36.
    if (line.size() != prefix.size() + shape.size() || line.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    // What is left is 21 characters such as "Dec 14 2026 06:10:46)".
    const std::string stamp = line.substr(prefix.size());
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    bool monthOk = false;
    for (const char* m : months) {
        // Once a month has matched, the result stays true. The comparison is case-sensitive, and
        // "Dez" matches none of the twelve.
        monthOk = monthOk || stamp.compare(0, 3, m) == 0;
    }
    // Starts behind the month, which was compared by name, so the letters "Mmm" in the shape are
    // placeholders that are never looked at.
    for (size_t i = 3; i < shape.size(); ++i) {
        const char c = stamp[i];
        const bool digit = c >= '0' && c <= '9';
        // A '9' wants a digit, a 'D' a digit or a space, and anything else the very same
        // character. For "Jan  1" the space at index 4 meets 'D' and the 1 at index 5 meets '9'.
        // Only the form is checked, not the range: an hour of 99 would match.
        const bool ok = shape[i] == '9' ? digit : shape[i] == 'D' ? (digit || c == ' ') : c == shape[i];
        if (!ok) {
            return false;
        }
    }
    // The form is right at this point, so the month name alone decides.
    return monthOk;
}
