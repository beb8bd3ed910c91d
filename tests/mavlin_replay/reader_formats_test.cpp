// The replay reader over the layouts users bring besides little-endian pcap-ng: classic pcap
// as tcpdump and editcap write it (micro- and nanoseconds), the same byte-swapped, and
// big-endian pcap-ng. Each replays exactly like the pcap-ng file it was made from: the same
// frames, the same launch times, the same counters, also when the file is cut or damaged.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <future>
#include <thread>

#include "mavlin_replay/CaptureConverters.h"
#include "mavlin_replay/ReplayFixture.h"
#include "support/ConsLog.h"
#include "support/ShellTools.h"
#include "support/SkipUnless.h"

namespace replaytest {
namespace {

using fake_tellura::FakeTellura;

constexpr uint64_t cEpochNs = 1'700'000'000'000'000'000ull;
// Gaps in microseconds, so that a microsecond file keeps them exactly; the nanosecond
// reference adds odd nanoseconds on top.
constexpr uint64_t cGapsUs[] = {0, 20, 700, 50, 3000, 250, 5, 40};
constexpr unsigned int cFrames = 40;

struct Capture {
    std::vector<Bytes> frames;
    std::vector<uint64_t> stampsNs;
    PcapNgBuilder pcapng;
};

Capture MakeCapture(bool nanoseconds)
{
    Capture c;
    c.pcapng.Shb();
    if (nanoseconds) {
        c.pcapng.IdbNs();
    } else {
        c.pcapng.IdbUs();
    }
    uint64_t ns = cEpochNs;
    for (unsigned int i = 0; i < cFrames; ++i) {
        const uint64_t stamp = nanoseconds ? ns + (i * 37) % 1000 : ns;
        c.frames.push_back(Frame(uint8_t(i), 60 + (i * 53) % 1400));
        c.stampsNs.push_back(stamp);
        c.pcapng.Epb(nanoseconds ? stamp : stamp / 1000, c.frames.back());
        ns += cGapsUs[i % std::size(cGapsUs)] * 1000;
    }
    return c;
}

Bytes Head(const Bytes& b, size_t from, size_t count)
{
    return Bytes(b.begin() + std::ptrdiff_t(from), b.begin() + std::ptrdiff_t(std::min(b.size(), from + count)));
}

class ReaderFormatsTest : public ReplayTest {
public:
    // A writer thread whose reader has gone (a failed case) gets EPIPE instead of ending the
    // process.
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

    std::string Sh(const std::string& command)
    {
        std::string out;
        const int rc = testsupport::RunShell(command + " 2>&1", &out);
        EXPECT_EQ(rc, 0) << command << "\n" << out;
        return out;
    }

