/*
 * Checks how QXEthernetMacAddress turns text into six bytes, and what it leaves behind when the
 * text is refused. The parsing tests begin with an address filled with 0xEE, call InitFromString,
 * then compare the status and, in most cases, the bytes; a byte still at 0xEE was not written. A
 * table drives the narrow-string cases, a loop tries character values in the first position, and
 * further tests cover a null pointer, wider character types and the default address. A LogCapture
 * has to exist before the call whose message is examined.
 */
#include "libqxtb/Network/QXEthernetMacAddress.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using testsupport::LogCapture;

using quarnix::QXEthernetMacAddress;

// Every parse starts from this address, so that a case can show which bytes it stored.
constexpr QNET_EthernetMacAddress cPreset = {{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}};

struct ParseCase {
    const char* name;
    const char* text;
    QXSTATUS status;
    // A refused parse can still change the address, because a byte is stored once both of its
    // digits are read. "11223344556G" stores 0x11 to 0x55 and fails on the sixth byte, which stays
    // 0xEE.
    std::array<uint8_t, 6> bytes; // the address afterwards
    const char* message; // the logged message, or null for none
};

// Twelve characters are the minimum, not the exact length: "0x112233445566" has fourteen and is
// refused for its 'x', not its length. The non-ASCII text is split into two literals because a hex
// escape takes in all hex digits that follow, so \xA4 would swallow the digits after it.
const ParseCase cCases[] = {
    {"upper-case digits", "112233445566", QXSTATUS_SUCCESS, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, nullptr},
    {"mixed case", "aAbBcCdDeEfF", QXSTATUS_SUCCESS, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}, nullptr},
    {"all zero", "000000000000", QXSTATUS_SUCCESS, {0, 0, 0, 0, 0, 0}, nullptr},
    {"broadcast", "ffffffffffff", QXSTATUS_SUCCESS, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, nullptr},
    {"digits after the twelfth ignored",
     "112233445566778899",
     QXSTATUS_SUCCESS,
     {0x11, 0x22, 0x33, 0x44, 0x55, 0x66},
     nullptr},
    {"anything after the twelfth ignored",
     "0123456789AB:zz",
     QXSTATUS_SUCCESS,
     {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB},
     nullptr},
    {"empty", "", QXSTATUS_INVALID_LENGTH, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}, "invalid string length=0"},
    {"eleven digits",
     "11223344556",
     QXSTATUS_INVALID_LENGTH,
     {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE},
     "invalid string length=11"},
    {"one character", "1", QXSTATUS_INVALID_LENGTH, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}, "invalid string length=1"},
    {"colon separators",
     "11:22:33:44:55:66",
     QXSTATUS_INVALID_FORMAT,
     {0x11, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE},
     "invalid digit in MAC address '11:22:33:44:55:66'"},
    {"dash separators",
     "11-22-33-44-55-66",
     QXSTATUS_INVALID_FORMAT,
     {0x11, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE},
     "invalid digit in MAC address '11-22-33-44-55-66'"},
    {"G after eleven digits",
     "11223344556G",
     QXSTATUS_INVALID_FORMAT,
     {0x11, 0x22, 0x33, 0x44, 0x55, 0xEE},
     "invalid digit in MAC address '11223344556G'"},
    {"bad first digit",
     "x12233445566",
     QXSTATUS_INVALID_FORMAT,
     {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE},
     "invalid digit in MAC address 'x12233445566'"},
    {"bad low digit of a byte",
     "1x2233445566",
     QXSTATUS_INVALID_FORMAT,
     {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE},
     "invalid digit in MAC address '1x2233445566'"},
    {"0x prefix",
     "0x112233445566",
     QXSTATUS_INVALID_FORMAT,
     {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE},
     "invalid digit in MAC address '0x112233445566'"},
    {"leading space",
     " 11223344556",
     QXSTATUS_INVALID_FORMAT,
     {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE},
     "invalid digit in MAC address ' 11223344556'"},
    {"non-ASCII bytes",
     "\xC3\xA4"
     "1223344556",
     QXSTATUS_INVALID_FORMAT,
     {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE},
     "invalid digit in MAC address '\xC3\xA4"
     "1223344556'"},
};

