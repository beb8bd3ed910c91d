// MAC address text, narrow and as 16-bit characters, checked against the documented rules:
// twelve hexadecimal digits, the bytes before a bad digit stored, nothing stored for a short
// text.
#include <cstring>
#include <string>

#include "libqxtb/Network/QXEthernetMacAddress.h"
#include "targets/FuzzSupport.h"
#include "targets/FuzzTargets.h"

namespace mavlin_fuzz {

namespace {

int HexValue(unsigned int c)
{
    if (c >= '0' && c <= '9') {
        return static_cast<int>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<int>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<int>(c - 'A' + 10);
    }
    return -1;
}

template <typename charT>
bool CheckOne(const std::basic_string<charT>& text)
{
    constexpr uint8_t cFill = 0x5A;
    QNET_EthernetMacAddress initial{};
    std::memset(initial.mac, cFill, sizeof(initial.mac));
    quarnix::QXEthernetMacAddress address(initial);
    const QXSTATUS st = address.InitFromString(text.c_str());

    // The text as the parser sees it: up to its first NUL.
    size_t length = 0;
    while (length < text.size() && text[length] != charT(0)) {
        ++length;
    }
    const uint8_t* got = address.MacAddress().mac;
    if (length < 12) {
        FUZZ_CHECK(st == QXSTATUS_INVALID_LENGTH);
        for (size_t i = 0; i < 6; ++i) {
            FUZZ_CHECK(got[i] == cFill);
        }
        return true;
    }
    size_t i = 0;
    for (; i < 6; ++i) {
        using U = std::make_unsigned_t<charT>;
        const int high = HexValue(static_cast<U>(text[2 * i]));
        const int low = HexValue(static_cast<U>(text[2 * i + 1]));
        if (high < 0 || low < 0) {
            break;
        }
        FUZZ_CHECK(got[i] == high * 16 + low);
    }
    FUZZ_CHECK(st == (i == 6 ? QXSTATUS_SUCCESS : QXSTATUS_INVALID_FORMAT));
    for (; i < 6; ++i) {
        FUZZ_CHECK(got[i] == cFill);
    }
    return true;
}

} // namespace

bool Run_macaddr(const uint8_t* data, size_t size)
{
    const std::string narrow(reinterpret_cast<const char*>(data), size);
    if (!CheckOne(narrow)) {
        return false;
    }
    std::u16string wide;
    for (size_t i = 0; i + 1 < size; i += 2) {
        wide.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    }
    return CheckOne(wide);
}

} // namespace mavlin_fuzz