    // Replays name on a device that keeps launch times; the launch times come back relative to
    // the first frame's.
    RunResult ReplayTimed(const std::string& name, std::vector<int64_t>& launch)
    {
        ReaderOptions o;
        o.headerType = ZMTRawHeaderType_2;
        o.frameCount = 1000;
        RunResult r = Replay(name, o, 0, 10000ms);
        launch = FakeTellura::SentLaunchTimes();
        for (size_t i = launch.size(); i-- > 0;) {
            launch[i] -= launch[0];
        }
        return r;
    }

protected:
};

// Files of every layout, written by the tools users have where they write them: the same
// frames leave at the same launch times with the same counters as from the pcap-ng original.
TEST_F(ReaderFormatsTest, EveryLayoutReplaysLikeItsPcapNgOriginal)
{
    MAVLIN_SKIP_UNLESS(testsupport::HaveTool("tcpdump") && testsupport::HaveTool("editcap"),
                       "tcpdump and editcap are needed to write the classic files");
    struct Case {
        const char* name;
        bool nanoseconds; // made from the nanosecond original (else the microsecond one)
        // Writes the file to replay from the original's path, in folder dir; returns its name.
        std::function<std::string(ReaderFormatsTest&, const std::string& dir, const std::string& original)> make;
        Bytes magic; // its first bytes (pcap-ng: bytes 8 to 11, the byte-order magic)
    };
    const auto tool = [](const char* command) {
        return [command](ReaderFormatsTest& t, const std::string& dir, const std::string& original) {
            std::string c = command;
            c.replace(c.find("IN"), 2, original);
            c.replace(c.find("OUT"), 3, dir + "/made.pcap");
            t.Sh(c);
            return std::string("made.pcap");
        };
    };
    const auto swapped = [](const char* command) {
        return [command](ReaderFormatsTest& t, const std::string& dir, const std::string& original) {
            std::string c = command;
            c.replace(c.find("IN"), 2, original);
            c.replace(c.find("OUT"), 3, dir + "/le.pcap");
            t.Sh(c);
            EXPECT_TRUE(WriteBytes(dir + "/made.pcap", ClassicBuilder::ByteSwapped(ReadBytes(dir + "/le.pcap"))));
            return std::string("made.pcap");
        };
    };
    const auto bigEndianNg = [](ReaderFormatsTest& t, const std::string& dir, const std::string& original) {
        const Bytes le = ReadBytes(original);
        EXPECT_TRUE(WriteBytes(dir + "/made.pcapng", PcapNgToBigEndian(le)));
        // The peer tools read the converted file as the original: same classic rendering.
        t.Sh("editcap -F nsecpcap " + original + " " + dir + "/peer_le.pcap");
        t.Sh("editcap -F nsecpcap " + dir + "/made.pcapng " + dir + "/peer_be.pcap");
        EXPECT_EQ(ReadBytes(dir + "/peer_le.pcap"), ReadBytes(dir + "/peer_be.pcap"));
        EXPECT_EQ(t.Sh("tshark -r " + dir + "/made.pcapng -T fields -e frame.time_epoch -e frame.len -e eth.src"),
                  t.Sh("tshark -r " + original + " -T fields -e frame.time_epoch -e frame.len -e eth.src"));
        return std::string("made.pcapng");
    };
    const Case cases[] = {
        {"tcpdump -w, microseconds", false, tool("tcpdump -r IN -w OUT"), {0xD4, 0xC3, 0xB2, 0xA1}},
        {"tcpdump -w, nanoseconds",
         true,
         tool("tcpdump --time-stamp-precision=nano -r IN -w OUT"),
         {0x4D, 0x3C, 0xB2, 0xA1}},
        {"editcap -F pcap", false, tool("editcap -F pcap IN OUT"), {0xD4, 0xC3, 0xB2, 0xA1}},
        {"editcap -F nsecpcap", true, tool("editcap -F nsecpcap IN OUT"), {0x4D, 0x3C, 0xB2, 0xA1}},
        {"classic, swapped byte order, microseconds",
         false,
         swapped("editcap -F pcap IN OUT"),
         {0xA1, 0xB2, 0xC3, 0xD4}},
        {"classic, swapped byte order, nanoseconds",
         true,
         swapped("editcap -F nsecpcap IN OUT"),
         {0xA1, 0xB2, 0x3C, 0x4D}},
        {"pcap-ng, big-endian, nanoseconds", true, bigEndianNg, {0x1A, 0x2B, 0x3C, 0x4D}},
        {"pcap-ng, big-endian, microseconds", false, bigEndianNg, {0x1A, 0x2B, 0x3C, 0x4D}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(NewCase());
        Capture capture = MakeCapture(c.nanoseconds);
        ASSERT_TRUE(capture.pcapng.WriteTo(Path("original.pcapng")));

        std::vector<int64_t> reference;
        const RunResult base = ReplayTimed("original.pcapng", reference);
        ASSERT_TRUE(base.allSent);
        ASSERT_EQ(base.sent, capture.frames);
        ASSERT_EQ(reference.size(), cFrames);
        for (unsigned int i = 0; i < cFrames; ++i) {
            ASSERT_EQ(reference[i], int64_t(capture.stampsNs[i] - capture.stampsNs[0])) << i;
        }

        const std::string name = c.make(*this, mDir, Path("original.pcapng"));
        const Bytes made = ReadBytes(Path(name));
        ASSERT_GT(made.size(), 24u);
        EXPECT_EQ(Head(made, c.magic[0] == 0x1A ? 8 : 0, 4), c.magic);
        FakeTellura::Reset();
        fake_tellura::FakeDevice dev;
        dev.mMacAddress = cDeviceMac;
        FakeTellura::AddDevice(dev);

        std::vector<int64_t> launch;
        const RunResult r = ReplayTimed(name, launch);
        EXPECT_EQ(r.startStatus, QXSTATUS_SUCCESS);
        EXPECT_TRUE(r.allSent);
        EXPECT_EQ(r.stats.infFramesSent, uint64_t{cFrames});
        EXPECT_EQ(r.stats.TotalErrorsOccurred(), 0u);
        EXPECT_EQ(r.sent, capture.frames);
        EXPECT_EQ(launch, reference);
    }
}

enum class Damage { None, CutInLastPacket, CutInLastHeader, BadLengthInMiddle, Truncated, NotEthernet };

// The same damage done to a pcap-ng file and to a classic one (both orders) costs the same
// frames and shows in the same counters.
TEST_F(ReaderFormatsTest, DamagedClassicFilesCountLikeDamagedPcapNgFiles)
{
    constexpr unsigned int cCount = 12;
    constexpr unsigned int cHit = 5; // the packet the damage in the middle falls on
    struct Case {
        const char* name;
        Damage damage;
        unsigned int framesSent;
        PcapNgFileReader::Statistics stats;
        QXSTATUS start = QXSTATUS_SUCCESS;
    };
    const Case cases[] = {
        {"sound", Damage::None, cCount, {.infFramesSent = cCount}},
        {"cut inside the last packet",
         Damage::CutInLastPacket,
         cCount - 1,
         {.infFramesSent = cCount - 1, .errReadFileFailed = 1}},
        {"cut inside the last header", Damage::CutInLastHeader, cCount - 1, {.infFramesSent = cCount - 1}},
        {"length field damaged in the middle",
         Damage::BadLengthInMiddle,
         cCount - 1,
         {.infFramesSent = cCount - 1, .errReadFileFailed = 1}},
        {"packet captured shorter than on the wire",
         Damage::Truncated,
         cCount - 1,
         {.infFramesSent = cCount - 1, .errPacketTruncated = 1}},
        {"link type other than Ethernet",
         Damage::NotEthernet,
         0,
         {.errInvalidFile = 1, .errInvalidLinkType = 1},
         QXSTATUS_INVALID_FILE},
    };
    for (const Case& c : cases) {
        for (const char* layout : {"pcap-ng", "classic", "classic, swapped"}) {
            SCOPED_TRACE(std::string(c.name) + " / " + layout);
            ASSERT_NO_FATAL_FAILURE(NewCase());
            const bool classic = std::string(layout) != "pcap-ng";
            PcapNgBuilder ng;
            ClassicBuilder old(false, c.damage == Damage::NotEthernet ? 113 : 1);
            ng.Shb().Idb(c.damage == Damage::NotEthernet ? 113 : 1, Bytes{6});
            std::vector<size_t> ngAt;
            std::vector<Bytes> frames;
            for (unsigned int i = 0; i < cCount; ++i) {
                const Bytes f = Frame(uint8_t(i), 100);
                const uint32_t original = c.damage == Damage::Truncated && i == cHit ? 120 : 0;
                ngAt.push_back(ng.Data().size());
                ng.Epb(1'000'000 + i * 100, f, original);
                old.Record(uint64_t{1'700'000'000} * 1'000'000 + i * 100, f, original);
                if (!(c.damage == Damage::Truncated && i == cHit) &&
                    !(c.damage == Damage::BadLengthInMiddle && i == cHit) &&
                    !((c.damage == Damage::CutInLastPacket || c.damage == Damage::CutInLastHeader) &&
                      i == cCount - 1)) {
                    frames.push_back(f);
                }
            }
            Bytes bytes = classic ? old.Data() : ng.Data();
            const size_t last = classic ? old.RecordAt(cCount - 1) : ngAt[cCount - 1];
            const size_t hit = classic ? old.RecordAt(cHit) : ngAt[cHit];
            switch (c.damage) {
            case Damage::CutInLastPacket:
                bytes.resize(last + 40);
                break;
            case Damage::CutInLastHeader:
                bytes.resize(last + 6);
                break;
            case Damage::BadLengthInMiddle:
                // The captured length of a record, the block length of a block.
                for (size_t i = 0; i < 4; ++i) {
                    bytes[hit + (classic ? 8 : 4) + i] = 0xF0;
                }
                break;
            default:
                break;
            }
            if (std::string(layout) == "classic, swapped") {
                // Swapped before the damage, by a walk that must not trip over it.
                Bytes sound = ClassicBuilder::ByteSwapped(old.Data());
                const size_t keep = bytes.size();
                if (c.damage == Damage::BadLengthInMiddle) {
                    for (size_t i = 0; i < 4; ++i) {
                        sound[hit + 8 + i] = 0xF0;
                    }
                }
                sound.resize(keep);
                bytes = sound;
            }
            ASSERT_TRUE(WriteBytes(Path("in.cap"), bytes));
            const RunResult r = Replay("in.cap");
            EXPECT_EQ(r.startStatus, c.start);
            EXPECT_EQ(r.stats.infFramesSent, uint64_t{c.framesSent});
            EXPECT_EQ(r.stats.errReadFileFailed, c.stats.errReadFileFailed);
            EXPECT_EQ(r.stats.errPacketTruncated, c.stats.errPacketTruncated);
            EXPECT_EQ(r.stats.errInvalidLinkType, c.stats.errInvalidLinkType);
            EXPECT_EQ(r.stats.errInvalidFile, c.stats.errInvalidFile);
            EXPECT_EQ(r.stats.TotalErrorsOccurred(), c.stats.TotalErrorsOccurred());
            if (c.start == QXSTATUS_SUCCESS) {
                EXPECT_TRUE(r.allSent);
                EXPECT_EQ(r.sent, frames);
            }
        }
    }
}

// Files the reader does not take are refused at once, and the console says what they are.
TEST_F(ReaderFormatsTest, RefusalNamesTheFormatFound)
{
    testsupport::ConsLog().Clear();
    PcapNgBuilder v2;
    v2.Shb(2, 0).IdbNs().Epb(1, Frame(1));
    ClassicBuilder v3(false, 1, 3, 0);
    v3.Record(1, Frame(1));
    Bytes modified = ClassicBuilder(false).Record(1, Frame(1)).Data();
    modified[0] = 0x34;
    modified[1] = 0xCD;
    const Bytes gzip = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x01, 0x02, 0x03};
    Bytes text(64, 'A');
    text[1] = 'B';
    struct Case {
        const char* name;
        Bytes content;
        QXSTATUS status;
        const char* message;
        const char* second = nullptr; // a line that follows
    };
    ClassicBuilder cooked(false, 113);
    cooked.Record(1, Frame(1));
    const Case cases[] = {
        {"gzip", gzip, QXSTATUS_INVALID_FILE, "is not a pcap-ng or pcap capture: it is gzip-compressed data."},
        {"text", text, QXSTATUS_INVALID_FILE,
         "is not a pcap-ng or pcap capture: it is an unknown format (first bytes 41 42 41 41)."},
        {"classic of an unknown version", v3.Data(), QXSTATUS_INVALID_FILE,
         "it is classic pcap (microseconds, little-endian) of version 3.0."},
        {"classic with extended record headers", modified, QXSTATUS_INVALID_FILE,
         "it is a pcap variant with extended record headers (magic 34 CD B2 A1)."},
        {"pcap-ng of an unknown version", v2.Data(), QXSTATUS_INVALID_FILE,
         "holds no frame that can be replayed: it is pcap-ng (little-endian), version 2.0."},
        {"classic of a capture on the pseudo-interface of all interfaces", cooked.Data(), QXSTATUS_INVALID_FILE,
         "holds no frame that can be replayed: it is classic pcap (microseconds, little-endian).",
         "Its packets are of link type 113, not Ethernet (1)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(NewCase());
        testsupport::ConsLog().Clear();
        ASSERT_TRUE(WriteBytes(Path("in.cap"), c.content));
        const RunResult r = Replay("in.cap");
        EXPECT_EQ(r.startStatus, c.status);
        EXPECT_TRUE(r.sent.empty());
        // Whole lines: the console's messages carry no function header to strip.
        std::vector<std::string> errors;
        for (const testsupport::LogLine& l : testsupport::ConsLog().Entries()) {
            if (l.level == QXERROR) {
                errors.push_back(l.text);
            }
        }
        ASSERT_EQ(errors.size(), c.second != nullptr ? 2u : 1u);
        EXPECT_NE(errors[0].find(Path("in.cap")), std::string::npos) << errors[0];
        EXPECT_NE(errors[0].find(c.message), std::string::npos) << errors[0];
        if (c.second != nullptr) {
            EXPECT_EQ(errors[1], c.second);
        }
    }
}

// A capture without extension, as tcpdump -w names them, is found under its own name.
TEST_F(ReaderFormatsTest, NameWithoutExtensionIsTakenAsGiven)
{
    ClassicBuilder b(true);
    b.Record(5, Frame(1)).Record(10, Frame(2));
    ASSERT_TRUE(WriteBytes(Path("capture"), b.Data()));
    const RunResult r = Replay("capture");
    EXPECT_EQ(r.startStatus, QXSTATUS_SUCCESS);
    EXPECT_TRUE(r.allSent);
    EXPECT_EQ(r.sent, (std::vector<Bytes>{Frame(1), Frame(2)}));
}

} // namespace
} // namespace replaytest

namespace replaytest {
namespace {

// Standard input of this process replaced for one scope.
class StandardInputFrom {
public:
    explicit StandardInputFrom(int fd)
        : mSaved(dup(STDIN_FILENO))
    {
        (void)dup2(fd, STDIN_FILENO);
    }
    ~StandardInputFrom()
    {
        (void)dup2(mSaved, STDIN_FILENO);
        (void)close(mSaved);
    }
    StandardInputFrom(const StandardInputFrom&) = delete;
    StandardInputFrom& operator=(const StandardInputFrom&) = delete;

private:
    int mSaved;
};

// Writes bytes into the FIFO or pipe end path / fd from a thread, as a capture tool would.
std::thread WriterTo(const std::string& fifo, Bytes bytes)
{
    return std::thread([fifo, bytes = std::move(bytes)] {
        const int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0) {
            return;
        }
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) {
                break;
            }
            done += size_t(n);
        }
        close(fd);
    });
}

std::thread WriterTo(int fd, Bytes bytes)
{
    return std::thread([fd, bytes = std::move(bytes)] {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) {
                break;
            }
            done += size_t(n);
        }
        close(fd);
    });
}

