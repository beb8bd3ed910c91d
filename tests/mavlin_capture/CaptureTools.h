// Independent readers of capture files for the tests: runs capinfos, tshark and tcpdump on a
// pcap-ng file and collects what they report, and reads the classic nanosecond pcap files that
// tcpdump writes.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/ShellTools.h"

namespace captest {

using testsupport::HaveTool;
using testsupport::RunShell;

inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// Standard error of a tool without the notes that are no complaint about the file: tshark's
// note about running as root and tcpdump's "reading from file" line.
inline std::string Complaints(const std::string& err)
{
    std::string rest;
    for (const std::string& line : Lines(err)) {
        if (line.find("Running as user") != std::string::npos || line.rfind("reading from file", 0) == 0) {
            continue;
        }
        rest += line + "\n";
    }
    return rest;
}

// What the tools say about one pcap-ng file.
struct ToolReport {
    std::string complaints; // anything a tool said beyond its normal output, or failed exit codes
    uint64_t capinfosPackets = 0;
    std::string capinfosText;
    // Per packet (tshark): interface name and description, drop count (empty: none), epoch time
    // as printed (nanoseconds after the point), captured length.
    struct Frame {
        std::string ifName, ifDescription, dropCount, epoch;
        uint64_t length = 0;
    };
    std::vector<Frame> frames;
    // The file's structure as tshark dissects it: interface options, and the drop count options.
    std::string macAddress, tsResolution, ifNameOption, ifDescriptionOption;
    uint64_t tcpdumpPackets = 0;
};

inline std::vector<std::string> SplitFields(const std::string& line)
{
    std::vector<std::string> f;
    std::string cur;
    for (char ch : line) {
        if (ch == '|') {
            f.push_back(cur);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    f.push_back(cur);
    return f;
}

inline ToolReport RunTools(const std::string& path)
{
    ToolReport r;
    std::string out, err;
    // -M: exact counts; without it capinfos shortens 10000 packets and more to "10 k".
    int rc = RunShell("capinfos -M '" + path + "'", &out, &err);
    if (rc != 0 || !Complaints(err).empty()) {
        r.complaints += "capinfos rc=" + std::to_string(rc) + ": " + err;
    }
    r.capinfosText = out;
    for (const std::string& line : Lines(out)) {
        if (line.rfind("Number of packets:", 0) == 0) {
            r.capinfosPackets = std::stoull(line.substr(line.find(':') + 1));
        }
    }

    rc = RunShell(
        "tshark -r '" + path +
            "' -T fields -E separator='|' -e frame.interface_name -e frame.interface_description -e frame.drop_count"
            " -e frame.time_epoch -e frame.cap_len",
        &out, &err);
    if (rc != 0 || !Complaints(err).empty()) {
        r.complaints += "tshark rc=" + std::to_string(rc) + ": " + Complaints(err);
    }
    for (const std::string& line : Lines(out)) {
        const auto f = SplitFields(line);
        if (f.size() != 5) {
            r.complaints += "tshark line: " + line + "\n";
            continue;
        }
        r.frames.push_back({f[0], f[1], f[2], f[3], std::stoull(f[4])});
    }

    rc =
        RunShell("tshark -r '" + path +
                     "' -X read_format:'MIME Files Format' -T fields -E separator='|' -E occurrence=f"
                     " -e pcapng.options.option.data.interface.name -e pcapng.options.option.data.interface.description"
                     " -e pcapng.options.option.data.mac -e pcapng.options.option.data.interface.timestamp_resolution",
                 &out, &err);
    if (rc != 0 || !Complaints(err).empty()) {
        r.complaints += "tshark (file structure) rc=" + std::to_string(rc) + ": " + Complaints(err);
    }
    const auto structure = Lines(out);
    if (structure.size() == 1) {
        const auto f = SplitFields(structure[0]);
        if (f.size() == 4) {
            r.ifNameOption = f[0];
            r.ifDescriptionOption = f[1];
            r.macAddress = f[2];
            r.tsResolution = f[3];
        }
    }

    rc = RunShell("tcpdump -nn -r '" + path + "'", &out, &err);
    if (rc != 0 || !Complaints(err).empty()) {
        r.complaints += "tcpdump rc=" + std::to_string(rc) + ": " + Complaints(err);
    }
    // One line per packet; continuation lines (payload dumps) are indented.
    for (const std::string& line : Lines(out)) {
        r.tcpdumpPackets += !line.empty() && line[0] != ' ' && line[0] != '\t' ? 1 : 0;
    }
    return r;
}

// One frame of a classic pcap file with nanosecond time stamps.
struct ClassicFrame {
    uint64_t timeNs = 0;
    std::vector<uint8_t> data;
};

// Reads a classic pcap file as tcpdump writes it with nanosecond precision; false on any flaw.
inline bool ReadClassicPcap(const std::string& path, std::vector<ClassicFrame>& frames)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto le32 = [&](size_t off) {
        return uint32_t(d[off]) | (uint32_t(d[off + 1]) << 8) | (uint32_t(d[off + 2]) << 16) |
               (uint32_t(d[off + 3]) << 24);
    };
    if (d.size() < 24 || le32(0) != 0xA1B23C4D) {
        return false;
    }
    size_t off = 24;
    while (off < d.size()) {
        if (off + 16 > d.size()) {
            return false;
        }
        ClassicFrame f;
        f.timeNs = uint64_t(le32(off)) * 1'000'000'000ull + le32(off + 4);
        const uint32_t len = le32(off + 8);
        off += 16;
        if (off + len > d.size()) {
            return false;
        }
        f.data.assign(d.begin() + off, d.begin() + off + len);
        off += len;
        frames.push_back(std::move(f));
    }
    return true;
}

} // namespace captest
