// mavlin.exe as a user meets it on Windows: the same help text, byte for byte, as the Linux
// program prints, and a device command on a machine without Npcap that reports no device.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "help_text.h"
#include "libqxrt/qxstatus_codes.h"

namespace {

struct ProgramResult {
    unsigned int exitCode = 0;
    std::string out;
    std::string err;
};

// The program's path as wine's Windows side sees it (the build tree is on drive Z:).
std::string ProgramPath()
{
    std::string path = MAVLIN_EXE;
    if (!path.empty() && path[0] == '/') {
        path = "Z:" + path;
    }
    for (char& c : path) {
        if (c == '/') {
            c = '\\';
        }
    }
    return path;
}

ProgramResult RunProgram(const std::vector<std::string>& args)
{
    // One file per process: ctest runs the tests of this suite side by side in one folder.
    const std::string errFile = "mavlin_win32_cli_err_" + std::to_string(GetCurrentProcessId()) + ".txt";
    std::string command = "\"\"" + ProgramPath() + "\"";
    for (const std::string& a : args) {
        command += " " + a;
    }
    command += " 2>" + errFile + " <NUL\"";
    ProgramResult r;
    FILE* pipe = _popen(command.c_str(), "rb");
    EXPECT_NE(pipe, nullptr) << command;
    if (pipe == nullptr) {
        return r;
    }
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        r.out.append(buffer, n);
    }
    r.exitCode = static_cast<unsigned int>(_pclose(pipe));
    std::ifstream err(errFile, std::ios::binary);
    r.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    err.close();
    std::remove(errFile.c_str());
    return r;
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool StartsWith(const std::string& s, const std::string& prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

TEST(MavlinWindowsProgram, HelpTextIsTheLinuxOneByteForByte)
{
    const ProgramResult r = RunProgram({"help"});
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_EQ(r.err, "");
    // Line ends as on Linux: no carriage returns added by a text-mode stream.
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
    const std::vector<std::string> lines = SplitLines(r.out);
    const std::vector<std::string>& help = ExpectedHelpLines();
    ASSERT_EQ(lines.size(), 1 + help.size()) << r.out;
    EXPECT_TRUE(StartsWith(lines[0], "Tellura library API Version ")) << lines[0];
    for (size_t i = 0; i < help.size(); ++i) {
        SCOPED_TRACE("help line " + std::to_string(i + 1));
        if (i == 1) {
            EXPECT_TRUE(StartsWith(lines[1 + i], "mavlin v")) << lines[1 + i];
        } else {
            EXPECT_EQ(lines[1 + i], help[i]);
        }
    }
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
}

TEST(MavlinWindowsProgram, DeviceCommandWithoutNpcapReportsNoDevice)
{
    // "Without Npcap" under wine needs wine's own wpcap.dll switched off (cmake/wine-run.sh):
    // it would open the host's real interfaces. The device command is not run while it loads.
    HMODULE wpcap = LoadLibraryA("wpcap.dll");
    if (wpcap != nullptr) {
        FreeLibrary(wpcap);
    }
    ASSERT_EQ(wpcap, nullptr) << "a wpcap.dll is loadable here: run under cmake/wine-run.sh";
    const ProgramResult r = RunProgram({"pcap", "x"});
    // The whole status is the exit code on Windows; a Linux shell sees its low byte.
    EXPECT_EQ(r.exitCode, QXSTATUS_NO_DEVICES);
    EXPECT_NE(r.out.find("No Tellura device connected, please connect a device\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
}