// A FIFO and standard input (a pipe) replay a capture exactly as the file does: nothing in
// the replay needs a seek. Both layouts, since each is told from the first bytes of the stream.
TEST_F(ReaderFormatsTest, FifoAndStandardInputReplayLikeTheFile)
{
    Capture capture = MakeCapture(true);
    ClassicBuilder classic(true);
    for (unsigned int i = 0; i < cFrames; ++i) {
        classic.Record(capture.stampsNs[i], capture.frames[i]);
    }
    // Larger than a pipe's buffer, so that the writer is still writing while the replay reads.
    ASSERT_GT(capture.pcapng.Data().size(), 0u);
    for (const bool ng : {true, false}) {
        const Bytes bytes = ng ? capture.pcapng.Data() : classic.Data();
        for (const char* source : {"file", "fifo", "standard input"}) {
            SCOPED_TRACE(std::string(ng ? "pcap-ng from " : "classic from ") + source);
            ASSERT_NO_FATAL_FAILURE(NewCase());
            std::vector<int64_t> launch;
            RunResult r;
            if (std::string(source) == "file") {
                ASSERT_TRUE(WriteBytes(Path("in.cap"), bytes));
                r = ReplayTimed("in.cap", launch);
            } else if (std::string(source) == "fifo") {
                ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
                std::thread writer = WriterTo(Path("pipe"), bytes);
                r = ReplayTimed("pipe", launch);
                writer.join();
            } else {
                int fds[2];
                ASSERT_EQ(pipe(fds), 0);
                std::thread writer = WriterTo(fds[1], bytes);
                {
                    StandardInputFrom in(fds[0]);
                    close(fds[0]);
                    // An absolute "-": Path() would put the folder in front.
                    ReaderOptions o;
                    o.headerType = ZMTRawHeaderType_2;
                    o.frameCount = 1000;
                    TelluraDevice device;
                    OpenTx(device, o.headerType);
                    PcapNgFileReader reader;
                    r.startStatus =
                        reader.StartFileReader("-", 1, device, o.frameCount, o.frameSize, false, false, false);
                    const Clock::time_point t0 = Clock::now();
                    while (r.startStatus == QXSTATUS_SUCCESS && !reader.AreAllFramesSent() &&
                           !reader.IsInErrorState() && Clock::now() - t0 < 10s) {
                        std::this_thread::sleep_for(5ms);
                    }
                    r.allSent = reader.AreAllFramesSent();
                    reader.StopFileReader();
                    reader.QuerryStatistics(r.stats);
                    r.sent = FakeTellura::SentFrames();
                    launch = FakeTellura::SentLaunchTimes();
                    for (size_t i = launch.size(); i-- > 0;) {
                        launch[i] -= launch[0];
                    }
                }
                writer.join();
            }
            EXPECT_EQ(r.startStatus, QXSTATUS_SUCCESS);
            EXPECT_TRUE(r.allSent);
            EXPECT_EQ(r.stats.infFramesSent, uint64_t{cFrames});
            EXPECT_EQ(r.stats.TotalErrorsOccurred(), 0u);
            EXPECT_EQ(r.sent, capture.frames);
            ASSERT_EQ(launch.size(), cFrames);
            for (unsigned int i = 0; i < cFrames; ++i) {
                EXPECT_EQ(launch[i], int64_t(capture.stampsNs[i] - capture.stampsNs[0])) << i;
            }
        }
    }
}

