// The replay reader over a fuzzed pcap-ng file (or a set of two numbered files with the same
// content), on the stand-in device. The read-ahead of StartFileReader runs every block of the
// file through the reader's block processing; the worker then submits what is due at once.
// Checks: every submitted frame is one of the file's Ethernet frames, in file order, fits the
// frame buffer, carries the device's address when asked to, and the counters agree.
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "support/fake_tellura/FakeTellura.h"
#include "libpcapng/PcapNgEnhPacketBlock.h"
#include "libpcapng/PcapNgFile.h"
#include "mavlin/PcapNgFileReader.h"
#include "targets/FuzzSupport.h"
#include "targets/FuzzTargets.h"

using fake_tellura::FakeTellura;

namespace mavlin_fuzz {

// Outside the unnamed namespace: the Get these declare is the one PrivateAccess defines.
struct BlockDelayTag {
    using type = uint32_t PcapNgFileReader::*;
    friend type Get(BlockDelayTag);
};
struct InitialOffsetTag {
    using type = RawFrameTimeDuration PcapNgFileReader::*;
    friend type Get(InitialOffsetTag);
};

template struct PrivateAccess<BlockDelayTag, &PcapNgFileReader::mBlockDelay>;
template struct PrivateAccess<InitialOffsetTag, &PcapNgFileReader::mInitialOffset>;

namespace {

constexpr unsigned int cFrameSizes[] = {1, 14, 60, 128, 1514, 1522, 2048, 9000};

// The packets of every enhanced packet block in the file, in order, however the sections
// around them look: a superset of what may be replayed.
std::vector<std::vector<uint8_t>> FilePackets(const std::string& path)
{
    std::vector<std::vector<uint8_t>> packets;
    PcapNgFile file;
    if (file.OpenForRead(path.c_str()) != QXSTATUS_SUCCESS) {
        return packets;
    }
    quarnix::QXBufferBlock block;
    for (;;) {
        const QXSTATUS st = file.ReadNextBlock(block);
        if (st != QXSTATUS_SUCCESS) {
            // The reader goes on after a damaged block, and so does this list.
            if (st != QXSTATUS_NO_DATA && file.SkipDamagedBlock() == QXSTATUS_SUCCESS) {
                continue;
            }
            break;
        }
        PcapNgEnhPacketBlock epb;
        if (epb.InitEnhPacketBlock(block.DataReference()) == QXSTATUS_SUCCESS) {
            const auto p = epb.PacketData();
            packets.emplace_back(p.Ptr(), p.Ptr() + p.ByteCount());
        }
    }
    return packets;
}

bool SameExceptSource(const std::vector<uint8_t>& sent, const std::vector<uint8_t>& original, bool sourceReplaced)
{
    if (sent.size() != original.size()) {
        return false;
    }
    for (size_t i = 0; i < sent.size(); ++i) {
        if (sourceReplaced && i >= 6 && i < 12) {
            continue;
        }
        if (sent[i] != original[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

bool Run_replay_reader(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return true;
    }
    const bool replaceMac = (data[0] & 1) != 0;
    const bool loopMode = (data[0] & 2) != 0;
    const bool fileSet = (data[0] & 4) != 0;
    const unsigned int frameCount = 1 + (data[1] & 7);
    const unsigned int frameSize = cFrameSizes[(data[1] >> 3) & 7];

    static MemoryFile file("replay_reader");
    static const std::string base = ScratchFilePath("replay");
    static bool linked = [] {
        bool ok = true;
        for (const char* name : {"replay.pcapng", "replay_00001.pcapng", "replay_00002.pcapng"}) {
            const std::string link = ScratchFilePath(name);
            unlink(link.c_str());
            ok = ok && symlink(file.Path().c_str(), link.c_str()) == 0;
        }
        return ok;
    }();
    FUZZ_CHECK(linked);
    FUZZ_CHECK(file.SetContent(data + 2, size - 2));

    TelluraEnumerator enumerator;
    TelluraDevice device;
    FUZZ_CHECK(OpenFakeDevice(enumerator, device, 't'));

    {
        PcapNgFileReader reader;
        // Frames are due at once and the worker passes quickly, so that submission is reached
        // within the short life of one run.
        reader.*Get(InitialOffsetTag{}) = RawFrameTimeDuration(0);
        reader.*Get(BlockDelayTag{}) = 1;
        const QXSTATUS st =
            reader.StartFileReader(base.c_str(), 1, device, frameCount, frameSize, replaceMac, fileSet, loopMode);
        if (st == QXSTATUS_SUCCESS) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        reader.StopFileReader();

        PcapNgFileReader::Statistics stats;
        reader.QuerryStatistics(stats);
        const std::vector<fake_tellura::Bytes> submitted = FakeTellura::SubmittedFrames();
        FUZZ_CHECK(stats.infFramesSent == submitted.size());
        if (st != QXSTATUS_SUCCESS) {
            FUZZ_CHECK(submitted.empty());
        }

        const std::vector<std::vector<uint8_t>> packets = FilePackets(file.Path());
        size_t next = 0; // index of the file's packet expected no earlier than this (cyclic)
        for (const fake_tellura::Bytes& frame : submitted) {
            FUZZ_CHECK(frame.size() >= 14 && frame.size() <= frameSize);
            if (replaceMac) {
                FUZZ_CHECK(std::memcmp(frame.data() + 6, "\x02\x00\x00\x00\x00\x01", 6) == 0);
            }
            bool found = false;
            for (size_t step = 0; step < packets.size() && !found; ++step) {
                const size_t k = (next + step) % packets.size();
                if (SameExceptSource(frame, packets[k], replaceMac)) {
                    found = true;
                    next = (k + 1) % packets.size();
                }
            }
            FUZZ_CHECK(found);
        }
    }
    return true;
}

} // namespace mavlin_fuzz
