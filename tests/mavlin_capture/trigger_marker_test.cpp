// The marker frame for external trigger events: built byte for byte as capture files carry it,
// and told apart from ordinary frames by its addresses and length field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "mavlin/TriggerMarkerFrame.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Build gets a bare pointer and no length, so the event must hold all ten bytes: eight of number,
// one of source, one of type.
Bytes Built(const Bytes& event)
{
    uint8_t frame[TriggerMarkerFrame::Size];
    TriggerMarkerFrame::Build(event.data(), frame);
    // Taking the size from the array makes the comparison with the 28 expected bytes check
    // TriggerMarkerFrame::Size as well.
    return Bytes(frame, frame + sizeof(frame));
}

bool IsMarker(const Bytes& packet)
{
    return TriggerMarkerFrame::IsMarker(quarnix::QXConstBufferReference(packet.data(), packet.size()));
}

} // namespace

TEST(TriggerMarkerFrame, IsBuiltFromTheEventBytesAsTheyCame)
{
    struct Case {
        const char* name;
        Bytes event; // number (little-endian), source, type
    };
    // Distinct bytes in the last row expose any swap or reordering, which the repeated 0xFF row
    // cannot show.
    const Case cases[] = {
        {"event 7 from source 1 of type 2", {7, 0, 0, 0, 0, 0, 0, 0, 1, 2}},
        {"all ones", Bytes(10, 0xFF)},
        {"every byte different", {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Six zero bytes of destination, six 0xFF of source, then the big-endian length 0x000E =
        // 14, which counts the four fixed bytes and ten event bytes that follow.
        Bytes expected = {0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x0E, 0x12, 0x34, 0xC0, 0x00};
        expected.resize(28);
        // The event starts at 18, after the 14-byte header and four fixed bytes, and fills the
        // frame to its end: 18 + 10 = 28.
        std::copy(c.event.begin(), c.event.end(), expected.begin() + 18);
        EXPECT_EQ(Built(c.event), expected);
        EXPECT_TRUE(IsMarker(Built(c.event)));
    }
}

TEST(TriggerMarkerFrame, IsRecognisedByAddressesAndLengthFieldOnly)
{
    const Bytes marker = Built({7, 0, 0, 0, 0, 0, 0, 0, 1, 2});
    // Works on a copy, so each row differs from the intact marker in one byte only.
    const auto changed = [&marker](size_t at, uint8_t value) {
        Bytes b = marker;
        b[at] = value;
        return b;
    };
    struct Case {
        const char* name;
        Bytes packet;
        bool isMarker;
    };
    // Changes at offset 14 or later keep the match, while 13 bytes cut the length field in half
    // and must fail. Address rows flip a single bit at either end of each address, so a partial
    // comparison is caught.
    const Case cases[] = {
        {"the marker", marker, true},
        {"its Ethernet header alone", Bytes(marker.begin(), marker.begin() + 14), true},
        {"other magic", changed(14, 0x56), true},
        {"other event bytes", changed(27, 0x99), true},
        {"13 bytes", Bytes(marker.begin(), marker.begin() + 13), false},
        {"1 byte", Bytes(marker.begin(), marker.begin() + 1), false},
        {"empty", Bytes(), false},
        {"first destination byte set", changed(0, 0x01), false},
        {"last destination byte set", changed(5, 0x80), false},
        {"first source byte cleared", changed(6, 0xFE), false},
        {"last source byte cleared", changed(11, 0x7F), false},
        {"length field 15", changed(13, 0x0F), false},
        {"length field 0x010E", changed(12, 0x01), false},
        {"an AVTP frame", Bytes{0x02, 0, 0, 0, 0, 1, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x22, 0xF0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly sized, so that the sanitizers see any read beyond the packet.
        const Bytes packet(c.packet);
        EXPECT_EQ(IsMarker(packet), c.isMarker);
    }
}