// Loop mode reads the file again from its start and a file set is a row of names: neither
// works on a FIFO or a pipe on standard input, and the console says so at once, without
// waiting for a writer to open the FIFO. Standard input redirected from a regular file can be
// read again, so loop mode takes it.
TEST_F(ReaderFormatsTest, LoopAndFileSetAreRefusedOnPipesWithTheReason)
{
    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
    struct Case {
        const char* name;
        bool standardInput;
        bool fileSet;
        bool loop;
        const char* message;
        const char* second = nullptr; // a line that follows
    };
    ClassicBuilder cooked(false, 113);
    cooked.Record(1, Frame(1));
    const Case cases[] = {
        {"FIFO, -l", false, false, true,
         "is a pipe, which cannot be read again from its start: -l (loop) needs a regular file."},
        {"FIFO, -i", false, true, false, "is a pipe, but -i reads a numbered file set"},
        {"standard input, -l", true, false, true, "'standard input' is a pipe, which cannot be read again"},
        {"standard input, -i", true, true, false, "Standard input cannot be read as a numbered file set"},
    };
    ClassicBuilder classic(false);
    classic.Record(1, Frame(1)).Record(2, Frame(2));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ConsLog().Clear();
        FakeTellura::Reset();
        FakeTellura::AddDevice();
        // The whole capture fits the pipe's buffer: written before, so that no writer is left
        // on a pipe whose reader has gone.
        int fds[2] = {-1, -1};
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(write(fds[1], classic.Data().data(), classic.Data().size()), ssize_t(classic.Data().size()));
        close(fds[1]);
        QXSTATUS st = QXSTATUS_SUCCESS;
        {
            StandardInputFrom in(fds[0]);
            close(fds[0]);
            TelluraDevice device;
            OpenTx(device);
            PcapNgFileReader reader;
            const std::string name = c.standardInput ? "-" : Path("pipe");
            auto start = std::async(std::launch::async, [&] {
                return reader.StartFileReader(name.c_str(), 1, device, 10, 1522, false, c.fileSet, c.loop);
            });
            if (start.wait_for(5s) != std::future_status::ready) {
                // It waits for a writer: let it go, and fail.
                const int fd = open(Path("pipe").c_str(), O_WRONLY | O_NONBLOCK);
                ADD_FAILURE() << "the reader opened the FIFO instead of refusing it";
                if (fd >= 0) {
                    close(fd);
                }
            }
            st = start.get();
            reader.StopFileReader();
        }
        EXPECT_EQ(st, QXSTATUS_NOT_SUPPORTED);
        EXPECT_TRUE(FakeTellura::SubmittedFrames().empty());
        bool found = false;
        for (const testsupport::LogLine& l : testsupport::ConsLog().Entries()) {
            found = found || (l.level == QXERROR && l.text.find(c.message) != std::string::npos);
        }
        EXPECT_TRUE(found) << testing::PrintToString(testsupport::ConsLog().Lines());
    }

    // A regular file on standard input can be read again: loop mode runs on it.
    ClassicBuilder b(false);
    b.Record(1, Frame(1)).Record(2, Frame(2));
    ASSERT_TRUE(WriteBytes(Path("in.pcap"), b.Data()));
    FakeTellura::Reset();
    FakeTellura::AddDevice();
    const int fd = open(Path("in.pcap").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    StandardInputFrom in(fd);
    close(fd);
    TelluraDevice device;
    OpenTx(device);
    PcapNgFileReader reader;
    ASSERT_EQ(reader.StartFileReader("-", 1, device, 10, 1522, false, false, true), QXSTATUS_SUCCESS);
    const Clock::time_point t0 = Clock::now();
    while (FakeTellura::Calls().mSubmit < 5 && Clock::now() - t0 < 5s) {
        std::this_thread::sleep_for(5ms);
    }
    reader.StopFileReader();
    const std::vector<Bytes> sent = FakeTellura::SubmittedFrames();
    ASSERT_GE(sent.size(), 5u); // round two and beyond
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i], Frame(uint8_t(1 + i % 2))) << i;
    }
}

// A stream cannot be searched past a damaged block: reading ends there, the damage is
// counted, and what came before is replayed.
TEST_F(ReaderFormatsTest, DamageInAStreamEndsItThere)
{
    PcapNgBuilder b;
    b.Shb().IdbUs();
    std::vector<size_t> at;
    for (unsigned int i = 0; i < 6; ++i) {
        at.push_back(b.Data().size());
        b.Epb(100 + i, Frame(uint8_t(i)));
    }
    Bytes bytes = b.Data();
    bytes[at[3] + 4] = 0xF3; // a length that disagrees with its trailer
    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
    std::thread writer = WriterTo(Path("pipe"), bytes);
    const RunResult r = Replay("pipe");
    writer.join();
    EXPECT_EQ(r.startStatus, QXSTATUS_SUCCESS);
    EXPECT_TRUE(r.allSent);
    EXPECT_EQ(r.sent, (std::vector<Bytes>{Frame(0), Frame(1), Frame(2)}));
    EXPECT_EQ(r.stats.errReadFileFailed, 1u);
    EXPECT_EQ(r.stats.TotalErrorsOccurred(), 1u);
}

} // namespace
} // namespace replaytest
