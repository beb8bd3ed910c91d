// The capture file names that the capture writer writes and the replay reader reads: one
// function for both, so that the name given to one command finds the files of the other.
#include <gtest/gtest.h>

#include "mavlin/CaptureFileName.h"
#include "mavlin_replay/ReplayFixture.h"

namespace replaytest {
namespace {

TEST(CaptureFileName, NamesOfSingleFilesAndSets)
{
    struct Case {
        const char* name;
        uint32_t number;
        const char* expected;
    };
    const Case cases[] = {
        {"cap", 0, "cap.pcapng"},
        {"cap.pcapng", 0, "cap.pcapng"},
        {"cap", 1, "cap_00001.pcapng"},
        {"cap.pcapng", 1, "cap_00001.pcapng"},
        {"dir.pcapng/cap.pcapng", 12, "dir.pcapng/cap_00012.pcapng"},
        {"cap.x", 0, "cap.x.pcapng"},
        {"cap.x", 2, "cap.x_00002.pcapng"},
        {"cap.PCAPNG", 1, "cap.PCAPNG_00001.pcapng"},
        {"/tmp/d/.pcapng", 1, "/tmp/d/.pcapng_00001.pcapng"},
        {"cap", 123456, "cap_123456.pcapng"},
        {"cap", 4294967295u, "cap_4294967295.pcapng"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " #" + std::to_string(c.number));
        EXPECT_EQ(CaptureFileName(c.name, c.number), c.expected);
    }
}

// The reader finds a set and a single file under every name the writer accepts for them.
TEST_F(ReplayTest, TheReaderFindsFilesUnderTheWritersNames)
{
    struct Case {
        const char* written; // the name given to the capture
        uint32_t number; // 0: a single file
        const char* given; // the name given to the replay
    };
    const Case cases[] = {
        {"cap.pcapng", 1, "cap.pcapng"},
        {"cap.pcapng", 1, "cap"},
        {"cap", 1, "cap.pcapng"},
        {"cap.x", 1, "cap.x"},
        {"cap.x", 0, "cap.x"},
        {"cap.pcapng", 0, "cap.pcapng"},
        {"cap", 0, "cap"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.written) + (c.number != 0 ? " set" : " single") + " read as " + c.given);
        ASSERT_NO_FATAL_FAILURE(NewCase());
        PcapNgBuilder b;
        b.Shb().IdbNs().Epb(1, Frame(7));
        ASSERT_TRUE(b.WriteTo(Path(CaptureFileName(c.written, c.number))));
        ReaderOptions o;
        o.fileSet = c.number != 0;
        const RunResult r = Replay(c.given, o);
        EXPECT_EQ(r.startStatus, QXSTATUS_SUCCESS);
        EXPECT_EQ(r.sent, std::vector<Bytes>{Frame(7)});
        EndCase();
    }
}

} // namespace
} // namespace replaytest