bool EndsWith(const std::string& s, const std::string& tail)
{
    // The size test must come first: with a shorter s the subtraction would wrap round and compare
    // would throw.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(EthernetMacAddress, ParsesGoodAndRefusesBadText)
{
    for (const ParseCase& c : cCases) {
        SCOPED_TRACE(c.name);
        // Created anew for each case, so the entries examined below belong to this parse alone.
        LogCapture log;
        QXEthernetMacAddress address(cPreset);
        EXPECT_EQ(address.InitFromString(c.text), c.status);
        for (unsigned i = 0; i < QXEthernetMacAddress::cSize; ++i) {
            EXPECT_EQ(address.MacAddress().mac[i], c.bytes[i]) << "byte " << i;
        }
        const auto entries = log.Entries();
        if (c.message == nullptr) {
            EXPECT_TRUE(entries.empty());
            continue;
        }
        // ASSERT rather than EXPECT, since entries[0] is read next and must exist. A failure here
        // also ends the loop, leaving later cases untried.
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].level, QXERROR);
        // Only the end is compared because a header precedes the message in the logged text.
        EXPECT_TRUE(EndsWith(entries[0].text, c.message)) << entries[0].text;
        EXPECT_NE(entries[0].text.find("InitFromString"), std::string::npos) << "header names the detecting function";
    }
}

TEST(EthernetMacAddress, NullTextCountsAsEmpty)
{
    LogCapture log;
    QXEthernetMacAddress address(cPreset);
    // The cast gives the null pointer a character type, as InitFromString also takes wider
    // strings.
    EXPECT_EQ(address.InitFromString(static_cast<const char*>(nullptr)), QXSTATUS_INVALID_LENGTH);
    EXPECT_EQ(address.MacAddress(), cPreset);
    EXPECT_EQ(log.Count("invalid string length=0", QXERROR), 1u);
}

// Each of the 255 non-zero character values in the first position: exactly the sixteen
// hexadecimal digits of both cases are accepted, with their value in the high nibble.
TEST(EthernetMacAddress, EveryCharacterAsFirstDigit)
{
    // Starts at 1 because a zero character would end the string at once and test the length
    // instead.
    for (unsigned c = 1; c < 256; ++c) {
        std::string text(1, static_cast<char>(c));
        // Eleven zeros bring the text to twelve characters, so only the first one can cause a
        // refusal.
        text += "00000000000";
        int expected = -1;
        if (c >= '0' && c <= '9') {
            expected = static_cast<int>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            expected = static_cast<int>(c - 'A' + 10);
        } else if (c >= 'a' && c <= 'f') {
            expected = static_cast<int>(c - 'a' + 10);
        }
        QXEthernetMacAddress address(cPreset);
        const QXSTATUS st = address.InitFromString(text.c_str());
        if (expected < 0) {
            ASSERT_EQ(st, QXSTATUS_INVALID_FORMAT) << "character " << c;
            ASSERT_EQ(address.MacAddress(), cPreset) << "character " << c;
        } else {
            ASSERT_EQ(st, QXSTATUS_SUCCESS) << "character " << c;
            // The second digit is zero, so the byte is the first digit times 16: 'b' gives 11 * 16
            // = 176, or 0xB0.
            ASSERT_EQ(address.MacAddress().mac[0], expected * 16) << "character " << c;
        }
    }
}

TEST(EthernetMacAddress, WideText)
{
    QXEthernetMacAddress address(cPreset);
    EXPECT_EQ(address.InitFromString(L"aAbBcCdDeEfF"), QXSTATUS_SUCCESS);
    const QNET_EthernetMacAddress expected = {{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}};
    EXPECT_EQ(address.MacAddress(), expected);

    // Begins after the successful parse, so the counts below cover only the refused texts.
    LogCapture log;
    EXPECT_EQ(address.InitFromString(L"11:22:33:44:55:66"), QXSTATUS_INVALID_FORMAT);
    EXPECT_EQ(log.Count("invalid digit in MAC address '11:22:33:44:55:66'", QXERROR), 1u);
    EXPECT_EQ(address.InitFromString(u"1122334455"), QXSTATUS_INVALID_LENGTH);
    EXPECT_EQ(log.Count("invalid string length=10", QXERROR), 1u);
    EXPECT_EQ(address.InitFromString(U"\u00E4122334455667"), QXSTATUS_INVALID_FORMAT);
    EXPECT_EQ(log.Count("invalid digit in MAC address '?122334455667'", QXERROR), 1u);
}

TEST(EthernetMacAddress, DefaultIsAllZeros)
{
    const QXEthernetMacAddress address;
    const QNET_EthernetMacAddress zero = {{0, 0, 0, 0, 0, 0}};
    EXPECT_EQ(address.MacAddress(), zero);
    // The object holds nothing besides the six address bytes; an added field or virtual method
    // would break this.
    static_assert(sizeof(QXEthernetMacAddress) == QXEthernetMacAddress::cSize);
}

} // namespace
