// The TS file source's fill and delivery steps over a fuzzed file, driven directly (the
// worker would pace them in real time): fill, deliver everything that has a deliver time,
// repeat. A recording sink checks that every packet starts with the sync byte and is 188 bytes
// of the file, each from further on than the one before (cyclic when the file is looped), and
// that the counters agree. Without looping the end of the file, or a refusal of the file, must
// be reached within a bounded number of rounds.
#include <cstring>
#include <vector>

#include "mavlin/SinkBase.h"
#include "mavlin/TSFileSource.h"
#include "mavlin/TSPacket.h"
#include "targets/FuzzSupport.h"
#include "targets/FuzzTargets.h"

namespace mavlin_fuzz {

// Outside the unnamed namespace: the Get these declare is the one PrivateAccess defines.
struct FillTag {
    using type = QXSTATUS (TSFileSource::*)();
    friend type Get(FillTag);
};
struct DeliverTag {
    using type = QXSTATUS (TSFileSource::*)(TSPacketTimePoint);
    friend type Get(DeliverTag);
};

template struct PrivateAccess<FillTag, &TSFileSource::FillDeliverQueue>;
template struct PrivateAccess<DeliverTag, &TSFileSource::DeliverPackets>;

namespace {

class RecordingSink : public SinkBase {
public:
    RecordingSink(const uint8_t* file, size_t size, bool looped)
        : mFile(file)
        , mSize(size)
        , mLooped(looped)
    { }

    QXSTATUS StartSink() override { return QXSTATUS_SUCCESS; }
    void StopSink() override { }

    QXSTATUS DeliverTSPacket(const TSPacket& packet) override
    {
        ++mDelivered;
        ++mInBatch;
        if (packet.PacketData()[0] != 0x47) {
            mFailed = true;
        }
        // The packet's bytes further on in the file than the previous packet (the reader finds
        // the packet grid again after junk, so a packet may start anywhere); from the start
        // again when the file is looped.
        size_t at = Find(packet.PacketData(), mNext);
        if (at == mSize && mLooped) {
            at = Find(packet.PacketData(), 0);
        }
        if (at == mSize) {
            mFailed = true;
        } else {
            mNext = at + TSPacket::cPacketSize;
        }
        return QXSTATUS_SUCCESS;
    }
    // The offset of the first copy of the packet's bytes at or after from; mSize if none.
    size_t Find(const uint8_t* data, size_t from) const
    {
        for (size_t k = from; k + TSPacket::cPacketSize <= mSize; ++k) {
            if (std::memcmp(mFile + k, data, TSPacket::cPacketSize) == 0) {
                return k;
            }
        }
        return mSize;
    }
    QXSTATUS SendDeliveredPackets() override
    {
        // One call per batch, and only after packets.
        if (mInBatch == 0) {
            mFailed = true;
        }
        mInBatch = 0;
        return QXSTATUS_SUCCESS;
    }

    const uint8_t* mFile;
    size_t mSize;
    bool mLooped;
    size_t mNext = 0;
    uint64_t mDelivered = 0;
    uint64_t mInBatch = 0;
    bool mFailed = false;
};

} // namespace

bool Run_ts_file_source(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return true;
    }
    const bool rewind = (data[0] & 1) != 0;
    const uint32_t poolSize = 1 + ((data[0] >> 1) & 31);
    const uint8_t* file = data + 1;
    const size_t fileSize = size - 1;
    const size_t filePackets = fileSize / TSPacket::cPacketSize;

    static MemoryFile memoryFile("ts_file_source");
    FUZZ_CHECK(memoryFile.SetContent(file, fileSize));

    RecordingSink sink(file, fileSize, rewind);
    TSFileSource source;
    FUZZ_CHECK(source.CreateTSFileSource(memoryFile.Path().c_str(), sink, rewind, poolSize) == QXSTATUS_SUCCESS);

    // Without looping, every round either ends in a failure or moves on by at least one packet
    // (read, or delivered and so given back to the pool), or reaches the end of the file.
    const size_t rounds = rewind ? 8 : filePackets + 3;
    bool endReached = false;
    QXSTATUS fillStatus = QXSTATUS_SUCCESS;
    for (size_t r = 0; r < rounds; ++r) {
        fillStatus = (source.*Get(FillTag{}))();
        if (fillStatus != QXSTATUS_SUCCESS) {
            FUZZ_CHECK(fillStatus == QXSTATUS_BUFFER_TOO_SMALL || fillStatus == QXSTATUS_INVALID_FILE);
            break;
        }
        FUZZ_CHECK((source.*Get(DeliverTag{}))(TSPacketTimePoint::max()) == QXSTATUS_SUCCESS);
        if (source.IsEndOfFileReached()) {
            endReached = true;
            break;
        }
    }
    FUZZ_CHECK(!sink.mFailed);
    TSFileSource::Statistics stats;
    source.QuerryStatistics(stats);
    FUZZ_CHECK(stats.infTsPacketsDelivered == sink.mDelivered);
    if (rewind) {
        FUZZ_CHECK(!endReached);
    } else {
        // A file with nothing to pace is refused (QXSTATUS_INVALID_FILE), never taken for a
        // complete transfer.
        FUZZ_CHECK(endReached || fillStatus != QXSTATUS_SUCCESS);
        FUZZ_CHECK(!endReached || sink.mDelivered != 0);
        FUZZ_CHECK(sink.mDelivered <= filePackets);
    }
    return true;
}

} // namespace mavlin_fuzz
