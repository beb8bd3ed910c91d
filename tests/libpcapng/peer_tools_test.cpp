// Files exchanged with independent pcap-ng implementations: a file written here must be read
// by tshark and capinfos without complaint and show every field we wrote, and files that
// text2pcap and tshark wrote must parse here. Skipped where the tools are not installed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sstream>

#include <sys/wait.h>

#include "libpcapng/PcapNgEnhPacketBlock.h"
#include "libpcapng/PcapNgFile.h"
#include "pcapng_test_util.h"
#include "support/SkipUnless.h"

using namespace pcapng_test;
using quarnix::QXBufferBlock;
using quarnix::QXConstBufferReference;
using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// The exit code stays at -1 when there is no normal exit to report, so a check for 0 fails in that
// case too.
struct CommandResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string ReadText(const std::string& path)
{
    const Bytes b = ReadWholeFile(path);
    return std::string(b.begin(), b.end());
}

// Runs a shell command with stdout and stderr captured into files of dir.
CommandResult RunCommand(const ScratchDir& dir, const std::string& command)
{
    // Both capture files are reused by the next call in the same directory. That works because
    // their text is read into the result before returning.
    const std::string outPath = dir.File("cmd.out");
    const std::string errPath = dir.File("cmd.err");
    // The subshell makes the redirections cover a whole chain joined by &&, not just its last
    // command. TZ=UTC fixes how the tools interpret and print times, and the empty stdin keeps a
    // tool from waiting for input. Paths are put in single quotes, so they must not contain one.
    const std::string full = "(export TZ=UTC; " + command + ") >'" + outPath + "' 2>'" + errPath + "' </dev/null";
    CommandResult r;
    const int status = std::system(full.c_str());
    // The status from std::system is a wait status, not an exit code. It has to be tested for -1
    // and for a normal exit before WEXITSTATUS means anything.
    r.exitCode = (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    r.out = ReadText(outPath);
    r.err = ReadText(errPath);
    return r;
}

// Tool diagnostics without the notice every tool prints when run as root.
std::string Complaints(const std::string& err)
{
    std::istringstream in(err);
    std::string line;
    std::string kept;
    while (std::getline(in, line)) {
        // Blank lines are dropped as well, so an empty result means that the tool had nothing to
        // say, and tests can compare with "".
        if (line.find("Running as user") == std::string::npos && !line.empty()) {
            kept += line + "\n";
        }
    }
    return kept;
}

// The three lookups are chained, so the status is 0 only when each tool is found.
bool HaveTools()
{
    return std::system("command -v tshark >/dev/null 2>&1 && command -v capinfos >/dev/null 2>&1 && "
                       "command -v text2pcap >/dev/null 2>&1") == 0;
}

Bytes Frame(size_t n, uint8_t seed)
{
    Bytes f(n);
    // Bytes 6 to 11 are the source address, which the tshark check expects back as
    // 02:11:22:33:44:55. From byte 14 on, the seed makes each frame's content differ: seed 1 puts
    // 15 there, seed 2 puts 16.
    const uint8_t head[14] = {0x02, 0x99, 0x88, 0x77, 0x66, 0x55, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x88, 0xB5};
    for (size_t i = 0; i < n; ++i) {
        f[i] = i < sizeof(head) ? head[i] : static_cast<uint8_t>(seed + i);
    }
    return f;
}

// The last three digits are finer than a microsecond, so a reader that ignored the nanosecond
// resolution option could not print the expected time.
constexpr uint64_t cFirstTimestamp = 1700000000123456789ull; // ns

// The file a capture writes: interface with name, description, MAC and nanosecond resolution,
// and three packets, the second of which follows 5 lost frames.
void WriteCaptureFile(const std::string& path)
{
    // The function returns void because the ASSERT macros need that. They leave just this
    // function, so the caller wraps it in ASSERT_NO_FATAL_FAILURE to stop as well.
    PcapNgSectionHeaderBlock shb;
    shb.InitSectionHeaderBlock();
    PcapNgInterfaceDescBlock idb;
    idb.InitInterfaceDescBlock(1, PCAPNG_InterfaceDescriptionLayout::SnapLenNoLimit);
    PcapNgOption option;
    ASSERT_EQ(option.CreateStringOption(PCAPNG_OptionCode_IfName, "port0"), QXSTATUS_SUCCESS);
    idb.AddOption(std::move(option));
    // The option was moved from in the line above; creating a new value makes it usable again, so
    // one object serves all four options.
    ASSERT_EQ(option.CreateStringOption(PCAPNG_OptionCode_IfDescription, "test device"), QXSTATUS_SUCCESS);
    idb.AddOption(std::move(option));
    const uint8_t mac[] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    ASSERT_EQ(option.CreateOption(PCAPNG_OptionCode_IfMacAddr, QXConstBufferReference(mac)), QXSTATUS_SUCCESS);
    idb.AddOption(std::move(option));
    // 9 stands for units of 10^-9 seconds and has to agree with the nanosecond timestamps passed
    // for the packets below.
    ASSERT_EQ(option.CreateNumericOption<uint8_t>(PCAPNG_OptionCode_IfTsResol, 9), QXSTATUS_SUCCESS);
    idb.AddOption(std::move(option));

    PcapNgFile file;
    ASSERT_EQ(file.OpenForWrite(path.c_str(), shb, idb), QXSTATUS_SUCCESS);
    // Lengths 60, 61 and 1514 need 0, 3 and 2 bytes of padding, so both aligned and unaligned
    // packets are written.
    const Bytes frames[] = {Frame(60, 1), Frame(61, 2), Frame(1514, 3)};
    for (size_t i = 0; i < 3; ++i) {
        PcapNgEnhPacketBlock epb;
        // Packets are 1000 ns apart, which shows up in the sixth decimal of the printed time:
        // .123456789, .123457789, .123458789.
        ASSERT_EQ(epb.InitEnhPacketBlock(View(frames[i]), cFirstTimestamp + 1000 * i, 0), QXSTATUS_SUCCESS);
        if (i == 1) {
            PcapNgOption drops;
            ASSERT_EQ(drops.CreateNumericOption<uint64_t>(PCAPNG_OptionCode_EpbDropCount, 5), QXSTATUS_SUCCESS);
            epb.AddOption(std::move(drops));
        }
        ASSERT_EQ(file.WriteBlock(epb), QXSTATUS_SUCCESS);
    }
    // Closed here so that the file is finished before another process opens it.
    file.CloseFile();
}

} // namespace

