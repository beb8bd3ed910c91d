// A sink that records what the AVTP source hands it.
#pragma once

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "mavlin/SinkBase.h"
#include "mavlin/TSPacket.h"
#include "mavlin_tsfilesource/TsStreamBuilder.h"

namespace avtptest {

// Copies each TS packet it is handed and logs every deliver and flush call as a letter, so a test
// can check both the bytes and the call order. One mutex guards both records, because a test may
// read them while the source's worker thread is still delivering.
class RecordingSink : public SinkBase {
public:
    [[nodiscard]] QXSTATUS StartSink() override { return QXSTATUS_SUCCESS; }
    void StopSink() override { }

    [[nodiscard]] QXSTATUS DeliverTSPacket(const TSPacket& packet) override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        tstest::Packet p;
        std::copy(packet.PacketData(), packet.PacketData() + p.size(), p.begin());
        mPackets.push_back(p);
        mCalls.push_back('D');
        // The packet is already recorded here, so a sink set to fail still shows what it was
        // given.
        return mDeliverStatus;
    }
    [[nodiscard]] QXSTATUS SendDeliveredPackets() override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mCalls.push_back('S');
        return mSendStatus;
    }

    std::vector<tstest::Packet> Packets() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Returns a copy made under the lock, which stays valid while more packets arrive.
        return mPackets;
    }
    // 'D' per DeliverTSPacket, 'S' per SendDeliveredPackets, in call order.
    std::string Calls() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCalls;
    }
    size_t SendCount() const
    {
        // Calls() does the locking; holding the non-recursive mMutex here as well would deadlock.
        // "DDSDS" gives 2.
        const std::string c = Calls();
        return static_cast<size_t>(std::count(c.begin(), c.end(), 'S'));
    }

    // Set before the source starts.
    QXSTATUS mDeliverStatus = QXSTATUS_SUCCESS;
    QXSTATUS mSendStatus = QXSTATUS_SUCCESS;

private:
    mutable std::mutex mMutex;
    std::vector<tstest::Packet> mPackets;
    std::string mCalls;
};

} // namespace avtptest