TEST(PcapNgPeerTools, WrittenFileIsReadByTsharkAndCapinfos)
{
    MAVLIN_SKIP_UNLESS(HaveTools(), "tshark, capinfos or text2pcap not installed");
    ScratchDir dir;
    const std::string path = dir.File("ours.pcapng");
    ASSERT_NO_FATAL_FAILURE(WriteCaptureFile(path));

    CommandResult info = RunCommand(dir, "capinfos '" + path + "'");
    EXPECT_EQ(info.exitCode, 0);
    EXPECT_EQ(Complaints(info.err), "");
    EXPECT_THAT(info.out, ContainsRegex("File type: +Wireshark/... - pcapng"));
    EXPECT_THAT(info.out, ContainsRegex("File encapsulation: +Ethernet"));
    // The newline in the pattern keeps a count such as 30 from matching.
    EXPECT_THAT(info.out, ContainsRegex("Number of packets: +3\n"));
    EXPECT_THAT(info.out, HasSubstr("Name = port0"));
    EXPECT_THAT(info.out, HasSubstr("Description = test device"));
    EXPECT_THAT(info.out, HasSubstr("Time precision = nanoseconds (9)"));
    EXPECT_THAT(info.out, HasSubstr("Number of packets = 3"));

    // frame.len and frame.cap_len must show the real sizes: the 61-byte frame occupies 64 bytes in
    // the file, and its padding must not be counted as packet data.
    CommandResult packets = RunCommand(
        dir, "tshark -r '" + path + "' -T fields -e frame.time_epoch -e frame.len -e frame.cap_len -e eth.src");
    EXPECT_EQ(packets.exitCode, 0);
    EXPECT_EQ(Complaints(packets.err), "");
    EXPECT_EQ(packets.out, "1700000000.123456789\t60\t60\t02:11:22:33:44:55\n"
                           "1700000000.123457789\t61\t61\t02:11:22:33:44:55\n"
                           "1700000000.123458789\t1514\t1514\t02:11:22:33:44:55\n");

    // tshark's own dissector of the file structure shows every block field and option and
    // flags malformed lengths, padding or magic as expert information.
    const std::string structure = "tshark -r '" + path + "' -X 'read_format:MIME Files Format' ";
    // The whole file is dissected as one frame, so the output is a single line. Repeated fields
    // are joined with commas, hence the semicolon between columns; its backslash protects it from
    // the shell.
    CommandResult fields = RunCommand(dir, structure + "-T fields -E separator=\\; "
                                                       "-e pcapng.options.option.data.interface.name "
                                                       "-e pcapng.options.option.data.interface.description "
                                                       "-e pcapng.options.option.data.mac "
                                                       "-e pcapng.options.option.data.interface.timestamp_resolution "
                                                       "-e pcapng.options.option.data.packet.drop_count "
                                                       "-e pcapng.block.length");
    EXPECT_EQ(fields.exitCode, 0);
    EXPECT_EQ(Complaints(fields.err), "");
    // The block lengths can be computed by hand. Section header: 28 + 4 for the end marker = 32.
    // Interface: 16 fixed, options of 12, 16, 12 and 8, end marker 4, trailer 4, together 72.
    // Packets: 28 + padded data + end marker 4 + trailer 4, so 60 bytes give 96 and 1514 give 28 +
    // 1516 + 8 = 1552. The second has 64 padded bytes and a 12-byte drop count, which makes 112.
    EXPECT_EQ(fields.out, "port0;test device;02:11:22:33:44:55;0x09;5;32,72,96,112,1552\n");

    // The verbose dump is searched for tshark's own remarks, so a structural complaint fails the
    // test even when the field values above are right.
    CommandResult detail = RunCommand(dir, structure + "-V");
    EXPECT_EQ(detail.exitCode, 0);
    EXPECT_THAT(detail.out, HasSubstr("Drop Count: 5"));
    EXPECT_THAT(detail.out, Not(HasSubstr("Expert Info")));
    EXPECT_THAT(detail.out, Not(HasSubstr("Malformed")));
}

TEST(PcapNgPeerTools, FilesWrittenByTsharkAreParsed)
{
    MAVLIN_SKIP_UNLESS(HaveTools(), "tshark, capinfos or text2pcap not installed");
    ScratchDir dir;
    const std::string dump = dir.File("frames.txt");
    // Each time line opens a new frame, and the number at the start of a row is the offset of its
    // first byte. The frames have 3 * 16 + 13 = 61 and 16 + 2 = 18 bytes, so both need padding in
    // the file, which the parser must not return as packet data.
    const std::string text = "2024-01-02 03:04:05\n"
                             "0000  ff ff ff ff ff ff 00 11 22 33 44 55 08 00 45 00\n"
                             "0010  00 1c 00 01 00 00 40 11 00 00 0a 00 00 01 0a 00\n"
                             "0020  00 02 04 d2 16 2e 00 08 00 00 00 00 00 00 00 00\n"
                             "0030  00 00 00 00 00 00 00 00 00 00 00 00 00\n"
                             "2024-01-02 03:04:06\n"
                             "0000  01 02 03 04 05 06 0a 0b 0c 0d 0e 0f 88 b5 de ad\n"
                             "0010  be ef\n";
    WriteWholeFile(dump, Bytes(text.begin(), text.end()));
    // 40 bytes as dumped, zero-filled to the 61 bytes of the dump's first frame.
    Bytes first = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x08, 0x00,
                   0x45, 0x00, 0x00, 0x1c, 0x00, 0x01, 0x00, 0x00, 0x40, 0x11, 0x00, 0x00, 0x0a, 0x00,
                   0x00, 0x01, 0x0a, 0x00, 0x00, 0x02, 0x04, 0xd2, 0x16, 0x2e, 0x00, 0x08};
    first.resize(61);
    const Bytes second = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x0a, 0x0b, 0x0c,
                          0x0d, 0x0e, 0x0f, 0x88, 0xb5, 0xde, 0xad, 0xbe, 0xef};

    // Each source names a command chain together with what the interface block it produces must
    // say, so the loop below needs no special case for either route.
    struct Source {
        const char* name;
        std::string commands; // produce peer.pcapng from frames.txt
        uint8_t resolution; // if_tsresol, 6 when the option is absent
        const char* interfaceName; // if_name, null when absent
    };
    const std::string in = "'" + dump + "'";
    const std::string out = "'" + dir.File("peer.pcapng") + "'";
    const std::string tmp = dir.File("step");
    // The two routes differ in what survives. Through pcapng the interface name and nanosecond
    // resolution are carried over; classic pcap has no place for an interface name, and its route
    // ends with the microsecond default. The && keeps tshark from running when text2pcap failed.
    // Both routes write the same peer.pcapng, so each must be read before the next one runs.
    const Source sources[] = {
        {"text2pcap pcapng rewritten by tshark",
         "text2pcap -q -F pcapng -N peer0 -t '%Y-%m-%d %H:%M:%S' " + in + " '" + tmp + ".pcapng' && tshark -r '" + tmp +
             ".pcapng' -F pcapng -w " + out,
         9, "peer0"},
        {"classic pcap converted by tshark",
         "text2pcap -q -F pcap -t '%Y-%m-%d %H:%M:%S' " + in + " '" + tmp + ".pcap' && tshark -r '" + tmp +
             ".pcap' -F pcapng -w " + out,
         6, nullptr},
    };
    for (const Source& s : sources) {
        SCOPED_TRACE(s.name);
        const CommandResult made = RunCommand(dir, s.commands);
        ASSERT_EQ(made.exitCode, 0) << made.err;

        LogCapture log;
        PcapNgFile file;
        ASSERT_EQ(file.OpenForRead(dir.File("peer.pcapng").c_str()), QXSTATUS_SUCCESS);
        QXBufferBlock block;
        std::vector<uint32_t> types;
        std::vector<Bytes> packets;
        std::vector<uint64_t> timestamps;
        // Starts at the value that applies when the option is absent, so a file without it ends
        // with 6. The name likewise stays empty unless an option sets it.
        uint8_t resolution = 6;
        std::string name;
        QXSTATUS st;
        // Any status other than success ends the loop, a read error included. The status is kept
        // outside the loop so that the check afterwards can tell the end of the file from a
        // failure.
        while ((st = file.ReadNextBlock(block)) == QXSTATUS_SUCCESS) {
            // Puts the type together from its four bytes, lowest first. The top byte is widened to
            // unsigned before the shift by 24, because a value of 0x80 or more would not fit a
            // signed int.
            const uint32_t type = block.BufferPtr()[0] | (block.BufferPtr()[1] << 8) | (block.BufferPtr()[2] << 16) |
                                  (static_cast<uint32_t>(block.BufferPtr()[3]) << 24);
            types.push_back(type);
            if (type == PCAPNG_BlockType_SectionHeader) {
                PcapNgSectionHeaderBlock shb;
                ASSERT_EQ(shb.InitSectionHeaderBlock(block.DataReference()), QXSTATUS_SUCCESS);
                EXPECT_EQ(shb.MajorVersion(), 1);
                EXPECT_EQ(shb.MinorVersion(), 0);
                EXPECT_NE(shb.LookupOptionByCode(4), nullptr); // shb_userappl
            } else if (type == PCAPNG_BlockType_InterfaceDescription) {
                PcapNgInterfaceDescBlock idb;
                ASSERT_EQ(idb.InitInterfaceDescBlock(block.DataReference()), QXSTATUS_SUCCESS);
                EXPECT_EQ(idb.LinkType(), 1);
                if (const PcapNgOption* o = idb.LookupOptionByCode(PCAPNG_OptionCode_IfTsResol)) {
                    ASSERT_EQ(o->GetNumericValue(resolution), QXSTATUS_SUCCESS);
                }
                if (const PcapNgOption* o = idb.LookupOptionByCode(PCAPNG_OptionCode_IfName)) {
                    const Bytes value = ToBytes(o->OptionValue());
                    // The stored value has no terminator, so the string is built from the byte
                    // range.
                    name.assign(value.begin(), value.end());
                }
            } else if (type == PCAPNG_BlockType_EnhancedPacket) {
                PcapNgEnhPacketBlock epb;
                ASSERT_EQ(epb.InitEnhPacketBlock(block.DataReference()), QXSTATUS_SUCCESS);
                EXPECT_FALSE(epb.IsPacketDataTruncated());
                // The packet view points into the read buffer, which the next ReadNextBlock fills
                // again, so the bytes are copied out here.
                packets.push_back(ToBytes(epb.PacketData()));
                timestamps.push_back(epb.Timestamp());
            }
        }
        // NO_DATA is the regular end of the file. Without this check, a file cut short after the
        // last packet would pass.
        EXPECT_EQ(st, QXSTATUS_NO_DATA);
        // The list is exact: an extra block of another type, though skipped by the branches above,
        // would fail here.
        EXPECT_THAT(types, ElementsAre(PCAPNG_BlockType_SectionHeader, PCAPNG_BlockType_InterfaceDescription,
                                       PCAPNG_BlockType_EnhancedPacket, PCAPNG_BlockType_EnhancedPacket));
        EXPECT_THAT(packets, ElementsAre(first, second));
        EXPECT_EQ(resolution, s.resolution);
        // A null name stands for an absent option and is compared as an empty string, since a
        // std::string cannot be built from null.
        EXPECT_EQ(name, s.interfaceName != nullptr ? s.interfaceName : "");
        // 2024-01-02 03:04:05 UTC and one second later, in the interface's resolution.
        const uint64_t unitsPerSecond = resolution == 9 ? 1000000000ull : 1000000ull;
        EXPECT_THAT(timestamps, ElementsAre(1704164645ull * unitsPerSecond, 1704164646ull * unitsPerSecond));
        // Files from another writer must parse without any remark, warnings included.
        EXPECT_THAT(log.Lines(), IsEmpty());
    }
}
